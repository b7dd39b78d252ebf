#pragma once
// A test's helper process: the test program started again to run the current test alone, which
// then plays the part its parent names (TestChild::Role()) instead of the test. It is killed when
// its TestChild goes, and dies with its parent, so no helper outlives a test program.
#include <cstdio>
#include <string>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include "tests/TestDeadline.h"

class TestChild {
public:
    // The part this process plays; empty in the test itself.
    static QString Role() { return qEnvironmentVariable(kRoleVariable); }
    // What the parent gave the part (a path, say).
    static QString Argument() { return qEnvironmentVariable(kArgumentVariable); }
    // Called first in a child: it ends with its parent.
    static void Enter()
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (QByteArray::number(qint64(::getppid())) != qgetenv(kParentVariable))
            ::_exit(1);
    }

    TestChild(const QString& role, const QString& argument,
              QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
    {
        environment.insert(QString::fromLatin1(kRoleVariable), role);
        environment.insert(QString::fromLatin1(kArgumentVariable), argument);
        environment.insert(QString::fromLatin1(kParentVariable), QString::number(QCoreApplication::applicationPid()));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        process_.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=%1.%2")
                            .arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name()))});
    }
    ~TestChild() { Kill(); }
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    // Waits until the child has printed the line.
    bool WaitForLine(const QByteArray& line)
    {
        while (!output_.contains(line + '\n')) {
            if (!process_.waitForReadyRead(TestDeadline(kDefaultWaitMs)))
                return false;
            output_ += process_.readAll();
        }
        return true;
    }
    // Waits until the child has ended; false when it did not.
    bool WaitForEnd()
    {
        const bool finished =
            process_.state() == QProcess::NotRunning || process_.waitForFinished(TestDeadline(4 * kDefaultWaitMs));
        output_ += process_.readAll();
        return finished;
    }
    // True when the child ended and its part passed.
    bool Passed()
    {
        return WaitForEnd() && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0 &&
               output_.contains("[  PASSED  ] 1 test.");
    }
    bool Running() const { return process_.state() == QProcess::Running; }
    qint64 Pid() const { return process_.processId(); }
    void Signal(int signal) const { ::kill(pid_t(process_.processId()), signal); }
    // Ends the child's input: a lock holder lets go.
    void CloseInput() { process_.closeWriteChannel(); }
    // Kills the child (a stopped one too) and waits for its end.
    void Kill()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(TestDeadline(kDefaultWaitMs));
        }
    }
    std::string Output() const { return output_.toStdString(); }

private:
    static constexpr const char* kRoleVariable = "VELMAR_TEST_CHILD_ROLE";
    static constexpr const char* kArgumentVariable = "VELMAR_TEST_CHILD_ARGUMENT";
    static constexpr const char* kParentVariable = "VELMAR_TEST_CHILD_PARENT";

    QProcess process_;
    QByteArray output_;
};
