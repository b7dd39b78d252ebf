#pragma once
// The settings store on disk, under the accessors of core/Settings.h: reads see the program's
// file, the organisation's file and the system-wide files as they are on disk now, and a write
// replaces the program's file whole. No write holds its caller up: every value is kept in the
// process, read back from there, and written by a writer thread, which takes what is kept in one
// replacement as soon as the file's lock is free; a value leaves the process only once it is on
// disk.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QVariant>

// The value stored under section/value, or an invalid value when no file holds it (a value kept
// for a locked file counts as stored).
QVariant ReadStoredValue(const QString& section, const QString& value);

// What a write did.
enum StoredWrite : int {
    kWriteRefused = 0,  // not stored (no application object)
    kWriteKept = 2,     // kept in the process and read back from there at once; the writer thread puts
                        // it in the file, trying again for as long as the file cannot take it
};
// Stores the value (nullopt removes it) for the writer thread and returns at once: no write waits
// for the disk or for the file's lock. The later of two writes of one value wins, always; across
// copies of the program too, as the file's time tells (a write dates it by its newest call). A
// value set to what the file holds changes nothing. What one user action writes lands in one
// replacement of the file: the writer waits for the event loop's next turn (at most a moment)
// before it takes every value kept.
StoredWrite WriteStoredValue(const QString& section, const QString& value, const std::optional<QVariant>& stored);

// Waits until every value written so far is in the file, or bound has passed; whether they are.
bool WaitForSettingsOnDisk(std::chrono::milliseconds bound);

// Writes the values kept, trying until bound has passed, then stops the writer thread (a later
// write starts it again). Returns what the user is to be told when values could not be written
// (empty when every value is in the file): which settings and why; those values are dropped. The
// program calls it at exit, while its windows can still say so.
QString FlushPendingSettings(std::chrono::milliseconds bound);

// What the store's threads (the caller's and the writer thread) take from their surroundings, as
// one object that every one of them uses; tests set it. Each member left empty is the system's.
struct SettingsEnvironment {
    // The wall clock, in milliseconds since the epoch, that file times are compared with.
    std::function<int64_t()> wallClock;
    // The clock of the store's own waits (a lock's second look, the writer's tries and pauses).
    std::function<std::chrono::steady_clock::time_point()> steadyClock;
    // Waits for about the given time (the writer between its tries, a lock being freed). The
    // system's wait of the writer thread ends early for new values and for the exit.
    std::function<void(std::chrono::milliseconds)> pause;
    // flock(2), as the store's judgement of a lock file calls it.
    std::function<int(int fd, int operation)> flock;
    // fdatasync(2) of a new copy of the file before it replaces the file.
    std::function<int(int fd)> syncData;
    // Tells the user why settings cannot be saved (the system's: a notice from the event loop).
    std::function<void(const QString& text)> tell;
};
// Puts environment in force for every thread of the store (null: the system's); returns the one
// it replaces.
std::shared_ptr<const SettingsEnvironment> SetSettingsEnvironment(std::shared_ptr<const SettingsEnvironment> environment);
// The environment in force (never null).
std::shared_ptr<const SettingsEnvironment> CurrentSettingsEnvironment();
