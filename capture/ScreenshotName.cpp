/*
 * Proposes the path for the next screenshot from the "Screenshot" settings. With "Prompt" at 1 it
 * continues the number found in the last saved name; otherwise it takes the first free numbered
 * name in the configured folder. SplitScreenshotPath and ReadNumberAt take the last name apart.
 * The shared limit bounds every search, and when all tried names exist, AllTakenText explains why
 * none is proposed.
 */
#include "capture/ScreenshotName.h"

#include <atomic>

#include <QDir>
#include <QFileInfo>

#include "capture/ImageFile.h"
#include "core/Settings.h"

namespace {

const QString kSection = QStringLiteral("Screenshot");

// Shared by every call; MakeScreenshotName reads it once, so a concurrent SetScreenshotNumberLimit
// only affects later searches.
std::atomic<int> numberLimit{kMaxScreenshotNumber};

bool PathExists(const QString& path)
{
    return QFileInfo::exists(path);
}

// Why no name is proposed: the first and last of the numbered names tried are all taken.
QString AllTakenText(const QString& first, const QString& last)
{
    // The first name is shown as a full native path, the last only as name plus extension.
    return QStringLiteral("every name from %1 to %2 is taken")
        .arg(QDir::toNativeSeparators(first), SplitScreenshotPath(last).name + SplitScreenshotPath(last).extension);
}

}  // namespace

ScreenshotPathParts SplitScreenshotPath(const QString& path)
{
    ScreenshotPathParts parts;
    // Without a '/', lastIndexOf gives -1, so the folder is empty and the whole path is the file.
    // For example, "/a/b.png" gives "/a/", "b" and ".png".
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    parts.folder = path.left(slash + 1);
    const QString file = path.mid(slash + 1);
    // A file such as ".png" has its dot at 0 and so an empty name.
    const int dot = file.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        parts.name = file.left(dot);
        parts.extension = file.mid(dot);
    } else {
        parts.name = file;
    }
    return parts;
}

QString ScreenshotFolderOf(const QString& path)
{
    return SplitScreenshotPath(path).folder;
}

bool ReadNumberAt(const QString& name, int from, int& number)
{
    int i = from;
    const int n = int(name.size());
    // Leading whitespace is skipped, as "%d" does.
    while (i < n && (name[i] == QLatin1Char(' ') || name[i] == QLatin1Char('\t') || name[i] == QLatin1Char('\n') ||
                     name[i] == QLatin1Char('\r') || name[i] == QLatin1Char('\v') || name[i] == QLatin1Char('\f')))
        ++i;
    bool negative = false;
    if (i < n && (name[i] == QLatin1Char('+') || name[i] == QLatin1Char('-'))) {
        negative = name[i] == QLatin1Char('-');
        ++i;
    }
    int64_t value = 0;
    int digits = 0;
    while (i < n && name[i] >= QLatin1Char('0') && name[i] <= QLatin1Char('9')) {
        value = value * 10 + (name[i].unicode() - '0');
        // Bailing out just past 2^31 keeps the int64 from overflowing, while still letting
        // "-2147483648" through to the range check below.
        if (value > int64_t(1) << 31)
            return false;
        ++digits;
        ++i;
    }
    if (digits == 0)
        return false;
    value = negative ? -value : value;
    if (value > INT32_MAX || value < INT32_MIN)
        return false;
    number = int(value);
    return true;
}

int ScreenshotFormatSetting()
{
    const int format = ReadRegInt(kSection, QStringLiteral("Format"), 0);
    return format >= 0 && format < kImageFormatCount ? format : kImageBmp;
}

int SetScreenshotNumberLimit(int limit)
{
    return numberLimit.exchange(limit);
}

bool MakeScreenshotName(QString& result, QString* noneFree)
{
    if (noneFree)
        noneFree->clear();
    const int limit = numberLimit.load();
    if (ReadRegInt(kSection, QStringLiteral("Prompt"), 1) == 1) {
        const ScreenshotPathParts p = SplitScreenshotPath(ReadRegString(kSection, QStringLiteral("Last")));
        // The last name is used only if its folder is absolute, its name is non-empty and its
        // extension is a dot plus three characters.
        if (!p.folder.startsWith(QLatin1Char('/')) || p.name.isEmpty() || p.extension.size() != 4)
            return false;
        const QString& folder = p.folder;
        // The first index from 1 where a number reads fixes the stem. For "shot07", b=4 reads 7,
        // so "shot8", "shot9" and so on are tried.
        for (int b = 1; b < p.name.size(); ++b) {
            int number = 0;
            if (!ReadNumberAt(p.name, b, number))
                continue;
            const QString stem = folder + p.name.left(b);
            // The search is bounded, so a folder full of numbered files cannot hold it forever.
            int64_t n = number;
            // n is 64-bit, so counting past INT32_MAX cannot overflow.
            for (int tries = 0; tries < limit; ++tries) {
                ++n;
                const QString path = stem + QString::number(n) + p.extension;
                if (!PathExists(path)) {
                    result = path;
                    return true;
                }
            }
            // With a limit of 0 nothing was tried, so no reason is given.
            if (noneFree && limit > 0)
                *noneFree = AllTakenText(stem + QString::number(number + int64_t(1)) + p.extension,
                                         stem + QString::number(n) + p.extension);
            return false;
        }
        // A name with no readable number gets "1" appended ("shot.png" → "shot1.png") without
        // checking whether that file exists.
        result = folder + p.name + QStringLiteral("1") + p.extension;
        return true;
    }
    // Read once: the update handlers ask for a name often, and the folder may hold many files.
    QString folder = ReadRegString(kSection, QStringLiteral("Path"));
    // An empty folder stays empty, which leaves the stem relative.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString stem = folder + ReadRegString(kSection, QStringLiteral("Prefix"));
    const QString tail = ReadRegString(kSection, QStringLiteral("Suffix")) +
                         QLatin1String(ImageFormatExtension(ScreenshotFormatSetting()));
    // Numbers 1 through limit inclusive are tried, in order.
    for (int n = 1; n <= limit; ++n) {
        const QString path = stem + QString::number(n) + tail;
        if (!PathExists(path)) {
            result = path;
            return true;
        }
    }
    if (noneFree && limit > 0)
        *noneFree = AllTakenText(stem + QStringLiteral("1") + tail, stem + QString::number(limit) + tail);
    return false;
}
