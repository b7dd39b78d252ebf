#pragma once
// Pieces the drawn button pictures and icons share: one palette, a transparent canvas, the phone
// and the record dot.
#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QRectF>
#include <QSize>

namespace pictures {

inline const QColor kInk(40, 48, 72);
inline const QColor kBody(92, 104, 132);
inline const QColor kScreen(150, 200, 235);
inline const QColor kRed(200, 40, 40);

// Pictures are drawn on a transparent pixmap of the button size.
QPixmap Canvas(QSize size);
// A small phone outline filling the rectangle.
void DrawPhone(QPainter& p, const QRectF& r);
// A red dot, 70 % of the rectangle's shorter side, in its centre.
void DrawRecordDot(QPainter& p, const QRectF& r, double share = 0.7);

} // namespace pictures
