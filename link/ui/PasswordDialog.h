#pragma once
// The prompt for a phone's connection password. The dialog runs modally; the view asks through
// PromptForPassword, which tests replace so that nothing blocks.
#include <functional>
#include <optional>

#include <QDialog>
#include <QString>

#include "core/ShellServices.h"

class QCheckBox;
class QLineEdit;

class CEnterPasswordDlg : public QDialog {
    Q_OBJECT
public:
    // The remember box starts as "SavePassword" of section "TcpAuth".
    explicit CEnterPasswordDlg(QWidget* parent = nullptr);
    ~CEnterPasswordDlg() override;

    QString Password() const;
    bool Remember() const;
    QLineEdit* PasswordEdit() const { return edit_; }
    QCheckBox* RememberBox() const { return remember_; }

    // The remember box was clicked: its state is stored at once, before OK.
    void OnRememberClicked();

private:
    QLineEdit* edit_;
    QCheckBox* remember_;
};

using PasswordPrompt = std::function<std::optional<PasswordEntry>(QWidget* parent)>;

// Replaces the prompt (null restores the dialog); returns the previous one.
PasswordPrompt SetPasswordPrompt(PasswordPrompt prompt);
// Runs the prompt modally: the event loop goes on while it is open.
std::optional<PasswordEntry> PromptForPassword(QWidget* parent);
