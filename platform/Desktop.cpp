#include "platform/Desktop.h"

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

bool Open(const QUrl& url)
{
    const UrlOpener& opener = CurrentOpener();
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

}  // namespace

UrlOpener SetUrlOpener(UrlOpener opener)
{
    UrlOpener previous = std::move(CurrentOpener());
    CurrentOpener() = std::move(opener);
    return previous;
}

bool OpenWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ftp"))
        return false;
    return Open(url);
}

bool OpenLocalFile(const QString& path)
{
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

QRect AvailableAreaAt(const QPoint& point)
{
    const QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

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
    const QRect wanted(frameTopLeft, clientSize.grownBy(frameMargins));
    const QRect frame = KeepOnArea(wanted, AvailableAreaAt(wanted.center()));
    return frame.marginsRemoved(frameMargins);
}
