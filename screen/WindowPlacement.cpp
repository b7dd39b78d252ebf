#include "screen/WindowPlacement.h"

#include <QWidget>

#include "platform/Desktop.h"

QMargins FrameMarginsOf(const QWidget& window, const QMargins& estimate)
{
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    return margins.isNull() ? estimate : margins;
}

void PlaceWindowFrame(QWidget& window, const QPoint& frameTopLeft, const QMargins& estimate)
{
    // The client's place is set, not the frame's: before the window is framed, some platforms take
    // a frame position for the client's, which puts the title bar above the wanted place.
    window.setGeometry(PlaceFrame(frameTopLeft, window.size(), FrameMarginsOf(window, estimate)));
}
