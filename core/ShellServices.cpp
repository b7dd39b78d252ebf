/*
 * Holds the process-wide shell services. Shell() returns the installed object, or a file-local
 * quiet one that shows nothing and answers no when none is installed. SetShellServices swaps the
 * pointer and hands back the previous one, so a caller can put it back later. The base
 * OpenLocalPage opens nothing.
 */
#include "core/ShellServices.h"

namespace {

// Shows nothing and chooses nothing: what runs before the shell installs its services.
class QuietShellServices final : public ShellServices {
public:
    void ShowNotice(QWidget*, const QString&, const QString&, NoticeIcon) override {}
    QuestionAnswer AskQuestion(QWidget*, const QString&, const QString&, bool withCancel, QuestionIcon) override
    {
        // The answer is never Yes: Cancel when the box offers it, otherwise No.
        return withCancel ? QuestionAnswer::Cancel : QuestionAnswer::No;
    }
    std::optional<PasswordEntry> PromptPassword(QWidget*) override { return std::nullopt; }
    bool ShowSetupDialog(QWidget*) override { return false; }
    bool OpenFurtherFrame(CPhoneLink*) override { return false; }
    QString ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&, QString*) override { return {}; }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    bool OpenWebUrl(const QUrl&) override { return false; }
};

QuietShellServices quiet;
// Not owned; while null, Shell() falls back to quiet.
ShellServices* installed = nullptr;

}  // namespace

// Default for shells that do not override it: nothing is opened.
bool ShellServices::OpenLocalPage(const QString&)
{
    return false;
}

ShellServices& Shell()
{
    return installed ? *installed : quiet;
}

ShellServices* SetShellServices(ShellServices* services)
{
    ShellServices* previous = installed;
    installed = services;
    return previous;
}
