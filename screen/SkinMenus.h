#pragma once
// The view's "&Skin" and "Fullscreen" menus: the skin files and Fullscreen frames of the program
// folder, and the skin windows and the Fullscreen window they open and close. A view feature: the
// view (or the frame) offers it the menus' commands, and its two frame sinks receive the frame
// buffer and every new frame for the skin windows and for the Fullscreen window.
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QString>
#include <QStringList>

#include "screen/FrameSink.h"
#include "screen/SkinInput.h"
#include "screen/SkinnedWindow.h"
#include "screen/ViewFeature.h"

class CChildView;

// Skin windows (and Fullscreen frames) one view offers at most.
inline constexpr int kMaxSkinEntries = 64;
inline constexpr int ID_SKIN_DOWNLOAD = 35999;
// The skins download page on the maker's web site, whose host is a setting of the build; empty
// for a host that is empty or not a host name.
QString SkinsDownloadAddress(const QString& host);
// The page of this build's web site, if it names one.
QString SkinsDownloadAddress();
// Opens that page in the browser, or tells the user that this build names no web site.
void OpenSkinsDownloadPage(QWidget* parent);
// Opens the page at address (empty: this build names none); tells the user when it cannot.
void OpenSkinsDownloadPage(QWidget* parent, const QString& address);

struct SkinMenuItem {
    QString text;   // '&' already doubled
    int id = 0;
    bool checked = false;
    bool enabled = true;
    bool separator = false;
};

// The entries a folder listing gives: display texts (without '&' doubling) and file names, in
// menu order, at most kMaxSkinEntries.
struct SkinFileEntry {
    QString text;
    QString fileName;
};
std::vector<SkinFileEntry> ListSkinFiles(const QStringList& fileNames);
std::vector<SkinFileEntry> ListFullscreenFiles(const QStringList& fileNames);

class CSkinMenus : public ViewFeature {
public:
    // The program's form: the view's senders, its frame buffer while a phone is attached, and
    // the program's folder (unless another is given).
    explicit CSkinMenus(CChildView& view, const QString& programFolder = QString());
    // attachedFrame gives the frame buffer while a phone is attached (bits null otherwise).
    CSkinMenus(SkinInputTarget* input, std::function<FrameBits()> attachedFrame, const QString& programFolder);
    ~CSkinMenus() override;
    CSkinMenus(const CSkinMenus&) = delete;
    CSkinMenus& operator=(const CSkinMenus&) = delete;

    // The popups' items, read from the folder afresh (call when the popup is about to show).
    std::vector<SkinMenuItem> BuildSkinMenu();
    std::vector<SkinMenuItem> BuildFullscreenMenu();

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;
    void OnDetach(CPhoneLink* link) override;
    void OnClosing() override;

    // Register with the view: the skin windows' sink in the SkinWindow place, the Fullscreen one
    // in the Fullscreen place.
    FrameSink& SkinWindowsSink() { return skinSink_; }
    FrameSink& FullscreenSink() { return fullscreenSink_; }

    // "Always on Top" changed: the open skin windows and the Fullscreen window follow it.
    void ApplyAlwaysOnTop(bool onTop);

    CSkinnedWindow* SkinWindow(int slot) const;
    CSkinnedWindow* FullscreenWindow() const { return fullscreen_.data(); }
    int ChosenFullscreenId() const { return chosenFullscreen_; }

private:
    class Sink : public FrameSink {
    public:
        explicit Sink(std::function<void(const std::function<void(CSkinnedWindow&)>&)> each) : each_(std::move(each)) {}
        void OnFrameBufferChanged(const FrameBits& bits) override;
        void OnNewFrame(const FrameBits& bits, const FrameRect& changed) override;

    private:
        std::function<void(const std::function<void(CSkinnedWindow&)>&)> each_;
    };

    CSkinnedWindow* OpenWindow(const QString& path, CSkinnedWindow* reuse);
    void ForEachSkin(const std::function<void(CSkinnedWindow&)>& f);
    void CloseAll();

    std::unique_ptr<ViewSkinInput> viewInput_;
    SkinInputTarget* input_ = nullptr;
    std::function<FrameBits()> attachedFrame_;
    QString folder_;
    std::array<QPointer<CSkinnedWindow>, kMaxSkinEntries> skins_;
    QStringList skinPaths_;
    QPointer<CSkinnedWindow> fullscreen_;
    int chosenFullscreen_ = -1;
    QStringList fullscreenPaths_;
    Sink skinSink_;
    Sink fullscreenSink_;
};
