/*
 * Drawing helpers that set the painter's pen and brush and leave them changed, so a caller that
 * draws afterwards sets its own. Every size is a fraction of the given rectangle, so the pictures
 * scale with it.
 */
#include "screen/ButtonPictures.h"

#include <algorithm>

namespace pictures {

QPixmap Canvas(QSize size)
{
    QPixmap pixmap(size);
    // A new QPixmap's contents are undefined until filled, so it is filled transparent and only
    // what is drawn shows.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void DrawPhone(QPainter& p, const QRectF& r)
{
    p.setPen(QPen(kInk, 1));
    p.setBrush(kBody);
    p.drawRoundedRect(r, r.width() * 0.18, r.width() * 0.18);
    const QRectF screen(r.left() + r.width() * 0.18, r.top() + r.height() * 0.14, r.width() * 0.64,
                        r.height() * 0.42);
    p.setBrush(kScreen);
    p.drawRect(screen);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 224, 232));
    // A 3x3 grid of keys below the screen: columns start at 20 %, 42 % and 64 % of the width, each
    // 14 % wide; rows start at 64 %, 74 % and 84 % of the height, each 6 % tall.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawRect(QRectF(r.left() + r.width() * (0.2 + 0.22 * col), r.top() + r.height() * (0.64 + 0.1 * row),
                              r.width() * 0.14, r.height() * 0.06));
}

void DrawRecordDot(QPainter& p, const QRectF& r, double share)
{
    p.setPen(QPen(kRed.darker(140), 1));
    p.setBrush(kRed);
    // The diameter is a share of the shorter side: a 20x30 rectangle with share 0.7 gives a
    // 14-pixel circle centred in it.
    const double d = std::min(r.width(), r.height()) * share;
    p.drawEllipse(QRectF(r.center().x() - d / 2, r.center().y() - d / 2, d, d));
}

} // namespace pictures
