/*
 * Turns phone records into the rows the System Information tabs show. kTabs fixes each tab's
 * columns and default sort, and each *Row function appends one cell per column through Add, so
 * cells and numbers line up with those columns by position. Text columns store 0 as their number;
 * numeric columns store the value CompareRows orders by. A row's value packs two 12-bit colours,
 * which RowColors expands, with RowMark bits above them, which TaskMenuFor reads to choose the
 * Tasks actions.
 */
#include "link/SystemInfoModel.h"

#include <limits>

namespace sysinfo {

namespace {

// The column order of each tab must match the order in which its *Row function adds cells. The
// three numbers after the kind are the sort column, sort direction and key column, in the order
// TabInfo lays them out.
const TabInfo kTabs[TabCount] = {
    {"Tasks", KindTasks, 1, 1, 0,
     {{"Name", AlignLeft, 150, SortText},
      {"Position", AlignRight, 50, SortInteger},
      {"Priority", AlignRight, 50, SortInteger},
      {"Id", AlignRight, 80, SortInteger},
      {"UID", AlignCentre, 80, SortInteger, CellUid},
      {"Vendor Id", AlignCentre, 80, SortInteger, CellUid},
      {"Secure Id", AlignCentre, 80, SortInteger, CellUid},
      {"File", AlignLeft, 200, SortText},
      {"Attributes", AlignLeft, 200, SortText}}},
    {"Window Groups", KindWindowGroups, 1, 2, 1,
     {{"Name", AlignLeft, 150, SortText},
      {"Id", AlignRight, 50, SortInteger},
      {"Priority", AlignRight, 50, SortDecimal},
      {"Thread Id", AlignRight, 80, SortInteger},
      {"Vendor Id", AlignCentre, 80, SortInteger, CellUid},
      {"Secure Id", AlignCentre, 80, SortInteger, CellUid},
      {"Attributes", AlignLeft, 200, SortText},
      {"Group Name", AlignLeft, 200, SortText}}},
    {"Processes", KindProcesses, 2, 1, 2,
     {{"Name", AlignLeft, 150, SortText},
      {"Priority", AlignRight, 50, SortInteger},
      {"Id", AlignRight, 80, SortInteger},
      {"UID", AlignCentre, 80, SortInteger, CellUid},
      {"Vendor Id", AlignCentre, 80, SortInteger, CellUid},
      {"Secure Id", AlignCentre, 80, SortInteger, CellUid},
      // File names sort as text.
      {"File", AlignLeft, 200, SortText}}},
    {"Threads", KindThreads, 2, 1, 2,
     {{"Name", AlignLeft, 150, SortText},
      {"Priority", AlignRight, 50, SortInteger},
      {"Thread Id", AlignRight, 80, SortInteger},
      {"Process Id", AlignRight, 80, SortInteger},
      {"UID", AlignCentre, 80, SortInteger, CellUid},
      {"Vendor Id", AlignCentre, 80, SortInteger, CellUid},
      {"Secure Id", AlignCentre, 80, SortInteger, CellUid},
      {"CpuTime", AlignRight, 100, SortInteger, CellCpuTime}}},
    {"Applications", KindApplications, 0, 1, 1,
     {{"Name", AlignLeft, 200, SortText},
      {"UID", AlignCentre, 80, SortInteger, CellUid},
      {"Full Name", AlignLeft, 250, SortText},
      {"Attributes", AlignLeft, 250, SortText}}},
};

int64_t Saturate(uint64_t v)
{
    // CPU times above the int64 maximum are clamped to it instead of turning negative, so such a
    // thread still sorts last in ascending order.
    return v > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(v);
}

void Add(Row& row, const QString& text, int64_t number = 0)
{
    // Every cell gets a number, 0 for text, so numbers[i] always belongs to cells[i].
    row.cells << text;
    row.numbers.push_back(number);
}

}  // namespace

const TabInfo& Tab(int tab)
{
    // Any tab outside 0 to TabCount-1, negative ones included, falls back to the Tasks entry
    // instead of reading past the table.
    return kTabs[tab < 0 || tab >= TabCount ? 0 : tab];
}

QString ShownText(const std::u16string& text)
{
    size_t n = std::min<size_t>(text.size(), kMaxShownText);
    // The surrogate check runs only when the text was cut. A 600-unit text whose units 510 and 511
    // form a surrogate pair is cut to 510 units, since keeping 511 would end on the high half
    // alone.
    if (n < text.size() && n > 0 && QChar::isHighSurrogate(text[n - 1]))
        --n; // never half a character
    return QString::fromUtf16(text.data(), qsizetype(n));
}

QString FormatCpuTime(uint64_t micros)
{
    // The sub-millisecond remainder is dropped. For example, 3,723,004,000 microseconds gives
    // 3,723,004 ms: 1 hour, 62 % 60 = 2 minutes, 3,723 % 60 = 3 seconds and 4 ms, shown as
    // 01:02:03.004.
    const uint64_t ms = micros / 1000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString FormatUid(uint32_t uid)
{
    // The hex is upper-case and padded to eight digits, so 0x1234 reads 0x00001234 and every UID
    // cell has the same length.
    return QStringLiteral("0x") + QString::number(uid, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

uint32_t ParseUid(const QString& cell)
{
    // The first two characters are skipped as the prefix. Anything shorter than three characters,
    // or not hex after those two, yields 0.
    if (cell.size() < 3)
        return 0;
    bool ok = false;
    const uint32_t v = cell.mid(2).toUInt(&ok, 16);
    return ok ? v : 0;
}

Row TaskRow(const TaskRecord& r, int32_t focusedGroup)
{
    Row row;
    // Focus is judged by the task's window group, so every task whose group id equals the focused
    // one gets [Focus].
    const bool focused = r.windowGroupId == focusedGroup;
    QString attributes;
    if (focused)
        attributes += QStringLiteral("[Focus]");
    if (r.window.attributes & WindowSystem)
        attributes += QStringLiteral("[System]");
    // [Locked] shows when the WindowNotLocked bit is clear, so a record with no attribute bits
    // reads as locked.
    if (!(r.window.attributes & WindowNotLocked))
        attributes += QStringLiteral("[Locked]");
    Add(row, ShownText(r.thread.name));
    Add(row, QString::number(r.position), r.position);
    Add(row, QString::number(r.thread.priority), r.thread.priority);
    Add(row, QString::number(r.thread.threadId), r.thread.threadId);
    Add(row, FormatUid(r.process.uid), r.process.uid);
    Add(row, FormatUid(r.thread.vendorId), r.thread.vendorId);
    Add(row, FormatUid(r.thread.secureId), r.thread.secureId);
    Add(row, ShownText(r.process.fileName));
    Add(row, attributes);
    // The focused value carries the RowFocused bit, which TaskMenuFor uses to offer sending to the
    // background instead of bringing to the foreground.
    row.value = focused ? 0x20FFF070u : 0xFFF000u;
    if (r.window.attributes & WindowSystem)
        row.value |= RowSystem;
    return row;
}

Row WindowGroupRow(const WindowGroupRecord& r, int32_t focusedGroup, int32_t defaultGroup)
{
    Row row;
    const uint32_t a = r.window.attributes;
    QString attributes;
    if (r.windowGroupId == focusedGroup)
        attributes += QStringLiteral("[Focus]");
    if (r.windowGroupId == defaultGroup)
        attributes += QStringLiteral("[Default]");
    if (a & WindowHidden)
        attributes += QStringLiteral("[Hidden]");
    if (a & WindowSystem)
        attributes += QStringLiteral("[System]");
    if (!(a & WindowNotLocked))
        attributes += QStringLiteral("[Locked]");
    Add(row, ShownText(r.thread.name));
    Add(row, QString::number(r.windowGroupId), r.windowGroupId);
    Add(row, QString::number(r.priority), r.priority);
    Add(row, QString::number(r.thread.threadId), r.thread.threadId);
    Add(row, FormatUid(r.thread.vendorId), r.thread.vendorId);
    Add(row, FormatUid(r.thread.secureId), r.thread.secureId);
    Add(row, attributes);
    Add(row, ShownText(r.name));
    // Focus takes precedence over system for the colour, but the RowSystem mark below is set in
    // either case.
    if (r.windowGroupId == focusedGroup)
        row.value = 0xFFF070;
    else if (a & WindowSystem)
        row.value = 0xFFF666;
    else
        row.value = 0xFFF000;
    if (a & WindowSystem)
        row.value |= RowSystem;
    if (a & WindowHidden)
        row.value |= RowHiddenGroup;
    if (a & WindowNotLocked)
        row.value |= RowUnlockedGroup;
    return row;
}

Row ProcessRow(const ProcessRecord& r)
{
    Row row;
    Add(row, ShownText(r.name));
    Add(row, QString::number(r.priority), r.priority);
    Add(row, QString::number(r.processId), r.processId);
    Add(row, FormatUid(r.uid), r.uid);
    Add(row, FormatUid(r.vendorId), r.vendorId);
    Add(row, FormatUid(r.secureId), r.secureId);
    Add(row, ShownText(r.fileName));
    return row;
}

Row ThreadRow(const ThreadRecord& r)
{
    Row row;
    Add(row, ShownText(r.name));
    Add(row, QString::number(r.priority), r.priority);
    Add(row, QString::number(r.threadId), r.threadId);
    Add(row, QString::number(r.processId), r.processId);
    Add(row, FormatUid(r.uid), r.uid);
    Add(row, FormatUid(r.vendorId), r.vendorId);
    Add(row, FormatUid(r.secureId), r.secureId);
    Add(row, FormatCpuTime(r.cpuTime), Saturate(r.cpuTime));
    return row;
}

Row ApplicationRow(const ApplicationRecord& r)
{
    Row row;
    // The longer of the two captions names the application; when they are equal in length, the
    // first one is used.
    const std::u16string& name = r.secondCaption.size() > r.firstCaption.size() ? r.secondCaption : r.firstCaption;
    QString attributes;
    if (r.hidden)
        attributes += QStringLiteral("[Hidden]");
    switch (r.embeddability) {
    case 1: attributes += QStringLiteral("[Embeddable]"); break;
    case 2: attributes += QStringLiteral("[EmbeddableOnly]"); break;
    case 5: attributes += QStringLiteral("[EmbeddableUI]"); break;
    case 6: attributes += QStringLiteral("[EmbeddableUIonly]"); break;
    default: break;
    }
    if (r.attributes & AppDll)
        attributes += QStringLiteral("[DLL]");
    if (r.attributes & AppCpi)
        attributes += QStringLiteral("[CPI]");
    if (r.attributes & AppNonNative)
        attributes += QStringLiteral("[Non-Native]");
    Add(row, ShownText(name));
    Add(row, FormatUid(r.uid), r.uid);
    Add(row, ShownText(r.fullName));
    Add(row, attributes);
    // Hidden and CPI applications, and two of the embeddability values, get the grey value. All
    // others get a value that also carries the RowStartable bit.
    const bool grey = r.hidden || r.embeddability == 2 || r.embeddability == 6 || (r.attributes & AppCpi);
    row.value = grey ? 0xFFF666u : 0x8FFF000u;
    return row;
}

bool RowColors(uint32_t value, uint32_t& text, uint32_t& background)
{
    // Only the low 24 bits hold colours, so a value that carries mark bits alone, such as
    // RowSystem, keeps the list's own colours.
    if ((value & 0xFFFFFF) == 0)
        return false;
    auto colour = [](uint32_t bits) {
        // Each 4-bit channel is multiplied by 17 to span 0 to 255, and the lowest nibble is red:
        // bits 0x00F give 0xFF0000, and 0xF00 gives 0x0000FF.
        const uint32_t r = (bits & 0xF) * 17, g = ((bits >> 4) & 0xF) * 17, b = ((bits >> 8) & 0xF) * 17;
        return (r << 16) | (g << 8) | b;
    };
    text = colour(value & 0xFFF);
    // Bits 12 to 23 hold the background; the mark bits above bit 23 are masked off.
    background = colour((value >> 12) & 0xFFF);
    return true;
}

int CompareRows(SortType type, int64_t numberA, const QString& textA, int64_t numberB, const QString& textB)
{
    // Text is compared ignoring case first, and ties are broken by case, so Abc and abc still get
    // a fixed order.
    if (type == SortText) {
        const int c = textA.compare(textB, Qt::CaseInsensitive);
        return c != 0 ? c : textA.compare(textB, Qt::CaseSensitive);
    }
    // Every type other than text, SortDecimal included, orders by the stored number.
    return numberA < numberB ? -1 : numberA > numberB ? 1 : 0;
}

TaskMenu TaskMenuFor(uint32_t rowValue)
{
    TaskMenu m;
    // Only the RowFocused and RowSystem bits decide the menu: a focused task can go to the
    // background, any other task to the foreground, and system tasks cannot be ended.
    const bool focused = rowValue & RowFocused;
    m.foreground = !focused;
    m.background = focused;
    m.end = !(rowValue & RowSystem);
    return m;
}

}  // namespace sysinfo
