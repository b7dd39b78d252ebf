/*
 * A window that takes a URL and a checkbox choice and hands both to its owner's
 * OpenUrlInPhoneBrowser. The owner's browser uid decides whether the checkbox shows, and the owner
 * hears when the dialog is destroyed.
 */
#include "link/ui/OpenUrl.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "link/PhoneDataRecords.h"

COpenURL::COpenURL(OpenUrlOwner* owner, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      owner_(owner)
{
    // Closing deletes the dialog, so every close runs the destructor and its OpenUrlDialogGone
    // call.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Open a URL in the phone browser ..."));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("URL:"), this), 0, 0);
    edit_ = new QLineEdit(this);
    edit_->setMinimumWidth(440);
    grid->addWidget(edit_, 0, 1, 1, 3);
    box_ = new QCheckBox(QStringLiteral("Open in 'Services' browser"), this);
    grid->addWidget(box_, 1, 1);
    open_ = new QPushButton(QStringLiteral("Open URL"), this);
    open_->setDefault(true);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    grid->addWidget(open_, 1, 2);
    grid->addWidget(close, 1, 3);
    connect(open_, &QPushButton::clicked, this, &COpenURL::OnOpenUrl);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    edit_->setText(url_);
    box_->setChecked(check_);
    // Shown only with an owner whose browser is kWebBrowserUid; DoDataExchange still reads the
    // checkbox while it is hidden.
    box_->setVisible(owner_ && owner_->BrowserUid() == kWebBrowserUid);
    edit_->setFocus();
    edit_->end(false);
}

void COpenURL::setVisible(bool visible)
{
    // The dialog hands its focus widget a tab-focus event as it shows, which selects the text.
    QDialog::setVisible(visible);
    // Done after the base call, so the selection it made is cleared and the cursor sits at the
    // end.
    if (visible) {
        edit_->setFocus();
        edit_->deselect();
        edit_->end(false);
    }
}

COpenURL::~COpenURL()
{
    if (owner_)
        owner_->OpenUrlDialogGone();
}

void COpenURL::DoDataExchange()
{
    url_ = edit_->text();
    check_ = box_->isChecked();
    // Visibility is worked out again, since the owner's browser uid may have changed since
    // construction.
    box_->setVisible(owner_ && owner_->BrowserUid() == kWebBrowserUid);
}

void COpenURL::OnOpenUrl()
{
    DoDataExchange();
    // Without an owner the fields are still updated, but nothing is sent.
    if (!owner_)
        return;
    owner_->OpenUrlInPhoneBrowser(url_, check_);
    // The dialog stays open after focus goes back to the view.
    owner_->FocusView();
}
