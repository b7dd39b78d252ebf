/*
 * Draws every button picture into a pixmap at run time from a few shape helpers and the shared
 * phone, dot and ink pieces. CommandImage asks ImageSize for the size, then Draw lays out shared
 * rectangles inside that size and switches on the command id to paint into them. An id without a
 * case gives a null pixmap, which CommandImage turns into a null icon. ApplicationIcon draws the
 * phone alone at three square sizes into one icon.
 */
#include "app/ToolbarImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "core/CommandIds.h"
#include "screen/ButtonPictures.h"

namespace {

using namespace pictures;

// Fill of the row markers in the task-list picture; nothing else uses it.
const QColor kGreen(40, 150, 60);

// A cable across r, 2 px in from each side. When not connected it breaks 3 px either side of the
// centre, and a red 5 x 5 cross sits in the gap.
void DrawPlug(QPainter& p, const QRectF& r, bool connected)
{
    p.setPen(QPen(kInk, 1.5));
    const QPointF a(r.left() + 2, r.center().y());
    const QPointF b(r.right() - 2, r.center().y());
    if (connected) {
        p.drawLine(a, b);
    } else {
        p.drawLine(a, QPointF(r.center().x() - 3, a.y()));
        p.drawLine(QPointF(r.center().x() + 3, b.y()), b);
        p.setPen(QPen(kRed, 1.5));
        const QPointF c = r.center();
        p.drawLine(c + QPointF(-2.5, -2.5), c + QPointF(2.5, 2.5));
        p.drawLine(c + QPointF(-2.5, 2.5), c + QPointF(2.5, -2.5));
    }
}

// For the main button r is 20 x 21, so the ruled lines fall 6, 9, 12 and 15 px below its top: they
// stop once within 3 px of the bottom. The clip is 40% of the width and straddles the top edge.
void DrawClipboard(QPainter& p, const QRectF& r)
{
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(200, 160, 100));
    p.drawRoundedRect(r, 1.5, 1.5);
    p.setBrush(Qt::white);
    p.drawRect(r.adjusted(2, 3, -2, -2));
    p.setBrush(QColor(150, 150, 160));
    p.drawRect(QRectF(r.center().x() - r.width() * 0.2, r.top() - 1, r.width() * 0.4, 3));
    p.setPen(QPen(QColor(120, 130, 150), 1));
    for (double y = r.top() + 6; y < r.bottom() - 3; y += 3)
        p.drawLine(QPointF(r.left() + 4, y), QPointF(r.right() - 4, y));
}

// The white band covers the top 40% and leaves 2 px at each side. The grey block is half the
// width, centred, over the bottom 35%.
void DrawDisk(QPainter& p, const QRectF& r)
{
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(60, 90, 160));
    p.drawRect(r);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(r.left() + 2, r.top(), r.width() - 4, r.height() * 0.4));
    p.setBrush(QColor(180, 180, 190));
    p.drawRect(QRectF(r.left() + r.width() * 0.25, r.bottom() - r.height() * 0.35, r.width() * 0.5,
                      r.height() * 0.35));
}

// Leaves the painter with this bold font and the ink pen, so anything drawn after it inherits
// them.
void DrawText(QPainter& p, const QRectF& r, const QString& text, int pixelSize)
{
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(pixelSize);
    p.setFont(font);
    p.setPen(kInk);
    p.drawText(r, Qt::AlignCenter, text);
}

void DrawKeyCap(QPainter& p, const QRectF& r, const QString& label, int pixelSize)
{
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(235, 235, 240));
    p.drawRoundedRect(r, 3, 3);
    DrawText(p, r, label, pixelSize);
}

QPixmap Draw(int id, QSize size)
{
    QPixmap pixmap = Canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so that 1 px pens land on pixel centres. For 27 x 33 it spans 0.5 to
    // 26.5 by 0.5 to 32.5.
    const QRectF full(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    // For 27 x 33 the phone is about 11.4 x 19.2 and starts at y 2.5. The strip below it starts 1
    // px under the phone, at 22.7, and is 9.8 tall.
    const QRectF phone(full.left() + full.width() * 0.28, full.top() + 2, full.width() * 0.44, full.height() * 0.6);
    const QRectF below(full.left(), phone.bottom() + 1, full.width(), full.bottom() - phone.bottom() - 1);
    // For 27 x 33 the key cap is 22 x 22.
    const QRectF key = full.adjusted(2, 5, -2, -5);
    switch (id) {
    case ID_DISCONNECT:
        DrawPhone(p, phone);
        DrawPlug(p, below, false);
        break;
    case ID_CONNECT_PC_SUITE:
        DrawPhone(p, phone);
        DrawPlug(p, below, true);
        break;
    case ID_SCREENSHOT_CLIPBOARD:
        DrawClipboard(p, full.adjusted(3, 6, -3, -5));
        break;
    case ID_SCREENSHOT_SAVE:
        DrawDisk(p, full.adjusted(3, 8, -3, -7));
        break;
    // The drop-down's cells are tall and narrow: the pictures sit square in their middle.
    case ID_SCREENSHOT_COPY_MODE:
        // Drop-down images are 15 x 33, so full is 14 x 32 with its centre at y 16.5. The
        // clipboard therefore gets x 1.5, y 9.5 and a size of 12 x 15.
        DrawClipboard(p, QRectF(1.5, full.center().y() - 7, full.width() - 2, 15));
        break;
    case ID_SCREENSHOT_SAVE_MODE:
        DrawDisk(p, QRectF(1.5, full.center().y() - 6, full.width() - 2, 12));
        break;
    case ID_RECORDING_BAR: {
        p.setPen(QPen(kInk, 1));
        p.setBrush(QColor(60, 60, 70));
        const QRectF film = full.adjusted(3, 9, -3, -9);
        p.drawRect(film);
        DrawRecordDot(p, film);
        break;
    }
    case ID_KEY_BAR:
        DrawPhone(p, full.adjusted(6, 3, -6, -3));
        break;
    case ID_KEY_TASK_LIST: {
        p.setPen(QPen(kInk, 1));
        p.setBrush(Qt::white);
        const QRectF list = full.adjusted(4, 7, -4, -7);
        p.drawRect(list);
        for (int i = 0; i < 4; ++i) {
            // Four rows spread over the list's height less 6 px, the first 4 px below its top.
            // Each row is a green marker plus an ink line after it.
            const double y = list.top() + 4 + i * (list.height() - 6) / 4;
            p.setBrush(kGreen);
            p.drawRect(QRectF(list.left() + 2, y, 3, 2));
            p.drawLine(QPointF(list.left() + 7, y + 1), QPointF(list.right() - 2, y + 1));
        }
        break;
    }
    case ID_KEY_ABC: DrawKeyCap(p, key, QStringLiteral("ABC"), 8); break;
    case ID_KEY_CLEAR: DrawKeyCap(p, key, QStringLiteral("C"), 13); break;
    case ID_KEY_STAR: DrawKeyCap(p, key, QStringLiteral("*"), 16); break;
    case ID_KEY_HASH: DrawKeyCap(p, key, QStringLiteral("#"), 13); break;
    case ID_KEY_ON_OFF: {
        const QRectF ring = full.adjusted(6, 9, -6, -9);
        p.setPen(QPen(kRed, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. The arc runs
        // from 120° through 300° to 60°, so the 60° gap is at the top, where the stroke runs from
        // 2 px above the ring down to its centre.
        p.drawArc(ring, 120 * 16, 300 * 16);
        p.drawLine(QPointF(ring.center().x(), ring.top() - 2), QPointF(ring.center().x(), ring.center().y()));
        break;
    }
    case ID_RECORD_START:
        DrawRecordDot(p, full);
        break;
    case ID_RECORD_PAUSE: {
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        const double w = full.width() * 0.18;
        // Each bar is 18% of the width, and they sit half a bar from the centre, so the gap
        // between them equals one bar width.
        p.drawRect(QRectF(full.center().x() - w * 1.5, full.top() + 3, w, full.height() - 6));
        p.drawRect(QRectF(full.center().x() + w * 0.5, full.top() + 3, w, full.height() - 6));
        break;
    }
    case ID_RECORD_STOP:
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawRect(full.adjusted(4, 3.5, -4, -3.5));
        break;
    default:
        // The painter on the unused pixmap ends when it goes out of scope.
        return QPixmap();
    }
    return pixmap;
}

// Draw's fixed pixel insets are the same at every size, so only the proportional parts scale with
// the size chosen here.
QSize ImageSize(int id)
{
    switch (id) {
    case ID_RECORD_START:
    case ID_RECORD_PAUSE:
    case ID_RECORD_STOP:
        return kRecordingButtonImage;
    case ID_SCREENSHOT_COPY_MODE:
    case ID_SCREENSHOT_SAVE_MODE:
        return QSize(kDropDownItemWidth - 4, kDropDownItemHeight - 4);
    default:
        return kMainButtonImage;
    }
}

} // namespace

QIcon CommandImage(int id)
{
    const QPixmap pixmap = Draw(id, ImageSize(id));
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

QIcon ApplicationIcon()
{
    // Drawn on each call: pixmaps must not outlive the application object.
    QIcon drawn;
    // The phone is 56% wide and 92% tall, centred across. At 16 px it is about 9 x 14.7, starting
    // 3.5 px in.
    for (const int side : {16, 32, 48}) {
        QPixmap pixmap = Canvas(QSize(side, side));
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        DrawPhone(p, QRectF(side * 0.22, side * 0.04, side * 0.56, side * 0.92));
        // Painting is ended before the pixmap is copied into the icon, so the icon gets the
        // finished picture.
        p.end();
        drawn.addPixmap(pixmap);
    }
    return drawn;
}
