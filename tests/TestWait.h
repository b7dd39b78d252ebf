#pragma once
// Waiting in tests: a bounded event loop, never a fixed sleep.
#include <QDeadlineTimer>
#include <QTest>

// Runs the event loop until pred holds or milliseconds have passed; returns pred's last value.
template <typename Pred>
bool WaitFor(Pred pred, int milliseconds = 5000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(1);
    }
    return true;
}
