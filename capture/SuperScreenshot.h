#pragma once
// "Screenshot Studio": the window of the stitching engine. It takes the view's frames while
// recording, shows the composite, the screenshot in focus and the thumbnails, saves and copies the
// composite, and passes the keys typed into it on to the phone.
#include <cstdint>
#include <memory>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "capture/StudioPicture.h"
#include "capture/SuperScreenshotEngine.h"
#include "core/CommandTarget.h"
#include "platform/WindowTimers.h"
#include "screen/FrameSink.h"
#include "screen/Scaler.h"

class CBitmapWnd;
class CChildView;
#include "capture/SuperScreenshotSetFrameDialog.h"
class QAction;
class QLabel;
class QScrollArea;

// The studio's commands.
enum StudioCommandId : int {
    ID_STUDIO_OVERSIZED = 32948,
    ID_STUDIO_RECORD_ALL = 32949,
    ID_STUDIO_RECORDING = 32951,
    ID_STUDIO_DELETE_SELECTED = 32952,
    ID_STUDIO_DELETE_ALL = 32954,
    ID_STUDIO_SET_FRAME = 32956,
    ID_STUDIO_SAVE_AS = 32959,
    ID_STUDIO_AUTO_COPY = 32961,
    ID_STUDIO_SAVE = 32983,
    ID_STUDIO_CLOSE = 57602,
    ID_STUDIO_COPY = 57634,
};

inline constexpr int kStudioKeepAliveTimer = 1;
inline constexpr int kStudioKeepAliveMs = 4500;
inline constexpr int kStudioBlinkTimer = 2;
inline constexpr int kStudioBlinkMs = 600;
// The status text when recording stopped because the screenshots fill the memory set aside for
// them (deleting some makes room again). Short: the studio may be only 280 pixels wide.
inline constexpr const char* kStudioMemoryFullText = "Memory full: recording stopped";
// The status text when recording stopped because every one of the studio's screenshot slots is
// taken (deleting some makes room again).
inline constexpr const char* kStudioFullText = "Studio full: recording stopped";

class CSuperScreenshot : public QMainWindow, public StudioHost, public FrameSink, public CommandTarget {
    Q_OBJECT

public:
    // view may be null (tests); the studio then sends no keys.
    explicit CSuperScreenshot(CChildView* view, QWidget* parent = nullptr);
    ~CSuperScreenshot() override;

    SuperScreenshotEngine& Engine() { return *engine_; }
    CChildView* View() const { return view_; }

    // Frame sink: the view's frame buffer and its frames.
    void OnFrameBufferChanged(const FrameBits& bits) override;
    void OnNewFrame(const FrameBits& bits, const FrameRect& changed) override;

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;
    void OnTimer(int id);

    void OnStartRecording();
    void OnSetContentFrame();
    bool SaveComposite(bool forceDialog);
    bool CopyCompositeToClipboard();
    void OnMouseMove(QPoint p);
    void OnLButtonDown(QPoint p);
    // The window side of a worker notification.
    void OnStudioNotify(int code);
    void RefreshCommandStates();

    // What the window shows.
    bool HasFinishedPicture() const { return finishedWidth_ > 0 && finishedHeight_ > 0 && !finished_.empty(); }
    const std::vector<uint32_t>& FinishedPicture() const { return finished_; }
    int FinishedWidth() const { return finishedWidth_; }
    int FinishedHeight() const { return finishedHeight_; }
    CBitmapWnd* Pane() const { return pane_; }
    CSuperScreenshotSetFrameDialog* SettingsDialog() const { return dialog_; }
    QString PaneText(int id) const;
    // The label of a status pane (105 status, 107 page size, 108 frame, 106 count).
    QLabel* PaneLabel(int id) const;
    int Hovered() const { return hovered_; }
    const StudioLayout& Layout() const { return layout_; }
    int BlinkCounter() const { return blink_; }
    bool AutoCopy() const { return autoCopy_; }
    QAction* Action(int id) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Worker side: each only posts.
    void PostStudioNotify(int code) override;
    void PostIdleUpdate() override;
    void SetStatusBlink(bool on) override;

    void BuildWindow();
    void PlaceBesideMainWindow();
    void RenderPicture();
    bool FitWindowToPicture();
    void UpdatePanes();
    bool DialogVisible() const;
    bool CanSendKeepAlive() const;
    void ShowRecordingStop();
    void SetStopMessage(const QString& text);
    int StatusBarWidth() const;
    void FitStatusBar();
    void DropFinishedPicture();

    CChildView* view_;
    std::unique_ptr<SuperScreenshotEngine> engine_;
    WindowTimers timers_;
    CTwoPassScaler scaler_;
    StudioPictureRenderer renderer_;
    StudioLayout layout_;
    StudioSnapshot snapshot_;
    std::vector<uint32_t> finished_;
    int finishedWidth_ = 0;
    int finishedHeight_ = 0;
    int hovered_ = -1;
    uint64_t deletionsSeen_ = 0;
    int blink_ = 0;
    bool autoCopy_ = false;
    CBitmapWnd* pane_ = nullptr;
    QScrollArea* scroll_ = nullptr;  // holds the pane
    QPointer<CSuperScreenshotSetFrameDialog> dialog_;
    std::vector<std::pair<int, QAction*>> actions_;
    QLabel* panes_[4] = {};
    // Shown beside the panes, not as a passing message: a status tip would take that away.
    QLabel* stopLabel_ = nullptr;
    int panesWidth_ = 0;  // the width the status bar last asked for
    // Delete All was asked for: the page of the old screenshots goes once the deletion is done.
    bool dropFinishedOnDeletion_ = false;
};
