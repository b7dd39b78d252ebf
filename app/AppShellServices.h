#pragma once
// The program's real shell services: Qt message boxes, the password dialog, file and folder
// dialogs, the desktop's browser and further main frames; its Settings dialog offers the program's
// codec list. The application object installs one for its life.
#include <memory>

#include "core/ShellServices.h"

class VideoCodecSource;

class AppShellServices final : public ShellServices {
public:
    AppShellServices();
    ~AppShellServices() override;

    void ShowNotice(QWidget* parent, const QString& text, const QString& caption, NoticeIcon icon) override;
    QuestionAnswer AskQuestion(QWidget* parent, const QString& text, const QString& caption,
                               bool withCancel = false, QuestionIcon icon = QuestionIcon::Question) override;
    std::optional<PasswordEntry> PromptPassword(QWidget* parent) override;
    bool ShowSetupDialog(QWidget* parent) override;
    bool OpenFurtherFrame(CPhoneLink* link) override;
    QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& startPath,
                           const QString& filter, QString* selectedFilter = nullptr) override;
    QString ChooseFolder(QWidget* parent, const QString& caption, const QString& startFolder) override;
    bool OpenWebUrl(const QUrl& url) override;
    bool OpenLocalPage(const QString& path) override;

    // What the Settings dialog's video page offers: the program's codec list.
    VideoCodecSource& Codecs() { return *codecs_; }

private:
    std::unique_ptr<VideoCodecSource> codecs_;
};
