#include "core/SettingsIni.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringDecoder>
#include <QStringList>

// What follows reads a file exactly as QSettings (Qt 6) reads one in its INI form, including
// its leniencies with broken files; the tests hold it against QSettings itself.

namespace {

bool IsLineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsLineSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// One logical line from pos on: a line goes on past an escaped line end and past line ends in
// quotes, a comment line is skipped, and ';' outside quotes ends the line. equals is the first
// '=' outside quotes (-1: none). False at the end of data.
bool NextLine(QByteArrayView data, qsizetype& pos, qsizetype& start, qsizetype& length, qsizetype& equals)
{
    const qsizetype size = data.size();
    bool quoted = false;
    equals = -1;
    start = pos;
    while (start < size && IsLineSpace(data[start]))
        ++start;
    qsizetype i = start;
    while (i < size) {
        while (i < size && !IsLineSpecial(data[i]))
            ++i;
        if (i == size)
            break;
        const char c = data[i++];
        if (c == '=') {
            if (!quoted && equals < 0)
                equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!quoted) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data[i++];
                if (i < size) {
                    const char next = data[i];
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            quoted = !quoted;
        } else {  // ';'
            if (i == start + 1) {
                while (i < size && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < size && IsLineSpace(data[i]))
                    ++i;
                start = i;
            } else if (!quoted) {
                --i;
                break;
            }
        }
    }
    pos = i;
    length = i - start;
    return length > 0;
}

// A section name or key: '\' stands for '/', "%XX" and "%UXXXX" for the character of that code.
void AppendUnescapedKey(QByteArrayView key, QString& result)
{
    const QString text = QString::fromUtf8(key);
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text[i];
        if (c == u'\\') {
            result += u'/';
            ++i;
            continue;
        }
        if (c != u'%' || i == size - 1) {
            result += c;
            ++i;
            continue;
        }
        const bool wide = text[i + 1] == u'U';
        const qsizetype first = wide ? i + 2 : i + 1;
        const qsizetype digits = wide ? 4 : 2;
        bool ok = false;
        const ushort code = first + digits <= size ? QStringView(text).sliced(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int OctalDigit(char c)
{
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

// Drops the spaces and tabs at the end of text, but none before limit.
void ChopTrailingSpaces(QString& text, qsizetype limit)
{
    qsizetype n = text.size();
    while (n > limit && (text[n - 1] == u' ' || text[n - 1] == u'\t'))
        --n;
    text.truncate(n);
}

// The text of a value: C escapes, quotes, ',' between the items of a list. Returns whether it is
// a list (then in list, else in text). Plain bytes are UTF-8, one decoder through the whole value:
// a character cut by an escape or a quote goes on in the next run, and one cut at the end is lost.
bool UnescapeValue(QByteArrayView str, QString& text, QStringList& list)
{
    static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},   {'r', '\r'}, {'t', '\t'},
                                           {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    enum class State { SkipSpaces, Normal, Hex, Octal, End };
    bool isList = false;
    bool inQuotes = false;
    bool valueQuoted = false;
    char16_t code = 0;
    qsizetype i = 0;
    qsizetype chopLimit = 0;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const qsizetype size = str.size();

    State state = State::SkipSpaces;
    while (state != State::End) {
        switch (state) {
        case State::SkipSpaces:
            while (i < size && (str[i] == ' ' || str[i] == '\t'))
                ++i;
            state = State::Normal;
            break;
        case State::Normal: {
            chopLimit = text.size();
            state = State::End;
            bool finished = true;  // the value ended without an escape cut short
            while (i < size && state == State::End) {
                const char c = str[i];
                if (c == '\\') {
                    ++i;
                    if (i >= size) {
                        finished = false;
                        break;
                    }
                    const char escaped = str[i++];
                    bool known = false;
                    for (const auto& e : kEscapes) {
                        if (escaped == e[0]) {
                            text += QLatin1Char(e[1]);
                            known = true;
                            break;
                        }
                    }
                    if (known) {
                        chopLimit = text.size();
                        continue;
                    }
                    if (escaped == 'x') {
                        code = 0;
                        if (i >= size) {
                            finished = false;
                            break;
                        }
                        if (HexDigit(str[i]) >= 0) {
                            state = State::Hex;
                            break;
                        }
                    } else if (const int o = OctalDigit(escaped); o >= 0) {
                        code = char16_t(o);
                        state = State::Octal;
                        break;
                    } else if (escaped == '\n' || escaped == '\r') {
                        if (i < size && (str[i] == '\n' || str[i] == '\r') && str[i] != escaped)
                            ++i;
                    }
                    // Any other escaped character is dropped.
                    chopLimit = text.size();
                } else if (c == '"') {
                    ++i;
                    valueQuoted = true;
                    inQuotes = !inQuotes;
                    if (!inQuotes) {
                        state = State::SkipSpaces;
                        break;
                    }
                } else if (c == ',' && !inQuotes) {
                    if (!valueQuoted)
                        ChopTrailingSpaces(text, chopLimit);
                    if (!isList) {
                        isList = true;
                        list.clear();
                    }
                    list.append(text);
                    text.clear();
                    valueQuoted = false;
                    ++i;
                    state = State::SkipSpaces;
                    break;
                } else {
                    qsizetype j = i + 1;
                    while (j < size && str[j] != '\\' && str[j] != '"' && str[j] != ',')
                        ++j;
                    text += utf8(str.sliced(i, j - i));
                    i = j;
                }
            }
            if (state == State::End && finished && !valueQuoted)
                ChopTrailingSpaces(text, chopLimit);
            break;
        }
        case State::Hex:
            if (i >= size) {
                text += QChar(code);
                state = State::End;
            } else if (const int h = HexDigit(str[i]); h >= 0) {
                code = char16_t((code << 4) + h);
                ++i;
            } else {
                text += QChar(code);
                state = State::Normal;
            }
            break;
        case State::Octal:
            if (i >= size) {
                text += QChar(code);
                state = State::End;
            } else if (const int o = OctalDigit(str[i]); o >= 0) {
                code = char16_t((code << 3) + o);
                ++i;
            } else {
                text += QChar(code);
                state = State::Normal;
            }
            break;
        case State::End:
            break;
        }
    }
    if (isList)
        list.append(text);
    return isList;
}

// "@Size(1 2)" and its kind: the words between the parenthesis at open and the end.
QStringList SplitArguments(const QString& s, qsizetype open)
{
    QStringList result;
    QString item;
    for (qsizetype i = open + 1; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u')') {
            result.append(item);
        } else if (c == u' ') {
            result.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return result;
}

QVariant TextToVariant(const QString& s)
{
    if (s.startsWith(u'@')) {
        if (s.endsWith(u')')) {
            if (s.startsWith(QLatin1String("@ByteArray(")))
                return QVariant(QStringView(s).sliced(11).chopped(1).toLatin1());
            if (s.startsWith(QLatin1String("@String(")))
                return QVariant(QStringView(s).sliced(8).chopped(1).toString());
            if (s.startsWith(QLatin1String("@Variant(")) || s.startsWith(QLatin1String("@DateTime("))) {
                const bool dateTime = s[1] == u'D';
                QByteArray bytes = QStringView(s).sliced(dateTime ? 10 : 9).toLatin1();
                QDataStream stream(&bytes, QIODevice::ReadOnly);
                stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
                QVariant result;
                stream >> result;
                return result;
            }
            if (s.startsWith(QLatin1String("@Rect("))) {
                const QStringList a = SplitArguments(s, 5);
                if (a.size() == 4)
                    return QVariant(QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()));
            } else if (s.startsWith(QLatin1String("@Size("))) {
                const QStringList a = SplitArguments(s, 5);
                if (a.size() == 2)
                    return QVariant(QSize(a[0].toInt(), a[1].toInt()));
            } else if (s.startsWith(QLatin1String("@Point("))) {
                const QStringList a = SplitArguments(s, 6);
                if (a.size() == 2)
                    return QVariant(QPoint(a[0].toInt(), a[1].toInt()));
            } else if (s == QLatin1String("@Invalid()")) {
                return QVariant();
            }
        }
        if (s.startsWith(QLatin1String("@@")))
            return QVariant(s.sliced(1));
    }
    return QVariant(s);
}

// A list stays a list of strings ("@@" standing for "@") unless an item is an "@" form: then
// every item is read as a value of its own.
QVariant ListToVariant(const QStringList& items)
{
    QStringList strings = items;
    for (QString& item : strings) {
        if (!item.startsWith(u'@'))
            continue;
        if (item.size() < 2 || item[1] != u'@') {
            QVariantList values;
            values.reserve(items.size());
            for (const QString& original : items)
                values.append(TextToVariant(original));
            return values;
        }
        item.remove(0, 1);
    }
    return strings;
}

// The keys of one section's lines; a later line of a key wins.
void ParseSection(const QString& section, QByteArrayView data, QHash<QString, QVariant>& values)
{
    qsizetype pos = 0;
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equals = -1;
    while (NextLine(data, pos, start, length, equals)) {
        if (equals < 0)
            continue;
        const QByteArrayView line = data.sliced(start, length);
        const qsizetype at = equals - start;
        QString key = section;
        AppendUnescapedKey(line.first(at).trimmed(), key);
        QString text;
        QStringList list;
        values.insert(key, UnescapeValue(line.sliced(at + 1), text, list) ? ListToVariant(list) : TextToVariant(text));
    }
}

}  // namespace

QHash<QString, QVariant> ParseSettingsIni(QByteArrayView content)
{
    // A byte order mark is passed over in looking for sections, but stays in the lines before
    // the first one (where reading a key drops it again).
    const qsizetype bom = content.startsWith("\xef\xbb\xbf") ? 3 : 0;
    // The lines of each section (the lines of a section named twice joined), by the section's name
    // with its '/': QSettings reads the sections in the order of their names.
    QMap<QString, QByteArray> sections;
    QString current;
    qsizetype currentStart = 0;
    qsizetype pos = bom;
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equals = -1;
    auto closeSection = [&](qsizetype end) {
        QByteArray& lines = sections[current];
        if (!lines.isEmpty())
            lines.append('\n');
        lines += content.sliced(currentStart, end - currentStart);
    };
    while (NextLine(content, pos, start, length, equals)) {
        const QByteArrayView line = content.sliced(start, length);
        if (!line.startsWith('['))
            continue;
        closeSection(start);
        qsizetype close = line.indexOf(']');
        if (close < 0)
            close = length;
        const QByteArrayView name = line.first(close).sliced(1).trimmed();
        current.clear();
        if (name.compare("general", Qt::CaseInsensitive) != 0) {
            if (name.compare("%general", Qt::CaseInsensitive) == 0)
                current = QLatin1String(name.data() + 1, name.size() - 1);
            else
                AppendUnescapedKey(name, current);
            current += u'/';
        }
        currentStart = pos;
    }
    closeSection(start);

    QHash<QString, QVariant> values;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it)
        ParseSection(it.key(), it.value(), values);
    return values;
}
