#pragma once
// The prompt for a phone's connection password. The dialog runs modally; the view asks through
// the shell services, which tests replace so that nothing blocks.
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

// Runs the dialog modally (the event loop goes on while it is open); nothing when cancelled. The
// view reaches it through the shell services' password prompt.
std::optional<PasswordEntry> RunPasswordDialog(QWidget* parent);
