#pragma once
// The application object: the order in which the program comes up and goes down. It holds no
// state of its own beyond the running copy's lock; everything it starts lives in the main frames.
#include <chrono>
#include <memory>

#include <QPointer>
#include <QSocketNotifier>
#include <QString>

#include "core/CommandTarget.h"
#include "app/AppShellServices.h"
#include "app/MainFrame.h"
#include "app/SecondInstance.h"
#include "screen/DialogSizes.h"

class CPhoneControlApp : public CommandTarget {
public:
    CPhoneControlApp();
    ~CPhoneControlApp() override;
    CPhoneControlApp(const CPhoneControlApp&) = delete;
    CPhoneControlApp& operator=(const CPhoneControlApp&) = delete;

    // The whole program: the Qt application, start-up, the event loop until the main window is
    // destroyed, shut-down. Returns the process's exit code.
    int Run(int& argc, char** argv);

    // Start-up, with the Qt application already made: the second-instance test, the settings
    // location, the first main window shown and titled "Velmar". False ends the program at once.
    bool InitInstance();
    // Shut-down after the event loop: frames still open go, settings not yet on disk are written
    // (or the user is told that they could not be: in a box, or in the log when the session ended
    // the program), the lock is given up.
    void ExitInstance();

    // The end of the session (SIGTERM at logout, SIGHUP): the program ends as File > Exit ends it,
    // with nobody there to answer a box. Called from the event loop (the signal handler only wakes
    // it).
    void EndBySignal();

    // How long the shut-down tries to write settings kept for a locked file (tests shorten it);
    // before ExitInstance.
    void SetSettingsFlushTime(std::chrono::milliseconds time) { settingsFlushTime_ = time; }
    // How long the end by a signal may take before the signal ends the program as if it were not
    // taken (tests change it); before InitInstance.
    void SetEndBySignalBound(std::chrono::milliseconds bound) { endBound_ = bound; }

    // "&About Velmar ...": the About box, run modally.
    void OnAppAbout();

    CMainFrame* MainWindow() const { return mainFrame_; }

    // Where the running copy's lock lives (tests use a temporary folder); before InitInstance.
    void SetInstanceLockPath(const QString& path) { lockPath_ = path; }
    // How running copies are counted (tests inject a count); before InitInstance.
    void SetProcessCounter(ProcessCounter counter) { counter_ = std::move(counter); }

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;

private:
    QString lockPath_;
    std::chrono::milliseconds settingsFlushTime_{3000};
    std::chrono::milliseconds endBound_{10000};
    ProcessCounter counter_;
    std::unique_ptr<InstanceLock> lock_;
    // Dialogs open at least at their minimum size and grow with it.
    std::unique_ptr<DialogSizeKeeper> dialogSizes_;
    QPointer<CMainFrame> mainFrame_;
    AppShellServices shell_;
    ShellServices* previousShell_ = nullptr;
    bool shellInstalled_ = false;
    bool endedBySignal_ = false;
    std::unique_ptr<QSocketNotifier> endSignals_;
};
