#pragma once
// The settings store on disk, under the accessors of core/Settings.h: reads see the program's
// file, the organisation's file and the system-wide files as they are on disk now, and a write
// replaces the program's file whole.
#include <cstdint>
#include <functional>
#include <optional>

#include <QString>
#include <QVariant>

// The value stored under section/value, or an invalid value when no file holds it.
QVariant ReadStoredValue(const QString& section, const QString& value);
// Stores the value (nullopt removes it); non-zero once it is on disk.
int WriteStoredValue(const QString& section, const QString& value, const std::optional<QVariant>& stored);

// Test seams, each for the calling thread only; each returns the one it replaces.
// The wall clock, in milliseconds since the epoch, that file times are compared with (empty: the
// system's).
using SettingsClock = std::function<int64_t()>;
SettingsClock SetSettingsClock(SettingsClock clock);
// Called each time a write finds the file's lock held by another holder and waits for it.
std::function<void()> SetSettingsLockWaitHook(std::function<void()> hook);
