#pragma once
// The settings store on disk, under the accessors of core/Settings.h: reads see the program's
// file, the organisation's file and the system-wide files as they are on disk now, and a write
// replaces the program's file whole. No write holds its caller up for more than a moment: a value
// whose file another writer keeps locked is kept in the process, read back from there, and
// written by a writer thread as soon as the lock is free.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <QString>
#include <QVariant>

// The value stored under section/value, or an invalid value when no file holds it (a value kept
// for a locked file counts as stored).
QVariant ReadStoredValue(const QString& section, const QString& value);

// What a write did.
enum StoredWrite : int {
    kWriteRefused = 0,  // not stored, and not kept (the file cannot be written: it is not a regular
                        // file, the disk is full, the folder takes no files)
    kWriteOnDisk = 1,   // in the file
    kWriteKept = 2,     // another writer holds the file's lock: kept in the process, read back at
                        // once, and written once the lock is free or at the latest at exit
};
// Stores the value (nullopt removes it). Waits for the file's lock and for the process's other
// writes for a short fixed time at most.
StoredWrite WriteStoredValue(const QString& section, const QString& value, const std::optional<QVariant>& stored);

// Writes the values kept for a locked file, trying until bound has passed, after stopping the
// writer thread (a later kept value starts it again). Returns what the user is to be told when
// values could not be written (empty when every value is in the file); those values are dropped.
// The program calls it at exit, while its windows can still say so.
QString FlushPendingSettings(std::chrono::milliseconds bound);

// Test seams, each for the calling thread only; each returns the one it replaces.
// The wall clock, in milliseconds since the epoch, that file times are compared with (empty: the
// system's).
using SettingsClock = std::function<int64_t()>;
SettingsClock SetSettingsClock(SettingsClock clock);
// How long a write waits at most for the file's lock and the process's other writes before it
// keeps its value (empty: the store's own short time). Tests that expect a lock to be taken give
// a slow machine room with it.
using SettingsWriteWait = std::optional<std::chrono::milliseconds>;
SettingsWriteWait SetSettingsWriteWait(SettingsWriteWait wait);
// flock(2) as the store's judgement of a lock file calls it (empty: the system's); stands in for a
// file system that keeps no such locks.
using SettingsFlock = std::function<int(int fd, int operation)>;
SettingsFlock SetSettingsFlock(SettingsFlock flock);
