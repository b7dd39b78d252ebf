/*
 * Routes the view's phone-data commands and keeps the System Information and Open URL dialogs in
 * step with the attached link. Commands and their menu states go through DataLink, which yields
 * the active link only when it offers the data service. Attach, detach and phone-data notices
 * refresh whichever dialog exists. The System Information dialog is owned outright. The Open URL
 * dialog is held through a guarded pointer and has its owner taken away before it is closed or
 * deleted, so it cannot call back into this object. OnClosing, which the destructor also runs,
 * tears both dialogs down.
 */
#include "screen/PhoneDataCommands.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "core/CommandIds.h"
#include "link/PhoneDataStore.h"
#include "link/PhoneLink.h"
#include "link/ui/SystemInfo.h"
#include "screen/ChildView.h"

namespace {
// Open URL is offered only on phones of this platform kind.
constexpr int kOpenUrlPlatformKind = 1;
}  // namespace

const char* const PhoneDataCommands::kClipboardTooLongText = "The clipboard text is too long for the phone.";

PhoneDataCommands::PhoneDataCommands(CChildView& view, PollClock* clock) : view_(view), clock_(clock) {}

PhoneDataCommands::~PhoneDataCommands()
{
    // Destruction runs the same teardown as closing the view, so neither dialog outlives its
    // owner.
    OnClosing();
}

CPhoneLink* PhoneDataCommands::DataLink() const
{
    CPhoneLink* link = view_.ActiveLink();
    // A link without the data-service bit counts as no link, so every command that sends data gets
    // null.
    return link && (link->Caps() & proto::CapsPhoneData) ? link : nullptr;
}

bool PhoneDataCommands::SystemInfoVisible() const
{
    return systemInfo_ && systemInfo_->isVisible();
}

bool PhoneDataCommands::OpenUrlVisible() const
{
    return openUrl_ && openUrl_->isVisible();
}

bool PhoneDataCommands::OnCommand(int id)
{
    switch (id) {
    case ID_SYSTEM_INFO: OnSystemInfo(); return true;
    case ID_CLIPBOARD_TO_PHONE: OnClipboardToPhone(); return true;
    case ID_CLIPBOARD_FROM_PHONE: OnClipboardFromPhone(); return true;
    case ID_OPEN_URL: OnOpenUrl(); return true;
    // Reported as handled but does nothing; its update state keeps it disabled.
    case ID_AUTO_COPY_CLIPBOARD: return true;
    default: return false;
    }
}

bool PhoneDataCommands::OnUpdateCommand(int id, CommandState& state)
{
    CPhoneLink* link = DataLink();
    switch (id) {
    case ID_SYSTEM_INFO:
        // While its dialog is shown, System Information stays enabled even without a data link, so
        // the same command can close it.
        state.enabled = link != nullptr || SystemInfoVisible();
        state.checked = SystemInfoVisible();
        return true;
    case ID_CLIPBOARD_TO_PHONE: {
        // The clipboard is read at every update, so the command is enabled only while the
        // clipboard holds text.
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        state.enabled = link != nullptr && data && data->hasText();
        return true;
    }
    case ID_CLIPBOARD_FROM_PHONE:
        state.enabled = link != nullptr;
        return true;
    case ID_OPEN_URL:
        state.enabled = link != nullptr && link->PlatformKind() == kOpenUrlPlatformKind;
        state.checked = OpenUrlVisible();
        return true;
    case ID_AUTO_COPY_CLIPBOARD:
        state.enabled = false;
        return true;
    default:
        return false;
    }
}

void PhoneDataCommands::OnSystemInfo()
{
    // The command toggles. A visible dialog is closed but kept for reuse; otherwise the dialog is
    // made if needed, shown and raised.
    if (SystemInfoVisible()) {
        systemInfo_->close();
        return;
    }
    // ActiveLink, not DataLink: the dialog is given any attached link, with or without the data
    // service.
    CPhoneLink* link = view_.ActiveLink();
    if (!systemInfo_)
        systemInfo_ = std::make_unique<CSystemInfo>(nullptr, clock_);
    systemInfo_->show();
    systemInfo_->raise();
    if (link)
        systemInfo_->ClearLists(link);
}

void PhoneDataCommands::OnClipboardToPhone()
{
    CPhoneLink* link = DataLink();
    if (!link)
        return;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return;
    // The count includes the terminating zero unit.
    std::u16string units = data->text().toStdU16String();
    units.push_back(u'\0');
    // Only a TooLong result is reported, in the status bar; any other result passes silently.
    if (link->DataStore().SendClipboardText(units.data(), units.size()) == ClipboardSendResult::TooLong)
        view_.SetStatusText(QString::fromLatin1(kClipboardTooLongText));
}

void PhoneDataCommands::OnClipboardFromPhone()
{
    if (CPhoneLink* link = DataLink())
        link->DataStore().RequestClipboardText();
}

void PhoneDataCommands::OnOpenUrl()
{
    CPhoneLink* link = DataLink();
    if (!link || link->PlatformKind() != kOpenUrlPlatformKind)
        return;
    if (!openUrl_) {
        openUrl_ = new COpenURL(this);
        openUrl_->show();
        CPhoneDataStore& store = link->DataStore();
        bool none = false;
        // The store is read only under its lock. If the lock times out, none stays false and no
        // list is requested.
        if (store.Lock(phonedata::kLockTimeoutMs)) {
            none = store.Applications().empty();
            store.Unlock();
        }
        // The dialog needs to know the phone's browser.
        if (none)
            store.RequestApplications(0);
        return;
    }
    // A later invocation toggles: a visible dialog is released and closed, and a hidden one is
    // shown again.
    if (openUrl_->isVisible()) {
        COpenURL* dialog = openUrl_.data();
        // The owner is removed and the pointer cleared before close, so the closing dialog cannot
        // reach this object.
        dialog->SetOwner(nullptr);
        openUrl_.clear();
        dialog->close();
    } else {
        openUrl_->show();
    }
}

void PhoneDataCommands::OnAttach(CPhoneLink* link)
{
    // Each existing dialog is refreshed against the newly attached link.
    if (systemInfo_)
        systemInfo_->ClearLists(link);
    if (openUrl_)
        openUrl_->DoDataExchange();
}

// A null link means any link went, so the lists are cleared whichever link they held.
void PhoneDataCommands::OnDetach(CPhoneLink* link)
{
    // Neither dialog may keep the link: the System Information lists stay, nothing is asked for;
    // the Open URL dialog stays open but sends nothing until a phone is attached again.
    if (systemInfo_ && (!link || systemInfo_->Link() == link))
        systemInfo_->ClearLists(nullptr);
    if (openUrl_)
        openUrl_->DoDataExchange();
}

void PhoneDataCommands::OnPhoneData(uint32_t kinds)
{
    CPhoneLink* link = view_.ActiveLink();
    // A clipboard notice copies the phone's text to the desktop clipboard. If the lock fails or
    // the text is empty, the desktop clipboard is left as it is.
    if (link && (kinds & KindClipboard)) {
        CPhoneDataStore& store = link->DataStore();
        if (store.Lock(phonedata::kLockTimeoutMs)) {
            const std::u16string text = store.ClipboardText();
            // The text is copied out first, so the lock covers only the read and not the desktop
            // clipboard write.
            store.Unlock();
            if (!text.empty())
                QGuiApplication::clipboard()->setText(QString::fromStdU16String(text));
        }
    }
    if (systemInfo_)
        systemInfo_->OnPhoneData(kinds);
    // Open URL is refreshed only when the phone's application list changes, since the list gives
    // the phone's browser.
    if (openUrl_ && (kinds & KindApplications))
        openUrl_->DoDataExchange();
}

void PhoneDataCommands::OnClosing()
{
    if (systemInfo_) {
        // The lists drop their link before the dialog is closed and freed.
        systemInfo_->ClearLists(nullptr);
        systemInfo_->close();
        systemInfo_.reset();
    }
    if (openUrl_) {
        COpenURL* dialog = openUrl_.data();
        // As in OnOpenUrl, the dialog is released and forgotten before it is deleted.
        dialog->SetOwner(nullptr);
        openUrl_.clear();
        delete dialog;
    }
}

uint32_t PhoneDataCommands::BrowserUid() const
{
    CPhoneLink* link = view_.ActiveLink();
    // Gives 0 when no link is attached.
    return link ? link->BrowserUid() : 0;
}

void PhoneDataCommands::OpenUrlInPhoneBrowser(const QString& url, bool services)
{
    CPhoneLink* link = DataLink();
    if (!link)
        return;
    // When services are asked for and the phone's browser is the web browser, the services
    // browser's uid is used; any other browser is used as it is.
    const uint32_t browser = services && link->BrowserUid() == kWebBrowserUid ? kServicesBrowserUid : link->BrowserUid();
    link->DataStore().OpenUrl(browser, url.toStdU16String());
}

void PhoneDataCommands::FocusView()
{
    view_.show();
    view_.activateWindow();
    view_.setFocus();
}

void PhoneDataCommands::OpenUrlDialogGone()
{
    // Clearing the guarded pointer makes the next Open URL command build a fresh dialog.
    openUrl_.clear();
}
