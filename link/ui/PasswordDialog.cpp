/*
 * Builds the password prompt: a masked edit in a framed group, a remember box and OK/Cancel
 * buttons, and runs it modally to hand back the typed text with the box's state. The remember box
 * starts from the stored save-password setting and writes it back on every click, so the setting
 * can change even when the dialog is then cancelled.
 */
#include "link/ui/PasswordDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "link/RememberedPasswords.h"

CEnterPasswordDlg::CEnterPasswordDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Password required to connect ..."));
    auto* frame = new QGroupBox(QStringLiteral("Password:"), this);
    edit_ = new QLineEdit(frame);
    edit_->setEchoMode(QLineEdit::Password);
    // Typed secrets stay out of the desktop's input helpers and the clipboard.
    edit_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    edit_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->addWidget(edit_);
    remember_ = new QCheckBox(QStringLiteral("Remember the Password for this phone"), this);
    remember_->setChecked(passwords::SavePasswordSetting());
    // clicked is emitted for user clicks, not for the setChecked above, so opening the dialog
    // never rewrites the stored setting.
    connect(remember_, &QCheckBox::clicked, this, [this] { OnRememberClicked(); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addWidget(remember_);
    layout->addWidget(buttons);
    // Focus starts in the edit so the user can type the password at once.
    edit_->setFocus();
}

CEnterPasswordDlg::~CEnterPasswordDlg()
{
    // The typed text does not linger in the edit's memory.
    edit_->clear();
}

QString CEnterPasswordDlg::Password() const
{
    return edit_->text();
}

bool CEnterPasswordDlg::Remember() const
{
    return remember_->isChecked();
}

void CEnterPasswordDlg::OnRememberClicked()
{
    passwords::SetSavePasswordSetting(remember_->isChecked());
}

std::optional<PasswordEntry> RunPasswordDialog(QWidget* parent)
{
    CEnterPasswordDlg dialog(parent);
    // Any result other than Accepted counts as cancel, including the close box; a remember click
    // made before that is already stored.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Both values are read while the dialog still exists, because its destructor empties the edit.
    return PasswordEntry{dialog.Password(), dialog.Remember()};
}
