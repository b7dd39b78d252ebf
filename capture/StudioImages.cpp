/*
 * Paints the studio's tool-bar pictures and window icon with QPainter on blank canvases. Each
 * picture is built from a few shapes: a lined page, a tall page with seams at its thirds, a stack
 * of three offset pages, red crosses and a blue arrow. Draw picks the shapes for a command id,
 * StudioCommandImage wraps the result in an icon, and StudioIcon draws one picture at three sizes.
 */
#include "capture/StudioImages.h"

#include <QPainter>
#include <QPixmap>

#include "capture/SuperScreenshot.h"
#include "screen/ButtonPictures.h"

namespace {

using namespace pictures;

const QColor kPaper(250, 250, 252);
const QColor kLines(120, 140, 175);
const QColor kFrame(40, 130, 200);

// A page with text lines, as a screenshot is shown in the studio.
void DrawPage(QPainter& p, const QRectF& r)
{
    p.setPen(QPen(kInk, 1));
    p.setBrush(kPaper);
    p.drawRect(r);
    p.setPen(QPen(kLines, 1));
    // Rule lines run every 3 pixels, inset 2.5 at each side, and stop 1.5 above the bottom edge.
    for (double y = r.top() + 3; y < r.bottom() - 1.5; y += 3)
        p.drawLine(QPointF(r.left() + 2.5, y), QPointF(r.right() - 2.5, y));
}

void DrawCross(QPainter& p, const QPointF& c, double half)
{
    p.setPen(QPen(kRed, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-half, -half), c + QPointF(half, half));
    p.drawLine(c + QPointF(-half, half), c + QPointF(half, -half));
}

void DrawDownArrow(QPainter& p, double x, double top, double bottom)
{
    p.setPen(QPen(kFrame, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(x, top), QPointF(x, bottom));
    p.drawLine(QPointF(x - 3, bottom - 3), QPointF(x, bottom));
    p.drawLine(QPointF(x + 3, bottom - 3), QPointF(x, bottom));
}

// A tall page made of stitched screens.
void DrawTallPage(QPainter& p, const QRectF& r)
{
    DrawPage(p, r);
    p.setPen(QPen(kFrame, 1, Qt::DashLine));
    // The dashed lines at one and two thirds mark where screens were joined.
    const double third = r.height() / 3;
    p.drawLine(QPointF(r.left(), r.top() + third), QPointF(r.right(), r.top() + third));
    p.drawLine(QPointF(r.left(), r.top() + 2 * third), QPointF(r.right(), r.top() + 2 * third));
}

void DrawStack(QPainter& p, const QRectF& r)
{
    // Each page is 6 pixels smaller both ways than the box and shifted 3 pixels diagonally from
    // the one before; the back page is drawn first.
    DrawPage(p, r.adjusted(6, 0, 0, -6));
    DrawPage(p, r.adjusted(3, 3, -3, -3));
    DrawPage(p, r.adjusted(0, 6, -6, 0));
}

QPixmap Draw(int id)
{
    QPixmap pixmap = Canvas(kStudioButtonImage);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Starting half a pixel in puts 1-pixel outlines on pixel centres, so on the 28 x 28 canvas
    // full runs from 0.5 to 27.5.
    const QRectF full(0.5, 0.5, kStudioButtonImage.width() - 1.0, kStudioButtonImage.height() - 1.0);
    switch (id) {
    case ID_STUDIO_OVERSIZED:
        DrawTallPage(p, QRectF(full.left() + 5, full.top() + 1, 12, full.height() - 2));
        DrawDownArrow(p, full.right() - 4, full.top() + 5, full.bottom() - 5);
        break;
    case ID_STUDIO_RECORD_ALL:
        DrawStack(p, full.adjusted(3, 3, -3, -3));
        break;
    case ID_STUDIO_RECORDING:
        DrawRecordDot(p, full, 0.55);
        break;
    case ID_STUDIO_DELETE_ALL:
        DrawStack(p, full.adjusted(2, 2, -6, -6));
        DrawCross(p, QPointF(full.right() - 6, full.bottom() - 6), 4.5);
        break;
    case ID_STUDIO_DELETE_SELECTED:
        DrawPage(p, full.adjusted(4, 2, -9, -5));
        DrawCross(p, QPointF(full.right() - 6, full.bottom() - 6), 4.5);
        break;
    case ID_STUDIO_SET_FRAME:
        DrawPage(p, full.adjusted(4, 1, -4, -1));
        p.setPen(QPen(kFrame, 1.6, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(full.adjusted(7, 6, -7, -6));
        break;
    default:
        // An unknown id gives a null pixmap, which StudioCommandImage turns into an empty icon.
        return QPixmap();
    }
    return pixmap;
}

} // namespace

QIcon StudioCommandImage(int id)
{
    const QPixmap pixmap = Draw(id);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

QIcon StudioIcon()
{
    QIcon icon;
    for (const int side : {16, 32, 48}) {
        QPixmap pixmap = Canvas(QSize(side, side));
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The shapes are laid out on a 32-pixel grid and scaled; at 16 pixels s is 0.5, so the
        // phone is 6.5 x 12.
        const double s = side / 32.0;
        DrawPhone(p, QRectF(2 * s, 6 * s, 13 * s, 24 * s));
        DrawTallPage(p, QRectF(18 * s, 1 * s, 12 * s, 30 * s));
        // The painter is ended before the pixmap is added, so the icon gets the finished picture.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
