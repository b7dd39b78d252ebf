#pragma once
// Waiting for loopback I/O in tests: a bounded event loop, never a fixed sleep.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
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

// Lets queued socket notifications run for a short while (to see that nothing more happens).
inline void Settle(int milliseconds = 50) { QTest::qWait(milliseconds); }

// A loopback port that nothing listens on (it was free a moment ago).
inline quint16 ClosedLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
