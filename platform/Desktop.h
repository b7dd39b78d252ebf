#pragma once
// Opening pages in the desktop's default browser. Only web addresses and local help files are
// opened, always as one URL argument, never through a shell. Tests replace the opener. Also where
// the program's windows may go on the desktop.
#include <functional>

#include <QMargins>
#include <QRect>
#include <QUrl>

using UrlOpener = std::function<bool(const QUrl&)>;

// Replaces the opener (null restores the desktop's); returns the previous one.
UrlOpener SetUrlOpener(UrlOpener opener);
// http, https and ftp URLs with a host; false (nothing opened) for anything else.
bool OpenWebUrl(const QUrl& url);
// A local file (help pages); false when it does not exist.
bool OpenLocalFile(const QString& path);
// A local folder in the file manager; false when it does not exist.
bool OpenLocalFolder(const QString& path);

// The part of the screen that holds the point (else the primary screen) where windows may go: the
// screen without its panels and docks. Empty when there is no screen.
QRect AvailableAreaAt(const QPoint& point);
// A window frame moved the least so that it lies on the area: in from the right and bottom edges,
// then from the left and top ones, so a frame larger than the area keeps its top-left part (title
// bar and menus) on it. An empty area leaves the frame as it is.
QRect KeepOnArea(const QRect& frame, const QRect& area);
// The client rectangle of a window whose frame, with these margins around the client, is placed at
// frameTopLeft and then kept on the available area there.
QRect PlaceFrame(const QPoint& frameTopLeft, const QSize& clientSize, const QMargins& frameMargins);
