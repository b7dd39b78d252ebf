#include "app/PhoneControlApp.h"

#include "capture/VideoRecorder.h"

#include <utility>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QFileInfo>

#include "app/AboutDialog.h"
#include "core/CommandIds.h"
#include "core/Globals.h"
#include "app/MainFrame.h"
#include "app/ModalRunner.h"
#include "app/ProcessCount.h"
#include "core/Settings.h"
#include "core/SettingsStore.h"
#include "core/ShellServices.h"

namespace {

// The signal handler's way to the event loop: it writes the signal's number here, and a notifier
// of the event loop reads it.
int gEndPipe[2] = {-1, -1};

// The signals that end the session, what each did before the program took it (given back at the
// end), and the timer that sends it again once the end took longer than its bound.
struct EndSignal {
    int number;
    bool taken = false;
    struct sigaction inherited {};
    bool timerMade = false;
    timer_t again{};
};
EndSignal gEndSignals[] = {{SIGTERM}, {SIGHUP}};
struct timespec gEndBound {};

extern "C" void OnEndSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t put = ::write(gEndPipe[1], &number, 1);
    // A second one ends the program at once, and so does this one when the end does not come
    // within its bound: the event loop may never run again (the window stuck in a paint whose
    // threads could not be made), or the shut-down may wait for such threads.
    for (EndSignal& end : gEndSignals) {
        if (!end.taken)
            continue;
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(end.number, &fallback, nullptr);
        if (end.number == signal && end.timerMade) {
            struct itimerspec once {};
            once.it_value = gEndBound;
            ::timer_settime(end.again, 0, &once, nullptr);
        }
    }
    errno = saved;
}

// Takes the end signals that were not ignored when the program started: one started ignoring
// the hang-up (nohup) stays when its terminal goes.
void TakeEndSignals()
{
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (EndSignal& end : gEndSignals) {
        if (end.taken)
            continue;
        ::sigaction(end.number, nullptr, &end.inherited);
        if (!(end.inherited.sa_flags & SA_SIGINFO) && end.inherited.sa_handler == SIG_IGN)
            continue;
        if (!end.timerMade) {
            struct sigevent event {};
            event.sigev_notify = SIGEV_SIGNAL;
            event.sigev_signo = end.number;
            end.timerMade = ::timer_create(CLOCK_MONOTONIC, &event, &end.again) == 0;
        }
        end.taken = true;
        ::sigaction(end.number, &action, nullptr);
    }
}

// Gives back what the end signals did before. A timer already running keeps running: the
// application object's own end may still wait.
void GiveBackEndSignals()
{
    for (EndSignal& end : gEndSignals) {
        if (std::exchange(end.taken, false))
            ::sigaction(end.number, &end.inherited, nullptr);
    }
}

}  // namespace

CPhoneControlApp::CPhoneControlApp()
    : counter_([](const QString& name, int limit) { return CountProcessesByName(name, limit); })
{
}

CPhoneControlApp::~CPhoneControlApp() = default;

int CPhoneControlApp::Run(int& argc, char** argv)
{
    QApplication application(argc, argv);
    if (!InitInstance()) {
        ExitInstance();
        return 1;
    }
    const int result = QApplication::exec();
    // A recording still being written is finished before the program goes.
    JoinRenderThreads();
    ExitInstance();
    return result;
}

bool CPhoneControlApp::InitInstance()
{
    // The program ends when the main window is destroyed, not when its last window closes: the
    // main window may be hidden in the tray while a further window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    // Another copy runs when it holds the lock and more than one process of this program's name
    // exists; that copy then keeps its ports and this one opens none on its own.
    lock_ = std::make_unique<InstanceLock>(lockPath_.isEmpty() ? DefaultInstanceLockPath() : lockPath_);
    const bool otherCopy = lock_->TryAcquire() == InstanceLock::Result::HeldByOther;
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    SecondInstanceFlag = SecondInstanceTest(otherCopy, executable, counter_);

    // From here on the settings store is in force.
    QCoreApplication::setOrganizationName(kCompanyKey);
    QCoreApplication::setApplicationName(kApplicationKey);

    CMainFrame::SetApplicationTarget(this);
    if (!dialogSizes_)
        dialogSizes_ = std::make_unique<DialogSizeKeeper>();
    // Dialogs, boxes and further windows that the parts below ask for come from here.
    previousShell_ = SetShellServices(&shell_);
    shellInstalled_ = true;

    // The end of the session ends the program as File > Exit does.
    endedBySignal_ = false;
    if (gEndPipe[0] >= 0 || ::pipe2(gEndPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        endSignals_ = std::make_unique<QSocketNotifier>(gEndPipe[0], QSocketNotifier::Read);
        QObject::connect(endSignals_.get(), &QSocketNotifier::activated, qApp, [this] {
            unsigned char number = 0;
            while (::read(gEndPipe[0], &number, 1) == 1) {
            }
            EndBySignal();
        });
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(endBound_);
        gEndBound.tv_sec = seconds.count();
        gEndBound.tv_nsec = long(std::chrono::nanoseconds(endBound_ - seconds).count());
        TakeEndSignals();
    }

    mainFrame_ = new CMainFrame();
    QObject::connect(mainFrame_, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
    mainFrame_->show();
    mainFrame_->setWindowTitle(kProgramName);
    return true;
}

void CPhoneControlApp::EndBySignal()
{
    endedBySignal_ = true;
    // Nobody answers a box any more: those open go as if cancelled.
    for (int i = 0; i < 16; ++i) {
        QWidget* const modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
    if (mainFrame_)
        mainFrame_->OnFileExit();
    // Whatever the window did with the close, the program ends: every event loop of the thread
    // returns, and the shut-down follows.
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void CPhoneControlApp::ExitInstance()
{
    GiveBackEndSignals();
    endSignals_.reset();
    delete mainFrame_.data();
    // Further windows left open go now, while the application object still exists. Their menus
    // and floating bars are windows too and go with them, so the frames are picked out first.
    std::vector<QPointer<CMainFrame>> frames;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<CMainFrame*>(widget))
            frames.emplace_back(frame);
    for (const QPointer<CMainFrame>& frame : frames)
        delete frame.data();
    // Settings not yet on disk are written now, while a box can still say that they could not be
    // (after the session ended, the log says it).
    const QString unsaved = FlushPendingSettings(settingsFlushTime_);
    if (!unsaved.isEmpty() && endedBySignal_)
        qWarning("%s", qPrintable(unsaved));
    else if (!unsaved.isEmpty())
        Shell().ShowNotice(nullptr, unsaved, QStringLiteral("Settings"), NoticeIcon::Warning);
    if (std::exchange(shellInstalled_, false))
        SetShellServices(previousShell_);
    CMainFrame::SetApplicationTarget(nullptr);
    if (lock_)
        lock_->Release();
    lock_.reset();
    dialogSizes_.reset();
}

void CPhoneControlApp::OnAppAbout()
{
    CAboutDialog about(mainFrame_);
    RunModal(about);
}

bool CPhoneControlApp::OnCommand(int id)
{
    if (id != ID_APP_ABOUT)
        return false;
    OnAppAbout();
    return true;
}

bool CPhoneControlApp::OnUpdateCommand(int, CommandState&)
{
    return false;
}
