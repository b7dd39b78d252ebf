#pragma once
// Numbered timers of one window: SetTimer(id, ms) starts or restarts the timer of that id,
// KillTimer(id) stops it, and each expiry calls the owner's handler with the id. Handlers are
// plain methods, so tests call them directly instead of waiting.
#include <functional>
#include <map>
#include <memory>

#include <QObject>

class QTimer;

class WindowTimers {
public:
    explicit WindowTimers(std::function<void(int)> onTimer, QObject* parent = nullptr);
    ~WindowTimers();
    WindowTimers(const WindowTimers&) = delete;
    WindowTimers& operator=(const WindowTimers&) = delete;

    void SetTimer(int id, int milliseconds);
    void KillTimer(int id);
    bool IsActive(int id) const;
    int Interval(int id) const;  // -1 when the timer is not running

private:
    std::function<void(int)> onTimer_;
    QObject* parent_;
    std::map<int, QTimer*> timers_;
};
