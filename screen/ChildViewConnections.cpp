// The phone view's side of its connections: which link is shown, the view's private message,
// further windows for further phones, the port scans and the connection commands, the password
// prompt. The slots themselves live in ViewConnections.
#include <optional>
#include <utility>

#include <QPointer>
#include <QTimer>

#include "core/CommandIds.h"
#include "core/Settings.h"
#include "link/PhoneLink.h"
#include "link/RememberedPasswords.h"
#include "link/SerialLink.h"
#include "core/ShellServices.h"
#include "platform/ViewNotify.h"
#include "screen/ChildView.h"
#include "screen/ViewHost.h"
#include "screen/ViewTimerIds.h"

namespace {

const QString kCrashNotice = QStringLiteral(
    "Velmar was abnormally terminated.\n\nThe communication ports (Bluetooth, USB, ...) are not opened "
    "automatically,\nbecause they might have caused the abnormal program termination.\n\n(Auto-Open has been "
    "temporarilly disabled.)");

constexpr uint32_t kPhoneDataKinds = 0x1FF;

}  // namespace

void CChildView::SetFrameTimer(int id, int milliseconds)
{
    if (host_)
        host_->SetFrameTimer(id, milliseconds);
}

// --- the view's private message ---------------------------------------------------------------

void CChildView::OnLinkMessage(int code, intptr_t argument, const NotifyPayload* payload)
{
    switch (code) {
    case VN_SHOW_PHONE_WINDOW:
        ShowSecondPhoneWindow(CPhoneLink::FromHandle(LinkHandle(argument)));
        break;
    case VN_PHONE_DATA:
        ForwardPhoneData(uint32_t(argument) & kPhoneDataKinds);
        break;
    case VN_CONNECT_FROM_PC:
        if (IsMainView() && settings_.connectFromPc != (argument != 0)) {
            settings_.connectFromPc = argument != 0;
            WriteRegInt(QStringLiteral("USB"), QStringLiteral("ConnectFromPC"), settings_.connectFromPc ? 1 : 0);
            RefreshPanel();
            SetFrameTimer(IDT_REBUILD_CONNECT_MENU, 500);
        }
        break;
    case VN_ATTACH_LINK:
        // Only a live link that reports to this view can be shown here.
        if (CPhoneLink* link = CPhoneLink::FromHandle(LinkHandle(argument)); link && link->View() == this)
            AttachConnection(link);
        break;
    case VN_SERIAL_BLOCK:
        // A block of a link that is gone, or of an earlier port session, is dropped.
        if (payload)
            CSerialLink::DeliverBlock(*payload);
        break;
    case VN_RENDER_PROGRESS:
        if (argument >= 0 && argument <= 100)
            SetStatusText(argument ? QStringLiteral("Rendering %1%").arg(argument) : QString());
        break;
    case VN_CONNECT_WLAN:
        if (argument >= 0 && argument < ViewConnections::kWlanSlots)
            ToggleWlanConnection(int(argument));
        break;
    case VN_ASK_PASSWORD:
        AskConnectionPassword();
        break;
    default:
        break;
    }
}

void CChildView::ForwardPhoneData(uint32_t kinds)
{
    for (size_t i = 0; i < chain_.size(); ++i)
        chain_[i]->OnPhoneData(kinds);
}

// --- further windows --------------------------------------------------------------------------

void CChildView::OpenSecondPhoneWindow(CPhoneLink* link)
{
    if (link)
        OnLinkMessage(VN_SHOW_PHONE_WINDOW, intptr_t(link->Handle()));
}

void CChildView::ShowSecondPhoneWindow(CPhoneLink* link)
{
    if (!IsMainView() || !link || link == activeLink_ || link->View() != this)
        return;
    if (!Shell().OpenFurtherFrame(link))
        RefuseSecondPhone(link);
}

void CChildView::RefuseSecondPhone(CPhoneLink* link)
{
    link->SendGoodbye();
    link->Disconnect();
    // The engine goes on with this phone's hello after we return; it must not reach the shown
    // phone's screen. The link reports to this view again once that is over.
    link->SetView(nullptr);
    const LinkHandle handle = link->Handle();
    QTimer::singleShot(0, this, [this, handle] {
        if (CPhoneLink* l = CPhoneLink::FromHandle(handle); l && !l->View())
            l->SetView(this);
    });
}

void CChildView::OnAttachHandedInTimer()
{
    if (!host_)
        return;  // the frame is not there yet
    timers_.KillTimer(IDT_ATTACH_HANDED_IN);
    CPhoneLink* link = CPhoneLink::FromHandle(handedInHandle_);
    if (!link || link->View() != this) {
        // The phone went before the window was ready.
        activeLink_ = nullptr;
        host_->CloseFrame();
        return;
    }
    activeLink_ = nullptr;
    AttachConnection(link);
    // The frame is new: the screen is asked for, once, beside any request of the link's own.
    link->RequestWholeScreen();
}

void CChildView::ReleaseLink(CPhoneLink* link)
{
    if (!link)
        return;
    if (auto* holder = dynamic_cast<CChildView*>(link->View()); holder && holder != this)
        holder->OnConnectionLost(link);  // a further window gives it back and closes
    if (link == activeLink_)
        OnConnectionLost(link);
}

void CChildView::CloseOtherOwnerWindow(CPhoneLink* link)
{
    if (!IsMainView() || !link)
        return;
    auto* holder = dynamic_cast<CChildView*>(link->View());
    if (!holder || holder == this)
        return;
    // It says goodbye and gives the link back now; its window goes right after.
    holder->CloseAllConnections();
    if (holder->Host())
        holder->Host()->CloseFrame();
}

void CChildView::CloseAllConnections()
{
    CloseFeatures();
    if (CPhoneLink* link = std::exchange(activeLink_, nullptr)) {
        HandOverFrameBuffer({});
        for (size_t i = 0; i < chain_.size(); ++i)
            chain_[i]->OnDetach(link);
        disconnecting_ = 0;
        timers_.KillTimer(IDT_FINAL_DISCONNECT);
        if (IsMainView()) {
            link->SetView(nullptr);
            link->SendGoodbye();
        } else {
            link->SendGoodbye();
            if (link->View() == this)
                link->SetView(previousOwner_.data());
            // The phone was told goodbye: its link is idle again in the main window.
            link->Disconnect();
        }
    }
    if (IsMainView())
        connections_.CloseAll();
}

// --- ports ------------------------------------------------------------------------------------

void CChildView::ScanUsbPorts(bool rebuild)
{
    if (IsMainView())
        connections_.ScanUsbPorts(rebuild);
}

void CChildView::ReleaseSerialSlotPort(const QString& portName)
{
    if (IsMainView())
        connections_.ReleaseSerialSlotPort(portName);
}

void CChildView::ReopenPorts()
{
    if (IsMainView())
        connections_.ReopenPorts();
}

void CChildView::ToggleWlanConnection(int slot)
{
    if (IsMainView())
        connections_.ToggleWlanConnection(slot);
}

std::vector<ConnectMenuEntry> CChildView::ConnectMenuEntries() const
{
    if (!IsMainView() || ReadRegInt(QStringLiteral("USB"), QStringLiteral("ConnectFromPC"), 1) != 1)
        return {};
    return connections_.ConnectMenuEntries();
}

void CChildView::OnCrashNoticeTimer()
{
    timers_.KillTimer(IDT_CRASH_NOTICE);
    Shell().ShowNotice(this, kCrashNotice, QStringLiteral("Notice!"), NoticeIcon::Information);
    // The box ran the event loop and the view may be gone: only the setting is left to write.
    WriteRegInt(QStringLiteral("AutoStart"), QStringLiteral("FailSafe"), 0);
}

// --- commands ---------------------------------------------------------------------------------

void CChildView::OnDisconnect()
{
    if (!activeLink_)
        return;
    const LinkHandle handle = activeLink_->Handle();
    // A phone that greets again after the goodbye (a serial phone does, on a port that stays
    // open) must neither be answered while the link is being dropped nor come back on its own
    // afterwards: only the user connects it again.
    activeLink_->HoldGreetings(true);
    activeLink_->SendGoodbye();
    // A goodbye that could not be sent has ended the link already.
    if (!activeLink_ || activeLink_->Handle() != handle)
        return;
    disconnecting_ = handle;
    timers_.SetTimer(IDT_FINAL_DISCONNECT, 800);
}

void CChildView::OnFinalDisconnectTimer()
{
    timers_.KillTimer(IDT_FINAL_DISCONNECT);
    // Only the link that was told goodbye, and only while it is still the one shown.
    CPhoneLink* link = CPhoneLink::FromHandle(std::exchange(disconnecting_, 0));
    if (!link || link != activeLink_)
        return;
    link->Disconnect();
    OnConnectionLost(link);
}

void CChildView::OnSetup()
{
    if (!IsMainView())
        return;
    QPointer<CChildView> self(this);
    const bool ok = Shell().ShowSetupDialog(this);
    if (!self || !ok)
        return;
    ReopenPorts();
    RefreshPanel();
}

void CChildView::OnAutoOpenUsb()
{
    const QString usb = QStringLiteral("USB");
    const int now = ReadRegInt(usb, QStringLiteral("AutoOpen"), 1) == 1 ? 0 : 1;
    WriteRegInt(usb, QStringLiteral("AutoOpen"), now);
    if (now == 1)
        connections_.OpenUsbLinks();
}

void CChildView::OnUsePingPong()
{
    const QString general = QStringLiteral("General");
    const int now = ReadRegInt(general, QStringLiteral("UsePingPong"), 1) == 1 ? 0 : 1;
    WriteRegInt(general, QStringLiteral("UsePingPong"), now);
    if (activeLink_)
        activeLink_->SendPingPongMode(now == 1);
}

void CChildView::OnConnectFromPc()
{
    settings_.connectFromPc = !settings_.connectFromPc;
    WriteRegInt(QStringLiteral("USB"), QStringLiteral("ConnectFromPC"), settings_.connectFromPc ? 1 : 0);
    RefreshPanel();
    SetFrameTimer(IDT_REBUILD_CONNECT_MENU, 100);
}

void CChildView::OnConnectSlot(int index)
{
    if (index < 0 || index >= kConnectSlotCount)
        return;
    if (index >= ViewConnections::kUsbSlots) {
        PostViewNotify(this, VN_CONNECT_WLAN, index - ViewConnections::kUsbSlots);
        SetFrameTimer(IDT_REBUILD_CONNECT_MENU, 1500);
        return;
    }
    if (connections_.RestartUsbSlot(index))
        SetFrameTimer(IDT_REBUILD_CONNECT_MENU, 1500);
}

// --- connection password ----------------------------------------------------------------------

void CChildView::AskConnectionPassword()
{
    if (!activeLink_)
        return;
    if (passwordPromptOpen_) {
        passwordAskedAgain_ = true;
        return;
    }
    // The answer belongs to this phone: the same link with the same IMEI when the prompt closes.
    const LinkHandle handle = activeLink_->Handle();
    const std::string imei = activeLink_->Imei();
    QPointer<CChildView> self(this);
    passwordPromptOpen_ = true;
    std::optional<PasswordEntry> entry = Shell().PromptPassword(this);
    if (!self) {
        if (entry)
            entry->password.fill(QChar(0));
        return;
    }
    passwordPromptOpen_ = false;

    CPhoneLink* link = CPhoneLink::FromHandle(handle);
    if (link && link == activeLink_ && link->Imei() == imei) {
        if (!entry) {
            OnDisconnect();
        } else {
            const SecretResult kept =
                entry->remember ? passwords::Remember(imei, entry->password) : passwords::Forget(imei);
            if (entry->remember && kept != SecretResult::Ok)
                QTimer::singleShot(0, this, [this] { TellPasswordNotKept(); });
            if (link->IsConnected()) {
                QByteArray bytes = entry->password.toLatin1();
                link->SendPasswordProof(bytes.toStdString());
                bytes.fill('\0');
                ApplyStreamSettings();
            }
        }
    }
    if (entry)
        entry->password.fill(QChar(0));
    if (std::exchange(passwordAskedAgain_, false))
        PostPasswordRequest();
}

void CChildView::TellPasswordNotKept()
{
    if (!passwords::ClaimKeyringNotice())
        return;
    Shell().ShowNotice(this,
               QStringLiteral("The password cannot be remembered: there is no keyring on this desktop to keep "
                              "it safe.\n\nIt is used for this connection only."),
               QStringLiteral("Velmar"), NoticeIcon::Warning);
}
