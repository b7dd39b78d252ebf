/*
 * Keeps a picture with an optional block to draw and hands mouse input to the owner's callbacks.
 * SetImage stores the pixels and the block without repainting, so the owner calls update() to see
 * them. paintEvent fills white, then draws either the block or the whole picture at the top-left.
 */
#include "capture/BitmapWnd.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

CBitmapWnd::CBitmapWnd(QWidget* parent) : QWidget(parent)
{
    // Painting covers the whole client area: no background erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

void CBitmapWnd::SetImage(std::vector<uint32_t> picture, int width, int height, int dx, int dy, int sx, int sy,
                          int bw, int bh)
{
    // A pixel count that does not match width × height (a 3 × 2 picture needs 6 values) drops the
    // picture and zeroes the sides, so paintEvent draws only white.
    const bool fits = width > 0 && height > 0 && picture.size() == size_t(width) * size_t(height);
    picture_ = fits ? std::move(picture) : std::vector<uint32_t>();
    width_ = fits ? width : 0;
    height_ = fits ? height : 0;
    dx_ = dx;
    dy_ = dy;
    sx_ = sx;
    sy_ = sy;
    bw_ = bw;
    bh_ = bh;
}

void CBitmapWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (picture_.empty())
        return;
    // A view of the bottom-up rows, flipped upright.
    const QImage bottomUp(reinterpret_cast<const uchar*>(picture_.data()), width_, height_, width_ * 4,
                          QImage::Format_RGB32);
    // Format_RGB32 ignores the top byte, which matches 0x00RRGGBB. The wrapping QImage shares
    // picture_'s memory, and mirrored() makes an upright copy.
    const QImage upright = bottomUp.mirrored(false, true);
    // Any position at -1 or any size at 0 or below draws the whole picture at the origin instead
    // of the block.
    const bool block = dx_ != -1 && dy_ != -1 && sx_ != -1 && sy_ != -1 && bw_ > 0 && bh_ > 0;
    if (block)
        painter.drawImage(QPoint(dx_, dy_), upright, QRect(sx_, sy_, bw_, bh_));
    else
        painter.drawImage(QPoint(0, 0), upright);
}

void CBitmapWnd::mouseMoveEvent(QMouseEvent* e)
{
    if (onMouseMove)
        onMouseMove(e->position().toPoint());
    // Accepting keeps the event from passing on to the parent widget.
    e->accept();
}

void CBitmapWnd::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && onLButtonDown)
        onLButtonDown(e->position().toPoint());
    e->accept();
}
