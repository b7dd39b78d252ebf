#pragma once
// Placing the program's own windows on the desktop (Screenshot Studio, the floating toolbars, the
// frames): by their frame, never their client area, and always on a screen's available area. The
// places are worked out from the screens' free areas and frame rectangles alone; the window
// functions below only measure and move.
#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>

class QWidget;

inline constexpr int kFloatingToolbarOffset = 42;  // below the frame's top
inline constexpr int kStudioGap = 20;               // between the frame and the studio
inline constexpr int kStudioRoomRight = 520;        // wanted right of the frame for the studio
inline constexpr int kStudioLeftOffset = 300;       // the studio's left edge left of the frame's

// The key toolbar: at the frame's right edge, 42 pixels below its top; where it would cover the
// frame there, left of the frame, then below it, then above it.
QRect KeyToolbarPlace(const QList<QRect>& areas, const QRect& frame, const QSize& bar);
// The recording toolbar: at the frame's left edge, 42 pixels below its top; else right of it, then
// below, then above, and clear of the key toolbar as well.
QRect RecordingToolbarPlace(const QList<QRect>& areas, const QRect& frame, const QSize& bar,
                            const QRect& keyBar = QRect());
// Screenshot Studio: 20 pixels right of the frame, level with its top, when 520 pixels fit there
// (it grows with its picture); else 300 pixels left of the frame's left edge (its own width when
// it is wider); else right of it in the room there is, then below, then above.
QRect StudioPlace(const QList<QRect>& areas, const QRect& frame, const QSize& studio);

// The size of a scrolled view of the content that fits the room: the content's own size when it
// fits, else the room's, with a scroll bar of the given thickness beside the content in each
// direction that scrolls while there is room for it.
QSize ScrolledViewSize(const QSize& content, const QSize& room, int bar);

// What a top-level window's frame adds around its client area; the estimate while the window has
// no frame yet (before the window manager has framed it, often until shortly after it is shown).
QMargins FrameMarginsOf(const QWidget& window, const QMargins& estimate = {});
// What a window manager's frame is taken to add before a window has one: the frame of a window of
// the program that has one, else a title bar and thin borders.
QMargins EstimatedFrameMargins();
// A top-level window's frame rectangle, with the estimate as its margins while it has no frame.
QRect FrameRectOf(const QWidget& window, const QMargins& estimate = {});
// Moves a top-level window so that its frame's top-left corner is at the point, or as near it as
// keeps the frame on the available area (Desktop.h: KeepOnArea).
void PlaceWindowFrame(QWidget& window, const QPoint& frameTopLeft, const QMargins& estimate = {});
