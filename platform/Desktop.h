#pragma once
// Opening pages in the desktop's default browser. Only web addresses and local help files are
// opened, always as one URL argument, never through a shell. Tests replace the opener. Also where
// the program's windows may go on the desktop.
#include <functional>

#include <QList>
#include <QMargins>
#include <QRect>
#include <QUrl>

using UrlOpener = std::function<bool(const QUrl&)>;

// Replaces the opener (null restores the desktop's); returns the previous one.
UrlOpener SetUrlOpener(UrlOpener opener);
// http, https and ftp URLs with a host: the only addresses handed to the browser.
bool IsWebUrl(const QUrl& url);
// Opens a web address (IsWebUrl); false when it is none, or no browser could be started.
bool OpenWebUrl(const QUrl& url);
// A local file (help pages); false when it does not exist or no program could be started.
bool OpenLocalFile(const QString& path);
// A local folder in the file manager; false when it does not exist or none could be started.
bool OpenLocalFolder(const QString& path);

// Where windows may go: each screen without its panels and docks, the primary screen's first.
QList<QRect> AvailableAreas();
// The free area of the screen that holds the point, else of the nearest screen. Empty when there
// is no screen.
QRect AvailableAreaAt(const QPoint& point);

// Of the screens' free areas, the one a window frame belongs on: the one holding most of it; when
// it is on none, the one holding most of the owner's frame (when one is given); else the nearest.
// Empty when there are no areas.
QRect AreaFor(const QList<QRect>& areas, const QRect& frame, const QRect& owner = QRect());
// A window frame moved the least so that it lies on the area: in from the right and bottom edges,
// then from the left and top ones, so a frame larger than the area keeps its top-left part (title
// bar and menus) on it. An empty area leaves the frame as it is.
QRect KeepOnArea(const QRect& frame, const QRect& area);
// The client rectangle of a window whose frame, with these margins around the client, is placed at
// frameTopLeft and then kept on the available area there.
QRect PlaceFrame(const QPoint& frameTopLeft, const QSize& clientSize, const QMargins& frameMargins);

// Sides of a window's frame where another window may go.
enum class Side { Right, Left, Below, Above };
// A frame of the size just outside the owner's frame on that side, gap pixels off it. Right and
// left of the owner it starts `along` pixels below the owner's top; below and above, `along`
// pixels right of the owner's left.
QRect FrameBeside(const QRect& owner, const QSize& size, Side side, int gap = 0, int along = 0);
// Where a window goes beside its owner: the first of the wanted frames (in order of preference)
// that, moved onto its screen's free area, covers neither the owner nor any frame to avoid (one in
// the way is passed along the owner's edge); when none can, the first one moved onto its area, over
// the owner. A wanted frame on no screen goes to the owner's screen.
QRect PlaceBeside(const QList<QRect>& areas, const QRect& owner, const QList<QRect>& wanted,
                  const QList<QRect>& avoid = {});
