#pragma once
// A top-level window that shows the live phone screen inside a skin picture. Layered skins ('B'
// pictures) are frameless windows with per-pixel alpha whose whole content is the picture with
// the screen put into it; region skins ('b' pictures) are cut out of their picture by the
// transparent colour (a window mask) and draw the screen at the layout's zoom. A picture as large
// as the desktop makes the window cover the desktop: that is how Fullscreen frames are shown.
// The skin model, its pixel work and the mouse logic live in window-free pieces.
#include <memory>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>

#include "core/CommandTarget.h"
#include "screen/FrameSink.h"
#include "screen/Scaler.h"
#include "screen/SkinFile.h"
#include "screen/SkinInput.h"

// Commands of a skin window (its right-button menu and the editing commands it answers).
enum SkinWindowCommand : int {
    ID_SKIN_MINIMIZE = 32944,
    ID_SKIN_CLOSE = 32945,
    ID_SKIN_LOAD = 32866,
    ID_SKIN_SAVE = 32867,
    ID_SKIN_SAVE_AS = 32868,
    ID_SKIN_REPOSITION_SCREEN = 32872,
    ID_SKIN_SELECT_TRANSPARENT = 32873,
};
// The command that assigns region key number n (0..23) to the hovered colour region; 0 for
// another n.
int AssignRegionKeyCommand(int n);
// The key number a command assigns; -1 for any other id.
int RegionKeyOfCommand(int id);

// The key label of a layered skin drawn into a picture above (x, y), kept 30 pixels from the
// sides and 20 from the top and bottom.
void DrawKeyLabel(int x, int y, SkinImage& picture, const QString& text, bool keepInside);

class CSkinnedWindow : public QWidget, public FrameSink, public CommandTarget {
    Q_OBJECT

public:
    // input receives the window's clicks and keys (the view's senders); programFolder is where
    // picture names are looked up (the program's folder when empty).
    explicit CSkinnedWindow(SkinInputTarget* input, const QString& programFolder = QString(),
                            QWidget* parent = nullptr);
    ~CSkinnedWindow() override;

    // Reads a skin file into a fresh model; false (and the window unchanged) when the file cannot
    // be opened or is empty.
    bool LoadSkinFile(const QString& path);
    // Writes the skin atomically; false when it cannot be written.
    bool SaveSkinFile(const QString& path);
    const QString& SkinFilePath() const { return skinPath_; }

    // The view's frame buffer (bottom-up 0x00RRGGBB); the window reads it on every refresh and
    // never past the next attach or detach.
    void AttachFrameBuffer(const uint32_t* pixels, int width, int height);
    void DetachFrameBuffer();
    // Shows the current frame.
    void Refresh();
    void FitToDesktop(bool forced);

    // FrameSink.
    void OnFrameBufferChanged(const FrameBits& bits) override;
    void OnNewFrame(const FrameBits& bits, const FrameRect& changed) override;

    // The window's own commands.
    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;

    // The phone goes or the window closes: held keys and a press on the screen end.
    void ReleaseHeldInput() { input_.ReleaseAll(); }
    void SetInputTarget(SkinInputTarget* target);

    const SkinModel& Model() const { return model_; }
    SkinModel& Model() { return model_; }
    int CurrentLayout() const { return current_; }
    bool RegionMode() const { return model_.regionMode; }
    bool IsFittedToDesktop() const { return fitted_; }
    const SkinInput& Input() const { return input_; }
    // Layered mode: the picture last composed with the screen (premultiplied ARGB); null before
    // the first composition.
    const QImage& LayeredContent() const { return layeredImage_; }
    // Region mode: the window's shape (the picture's pixels not of the transparent colour).
    const QRegion& Shape() const { return shape_; }
    // What the window says in its screen rectangle while the phone's screen size has no layout
    // in the skin; empty while it shows the phone (or no phone is attached).
    QString NoLayoutText() const;
    // The text for a phone screen of that size.
    static QString NoLayoutText(int width, int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The layout for the frame size; true when it changed.
    bool ChooseLayout();
    void ComposeLayered(const uint32_t* pixels);
    // Region mode: window size and shape from the current picture.
    void ApplyRegionShape();
    void ApplyLayeredSize();
    void Apply(unsigned effect);
    void PaintRegion(QPainter& painter);
    // A phone is attached whose screen size the current layout is not made for.
    bool PhoneWithoutLayout() const;
    // The screen rectangle filled with the no-layout text: bottom-up rows as the frame buffer's.
    const uint32_t* NoLayoutScreen(int width, int height);
    const QImage& RegionScreen();
    void FitIfLarge();
    SkinPoint PicturePoint(QPoint p) const { return {p.x(), p.y()}; }

    QString programFolder_;
    QString skinPath_;
    SkinModel model_;
    SkinInput input_;
    int current_ = -1;
    bool fullRedraw_ = true;

    const uint32_t* frame_ = nullptr;
    int frameWidth_ = 0;
    int frameHeight_ = 0;

    bool fitted_ = false;
    QRect desktop_;
    QPoint dragAnchor_;

    // Layered content: the composed picture (premultiplied, top-down) and its image.
    std::vector<uint32_t> layered_;
    QImage layeredImage_;
    // Region mode: the pictures as drawn (opaque), the pressed-keys pictures, the shape, the
    // zoomed screen and the screen copy.
    std::vector<QImage> regionPictures_;
    std::vector<QImage> pressedPictures_;
    QRegion shape_;
    std::vector<uint32_t> screenPixels_;
    std::vector<uint32_t> noLayoutPixels_;  // the no-layout text drawn for noLayoutFor_
    QString noLayoutFor_;
    QImage screenImage_;
    CTwoPassScaler scaler_;
};
