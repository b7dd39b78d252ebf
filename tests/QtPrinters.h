/*
 * Google Test finds these PrintTo overloads by argument-dependent lookup, which is why they sit in
 * Qt's namespace; a rectangle prints as its corner, then its size, for example "(1, 2) 3x4".
 */
#pragma once
// Readable failure messages for Qt values.
#include <ostream>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << 'x' << s.height(); }
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << '(' << r.x() << ", " << r.y() << ") " << r.width() << 'x' << r.height();
}
QT_END_NAMESPACE
