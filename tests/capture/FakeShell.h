/*
 * Answers shell requests without showing anything: notices are dropped, questions get No, and the
 * password, setup, further-frame, folder and web requests report nothing chosen or done. Only
 * ChooseSaveFile keeps state a test can check.
 */
#pragma once
// Shell services for capture tests: the save dialog answers from a field, nothing else shows.
#include "core/ShellServices.h"

class FakeShell : public ShellServices {
public:
    void ShowNotice(QWidget*, const QString&, const QString&, NoticeIcon) override {}
    QuestionAnswer AskQuestion(QWidget*, const QString&, const QString&, bool) override { return QuestionAnswer::No; }
    std::optional<PasswordEntry> PromptPassword(QWidget*) override { return std::nullopt; }
    bool ShowSetupDialog(QWidget*) override { return false; }
    bool OpenFurtherFrame(CPhoneLink*) override { return false; }
    // Counts each call and keeps the start path and filter it was given, then returns saveAnswer,
    // so a test sets the answer before the save and checks afterwards what was asked.
    QString ChooseSaveFile(QWidget*, const QString&, const QString& startPath, const QString& filter) override
    {
        ++saveQuestions;
        lastStartPath = startPath;
        lastFilter = filter;
        return saveAnswer;
    }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return QString(); }
    bool OpenWebUrl(const QUrl&) override { return false; }

    QString saveAnswer;
    QString lastStartPath;
    QString lastFilter;
    int saveQuestions = 0;
};
