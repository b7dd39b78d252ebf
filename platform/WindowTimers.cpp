/*
 * Keeps one QTimer per id, made on the first SetTimer for that id and reused afterwards. KillTimer
 * only stops a timer and leaves it in the map. Timers repeat until they are killed.
 */
#include "platform/WindowTimers.h"

#include <QTimer>

WindowTimers::WindowTimers(std::function<void(int)> onTimer, QObject* parent)
    : onTimer_(std::move(onTimer)), parent_(parent)
{
}

WindowTimers::~WindowTimers()
{
    for (auto& [id, timer] : timers_)
        delete timer;
}

void WindowTimers::SetTimer(int id, int milliseconds)
{
    // For a new id, operator[] inserts a null pointer, which is filled just below.
    QTimer*& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(parent_);
        // The timer is the connection's context, so the connection ends with the timer; the lambda
        // passes the id to the owner's handler.
        QObject::connect(timer, &QTimer::timeout, timer, [this, id] { onTimer_(id); });
    }
    timer->start(milliseconds);  // restarting an id re-arms it, as the window timers do
}

void WindowTimers::KillTimer(int id)
{
    auto it = timers_.find(id);
    if (it != timers_.end())
        it->second->stop();
}

bool WindowTimers::IsActive(int id) const
{
    auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

int WindowTimers::Interval(int id) const
{
    auto it = timers_.find(id);
    // Gives -1 both for an id never set and for a timer that is stopped.
    return it != timers_.end() && it->second->isActive() ? it->second->interval() : -1;
}
