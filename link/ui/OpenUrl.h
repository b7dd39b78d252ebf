#pragma once
// The small modeless "Open a URL in the phone browser ..." dialog: the user types an address that
// the phone opens in its browser, optionally in its "Services" browser. The dialog sends through
// its owner (the view's side), which checks the link before anything goes out.
#include <cstdint>

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;

// What the dialog needs of the view that owns it.
class OpenUrlOwner {
public:
    virtual ~OpenUrlOwner() = default;
    // The active link's browser application UID; 0 without a link or before the phone told.
    virtual uint32_t BrowserUid() const = 0;
    virtual void OpenUrlInPhoneBrowser(const QString& url, bool services) = 0;
    // The view is shown and takes the keyboard focus.
    virtual void FocusView() = 0;
    // The dialog is gone; the owner forgets it.
    virtual void OpenUrlDialogGone() = 0;
};

class COpenURL : public QDialog {
    Q_OBJECT
public:
    // Deletes itself once closed.
    explicit COpenURL(OpenUrlOwner* owner, QWidget* parent = nullptr);
    ~COpenURL() override;

    // The owner lets go: nothing is sent any more.
    void SetOwner(OpenUrlOwner* owner) { owner_ = owner; }
    OpenUrlOwner* Owner() const { return owner_; }
    // Takes the control values and shows the "Services" box only when the phone has both browsers.
    void DoDataExchange();
    void OnOpenUrl();

    QString Url() const { return url_; }
    bool ServicesChecked() const { return check_; }
    QLineEdit* UrlEdit() const { return edit_; }
    QCheckBox* ServicesBox() const { return box_; }
    QPushButton* OpenButton() const { return open_; }

    // Showing ends with the caret after the last character and nothing selected, so typing
    // goes on after "http://" rather than replacing it.
    void setVisible(bool visible) override;

private:
    OpenUrlOwner* owner_;
    QLineEdit* edit_;
    QString url_ = QStringLiteral("http://");
    QCheckBox* box_;
    bool check_ = false;
    QPushButton* open_;
};
