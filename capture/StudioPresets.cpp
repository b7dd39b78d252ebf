/*
 * Reads, writes and holds the studio's named presets. FormatPreset turns a preset into one text
 * for the settings, and ParsePreset reads that text back; any number out of range is replaced with
 * the field's default. StudioPresets keeps the fixed slots in memory and loads or saves all of
 * them at once. An empty name marks a free slot, so finding, listing and storing all work by name.
 */
#include "capture/StudioPresets.h"

#include <QStringList>

#include "core/Settings.h"

namespace {

const QString kSection = QStringLiteral("SuperScreenshot");

QString ValueName(int slot)
{
    return QStringLiteral("preset.%1").arg(slot);
}

bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// Reads up to four decimal numbers separated by blanks, as "%d %d %d %d" does; stops at the
// first that cannot be read.
std::vector<int> ReadNumbers(const QString& text, int count)
{
    std::vector<int> out;
    int i = 0;
    const int n = int(text.size());
    while (int(out.size()) < count) {
        while (i < n && IsBlank(text[i]))
            ++i;
        int j = i;
        if (j < n && (text[j] == QLatin1Char('-') || text[j] == QLatin1Char('+')))
            ++j;
        int digitsEnd = j;
        // Only ASCII digits count here; the slice from i, sign included, is then handed to
        // ReadDecimal.
        while (digitsEnd < n && text[digitsEnd].isDigit() && text[digitsEnd].unicode() < 128)
            ++digitsEnd;
        // A sign or other character with no digit after it ends the reading, so "5 x 7" yields
        // just 5.
        if (digitsEnd == j)
            break;
        const std::optional<int> v = ReadDecimal(text.mid(i, digitsEnd - i));
        if (!v)
            break;
        out.push_back(*v);
        i = digitsEnd;
    }
    return out;
}

int InRange(int value, int lo, int hi, int def)
{
    return value >= lo && value <= hi ? value : def;
}

}  // namespace

std::optional<int> ReadDecimal(const QString& text)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int64_t v = 0;
    int digits = 0;
    while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        v = v * 10 + (text[i].unicode() - '0');
        // One past INT32_MAX is allowed so that "-2147483648" still fits; "2147483648" is refused
        // further down.
        if (v > int64_t(INT32_MAX) + 1)
            return std::nullopt;
        ++digits;
        ++i;
    }
    if (digits == 0)
        return std::nullopt;
    v = negative ? -v : v;
    if (v > INT32_MAX || v < INT32_MIN)
        return std::nullopt;
    return int(v);
}

std::optional<uint32_t> ReadHex(const QString& text)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && IsBlank(text[i]))
        ++i;
    // A "0x" or "0X" prefix is skipped only when both characters are there, so "0" alone reads as
    // zero.
    if (i + 1 < n && text[i] == QLatin1Char('0') && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X')))
        i += 2;
    uint64_t v = 0;
    int digits = 0;
    while (i < n) {
        const int d = QStringLiteral("0123456789abcdef").indexOf(text[i].toLower());
        // Reading stops at the first character that is not an ASCII hex digit.
        if (d < 0 || text[i].unicode() >= 128)
            break;
        v = v * 16 + uint64_t(d);
        if (v > 0xFFFFFFFFull)
            return std::nullopt;
        ++digits;
        ++i;
    }
    if (digits == 0)
        return std::nullopt;
    return uint32_t(v);
}

// A preset named Web with frame 0 10 320 470 and the default settings gives "Web||0 10 320 470,1
// 3355443 0 10".
QString FormatPreset(const StudioPreset& p)
{
    // One pass over the pattern: a chain of arg() calls would read markers like "%1" in the name.
    return QStringLiteral("%1||%2 %3 %4 %5,%6 %7 %8 %9")
        .arg(p.name, QString::number(p.left), QString::number(p.top), QString::number(p.right),
             QString::number(p.bottom), QString::number(p.mode), QString::number(p.threshold),
             QString::number(p.blendPixels), QString::number(p.pixelHistory));
}

std::optional<StudioPreset> ParsePreset(const QString& text)
{
    const int bars = int(text.indexOf(QStringLiteral("||")));
    // The name is everything before the first "||". No bars, or bars at the very start, means an
    // empty name and so a free slot.
    if (bars <= 0)
        return std::nullopt;
    StudioPreset p;
    p.name = text.left(bars);
    const QString rest = text.mid(bars + 2);
    const std::vector<int> frame = ReadNumbers(rest, 4);
    int* frameValues[4] = {&p.left, &p.top, &p.right, &p.bottom};
    for (size_t i = 0; i < frame.size(); ++i)
        *frameValues[i] = InRange(frame[i], -1, kPresetMaxFrameValue, -1);
    const int comma = int(rest.indexOf(QLatin1Char(',')));
    // Only a comma after the first character starts the settings. Out-of-range values fall back to
    // defaults: mode 3 becomes 1, and a threshold above 0xFFFFFF becomes 0x333333.
    if (comma > 0) {
        const std::vector<int> values = ReadNumbers(rest.mid(comma + 1), 4);
        if (values.size() > 0)
            p.mode = InRange(values[0], 1, 2, 1);
        if (values.size() > 1)
            p.threshold = InRange(values[1], 0, 0xFFFFFF, 0x333333);
        if (values.size() > 2)
            p.blendPixels = InRange(values[2], 0, kPresetMaxBlend, 0);
        if (values.size() > 3)
            p.pixelHistory = InRange(values[3], -kPresetMaxHistory, kPresetMaxHistory, 10);
    }
    return p;
}

void StudioPresets::LoadAll()
{
    for (int i = 0; i < kSlots; ++i) {
        const std::optional<StudioPreset> p = ParsePreset(ReadRegString(kSection, ValueName(i)));
        // A missing or unreadable text leaves the slot free.
        slots_[size_t(i)] = p ? *p : StudioPreset{};
    }
}

void StudioPresets::SaveAll() const
{
    for (int i = 0; i < kSlots; ++i) {
        const StudioPreset& p = slots_[size_t(i)];
        // A free slot is written as an empty text, which loads back as free.
        WriteRegString(kSection, ValueName(i), p.name.isEmpty() ? QString() : FormatPreset(p));
    }
}

int StudioPresets::Find(const QString& name) const
{
    if (name.isEmpty())
        return -1;
    for (int i = 0; i < kSlots; ++i)
        if (slots_[size_t(i)].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

std::vector<int> StudioPresets::Listed() const
{
    std::vector<int> out;
    for (int i = 0; i < kSlots; ++i)
        if (!slots_[size_t(i)].name.isEmpty())
            out.push_back(i);
    return out;
}

bool StudioPresets::NameStorable(const QString& name)
{
    if (name.isEmpty())
        return false;
    StudioPreset p;
    p.name = name;
    // A name holding "||" does not survive the round trip: "a||b" reads back as "a".
    const std::optional<StudioPreset> back = ParsePreset(FormatPreset(p));
    return back && back->name == name;
}

int StudioPresets::Store(const StudioPreset& preset)
{
    if (!NameStorable(preset.name))
        return -1;
    // An existing name keeps its slot, so storing "web" over "Web" renames that preset in place.
    int slot = Find(preset.name);
    if (slot < 0)
        for (int i = 0; i < kSlots && slot < 0; ++i)
            if (slots_[size_t(i)].name.isEmpty())
                slot = i;
    if (slot < 0)
        return -1;
    slots_[size_t(slot)] = preset;
    return slot;
}

int StudioPresets::Remove(const QString& name)
{
    const int slot = Find(name);
    if (slot >= 0)
        slots_[size_t(slot)].name.clear();
    return slot;
}
