#pragma once
// Counting the running copies of a program by executable name, over the process folder of the
// system (/proc). Only what the second-instance test needs: how many, up to a limit.
#include <QString>

// Result codes of CountProcessesByName (a count is above 0).
enum ProcessCountError : int {
    kProcessNameInvalid = -632,    // the name is empty or longer than kMaxProcessNameLength
    kProcessListUnreadable = -701, // the process folder cannot be read
    kProcessNotFound = -603,       // no process of that name runs
};

inline constexpr int kMaxProcessNameLength = 260;
// The walk looks at this many processes at most, lowest process ids first.
inline constexpr int kMaxProcessesExamined = 1000;

// Number of running processes whose executable's file name equals the name (ignoring case), or
// a negative ProcessCountError. The walk stops once the count reaches the limit (0: no limit).
// A process whose executable cannot be read (another user's) counts as "Unknown".
int CountProcessesByName(const QString& name, int limit, const QString& procRoot = QStringLiteral("/proc"));
