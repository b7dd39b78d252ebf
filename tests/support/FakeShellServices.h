#pragma once
// The one stand-in for the shell's services in tests: boxes, questions and chooser calls are
// recorded, questions, the password prompt, the Settings dialog and further frames answer as the
// test says, choosers return set names and web addresses are recorded instead of opened.
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QUrl>

#include "core/ShellServices.h"

class FakeShellServices : public ShellServices {
public:
    struct Notice {
        QString text, caption;
        NoticeIcon icon;
    };
    struct SaveQuestion {
        QString caption, startPath, filter;
        QString initialFilter;  // the filter the dialog was to start on (empty: none given)
    };
    struct FolderQuestion {
        QString caption, startFolder;
    };

    void ShowNotice(QWidget*, const QString& text, const QString& caption, NoticeIcon icon) override
    {
        notices.push_back({text, caption, icon});
    }
    QuestionAnswer AskQuestion(QWidget*, const QString& text, const QString& caption, bool withCancel,
                               QuestionIcon icon) override
    {
        questions.push_back(text);
        questionCaptions.push_back(caption);
        questionIcons.push_back(icon);
        QuestionAnswer given = answer;
        if (!answers.empty()) {
            given = answers.front();
            answers.pop_front();
        }
        // A box without Cancel cannot give it.
        if (!withCancel && given == QuestionAnswer::Cancel)
            return QuestionAnswer::No;
        return given;
    }
    std::optional<PasswordEntry> PromptPassword(QWidget* parent) override
    {
        ++passwordPrompts;
        return password ? password(parent) : std::nullopt;
    }
    bool ShowSetupDialog(QWidget* parent) override
    {
        ++setupDialogs;
        return setup ? setup(parent) : false;
    }
    bool OpenFurtherFrame(CPhoneLink* link) override
    {
        if (!furtherFrame)
            return false;
        furtherFrame(link);
        return true;
    }
    QString ChooseSaveFile(QWidget*, const QString& caption, const QString& startPath, const QString& filter,
                           QString* selectedFilter) override
    {
        saveQuestions.push_back({caption, startPath, filter, selectedFilter ? *selectedFilter : QString()});
        // A user who leaves the file type alone keeps the one the dialog started on.
        if (selectedFilter && !saveFilter.isEmpty() && !saveFile.isEmpty())
            *selectedFilter = saveFilter;
        return saveFile;
    }
    QString ChooseFolder(QWidget*, const QString& caption, const QString& startFolder) override
    {
        folderQuestions.push_back({caption, startFolder});
        return folder;
    }
    bool OpenWebUrl(const QUrl& url) override
    {
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ftp"))
            return false;
        openedUrls.push_back(url);
        return true;
    }

    bool OpenLocalPage(const QString& path) override
    {
        openedPages.push_back(path);
        return true;
    }

    std::vector<Notice> notices;
    std::vector<QString> questions, questionCaptions;  // texts and captions, in the order asked
    std::vector<QuestionIcon> questionIcons;
    std::deque<QuestionAnswer> answers;  // given first, one per question
    QuestionAnswer answer = QuestionAnswer::No;  // given once answers is empty
    int passwordPrompts = 0;
    std::function<std::optional<PasswordEntry>(QWidget*)> password;  // unset: cancelled
    int setupDialogs = 0;
    std::function<bool(QWidget*)> setup;  // unset: cancelled
    std::function<void(CPhoneLink*)> furtherFrame;  // unset: no further frame can be made
    QString saveFile, folder;  // what the choosers return (empty: cancelled)
    QString saveFilter;        // the file type chosen in the save dialog (empty: left as it started)
    std::vector<SaveQuestion> saveQuestions;
    std::vector<FolderQuestion> folderQuestions;
    std::vector<QUrl> openedUrls;
    std::vector<QString> openedPages;
};

// The fake the test helpers share: installed on first use unless the test installed one of its
// own (with ScopedShellServices), which is then used.
inline FakeShellServices& TestShell()
{
    if (auto* installed = dynamic_cast<FakeShellServices*>(&Shell()))
        return *installed;
    static FakeShellServices shared;
    SetShellServices(&shared);
    return shared;
}

// A fresh fake for the scope of a test.
class ScopedFakeShell {
public:
    ScopedFakeShell() : installed_(&shell) {}
    FakeShellServices shell;

private:
    ScopedShellServices installed_;
};
