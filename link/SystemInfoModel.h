#pragma once
// What the System Information dialog shows, without a window: its tabs and columns, the cell
// texts and row marks of each record, how a column compares two rows, and which task actions a
// row offers.
#include <cstdint>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "link/PhoneDataRecords.h"

namespace sysinfo {

enum Tab : int { TabTasks = 0, TabWindowGroups, TabProcesses, TabThreads, TabApplications, TabCount };
enum SortType : int { SortInteger = 1, SortText = 2, SortDecimal = 4 };
enum Align : char { AlignLeft = 'L', AlignRight = 'R', AlignCentre = 'C' };

// What a column's cells hold, so its width can be fitted before any row came.
enum CellForm : int { CellFree = 0, CellUid, CellCpuTime };

struct Column {
    const char* heading;
    Align align;
    int width;
    SortType sort;
    CellForm form = CellFree;
};

struct TabInfo {
    const char* name;
    uint32_t kind;
    int sortColumn;
    int sortDirection;  // 1 ascending, 2 descending
    int keyColumn;
    std::vector<Column> columns;
};

const TabInfo& Tab(int tab);

// Row value bits besides the two colours.
enum RowMark : uint32_t {
    RowSystem = 0x1000000,
    RowHiddenGroup = 0x2000000,
    RowUnlockedGroup = 0x4000000,
    RowStartable = 0x8000000,
    RowFocused = 0x20000000,
};

// A record's cells, the numbers its numeric columns compare by, and its row value.
struct Row {
    QStringList cells;
    std::vector<int64_t> numbers;  // one per column; unused for text columns
    uint32_t value = 0;
};

Row TaskRow(const TaskRecord& r, int32_t focusedGroup);
Row WindowGroupRow(const WindowGroupRecord& r, int32_t focusedGroup, int32_t defaultGroup);
Row ProcessRow(const ProcessRecord& r);
Row ThreadRow(const ThreadRecord& r);
Row ApplicationRow(const ApplicationRecord& r);

// Texts from the phone as shown: whole UTF-16, cut to the 511 characters a record field holds.
inline constexpr int kMaxShownText = 511;
QString ShownText(const std::u16string& text);
// hh:mm:ss.mmm of a CPU time in microseconds; the hours grow past 99 rather than wrap.
QString FormatCpuTime(uint64_t micros);
QString FormatUid(uint32_t uid);
// Reads "0x%08X" back; 0 when it is not one.
uint32_t ParseUid(const QString& cell);

// The text and background colours (0x00RRGGBB) of a row value; false when the row keeps the
// list's own colours.
bool RowColors(uint32_t value, uint32_t& text, uint32_t& background);

// Orders two rows by one column: numbers for numeric columns, text for text columns.
// Negative, 0 or positive.
int CompareRows(SortType type, int64_t numberA, const QString& textA, int64_t numberB, const QString& textB);

// The task actions a Tasks row offers.
struct TaskMenu {
    bool foreground = false;
    bool background = false;
    bool end = false;
};
TaskMenu TaskMenuFor(uint32_t rowValue);

// Context-menu commands.
enum MenuCommand : int {
    CmdStartApplication = 32969,
    CmdEndTask = 32970,
    CmdBringToForeground = 32972,
    CmdSendToBackground = 32973,
};

}  // namespace sysinfo
