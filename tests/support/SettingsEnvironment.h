#pragma once
// The settings store's surroundings as tests set them (clocks, its wait, flock, the disk's answer,
// what the user is told), for every thread of the store at once, and a wait for its writer thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>

#include "core/SettingsStore.h"
#include "tests/TestDeadline.h"

// Puts environment in force for a scope.
class ScopedSettingsEnvironment {
public:
    explicit ScopedSettingsEnvironment(SettingsEnvironment environment)
        : previous_(SetSettingsEnvironment(std::make_shared<const SettingsEnvironment>(std::move(environment))))
    {
    }
    ~ScopedSettingsEnvironment() { SetSettingsEnvironment(previous_); }
    ScopedSettingsEnvironment(const ScopedSettingsEnvironment&) = delete;
    ScopedSettingsEnvironment& operator=(const ScopedSettingsEnvironment&) = delete;

private:
    std::shared_ptr<const SettingsEnvironment> previous_;
};

// Puts the user's settings folder at folder, for the store (the configuration folder of the
// freedesktop rules, as the program finds it) and for the tests' own QSettings alike.
inline void SetUserSettingsFolder(const QString& folder)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
}

// Every value written so far is in the file (the writer was given the time a slow machine needs).
inline bool SettingsOnDisk()
{
    return WaitForSettingsOnDisk(TestDeadline(std::chrono::milliseconds(kDefaultWaitMs)));
}

// The store's time as a test moves it: both clocks stand still but for the test's moves and the
// store's own pauses, each of which moves them on by what it waits (after a real millisecond, so
// a writer trying in a loop leaves the machine to the test). Counts the pauses, so a test can wait
// for the writer to have tried. A writer still in a call when the test's scope ends keeps what it
// calls alive.
class FakeSettingsTime {
public:
    explicit FakeSettingsTime(int64_t wallMs) : state_(std::make_shared<State>()) { state_->wallMs = wallMs; }

    SettingsEnvironment Environment() const
    {
        SettingsEnvironment environment;
        environment.wallClock = [state = state_] { return state->wallMs.load(); };
        environment.steadyClock = [state = state_] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(state->steadyMs.load()));
        };
        environment.pause = [state = state_](std::chrono::milliseconds duration) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (state->pausesMove) {
                state->wallMs += duration.count();
                state->steadyMs += duration.count();
            }
            ++state->pauses;
        };
        return environment;
    }

    void Advance(std::chrono::milliseconds by) const
    {
        state_->wallMs += by.count();
        state_->steadyMs += by.count();
    }
    // From now on only the test moves the clocks: the store's pauses leave them where they are.
    void HoldStill() const { state_->pausesMove = false; }
    int64_t Pauses() const { return state_->pauses.load(); }
    int64_t SteadyMs() const { return state_->steadyMs.load(); }
    int64_t WallMs() const { return state_->wallMs.load(); }

private:
    struct State {
        std::atomic<int64_t> wallMs{0};
        std::atomic<int64_t> steadyMs{1000000};
        std::atomic<int64_t> pauses{0};
        std::atomic<bool> pausesMove{true};
    };
    std::shared_ptr<State> state_;
};

// What the store told the user, in order.
class ToldTexts {
public:
    std::function<void(const QString&)> Teller() const
    {
        return [state = state_](const QString& text) {
            const std::lock_guard lock(state->mutex);
            state->texts << text;
        };
    }
    QStringList Texts() const
    {
        const std::lock_guard lock(state_->mutex);
        return state_->texts;
    }

private:
    struct State {
        std::mutex mutex;
        QStringList texts;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
