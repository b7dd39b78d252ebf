/*
 * Shows a phone's frame buffer inside a skin picture in a frameless top-level window, in one of
 * two modes set by the loaded model. LoadSkinFile parses the skin and caches opaque per-layout
 * pictures. Each new frame, attach or input effect then runs through Refresh, which picks the
 * layout for the frame size. In layered mode it composes premultiplied skin pixels, screen and key
 * label into one image; in region mode paintEvent draws picture, pressed keys and screen through a
 * window mask. fullRedraw_ is the shared flag that makes the next Refresh redo window size or
 * shape after a layout or colour change.
 */
#include "screen/SkinnedWindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "core/ShellServices.h"
#include "screen/VirtualKeys.h"

namespace {

// Pairs a menu command id with the region key number that command assigns.
struct AssignCommand {
    int id;
    int keyNumber;
};
// Each key number 0..23 appears once and each id once, so the two lookups below are inverses over
// this table; ids are not in key order, so both scan it.
constexpr AssignCommand kAssignCommands[] = {
    {32845, 0},  {32846, 1},  {32847, 2},  {32848, 3},  {32849, 4},  {32850, 5},  {32851, 6},  {32852, 7},
    {32853, 8},  {32854, 9},  {32860, 10}, {32861, 11}, {32862, 12}, {32863, 13}, {32864, 14}, {32858, 15},
    {32859, 16}, {32857, 17}, {32855, 18}, {32856, 19}, {32865, 20}, {32874, 21}, {32878, 22}, {32879, 23},
};

// Scratch picture the label's text is drawn in before it is blended into the skin.
constexpr int kLabelScratchWidth = 300;
constexpr int kLabelScratchHeight = 200;

// Alpha is forced to 0xFF so region-mode pictures paint opaque whatever alpha they store; a
// zero-sized or unallocatable picture gives a null image.
QImage OpaqueImage(const SkinImage& picture)
{
    QImage image(picture.width, picture.height, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    for (int y = 0; y < picture.height; ++y) {
        const uint32_t* src = picture.Row(y);
        auto* dst = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < picture.width; ++x)
            dst[x] = src[x] | 0xFF000000u;
    }
    return image;
}

// Rects are half-open (right and bottom exclusive) and become QRect's inclusive corners: left 10,
// right 20 gives x 10..19, width 10.
QRegion RegionFromRects(const RegionRects& rects)
{
    QRegion region;
    if (rects.empty())
        return region;
    std::vector<QRect> qrects;
    qrects.reserve(rects.size());
    for (const RegionRect& r : rects)
        qrects.emplace_back(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    // Row runs come sorted by row and column and never overlap: the banded form a region keeps.
    region.setRects(qrects.data(), int(qrects.size()));
    return region;
}

// Falls back to the primary screen, and to a fixed size only when no screen exists at all.
QRect DesktopRect(const QWidget* w)
{
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

int AssignRegionKeyCommand(int n)
{
    for (const AssignCommand& c : kAssignCommands)
        if (c.keyNumber == n)
            return c.id;
    return 0;
}

// The negative result lets OnCommand and OnUpdateCommand fall through to their other commands.
int RegionKeyOfCommand(int id)
{
    for (const AssignCommand& c : kAssignCommands)
        if (c.id == id)
            return c.keyNumber;
    return -1;
}

// Draws the text black on white in a scratch image and measures it with the same rect and flags.
// With keepInside it centres on x and lifts above y, then clamps. Example: x 100, w 40, picture
// width 200 gives x 80; y 50, h 14 gives y 26. Three boxes are then blended around that spot.
void DrawKeyLabel(int x, int y, SkinImage& picture, const QString& text, bool keepInside)
{
    QImage scratch(kLabelScratchWidth, kLabelScratchHeight, QImage::Format_RGB32);
    scratch.fill(0xFFFFFFFFu);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    font.setWeight(QFont::Black);
    const QRect area(6, 2, kLabelScratchWidth - 6, 100 - 2);
    const QRect measured = QFontMetrics(font).boundingRect(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
    {
        QPainter painter(&scratch);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
    }
    const int w = measured.width();
    const int h = measured.height();
    if (keepInside) {
        x -= w / 2;
        if (x < 30)
            x = 30;
        else if (x + w > picture.width - 30)
            x = picture.width - 30 - w;
        y -= h + 10;
        if (y < 20)
            y = 20;
        else if (y + h > picture.height - 20)
            y = picture.height - 20 - h;
    }
    // The whole scratch, not only the measured box, becomes the mask passed to the third blend.
    SkinImage mask;
    mask.width = kLabelScratchWidth;
    mask.height = kLabelScratchHeight;
    mask.pixels.resize(size_t(mask.width) * size_t(mask.height));
    for (int row = 0; row < mask.height; ++row) {
        const auto* src = reinterpret_cast<const uint32_t*>(scratch.constScanLine(row));
        std::copy(src, src + mask.width, mask.Row(row));
    }
    // The snapshot is taken before any blending; the first two calls get it, the third gets the
    // text mask instead.
    const SkinImage copy = picture;
    BlendLabelBox(x - 2, y - 2, w + 28, h + 18, {0xD0, 0xA0, 0x80, 0x80}, 0, 0, 0, picture, nullptr, &copy);
    BlendLabelBox(x - 4, y - 4, w + 28, h + 18, {0x90, 0x70, 0x60, 0xA0}, 0xF0, 0xF0, 0xFF, picture, nullptr, &copy);
    BlendLabelBox(x + 4, y + 3, w + 12, h + 4, {0xF0, 0x80, 0x20, 0x20}, 0x11, 0x11, 0x33, picture, &mask, nullptr);
}

CSkinnedWindow::CSkinnedWindow(SkinInputTarget* input, const QString& programFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      programFolder_(programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder),
      input_(input)
{
    // Per-pixel alpha needs the translucent surface from the start; region skins paint opaque
    // pixels and are cut out by their mask.
    setAttribute(Qt::WA_TranslucentBackground);
    // Mouse tracking lets hover effects follow the pointer with no button held; strong focus lets
    // typed keys reach keyPressEvent.
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("Velmar"));
    // Placeholder size until a skin picture sets the real one.
    resize(100, 100);
}

CSkinnedWindow::~CSkinnedWindow()
{
    // Ends held keys and any screen press at the input target before the window goes.
    input_.ReleaseAll();
}

void CSkinnedWindow::SetInputTarget(SkinInputTarget* target)
{
    input_.SetTarget(target);
}

bool CSkinnedWindow::LoadSkinFile(const QString& path)
{
    const std::optional<std::string> text = ReadSkinText(path);
    // A read failure returns before any state changes, so the previous skin stays shown.
    if (!text)
        return false;
    input_.ReleaseAll();
    // Every file starts from a clean model: nothing of a skin read before stays behind.
    model_ = ParseSkin(*text, ProgramFolderPictureLoader(programFolder_));
    skinPath_ = path;
    setWindowTitle(QFileInfo(path).completeBaseName());
    // Provisional layout; the ChooseLayout inside Refresh can switch it to match the attached
    // frame size.
    current_ = model_.layouts.empty() ? -1 : 0;
    fullRedraw_ = true;
    input_.ForgetHover();
    input_.ResetLabel();
    layered_.clear();
    layeredImage_ = QImage();
    // Caches are indexed like model_.layouts: region pictures only in region mode, pressed
    // pictures in either mode.
    regionPictures_.assign(model_.layouts.size(), QImage());
    pressedPictures_.assign(model_.layouts.size(), QImage());
    for (size_t i = 0; i < model_.layouts.size(); ++i) {
        const SkinLayout& l = model_.layouts[i];
        if (model_.regionMode && l.picture)
            regionPictures_[i] = OpaqueImage(*l.picture);
        if (l.pressed)
            pressedPictures_[i] = OpaqueImage(*l.pressed);
    }
    // Region mode leaves the mask to ApplyRegionShape, run by the full redraw; layered mode drops
    // any mask.
    if (model_.regionMode)
        shape_ = QRegion();
    else
        clearMask();
    FitIfLarge();
    Refresh();
    return true;
}

bool CSkinnedWindow::SaveSkinFile(const QString& path)
{
    return SaveSkinText(model_, path);
}

// Layered skins only: once fitted, or when any layout's picture is at least the desktop size in
// both sides, the window is fitted, forced so it applies while hidden too.
void CSkinnedWindow::FitIfLarge()
{
    if (model_.regionMode)
        return;
    const QRect desktop = DesktopRect(this);
    for (const SkinLayout& l : model_.layouts) {
        if (!l.picture)
            continue;
        if (fitted_ || (l.picture->width >= desktop.width() && l.picture->height >= desktop.height())) {
            FitToDesktop(true);
            return;
        }
    }
}

void CSkinnedWindow::FitToDesktop(bool forced)
{
    // Unforced fits wait until the window is shown and not minimized. Nothing in this file clears
    // fitted_ again.
    if (!forced && (!isVisible() || isMinimized()))
        return;
    desktop_ = DesktopRect(this);
    fitted_ = true;
    setGeometry(desktop_);
    if (isVisible())
        raise();
}

void CSkinnedWindow::AttachFrameBuffer(const uint32_t* pixels, int width, int height)
{
    // A fitted window refits, unforced, when both width and height differ from the previous frame.
    if (fitted_ && width != frameWidth_ && height != frameHeight_)
        FitToDesktop(false);
    // Only the pointer is kept; the buffer is read on each Refresh. A null pointer leaves a zero
    // size.
    frame_ = pixels;
    frameWidth_ = pixels ? width : 0;
    frameHeight_ = pixels ? height : 0;
    input_.ResetLabel();
    Refresh();
}

void CSkinnedWindow::DetachFrameBuffer()
{
    frame_ = nullptr;
    frameWidth_ = 0;
    frameHeight_ = 0;
    input_.ResetLabel();
    Refresh();
}

void CSkinnedWindow::OnFrameBufferChanged(const FrameBits& bits)
{
    if (bits.bits)
        AttachFrameBuffer(bits.bits, bits.width, bits.height);
    else
        DetachFrameBuffer();
}

void CSkinnedWindow::OnNewFrame(const FrameBits&, const FrameRect&)
{
    // The changed rectangle is ignored: the whole picture is recomposed per frame.
    Refresh();
}

bool CSkinnedWindow::ChooseLayout()
{
    const int chosen = ::ChooseLayout(model_, frameWidth_, frameHeight_);
    // The layout change sets fullRedraw_ so size or shape is redone; the hover index is dropped
    // because it refers to the old layout's regions.
    if (chosen == current_)
        return false;
    current_ = chosen;
    fullRedraw_ = true;
    input_.ForgetHover();
    return true;
}

void CSkinnedWindow::Refresh()
{
    // The layout is chosen first so the tooltip, size and composition below use the new one.
    ChooseLayout();
    // Also said where the pointer rests, for a text too long for a small screen rectangle.
    if (const QString told = NoLayoutText(); toolTip() != told)
        setToolTip(told);
    if (model_.regionMode) {
        // Region mode only schedules a repaint; PaintRegion draws everything, the shape being
        // rebuilt just after a layout or colour change.
        if (fullRedraw_)
            ApplyRegionShape();
        update();
        return;
    }
    if (fullRedraw_)
        ApplyLayeredSize();
    if (current_ < 0)
        return;
    const SkinLayout& l = model_.layouts[size_t(current_)];
    if (!frame_) {
        // No phone: a white screen.
        const int64_t n = int64_t(l.screenWidth) * l.screenHeight;
        if (n <= 0)
            return;
        if (screenPixels_.size() != size_t(n))
            screenPixels_.assign(size_t(n), 0xFFFFFFFFu);
        else
            std::fill(screenPixels_.begin(), screenPixels_.end(), 0xFFFFFFFFu);
        ComposeLayered(screenPixels_.data());
        return;
    }
    // The phone's buffer fits the screen rectangle exactly and is composed straight from it.
    if (l.screenWidth == frameWidth_ && l.screenHeight == frameHeight_) {
        ComposeLayered(frame_);
        return;
    }
    // A phone this skin has no layout for: the screen rectangle says so, and nothing of the
    // phone's picture is drawn over the skin.
    if (const uint32_t* message = NoLayoutScreen(l.screenWidth, l.screenHeight))
        ComposeLayered(message);
}

QString CSkinnedWindow::NoLayoutText(int width, int height)
{
    return QStringLiteral("This skin has no layout for the phone's %1 x %2 screen.").arg(width).arg(height);
}

bool CSkinnedWindow::PhoneWithoutLayout() const
{
    // No usable frame means no phone, never a mismatch.
    if (!frame_ || frameWidth_ <= 0 || frameHeight_ <= 0)
        return false;
    if (current_ < 0 || size_t(current_) >= model_.layouts.size())
        return true;
    const SkinLayout& l = model_.layouts[size_t(current_)];
    // True for a missing layout, a layout with no picture, or a screen size other than the
    // frame's.
    return !l.HasPicture() || l.screenWidth != frameWidth_ || l.screenHeight != frameHeight_;
}

QString CSkinnedWindow::NoLayoutText() const
{
    return PhoneWithoutLayout() ? NoLayoutText(frameWidth_, frameHeight_) : QString();
}

namespace {

// Black text on white, wrapped at words and centred, in the largest of a few sizes that shows
// it whole.
QImage TextScreen(int width, int height, const QString& text)
{
    // A failed allocation (e.g. zero size) returns the null image and the caller draws nothing.
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    image.fill(Qt::white);
    const QRect box = image.rect().adjusted(8, 8, -8, -8);
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    QFont font;
    // Tries 14 px down to 6 px and stops at the first size whose wrapped box fits inside the 8 px
    // inset; if none fits, 6 px is used and the text may overflow.
    for (int pixels = 14; pixels >= 6; --pixels) {
        font.setPixelSize(pixels);
        const QRect needed = QFontMetrics(font).boundingRect(box, flags, text);
        if (box.contains(needed))
            break;
    }
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(box, flags, text);
    return image;
}

}  // namespace

const uint32_t* CSkinnedWindow::NoLayoutScreen(int width, int height)
{
    // Sizes outside 1..kMaxImageSide give null, and Refresh then composes nothing.
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        return nullptr;
    const QString text = NoLayoutText();
    const QString key = QStringLiteral("%1x%2 %3").arg(width).arg(height).arg(text);
    // Cached by size plus text; the image is rebuilt only when either changes.
    if (key == noLayoutFor_ && noLayoutPixels_.size() == size_t(width) * size_t(height))
        return noLayoutPixels_.data();
    const QImage image = TextScreen(width, height, text);
    if (image.isNull())
        return nullptr;
    // Rows bottom-up, as the phone's frame buffer holds them.
    noLayoutPixels_.resize(size_t(width) * size_t(height));
    // Output row y takes image row height-1-y, and the alpha byte is cleared to match the frame's
    // 0x00RRGGBB pixels.
    for (int y = 0; y < height; ++y) {
        const auto* src = reinterpret_cast<const uint32_t*>(image.constScanLine(height - 1 - y));
        std::transform(src, src + width, noLayoutPixels_.begin() + ptrdiff_t(y) * width,
                       [](uint32_t p) { return p & 0x00FFFFFFu; });
    }
    noLayoutFor_ = key;
    return noLayoutPixels_.data();
}

void CSkinnedWindow::ApplyLayeredSize()
{
    // Clears the flag even when nothing is resized, so the mask is dropped once per layout change.
    fullRedraw_ = false;
    clearMask();
    if (current_ < 0 || fitted_)
        return;
    const SkinLayout& l = model_.layouts[size_t(current_)];
    if (l.picture)
        resize(l.picture->width, l.picture->height);
}

void CSkinnedWindow::ComposeLayered(const uint32_t* pixels)
{
    // Skips when there is no valid layout, in region mode, or with no source pixels.
    if (current_ < 0 || size_t(current_) >= model_.layouts.size() || model_.regionMode || !pixels)
        return;
    const SkinLayout& l = model_.layouts[size_t(current_)];
    // The premultiplied copy must match the picture pixel for pixel before it is indexed.
    if (!l.picture || l.premultiplied.size() != l.picture->pixels.size())
        return;
    SkinImage work;
    work.width = l.picture->width;
    work.height = l.picture->height;
    work.hasAlpha = true;
    work.pixels.resize(l.premultiplied.size());
    if (!::ComposeLayered(l.premultiplied.data(), work.width, work.height, l.screenX, l.screenY, l.screenWidth,
                          l.screenHeight, pixels, work.pixels.data()))
        return;  // the window keeps what it showed
    const SkinLabel& label = input_.Label();
    if (label.Shown()) {
        // The label is drawn into the composition itself, so hiding or moving it needs a new
        // composition.
        const std::string& name = l.keys[size_t(label.key)].name;
        DrawKeyLabel(label.x, label.y, work, QString::fromLatin1(name.data(), qsizetype(name.size())), true);
    }
    // layeredImage_ wraps layered_'s memory without copying, so layered_ must not change while the
    // image is in use.
    layered_ = std::move(work.pixels);
    layeredImage_ = QImage(reinterpret_cast<const uchar*>(layered_.data()), work.width, work.height, work.width * 4,
                           QImage::Format_ARGB32_Premultiplied);
    update();
}

void CSkinnedWindow::ApplyRegionShape()
{
    fullRedraw_ = false;
    if (current_ < 0 || !model_.layouts[size_t(current_)].picture)
        return;
    const SkinImage& picture = *model_.layouts[size_t(current_)].picture;
    // Shape is every picture pixel not of the transparent colour; the window is sized to the
    // picture unless fitted.
    shape_ = RegionFromRects(CreateRegionFromBitmap(picture, model_.transparentColor, 0, false));
    if (!fitted_)
        resize(picture.width, picture.height);
    // An empty shape drops the mask, so the whole rectangle shows rather than nothing.
    if (shape_.isEmpty())
        clearMask();
    else
        setMask(shape_);
}

// Callers must have a valid current_ and frame_. Size is the frame times the zoom, truncated: 176
// x 208 at zoom 1.5 gives 264 x 312.
const QImage& CSkinnedWindow::RegionScreen()
{
    const SkinLayout& l = model_.layouts[size_t(current_)];
    const double zoom = l.EffectiveZoom();
    int w = frameWidth_;
    int h = frameHeight_;
    if (zoom != 1.0) {
        w = int(double(frameWidth_) * zoom);
        h = int(double(frameHeight_) * zoom);
    }
    if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide) {
        screenImage_ = QImage();
        return screenImage_;
    }
    // The image is reused while size and format stay the same.
    if (screenImage_.width() != w || screenImage_.height() != h || screenImage_.format() != QImage::Format_RGB32) {
        screenImage_ = QImage(w, h, QImage::Format_RGB32);
        if (screenImage_.isNull())
            return screenImage_;  // out of memory: the window shows no screen
    }
    if (zoom == 1.0) {
        // The frame's rows are bottom-up; the window's top-down.
        for (int y = 0; y < h; ++y) {
            const uint32_t* src = frame_ + size_t(h - 1 - y) * size_t(w);
            auto* dst = reinterpret_cast<uint32_t*>(screenImage_.scanLine(y));
            for (int x = 0; x < w; ++x)
                dst[x] = src[x] | 0xFF000000u;
        }
    } else {
        ScaleTarget target;
        // Writing from the last row with a negative stride turns the bottom-up source top-down;
        // orMask sets alpha opaque.
        target.pixels = reinterpret_cast<uint32_t*>(screenImage_.scanLine(h - 1));
        target.stride = -ptrdiff_t(screenImage_.bytesPerLine() / 4);
        target.width = w;
        target.height = h;
        target.orMask = 0xFF000000u;
        if (!scaler_.ScaleTo(frame_, frameWidth_, frameHeight_, target))
            screenImage_ = QImage();
    }
    return screenImage_;
}

void CSkinnedWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Source mode makes the transparent fill replace, not blend over, what the translucent surface
    // held before.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (!model_.regionMode) {
        painter.fillRect(rect(), Qt::transparent);
        if (!layeredImage_.isNull())
            painter.drawImage(0, 0, layeredImage_);
        return;
    }
    painter.fillRect(rect(), Qt::transparent);
    PaintRegion(painter);
}

void CSkinnedWindow::PaintRegion(QPainter& painter)
{
    // Order: the picture, then the pressed picture clipped to the hovered region, then the screen
    // on top.
    if (current_ < 0 || size_t(current_) >= regionPictures_.size() || regionPictures_[size_t(current_)].isNull())
        return;
    const SkinLayout& l = model_.layouts[size_t(current_)];
    painter.drawImage(0, 0, regionPictures_[size_t(current_)]);
    const int hovered = input_.HoveredRegion();
    const QImage& pressed = pressedPictures_[size_t(current_)];
    if (!pressed.isNull() && hovered >= 0 && hovered < l.regions.Count()) {
        painter.save();
        painter.setClipRegion(RegionFromRects(l.regions.rects[size_t(hovered)]));
        painter.drawImage(0, 0, pressed);
        painter.restore();
    }
    // Without a phone the screen rectangle shows the picture's own pixels.
    if (!frame_ || frameWidth_ <= 0 || frameHeight_ <= 0)
        return;
    if (PhoneWithoutLayout()) {
        // The screen rectangle at the layout's zoom says that the phone has no layout here; the
        // phone's picture, of another size, would cover keys and run past the picture.
        const double zoom = l.EffectiveZoom();
        const int w = int(double(l.screenWidth) * zoom);
        const int h = int(double(l.screenHeight) * zoom);
        if (w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide)
            painter.drawImage(l.screenX, l.screenY, TextScreen(w, h, NoLayoutText()));
        return;
    }
    const QImage& screen = RegionScreen();
    if (!screen.isNull())
        painter.drawImage(l.screenX, l.screenY, screen);
}

// Region mode only repaints, since paintEvent rebuilds everything; layered mode must recompose,
// since the label lives in the composition.
void CSkinnedWindow::Apply(unsigned effect)
{
    if (effect & (SkinInput::Refresh | SkinInput::Repaint)) {
        if (model_.regionMode)
            update();
        else
            Refresh();
    }
}

void CSkinnedWindow::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::RightButton) {
        // A new menu per click, deleted when it closes; its actions go through OnCommand.
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Minimize"), this, [this] { OnCommand(ID_SKIN_MINIMIZE); });
        menu->addAction(QStringLiteral("Close"), this, [this] { OnCommand(ID_SKIN_CLOSE); });
        menu->popup(e->globalPosition().toPoint());
        return;
    }
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    if (input_.PickingColor()) {
        // The click chooses the colour that is cut away.
        if (current_ >= 0 && model_.layouts[size_t(current_)].picture) {
            const SkinImage& picture = *model_.layouts[size_t(current_)].picture;
            // Clicks outside the picture keep picking mode on; a hit takes the pixel's RGB without
            // alpha, and the full redraw rebuilds the shape.
            if (p.x() >= 0 && p.y() >= 0 && p.x() < picture.width && p.y() < picture.height) {
                const uint32_t px = picture.At(p.x(), p.y());
                model_.transparentColor = ColorRefFromRgb(px & 0x00FFFFFFu);
                input_.EndPickColor();
                fullRedraw_ = true;
                Refresh();
            }
        }
        return;
    }
    // Start point for window dragging in mouseMoveEvent.
    dragAnchor_ = e->globalPosition().toPoint();
    Apply(input_.OnLButtonDown(model_, current_, PicturePoint(p)));
}

void CSkinnedWindow::mouseMoveEvent(QMouseEvent* e)
{
    const unsigned effect = input_.OnMouseMove(model_, current_, PicturePoint(e->position().toPoint()));
    // Moves by the global pointer movement since the last event, only when the input allows
    // dragging, the window is not fitted and the left button is down.
    if ((effect & SkinInput::MayDrag) && !fitted_ && (e->buttons() & Qt::LeftButton)) {
        const QPoint global = e->globalPosition().toPoint();
        move(pos() + (global - dragAnchor_));
        dragAnchor_ = global;
    }
    Apply(effect);
}

void CSkinnedWindow::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    Apply(input_.OnLButtonUp(model_, current_, PicturePoint(e->position().toPoint())));
}

void CSkinnedWindow::leaveEvent(QEvent* e)
{
    // Lets the input end its hover state once the pointer leaves.
    input_.OnMouseLeave();
    QWidget::leaveEvent(e);
}

void CSkinnedWindow::keyPressEvent(QKeyEvent* e)
{
    // Typed keys drive the phone from here as from the view.
    if (SkinInputTarget* target = input_.Target(); target && target->KeyPress(KeyStrokeFrom(*e), e->text()))
        e->accept();
    else
        QWidget::keyPressEvent(e);
}

void CSkinnedWindow::keyReleaseEvent(QKeyEvent* e)
{
    // Accepted only when a target exists and takes the key; otherwise Qt handles it.
    if (SkinInputTarget* target = input_.Target(); target && target->KeyRelease(KeyStrokeFrom(*e)))
        e->accept();
    else
        QWidget::keyReleaseEvent(e);
}

void CSkinnedWindow::closeEvent(QCloseEvent* e)
{
    // Held input is ended before the window closes, as in the destructor.
    input_.ReleaseAll();
    QWidget::closeEvent(e);
}

bool CSkinnedWindow::event(QEvent* e)
{
    if (e->type() == QEvent::ScreenChangeInternal) {
        // Another display: the desktop size may differ.
        if (fitted_)
            FitToDesktop(false);
        // Refreshed even when not fitted, so the no-layout text and picture follow the new
        // display.
        Refresh();
    }
    return QWidget::event(e);
}

bool CSkinnedWindow::OnCommand(int id)
{
    const int keyNumber = RegionKeyOfCommand(id);
    // Key-assign ids are tried before the fixed commands.
    if (keyNumber >= 0) {
        input_.AssignRegionKey(model_, keyNumber);
        return true;
    }
    switch (id) {
    case ID_SKIN_MINIMIZE: showMinimized(); return true;
    case ID_SKIN_CLOSE:
        // Closed once the menu that asked for it is gone.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return true;
    case ID_SKIN_LOAD:
    // Claimed as handled, but this window does nothing for them.
    case ID_SKIN_SAVE_AS: return true;
    case ID_SKIN_SAVE:
        // Saving needs a file path from a load; with none the command does nothing.
        if (!skinPath_.isEmpty() && !SaveSkinFile(skinPath_))
            Shell().ShowNotice(this, QStringLiteral("The skin could not be saved to %1.").arg(skinPath_),
                               QStringLiteral("Velmar"), NoticeIcon::Warning);
        return true;
    case ID_SKIN_REPOSITION_SCREEN:
        input_.StartRepositionScreen();
        update();
        return true;
    case ID_SKIN_SELECT_TRANSPARENT:
        input_.StartPickColor();
        // The colour goes back to the default and the window redraws before the next click picks a
        // new one.
        model_.transparentColor = skin::kDefaultTransparentColor;
        fullRedraw_ = true;
        Refresh();
        return true;
    default: return false;
    }
}

bool CSkinnedWindow::OnUpdateCommand(int id, CommandState& state)
{
    const int keyNumber = RegionKeyOfCommand(id);
    // Only key-assign commands are answered here; the rest report not handled.
    if (keyNumber < 0)
        return false;
    state.enabled = input_.AssignRegionKeyEnabled();
    state.checked = input_.AssignRegionKeyChecked(model_, keyNumber);
    return true;
}
