#pragma once
// Waiting in tests: a bounded event loop, never a fixed sleep.
#include <QDeadlineTimer>
#include <QTest>

#include "tests/TestDeadline.h"

// Runs the event loop until pred holds or the (stretched) deadline has passed; returns pred's last
// value.
template <typename Pred>
bool WaitFor(Pred pred, int milliseconds = kDefaultWaitMs)
{
    QDeadlineTimer deadline(TestDeadline(milliseconds));
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(1);
    }
    return true;
}
