#pragma once
// Placing the program's own windows on the desktop (Screenshot Studio, the floating toolbars, the
// frames): by their frame, never their client area, and always on the screen's available area.
#include <QMargins>
#include <QPoint>

class QWidget;

// What a top-level window's frame adds around its client area; the estimate while the window has
// no frame yet (before the window manager has framed it, often until shortly after it is shown).
QMargins FrameMarginsOf(const QWidget& window, const QMargins& estimate = {});
// Moves a top-level window so that its frame's top-left corner is at the point, or as near it as
// keeps the frame on the available area (Desktop.h: KeepOnArea).
void PlaceWindowFrame(QWidget& window, const QPoint& frameTopLeft, const QMargins& estimate = {});
