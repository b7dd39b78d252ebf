#pragma once
// The simulated phone as a separate program, for tests that need a real peer process. The ports
// (and the pseudo-terminal) it serves on are read from its first lines of output.
#include <QProcess>
#include <QStringList>

#include "tests/link/NetTestSupport.h"

class PhonesimProcess {
public:
    ~PhonesimProcess() { Stop(); }

    enum Serving { Tcp = 1, Udp = 2, Pty = 4 };

    // Runs program with arguments (the phone itself, or a wrapper such as "ip netns exec ...")
    // and waits until it said where it serves everything in serving (Serving bits). False, with
    // the reason in error, otherwise.
    bool Start(const QString& program, const QStringList& arguments, int serving, QString& error)
    {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.start();
        if (!process_.waitForStarted(TestDeadline(kDefaultWaitMs))) {
            error = QStringLiteral("cannot start ") + program + QStringLiteral(": ") + process_.errorString();
            return false;
        }
        const bool ready = WaitFor([&] {
            while (process_.canReadLine()) {
                const QList<QByteArray> words = process_.readLine().trimmed().split(' ');
                if (words.size() == 2 && words[0] == "tcp")
                    tcpPort = quint16(words[1].toUInt());
                else if (words.size() == 2 && words[0] == "udp")
                    udpPort = quint16(words[1].toUInt());
                else if (words.size() == 2 && words[0] == "pty")
                    ptyPath = QString::fromLocal8Bit(words[1]);
            }
            const bool serves = (!(serving & Tcp) || tcpPort != 0) && (!(serving & Udp) || udpPort != 0) &&
                              (!(serving & Pty) || !ptyPath.isEmpty());
            return serves || process_.state() == QProcess::NotRunning;
        });
        if (!ready || process_.state() == QProcess::NotRunning) {
            error = QStringLiteral("the phone did not come up: ") +
                    QString::fromLocal8Bit(process_.readAllStandardError());
            return false;
        }
        return true;
    }

    // Waits for a line of the phone's output whose words match; earlier lines are passed over.
    template <typename Match>
    bool WaitForLine(const Match& match, int milliseconds = kDefaultWaitMs)
    {
        return WaitFor([&] {
            while (process_.canReadLine())
                if (match(process_.readLine().trimmed().split(' ')))
                    return true;
            return false;
        }, milliseconds);
    }

    void Stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(TestDeadline(kDefaultWaitMs));
    }

    quint16 tcpPort = 0;
    quint16 udpPort = 0;
    QString ptyPath;

private:
    QProcess process_;
};
