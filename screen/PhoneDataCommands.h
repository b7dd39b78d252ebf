#pragma once
// The view's phone-data commands: the clipboard both ways, the System Information dialog and the
// Open URL dialog. Each acts only on an attached phone that offers the data service; the dialogs
// never keep a link the view has let go of.
#include <cstdint>
#include <memory>

#include <QPointer>

#include "link/ui/OpenUrl.h"
#include "screen/ViewFeature.h"

class CChildView;
class CPhoneLink;
class CSystemInfo;
class PollClock;

class PhoneDataCommands : public ViewFeature, public OpenUrlOwner {
public:
    // The status text when a clipboard text is too long for the phone.
    static const char* const kClipboardTooLongText;

    // clock: the System Information dialog's poll clock (null: its own timers).
    explicit PhoneDataCommands(CChildView& view, PollClock* clock = nullptr);
    ~PhoneDataCommands() override;

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;
    void OnAttach(CPhoneLink* link) override;
    void OnDetach(CPhoneLink* link) override;
    void OnPhoneData(uint32_t kinds) override;
    void OnClosing() override;

    // Open URL dialog's owner side.
    uint32_t BrowserUid() const override;
    void OpenUrlInPhoneBrowser(const QString& url, bool services) override;
    void FocusView() override;
    void OpenUrlDialogGone() override;

    CSystemInfo* SystemInfo() const { return systemInfo_.get(); }
    COpenURL* OpenUrlDialog() const { return openUrl_.data(); }

    void OnSystemInfo();
    void OnClipboardToPhone();
    void OnClipboardFromPhone();
    void OnOpenUrl();

private:
    // The attached link when it offers the data service.
    CPhoneLink* DataLink() const;
    bool SystemInfoVisible() const;
    bool OpenUrlVisible() const;

    CChildView& view_;
    PollClock* clock_;
    std::unique_ptr<CSystemInfo> systemInfo_;
    QPointer<COpenURL> openUrl_;
};
