#include "app/PhoneControlApp.h"

#include "capture/VideoRecorder.h"

#include <utility>
#include <vector>

#include <QApplication>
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

    mainFrame_ = new CMainFrame();
    QObject::connect(mainFrame_, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
    mainFrame_->show();
    mainFrame_->setWindowTitle(kProgramName);
    return true;
}

void CPhoneControlApp::ExitInstance()
{
    delete mainFrame_.data();
    // Further windows left open go now, while the application object still exists. Their menus
    // and floating bars are windows too and go with them, so the frames are picked out first.
    std::vector<QPointer<CMainFrame>> frames;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<CMainFrame*>(widget))
            frames.emplace_back(frame);
    for (const QPointer<CMainFrame>& frame : frames)
        delete frame.data();
    // Settings kept while another program held the file's lock are written now, while a box can
    // still say that they could not be.
    const QString unsaved = FlushPendingSettings(settingsFlushTime_);
    if (!unsaved.isEmpty())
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
