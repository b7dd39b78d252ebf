#pragma once
// Waiting for loopback I/O in tests: a bounded event loop, never a fixed sleep.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTest>

#include "tests/TestWait.h"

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
