/*
 * Builds the Skin and Fullscreen menus from the program folder, maps their command ids to files,
 * and opens, toggles and closes the windows they name. BuildSkinMenu and BuildFullscreenMenu fill
 * skinPaths_ and fullscreenPaths_, which OnCommand indexes by the id's offset, so a build has to
 * come before the commands. Skin windows sit in skins_ by menu slot as QPointers, which read null
 * once a window deletes itself on close. A single Fullscreen window is kept, and chosenFullscreen_
 * remembers its menu id. Two Sink objects pass frame-buffer events on to the open skin windows or
 * to the Fullscreen window.
 */
#include "screen/SkinMenus.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QUrl>

#include "core/CommandIds.h"
#include "core/Settings.h"
#include "core/ShellServices.h"
#include "screen/ChildView.h"
#include "screen/PanelLinks.h"

// Spaces around the host are trimmed; a blank host, or one StrictMode refuses, gives an empty
// address, which the callers treat as no web site.
QString SkinsDownloadAddress(const QString& host)
{
    const QString name = host.trimmed();
    if (name.isEmpty())
        return QString();
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(name, QUrl::StrictMode);
    url.setPath(QStringLiteral("/redir/Velmar-skins/2"));
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    return url.toString();
}

// Empty when the build defines no web site host.
QString SkinsDownloadAddress()
{
#ifdef VELMAR_WEB_SITE_HOST
    return SkinsDownloadAddress(QStringLiteral(VELMAR_WEB_SITE_HOST));
#else
    return QString();
#endif
}

void OpenSkinsDownloadPage(QWidget* parent)
{
    OpenSkinsDownloadPage(parent, SkinsDownloadAddress());
}

void OpenSkinsDownloadPage(QWidget* parent, const QString& address)
{
    // An empty address brings up a notice instead of opening a page; a page that fails to open is
    // reported by TellNotOpened.
    if (address.isEmpty()) {
        Shell().ShowNotice(parent, QStringLiteral("This build names no web site to download skins from."),
                           QStringLiteral("Velmar"), NoticeIcon::Information);
        return;
    }
    if (!Shell().OpenWebUrl(QUrl(address)))
        TellNotOpened(parent, address, ShownAs::Page);
}

namespace {

QString MenuText(QString text)
{
    // Doubled so the menu shows a literal '&' instead of taking it as a mnemonic: "R&D" becomes
    // "R&&D".
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Sorted without regard to case (then with it, so the order is always the same), first 64.
QStringList Sorted(QStringList names)
{
    // Names equal without regard to case fall back to a case-sensitive order, so "Skin" and "skin"
    // always come out in the same order.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

QStringList FolderFiles(const QString& folder)
{
    // Hidden and system files are listed too; no sorting here, because Sorted orders the list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
}

}  // namespace

std::vector<SkinFileEntry> ListSkinFiles(const QStringList& fileNames)
{
    std::vector<SkinFileEntry> out;
    for (const QString& name : Sorted(fileNames)) {
        // The limit counts only accepted names, and the names are sorted first, so the names
        // dropped are the last ones in sorted order.
        if (out.size() >= size_t(kMaxSkinEntries))
            break;
        // The first of the two endings found anywhere in the name must be its very end, so
        // "a.qsk.qsk" is not a skin.
        for (const QLatin1String ending : {QLatin1String(".qsk"), QLatin1String(".qs2")}) {
            const qsizetype at = name.indexOf(ending, 0, Qt::CaseInsensitive);
            if (at < 0)
                continue;
            // at > 0 refuses a name that is only the ending. ".qsk" is tried first, so "a.qsk.qs2"
            // is refused, and "a.qs2.qsk" is accepted with the text "a.qs2".
            if (at > 0 && at == name.size() - ending.size())
                out.push_back({name.left(at), name});
            break;
        }
    }
    return out;
}

std::vector<SkinFileEntry> ListFullscreenFiles(const QStringList& fileNames)
{
    std::vector<SkinFileEntry> out;
    for (const QString& name : Sorted(fileNames)) {
        if (out.size() >= size_t(kMaxSkinEntries))
            break;
        if (!name.endsWith(QLatin1String(".qf2"), Qt::CaseInsensitive))
            continue;
        // The text is cut at the first ".qf2" or ".QF2", case-sensitively: "Big.qf2" gives "Big",
        // while "Big.Qf2" matches neither and keeps its whole name as text.
        qsizetype at = name.indexOf(QLatin1String(".qf2"));
        if (at < 0)
            at = name.indexOf(QLatin1String(".QF2"));
        out.push_back({at < 0 ? name : name.left(at), name});
    }
    return out;
}

void CSkinMenus::Sink::OnFrameBufferChanged(const FrameBits& bits)
{
    each_([&](CSkinnedWindow& w) { w.OnFrameBufferChanged(bits); });
}

void CSkinMenus::Sink::OnNewFrame(const FrameBits& bits, const FrameRect& changed)
{
    each_([&](CSkinnedWindow& w) { w.OnNewFrame(bits, changed); });
}

// The lambda gives the frame buffer only while a link is active and has a buffer, and holds the
// view by reference, so the view must outlive these menus. An empty folder means the application's
// folder.
CSkinMenus::CSkinMenus(CChildView& view, const QString& programFolder)
    : CSkinMenus(nullptr,
                 [&view]() -> FrameBits {
                     if (!view.ActiveLink() || !view.FrameBuffer().HasBuffer())
                         return {};
                     const PhoneFrameBuffer& fb = view.FrameBuffer();
                     return {const_cast<uint32_t*>(fb.Bits()), fb.Width(), fb.Height()};
                 },
                 programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder)
{
    // The delegating constructor set input_ to null; here it points at the owned senders that
    // every new window receives.
    viewInput_ = std::make_unique<ViewSkinInput>(view.Keys(), view.Pointer());
    input_ = viewInput_.get();
}

CSkinMenus::CSkinMenus(SkinInputTarget* input, std::function<FrameBits()> attachedFrame, const QString& programFolder)
    : input_(input),
      attachedFrame_(std::move(attachedFrame)),
      folder_(programFolder),
      skinSink_([this](const std::function<void(CSkinnedWindow&)>& f) { ForEachSkin(f); }),
      fullscreenSink_([this](const std::function<void(CSkinnedWindow&)>& f) {
          // The Fullscreen sink reaches the single Fullscreen window, and only while it is open.
          if (fullscreen_)
              f(*fullscreen_);
      })
{
}

CSkinMenus::~CSkinMenus()
{
    // The view's senders may be gone already: the windows close without sending.
    ForEachSkin([](CSkinnedWindow& w) { w.SetInputTarget(nullptr); });
    if (fullscreen_)
        fullscreen_->SetInputTarget(nullptr);
    CloseAll();
}

CSkinnedWindow* CSkinMenus::SkinWindow(int slot) const
{
    // A slot out of range, or a window that has already closed itself, gives null.
    return slot >= 0 && slot < kMaxSkinEntries ? skins_[size_t(slot)].data() : nullptr;
}

void CSkinMenus::ForEachSkin(const std::function<void(CSkinnedWindow&)>& f)
{
    for (const QPointer<CSkinnedWindow>& w : skins_)
        if (w)
            f(*w);
}

void CSkinMenus::CloseAll()
{
    for (QPointer<CSkinnedWindow>& w : skins_) {
        delete w.data();
        w = nullptr;
    }
    delete fullscreen_.data();
    fullscreen_ = nullptr;
    // With the window gone, no Fullscreen entry stays checked.
    chosenFullscreen_ = -1;
}

std::vector<SkinMenuItem> CSkinMenus::BuildSkinMenu()
{
    std::vector<SkinMenuItem> items;
    // Paths are rebuilt on every build; an item's slot is its index in the sorted list, which
    // OnCommand relies on.
    skinPaths_.clear();
    for (const SkinFileEntry& e : ListSkinFiles(FolderFiles(folder_))) {
        const int slot = int(skinPaths_.size());
        items.push_back({MenuText(e.text), ID_SKIN_FIRST + slot, skins_[size_t(slot)] != nullptr, true, false});
        skinPaths_.push_back(QDir(folder_).filePath(e.fileName));
    }
    // The separator appears only when there are skins; Download is always the last item.
    if (!items.empty())
        items.push_back({QString(), 0, false, true, true});
    items.push_back({QStringLiteral("Download ..."), ID_SKIN_DOWNLOAD, false, true, false});
    return items;
}

std::vector<SkinMenuItem> CSkinMenus::BuildFullscreenMenu()
{
    // A Fullscreen window the user closed leaves fullscreen_ null; the stale id is cleared so no
    // item shows as checked.
    if (chosenFullscreen_ != -1 && !fullscreen_)
        chosenFullscreen_ = -1;
    std::vector<SkinMenuItem> items;
    fullscreenPaths_.clear();
    for (const SkinFileEntry& e : ListFullscreenFiles(FolderFiles(folder_))) {
        const int id = ID_FULLSCREEN_FIRST + int(fullscreenPaths_.size());
        items.push_back({MenuText(e.text), id, id == chosenFullscreen_, true, false});
        fullscreenPaths_.push_back(QDir(folder_).filePath(e.fileName));
    }
    if (items.empty())
        items.push_back({QStringLiteral("(empty)"), ID_FULLSCREEN_FIRST, false, false, false});
    return items;
}

CSkinnedWindow* CSkinMenus::OpenWindow(const QString& path, CSkinnedWindow* reuse)
{
    CSkinnedWindow* w = reuse;
    if (!w) {
        w = new CSkinnedWindow(input_, folder_);
        // Closing deletes the window, and the QPointers that hold it then read null.
        w->setAttribute(Qt::WA_DeleteOnClose);
        if (ReadRegInt(QStringLiteral("View"), QStringLiteral("AlwaysOnTop"), 0) == 1)
            w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    // A file that cannot be read still gets its window; a second click closes it.
    w->LoadSkinFile(path);
    // A window opened while a phone is attached shows its picture at once, without waiting for the
    // next frame-buffer change.
    const FrameBits bits = attachedFrame_ ? attachedFrame_() : FrameBits{};
    if (bits.bits)
        w->AttachFrameBuffer(bits.bits, bits.width, bits.height);
    w->show();
    w->Refresh();
    return w;
}

bool CSkinMenus::OnCommand(int id)
{
    if (id == ID_SKIN_DOWNLOAD) {
        OpenSkinsDownloadPage(nullptr);
        return true;
    }
    if (id >= ID_SKIN_FIRST && id < ID_SKIN_FIRST + kMaxSkinEntries) {
        const int slot = id - ID_SKIN_FIRST;
        // Ids past the list built last are not handled.
        if (slot >= skinPaths_.size())
            return false;
        QPointer<CSkinnedWindow>& w = skins_[size_t(slot)];
        // A skin item toggles its window: an open one is closed and deleted, a closed one is
        // opened.
        if (w) {
            delete w.data();
            w = nullptr;
        } else {
            w = OpenWindow(skinPaths_[slot], nullptr);
        }
        return true;
    }
    if (id >= ID_FULLSCREEN_FIRST && id < ID_FULLSCREEN_FIRST + kMaxSkinEntries) {
        const int index = id - ID_FULLSCREEN_FIRST;
        if (index >= fullscreenPaths_.size())
            return false;
        // Choosing the checked frame closes the Fullscreen window.
        if (id == chosenFullscreen_) {
            delete fullscreen_.data();
            fullscreen_ = nullptr;
            chosenFullscreen_ = -1;
            return true;
        }
        chosenFullscreen_ = id;
        // Another frame is read into the window that is open.
        fullscreen_ = OpenWindow(fullscreenPaths_[index], fullscreen_.data());
        return true;
    }
    return false;
}

bool CSkinMenus::OnUpdateCommand(int id, CommandState& state)
{
    if (id == ID_SKIN_DOWNLOAD) {
        state.enabled = true;
        return true;
    }
    if (id >= ID_SKIN_FIRST && id < ID_SKIN_FIRST + kMaxSkinEntries) {
        state.enabled = true;
        state.checked = skins_[size_t(id - ID_SKIN_FIRST)] != nullptr;
        return true;
    }
    if (id >= ID_FULLSCREEN_FIRST && id < ID_FULLSCREEN_FIRST + kMaxSkinEntries) {
        // Only the placeholder of an empty list is disabled; a checked item also needs its window
        // still open.
        state.enabled = !(fullscreenPaths_.isEmpty() && id == ID_FULLSCREEN_FIRST);
        state.checked = id == chosenFullscreen_ && fullscreen_;
        return true;
    }
    return false;
}

void CSkinMenus::ApplyAlwaysOnTop(bool onTop)
{
    const auto apply = [onTop](CSkinnedWindow& w) {
        // Windows already in the wanted state are skipped, so they are not hidden and shown again.
        if (bool(w.windowFlags() & Qt::WindowStaysOnTopHint) == onTop)
            return;
        const bool visible = w.isVisible();
        w.setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        if (visible)
            w.show();  // a new flag hides the window
    };
    ForEachSkin(apply);
    if (fullscreen_)
        apply(*fullscreen_);
}

void CSkinMenus::OnDetach(CPhoneLink*)
{
    // Keys held down in a skin are let go; the windows forget the phone's picture.
    const auto detach = [](CSkinnedWindow& w) {
        // Held keys and a screen press are ended before the frame buffer is dropped.
        w.ReleaseHeldInput();
        w.DetachFrameBuffer();
    };
    ForEachSkin(detach);
    if (fullscreen_)
        detach(*fullscreen_);
}

void CSkinMenus::OnClosing()
{
    CloseAll();
}
