/*
 * Implements the shell services with standard Qt dialogs and the program's desktop helpers, each
 * call blocking until the user answers. Notices and questions build a QMessageBox on the stack and
 * run it through RunModal, and Yes, No and Cancel are mapped back to QuestionAnswer. File and
 * folder choices go straight to QFileDialog's static functions. The codec source made in the
 * constructor lives as long as the services and is lent to every Settings dialog.
 */
#include "app/AppShellServices.h"

#include "settings/SettingsDialog.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "app/CodecCacheSource.h"
#include "app/MainFrame.h"
#include "app/ModalRunner.h"
#include "capture/VideoCodecCache.h"
#include "link/ui/PasswordDialog.h"
#include "platform/Desktop.h"

AppShellServices::AppShellServices()
    : codecs_(std::make_unique<CodecCacheSource>(VideoCodecCache::Global()))
{
}

AppShellServices::~AppShellServices() = default;

void AppShellServices::ShowNotice(QWidget* parent, const QString& text, const QString& caption, NoticeIcon icon)
{
    // Any icon other than Critical or Warning shows as Information.
    const QMessageBox::Icon boxIcon = icon == NoticeIcon::Critical  ? QMessageBox::Critical
                                      : icon == NoticeIcon::Warning ? QMessageBox::Warning
                                                                    : QMessageBox::Information;
    QMessageBox box(boxIcon, caption, text, QMessageBox::Ok, parent);
    RunModal(box);
}

QuestionAnswer AppShellServices::AskQuestion(QWidget* parent, const QString& text, const QString& caption,
                                             bool withCancel, QuestionIcon icon)
{
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (withCancel)
        buttons |= QMessageBox::Cancel;
    QMessageBox box(icon == QuestionIcon::Information ? QMessageBox::Information : QMessageBox::Question, caption,
                    text, buttons, parent);
    switch (RunModal(box)) {
    case QMessageBox::Yes: return QuestionAnswer::Yes;
    case QMessageBox::No: return QuestionAnswer::No;
    // Any other result counts as Cancel when Cancel was offered, else as No, so a caller without
    // Cancel only ever sees Yes or No.
    default: return withCancel ? QuestionAnswer::Cancel : QuestionAnswer::No;
    }
}

std::optional<PasswordEntry> AppShellServices::PromptPassword(QWidget* parent)
{
    return RunPasswordDialog(parent);
}

bool AppShellServices::ShowSetupDialog(QWidget* parent)
{
    // A fresh dialog is made per call and destroyed on return; it borrows codecs_, which outlives
    // it.
    const std::unique_ptr<CSettingsTreeDialog> dialog = VelmarSettings::MakeSetupDialog(parent, codecs_.get());
    return RunModal(*dialog) == QDialog::Accepted;
}

bool AppShellServices::OpenFurtherFrame(CPhoneLink* link)
{
    // A null link opens nothing and returns false.
    return link && CMainFrame::OpenFurtherWindow(link) != nullptr;
}

QString AppShellServices::ChooseSaveFile(QWidget* parent, const QString& caption, const QString& startPath,
                                         const QString& filter, QString* selectedFilter)
{
    // QFileDialog returns an empty string when the user cancels.
    return QFileDialog::getSaveFileName(parent, caption, startPath, filter, selectedFilter);
}

QString AppShellServices::ChooseFolder(QWidget* parent, const QString& caption, const QString& startFolder)
{
    return QFileDialog::getExistingDirectory(parent, caption, startFolder);
}

bool AppShellServices::OpenWebUrl(const QUrl& url)
{
    // The qualified call reaches the free function of the same name; calling this member again
    // would recurse.
    return ::OpenWebUrl(url);
}

bool AppShellServices::OpenLocalPage(const QString& path)
{
    return ::OpenLocalFile(path);
}
