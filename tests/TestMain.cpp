// Common test entry: a Qt application object (settings need one) and a settings store in a
// temporary folder, so no test reads or writes the user's real settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#ifdef VELMAR_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/statfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include "core/SettingsStore.h"
#include "platform/ThreadCosts.h"
#include "tests/TestDeadline.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMAR_LEAK_CHECKED 1
#endif
#endif

#ifdef VELMAR_LEAK_CHECKED
// The leak checker reads these in every test process, however it is started. glibc keeps the text
// of a failed dlsym or dlopen for dlerror() in storage of the thread that asked, and frees it only
// as that thread's last step. The keyring library looks for its back ends that way on the
// program's keyring thread, which ends with the application object; but a Qt thread is detached,
// so the checker at exit may find that thread gone and its dlerror() text not yet freed. The
// suppression names glibc's own frames, never a function of ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:_dlerror_run\n"
           "leak:dlerror\n";
}

// The runtime's __tls_get_addr interceptor (up to GCC 13) takes a thread's dynamic TLS block that
// happens to start at a certain page offset for one with an old glibc header and reads two words
// before it; the leak checker's tracer then dies at exit now and then ("Tracer caught signal
// 11"), after the test passed. Without the interceptor the blocks are still found: since glibc
// 2.25 they are heap blocks reachable from the thread's own TLS.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
#endif

namespace {

// What a test wrote reaches the file before the next test starts, so that none lands in the middle
// of another test; a value a test leaves unwritten fails it (a test that means to leave one says
// so by flushing it itself).
class SettingsFlushListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // The end listeners run in reverse order: this one before the printer, so the failure is
        // the test's own.
        const QString unsaved = FlushPendingSettings(TestDeadline(std::chrono::milliseconds(kDefaultWaitMs)));
        if (!unsaved.isEmpty())
            ADD_FAILURE() << "the test left settings unwritten: " << unsaved.toStdString();
    }
};

// Where the test's own folder goes. The settings are flushed to the disk at every write, and in a
// test that only waits on the disk for a file thrown away at the end: on a file system in memory
// with room to spare the flush costs nothing, and a test that writes the settings hundreds of
// times takes seconds instead of tens of seconds on a busy disk.
QString TestFolderTemplate()
{
    const char* memory = "/dev/shm";
    struct statfs fs {};
    if (::statfs(memory, &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access(memory, W_OK | X_OK) == 0 &&
        uint64_t(fs.f_bavail) * uint64_t(fs.f_bsize) >= (uint64_t(2) << 30))
        return QString::fromLatin1(memory) + QStringLiteral("/velmar-test-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/velmar-test-XXXXXX");
}

}  // namespace

int main(int argc, char** argv)
{
    // The allocator as the program has it.
    BoundThreadCosts();
    // A test program may give the offscreen desktop screens of its own: VELMAR_TEST_SCREENS names
    // the platform's configuration file.
    const QByteArray screens = qgetenv("VELMAR_TEST_SCREENS");
    qputenv("QT_QPA_PLATFORM", screens.isEmpty() ? QByteArray("offscreen") : "offscreen:configfile=" + screens);
    QTemporaryDir configDir(TestFolderTemplate());
    if (!configDir.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit());
    // The program's temporary files (downloads) go to a private folder too.
    const QString tmp = configDir.path() + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    qputenv("TMPDIR", tmp.toLocal8Bit());
    // No test reaches the desktop's keyring: the session bus it would use does not exist.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + configDir.path() + "/no-session-bus").toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configDir.path());
#ifdef VELMAR_TEST_GUI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    // No test reaches the update server: scheduled checks are off unless a test turns them on
    // (and then points the updater at a loopback server of its own).
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Harnwick"),
                           QStringLiteral("Velmar"));
        settings.setValue(QStringLiteral("AutoUpdate/Enable"), 0);
        settings.sync();
    }
    ::testing::InitGoogleTest(&argc, argv);
    // A child process that is to end with a value kept (to see what its end says) goes without.
    if (qEnvironmentVariableIsEmpty("VELMAR_TEST_LEAVE_SETTINGS"))
        ::testing::UnitTest::GetInstance()->listeners().Append(new SettingsFlushListener);
    return RUN_ALL_TESTS();
}
