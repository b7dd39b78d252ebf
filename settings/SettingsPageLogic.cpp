/*
 * Pure helpers used by the Settings pages, with no windows of their own. LeadingNumber turns field
 * text into a capped number when a page writes its values. NumberFieldValidator decides what may
 * be typed into the number fields. NormalizeFolderPath cleans a folder path. SerialPortNameOf and
 * SerialPortItems build one serial slot's port list without the ports that other slots hold.
 * ListBackgroundImages and BackgroundImageCaption list the background skin files and give each its
 * display text.
 */
#include "settings/SettingsPageLogic.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

std::optional<int64_t> LeadingNumber(const QString& text, int64_t max)
{
    // Only spaces and tabs are skipped. Any other leading character, such as a sign, gives
    // nullopt.
    qsizetype pos = 0;
    while (pos < text.size() && (text[pos] == QLatin1Char(' ') || text[pos] == QLatin1Char('\t')))
        ++pos;
    const qsizetype start = pos;
    int64_t value = 0;
    while (pos < text.size() && text[pos] >= QLatin1Char('0') && text[pos] <= QLatin1Char('9')) {
        // Once value passes max it stops growing, but the digits are still consumed. With max 1000
        // and "123456", value goes 1, 12, 123, 1234, then stays 1234, and the min below returns
        // 1000.
        if (value <= max)
            value = value * 10 + (text[pos].unicode() - '0');
        ++pos;
    }
    if (pos == start)
        return std::nullopt;
    return std::min(value, max);
}

QValidator::State NumberFieldValidator::validate(QString& input, int&) const
{
    // An empty field has no non-digit, so it is Acceptable. That lets the user clear the field
    // completely.
    if (std::all_of(input.begin(), input.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return Acceptable;
    if (!keepsAuto_)
        return Invalid;
    // Letters of "auto" in their order, as deleting some of them leaves them.
    const QLatin1String word("auto");
    // next walks forward through "auto" and never back. "at" finds a at 0 and t at 2, so it is
    // Intermediate. "ta" finds t at 2, then runs past the end looking for a, so it is Invalid. Any
    // digit mixed with letters is also Invalid.
    qsizetype next = 0;
    for (QChar c : input) {
        while (next < word.size() && word[next] != c)
            ++next;
        if (next == word.size())
            return Invalid;
        ++next;
    }
    return input == word ? Acceptable : Intermediate;
}

void NormalizeFolderPath(QString& path)
{
    path = path.trimmed();
    // The size check keeps the root "/" as it is. "/tmp/ " becomes "/tmp".
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty() || (path != QLatin1String("/") && !QFileInfo::exists(path))) {
        const QString current = QDir::currentPath();
        // If the current folder cannot be read, the path stays as it was, even if it is empty or
        // does not exist.
        if (!current.isEmpty())
            path = current;
    }
}

QString SerialPortNameOf(const QString& portText)
{
    const qsizetype blank = portText.indexOf(QLatin1Char(' '));
    // The check is blank > 0, not >= 0, so a text that starts with a blank is returned whole.
    return blank > 0 ? portText.left(blank) : portText;
}

SerialPortChoice SerialPortItems(const QStringList& names, const QStringList& descriptions, const QString& own,
                                 const QString& otherA, const QString& otherB)
{
    SerialPortChoice choice;
    const QString ownName = SerialPortNameOf(own);
    const QString takenA = SerialPortNameOf(otherA);
    const QString takenB = SerialPortNameOf(otherB);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        // value() gives an empty description when the lists differ in length, so the item is just
        // the name.
        const QString description = descriptions.value(i);
        if (name.isEmpty())
            continue;
        if (description.contains(QLatin1String("Nokia")) && description.contains(QLatin1String("USB")))
            continue;
        // Port names, not whole item texts: a stored "ttyS1" and an item "ttyS1 (...)" are one port.
        if ((!takenA.isEmpty() && name == takenA) || (!takenB.isEmpty() && name == takenB))
            continue;
        if (name == ownName)
            choice.selected = int(choice.items.size());
        choice.items << (description.isEmpty() ? name : name + QStringLiteral(" (") + description + QLatin1Char(')'));
    }
    // The own port is added only when no item matched and no other slot holds it. Prepending at
    // index 0 needs no shift, because selected was still -1.
    if (choice.selected < 0 && !ownName.isEmpty() && ownName != takenA && ownName != takenB) {
        choice.items.prepend(ownName);
        choice.selected = 0;
    }
    return choice;
}

QStringList ListBackgroundImages(const QString& folder)
{
    QStringList list{QStringLiteral("None")};
    if (folder.isEmpty())
        return list;
    const QDir dir(folder);
    QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        // The count includes "None", so at most kMaxBackgroundImages - 1 files are listed. The
        // names come sorted and include hidden files.
        if (list.size() >= kMaxBackgroundImages)
            break;
        // The first ".qs2" must be the end of the name.
        const qsizetype lower = name.indexOf(QLatin1String(".qs2"));
        const qsizetype upper = name.indexOf(QLatin1String(".QS2"));
        const qsizetype end = name.size() - 4;
        // Only the first occurrence is tested. "a.qs2.qs2" has its first ".qs2" at 1, not at 5, so
        // it is left out.
        if ((lower >= 0 && lower == end) || (upper >= 0 && upper == end))
            list << dir.absoluteFilePath(name);
    }
    return list;
}

QString BackgroundImageCaption(const QString& entry)
{
    // With no '/', lastIndexOf gives -1, the +1 makes it 0, and the whole entry is kept.
    const QString name = entry.mid(entry.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype cut = name.indexOf(QLatin1String(".qs2"));
    // Only the lower-case ".qs2" is cut, so a "X.QS2" file is shown with its extension.
    return cut >= 0 ? name.left(cut) : name;
}
