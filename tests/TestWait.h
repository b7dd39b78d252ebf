#pragma once
// Waiting in tests: a bounded event loop, never a fixed sleep.
#include <QDeadlineTimer>
#include <QTest>

// Runs the event loop until pred holds or milliseconds have passed; returns pred's last value.
// The bound is generous: a loaded machine may be slow, and a condition that holds ends it at once.
template <typename Pred>
bool WaitFor(Pred pred, int milliseconds = 20000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(1);
    }
    return true;
}
