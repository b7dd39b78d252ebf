#pragma once
// Runs a test again in a child process of the same test program, which then limits its own
// address space (RLIMIT_AS): allocations fail there as on a machine short of memory, and a
// failure that ends the program ends only the child. The address sanitizer reserves terabytes of
// address space up front, so such a test cannot run in that build.
#include <sys/resource.h>

#include <cstddef>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "tests/TestDeadline.h"

namespace address_limit {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUsable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUsable = false;
#else
inline constexpr bool kUsable = true;
#endif
#else
inline constexpr bool kUsable = true;
#endif

inline constexpr const char* kChildVariable = "VELMAR_ADDRESS_LIMITED_CHILD";

// True in the child that RunCurrentTestInChild started.
inline bool InChild()
{
    return qEnvironmentVariableIsSet(kChildVariable);
}

// Bytes of address space the process uses now (VmSize), or 0 when it cannot be read.
inline size_t AddressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return size_t(std::stoull(line.substr(7))) * 1024;
    return 0;
}

// Limits the address space to what is in use now and extra bytes more; false when it could not.
inline bool LimitTo(size_t extra)
{
    const size_t used = AddressSpaceInUse();
    if (used == 0)
        return false;
    rlimit limit{};
    limit.rlim_cur = rlim_t(used + extra);
    limit.rlim_max = RLIM_INFINITY;
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    limit.rlim_cur = rlim_t(used + extra);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Limits the whole address space to total bytes, as `prlimit --as` does for a user's program;
// false when it could not.
inline bool LimitTotalTo(size_t total)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    limit.rlim_cur = rlim_t(total);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// The shared waits a child may use up unless its test says how many it has.
inline constexpr int kChildWaits = 4;

// Runs the current test alone in a child process (which sees InChild()) and waits for it; true
// when it passed. Its output goes to output. childWaits is how many shared waits
// (TestDeadline(kDefaultWaitMs)) the test's own waits add up to at most; the child is given those
// and one more for its start and its end, so it is never given up on while it still waits itself.
inline bool RunCurrentTestInChild(QString& output, int childWaits = kChildWaits)
{
    const int milliseconds = TestDeadline(kDefaultWaitMs) * (childWaits + 1);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name()))});
    const bool finished = child.waitForStarted(TestDeadline(kDefaultWaitMs)) && child.waitForFinished(milliseconds);
    if (!finished)
        child.kill();
    child.waitForFinished(TestDeadline(kDefaultWaitMs));
    output = QString::fromLocal8Bit(child.readAll());
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
           output.contains(QStringLiteral("[  PASSED  ] 1 test."));
}

}  // namespace address_limit

// Opens a test that limits its address space: skipped where no limit can be set, and run again
// in a child process, where the rest of the test body runs, when called in the parent. A test
// whose waits add up to more than kChildWaits shared waits names their number.
#define VELMAR_RUN_IN_ADDRESS_LIMITED_CHILD() VELMAR_RUN_IN_ADDRESS_LIMITED_CHILD_WAITS(address_limit::kChildWaits)
#define VELMAR_RUN_IN_ADDRESS_LIMITED_CHILD_WAITS(waits)                                             \
    do {                                                                                             \
        if (!address_limit::kUsable)                                                                 \
            GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows"; \
        if (!address_limit::InChild()) {                                                             \
            QString childOutput;                                                                     \
            EXPECT_TRUE(address_limit::RunCurrentTestInChild(childOutput, (waits)))                  \
                << childOutput.toStdString();                                                        \
            return;                                                                                  \
        }                                                                                            \
    } while (false)
