#pragma once
// What the application shell offers the parts below it: message boxes, the password prompt, the
// Settings dialog, further frames, file and folder choosers and opening a web address. The shell
// installs the real one at start-up; tests install a fake, so no box ever blocks a test. Without
// one installed every call is a quiet "no" (nothing shown, nothing chosen).
#include <optional>

#include <QString>

#include "platform/Notice.h"

class CPhoneLink;
class QUrl;
class QWidget;

// The answer to a question box.
enum class QuestionAnswer { Yes, No, Cancel };
// The icon of a question box.
enum class QuestionIcon { Question, Information };

// What the user typed into the password prompt.
struct PasswordEntry {
    QString password;
    bool remember = false;
};

class ShellServices {
public:
    virtual ~ShellServices() = default;

    // A message box with a fixed text and an OK button; returns when it is closed.
    virtual void ShowNotice(QWidget* parent, const QString& text, const QString& caption, NoticeIcon icon) = 0;
    // A question with Yes and No (and Cancel when withCancel).
    virtual QuestionAnswer AskQuestion(QWidget* parent, const QString& text, const QString& caption,
                                       bool withCancel = false, QuestionIcon icon = QuestionIcon::Question) = 0;
    // The connection password prompt; nothing when cancelled.
    virtual std::optional<PasswordEntry> PromptPassword(QWidget* parent) = 0;
    // The modal "Settings" dialog; true when it ended with OK.
    virtual bool ShowSetupDialog(QWidget* parent) = 0;
    // Builds and shows a further main window around the link; false when none can be made.
    virtual bool OpenFurtherFrame(CPhoneLink* link) = 0;
    // A file name to save to (empty: cancelled). filter as Qt file dialogs take it. selectedFilter,
    // when given, names the filter the dialog starts on and receives the one the user chose.
    virtual QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& startPath,
                                   const QString& filter, QString* selectedFilter = nullptr) = 0;
    // A folder (empty: cancelled).
    virtual QString ChooseFolder(QWidget* parent, const QString& caption, const QString& startFolder) = 0;
    // Opens an http, https or ftp address in the default browser; false for any other scheme.
    virtual bool OpenWebUrl(const QUrl& url) = 0;
    // Opens a page shipped with the program (a help page) in the default browser; false when the
    // file is not there. Nothing is opened unless the shell does it.
    virtual bool OpenLocalPage(const QString& path);
};

// The installed services (a quiet stand-in when none is installed).
ShellServices& Shell();
// Installs services (null: the quiet stand-in); returns the previous ones. Not owned.
ShellServices* SetShellServices(ShellServices* services);

// Installs services for a scope and puts the previous ones back.
class ScopedShellServices {
public:
    explicit ScopedShellServices(ShellServices* services) : previous_(SetShellServices(services)) {}
    ~ScopedShellServices() { SetShellServices(previous_); }
    ScopedShellServices(const ScopedShellServices&) = delete;
    ScopedShellServices& operator=(const ScopedShellServices&) = delete;

private:
    ShellServices* previous_;
};
