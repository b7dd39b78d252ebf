/*
 * Opens web addresses, local files and folders through the desktop, and works out where frames go
 * on the screens' available areas. Opening passes through one replaceable opener held in a
 * function-local static: SetUrlOpener swaps it and returns the old one, and while it is empty
 * QDesktopServices does the work. Placement picks the area holding most of a frame, else the
 * owner's area, else the nearest one, then slides the frame inside it; PlaceBeside builds on this
 * to put a frame next to an owner without covering it or listed windows.
 */
#include "platform/Desktop.h"

#include <algorithm>
#include <cstdint>

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace {

UrlOpener& CurrentOpener()
{
    static UrlOpener opener;
    return opener;
}

// A set opener replaces the desktop call entirely, and its result is returned as it is.
bool Open(const QUrl& url)
{
    const UrlOpener& opener = CurrentOpener();
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

}  // namespace

// Passing an empty opener brings back the desktop default; the old opener is returned so a caller
// can put it back.
UrlOpener SetUrlOpener(UrlOpener opener)
{
    UrlOpener previous = std::move(CurrentOpener());
    CurrentOpener() = std::move(opener);
    return previous;
}

// Only http, https and ftp with a host count, the scheme compared without case; e.g. a mailto
// address has no host and fails.
bool IsWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp");
}

bool OpenWebUrl(const QUrl& url)
{
    return IsWebUrl(url) && Open(url);
}

bool OpenLocalFile(const QString& path)
{
    // Only an existing regular file is opened, by absolute path, so a relative path is resolved
    // against the current directory.
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    return Open(QUrl::fromLocalFile(info.absoluteFilePath()));
}

bool OpenLocalFolder(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    return Open(QUrl::fromLocalFile(info.absoluteFilePath()));
}

QList<QRect> AvailableAreas()
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}

QRect AvailableAreaAt(const QPoint& point)
{
    // A 1x1 rectangle at the point picks the area that holds it, or the nearest when it lies on
    // none.
    return AreaFor(AvailableAreas(), QRect(point, QSize(1, 1)));
}

namespace {

int64_t Overlap(const QRect& a, const QRect& b)
{
    const QRect both = a.intersected(b);
    // The area is computed in 64 bits, since the product of two int sides can overflow int.
    return both.isEmpty() ? 0 : int64_t(both.width()) * both.height();
}

// Squared distance between the nearest points of two rectangles; 0 when they meet.
int64_t Distance(const QRect& a, const QRect& b)
{
    // The gap along x, 0 when the ranges overlap; e.g. a at x 0..99 and b at 150..199 give 150 -
    // 99 = 51.
    const int64_t dx = std::max<int64_t>({0, int64_t(b.left()) - a.right(), int64_t(a.left()) - b.right()});
    const int64_t dy = std::max<int64_t>({0, int64_t(b.top()) - a.bottom(), int64_t(a.top()) - b.bottom()});
    return dx * dx + dy * dy;
}

// The area holding most of the frame; -1 when it is on none.
qsizetype MostOf(const QList<QRect>& areas, const QRect& frame)
{
    // Ties keep the first area; a frame that touches no area leaves -1.
    qsizetype best = -1;
    int64_t most = 0;
    for (qsizetype i = 0; i < areas.size(); ++i)
        if (const int64_t overlap = Overlap(areas[i], frame); overlap > most) {
            most = overlap;
            best = i;
        }
    return best;
}

}  // namespace

QRect AreaFor(const QList<QRect>& areas, const QRect& frame, const QRect& owner)
{
    // An empty list of areas gives a null rectangle.
    if (areas.isEmpty())
        return QRect();
    qsizetype found = MostOf(areas, frame);
    if (found < 0 && owner.isValid())
        found = MostOf(areas, owner);
    // Off every area, and the owner too, the frame takes the nearest area by squared gap, the
    // first on ties.
    if (found < 0) {
        found = 0;
        for (qsizetype i = 1; i < areas.size(); ++i)
            if (Distance(areas[i], frame) < Distance(areas[found], frame))
                found = i;
    }
    return areas[found];
}

// Moves without resizing: right and bottom first, then left and top, so a frame bigger than the
// area ends on the area's top-left corner and overhangs right and bottom.
QRect KeepOnArea(const QRect& frame, const QRect& area)
{
    if (area.isEmpty())
        return frame;
    QRect kept = frame;
    if (kept.right() > area.right())
        kept.moveRight(area.right());
    if (kept.bottom() > area.bottom())
        kept.moveBottom(area.bottom());
    if (kept.left() < area.left())
        kept.moveLeft(area.left());
    if (kept.top() < area.top())
        kept.moveTop(area.top());
    return kept;
}

QRect PlaceFrame(const QPoint& frameTopLeft, const QSize& clientSize, const QMargins& frameMargins)
{
    // The client size is grown by the margins so the whole frame is placed; removing them again
    // returns the client rectangle.
    const QRect wanted(frameTopLeft, clientSize.grownBy(frameMargins));
    const QRect frame = KeepOnArea(wanted, AreaFor(AvailableAreas(), wanted));
    return frame.marginsRemoved(frameMargins);
}

QRect FrameBeside(const QRect& owner, const QSize& size, Side side, int gap, int along)
{
    switch (side) {
    case Side::Right:
        // QRect's right() is left + width - 1, hence the + 1: e.g. an owner whose right is 99 with
        // a gap of 8 puts the frame's left at 108.
        return QRect(QPoint(owner.right() + 1 + gap, owner.top() + along), size);
    case Side::Left:
        return QRect(QPoint(owner.left() - gap - size.width(), owner.top() + along), size);
    case Side::Below:
        return QRect(QPoint(owner.left() + along, owner.bottom() + 1 + gap), size);
    case Side::Above:
        break;
    }
    // Above is built after the switch so every path returns a rectangle.
    return QRect(QPoint(owner.left() + along, owner.top() - gap - size.height()), size);
}

QRect PlaceBeside(const QList<QRect>& areas, const QRect& owner, const QList<QRect>& wanted, const QList<QRect>& avoid)
{
    if (wanted.isEmpty())
        return QRect();
    const auto clear = [&](const QRect& placed) {
        return !placed.intersects(owner) &&
               std::none_of(avoid.begin(), avoid.end(), [&](const QRect& other) { return placed.intersects(other); });
    };
    for (const QRect& frame : wanted) {
        // On the same side, past a window in the way: after it or before it along the owner's edge.
        QList<QRect> tries{frame};
        // Frames wholly right or left of the owner move vertically past a window in the way,
        // others horizontally.
        const bool rightOrLeft = frame.left() > owner.right() || frame.right() < owner.left();
        for (const QRect& other : avoid) {
            if (!frame.intersects(other))
                continue;
            if (rightOrLeft)
                tries << frame.translated(0, other.bottom() + 1 - frame.top())
                      << frame.translated(0, other.top() - 1 - frame.bottom());
            else
                tries << frame.translated(other.right() + 1 - frame.left(), 0)
                      << frame.translated(other.left() - 1 - frame.right(), 0);
        }
        const QRect area = AreaFor(areas, frame, owner);
        for (const QRect& wantedHere : tries) {
            // Kept on the screen it may slide along the owner's side and stay clear of it; pushed
            // back across the owner's edge it is not beside the owner any more.
            const QRect placed = KeepOnArea(wantedHere, area);
            // An empty area accepts any frame clear of the owner and the avoided windows.
            if ((area.isEmpty() || area.contains(placed)) && clear(placed))
                return placed;
        }
    }
    // When no try is clear, the first wanted frame is kept on its area even if it covers
    // something.
    return KeepOnArea(wanted.first(), AreaFor(areas, wanted.first(), owner));
}
