#include "screen/WindowPlacement.h"

#include <algorithm>

#include <QApplication>
#include <QWidget>

#include "platform/Desktop.h"

QRect KeyToolbarPlace(const QList<QRect>& areas, const QRect& frame, const QSize& bar)
{
    const int alignRight = frame.width() - bar.width();
    return PlaceBeside(areas, frame,
                       {FrameBeside(frame, bar, Side::Right, 0, kFloatingToolbarOffset),
                        FrameBeside(frame, bar, Side::Left, 0, kFloatingToolbarOffset),
                        FrameBeside(frame, bar, Side::Below, 0, alignRight),
                        FrameBeside(frame, bar, Side::Above, 0, alignRight)});
}

QRect RecordingToolbarPlace(const QList<QRect>& areas, const QRect& frame, const QSize& bar, const QRect& keyBar)
{
    QList<QRect> avoid;
    if (keyBar.isValid())
        avoid << keyBar;
    return PlaceBeside(areas, frame,
                       {FrameBeside(frame, bar, Side::Left, 0, kFloatingToolbarOffset),
                        FrameBeside(frame, bar, Side::Right, 0, kFloatingToolbarOffset),
                        FrameBeside(frame, bar, Side::Below), FrameBeside(frame, bar, Side::Above)},
                       avoid);
}

QRect StudioPlace(const QList<QRect>& areas, const QRect& frame, const QSize& studio)
{
    // The first choice keeps room for the studio to grow into; the place is its top-left corner.
    const QSize roomy(std::max(kStudioRoomRight, studio.width()), studio.height());
    const int leftGap = std::max(0, kStudioLeftOffset - studio.width());
    const QRect place = PlaceBeside(areas, frame,
                                    {FrameBeside(frame, roomy, Side::Right, kStudioGap),
                                     FrameBeside(frame, studio, Side::Left, leftGap),
                                     FrameBeside(frame, studio, Side::Right, kStudioGap),
                                     FrameBeside(frame, studio, Side::Below, kStudioGap),
                                     FrameBeside(frame, studio, Side::Above, kStudioGap)});
    return QRect(place.topLeft(), studio);
}

QSize ScrolledViewSize(const QSize& content, const QSize& room, int bar)
{
    // A bar takes room from the other direction, which may then need a bar as well.
    bool vertical = content.height() > room.height();
    const bool horizontal = content.width() + (vertical ? bar : 0) > room.width();
    vertical = vertical || (horizontal && content.height() + bar > room.height());
    const QSize view(content.width() + (vertical ? bar : 0), content.height() + (horizontal ? bar : 0));
    return view.boundedTo(room);
}

QMargins FrameMarginsOf(const QWidget& window, const QMargins& estimate)
{
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    return margins.isNull() ? estimate : margins;
}

QMargins EstimatedFrameMargins()
{
    // Window managers frame the program's windows alike.
    for (const QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowType() == Qt::Window)
            if (const QMargins margins = FrameMarginsOf(*window); !margins.isNull())
                return margins;
    return QMargins(4, 30, 4, 4);
}

QRect FrameRectOf(const QWidget& window, const QMargins& estimate)
{
    return window.geometry().marginsAdded(FrameMarginsOf(window, estimate));
}

void PlaceWindowFrame(QWidget& window, const QPoint& frameTopLeft, const QMargins& estimate)
{
    // The client's place is set, not the frame's: before the window is framed, some platforms take
    // a frame position for the client's, which puts the title bar above the wanted place.
    window.setGeometry(PlaceFrame(frameTopLeft, window.size(), FrameMarginsOf(window, estimate)));
}
