#pragma once
// The settings file's lock as other writers leave it, for tests: another program that holds it
// (a helper process, see TestChild), and lock files as QLockFile writes them, dated as a test
// wants.
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include "tests/support/TestChild.h"

// The part of another program that writes the settings: it takes the lock a settings write takes
// (at the path its parent gave), says "held", and holds the lock until its input ends.
inline void PlaySettingsLockHolder()
{
    TestChild::Enter();
    QLockFile lock(TestChild::Argument());
    ASSERT_TRUE(lock.tryLock(0)) << lock.error();
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    lock.unlock();
}

// The content QLockFile gives its file: pid, program, host.
inline QByteArray LockNaming(qint64 pid, const QByteArray& host, const QByteArray& program = "velmar")
{
    return QByteArray::number(pid) + "\n" + program + "\n" + host + "\n";
}

inline QByteArray ThisHost()
{
    return QSysInfo::machineHostName().toUtf8();
}

inline QByteArray AnotherHost()
{
    return "another-machine-" + ThisHost();
}

// The lock of a live process of this machine other than this one (the test's parent), named as
// that process is named (QLockFile takes a lock whose pid now runs another program for a stale
// one).
inline QByteArray LockOfALiveProcess()
{
    const qint64 parent = ::getppid();
    const QString program = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(parent))).fileName();
    return LockNaming(parent, ThisHost(), program.toUtf8());
}

// The lock this very process would leave, as a predecessor that had the same pid left it (every
// run is pid 1 in a container).
inline QByteArray LockOfThisProcess()
{
    return LockNaming(::getpid(), ThisHost(), QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName().toUtf8());
}

// Dates the file seconds from now (negative: in the past).
inline bool DateFile(const QString& path, int seconds)
{
    const timespec at[2] = {{std::time(nullptr) + seconds, 0}, {std::time(nullptr) + seconds, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), at, 0) == 0;
}
