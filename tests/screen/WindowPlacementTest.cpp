// Where the floating toolbars and Screenshot Studio go beside a frame, worked out from the screens'
// free areas and frame rectangles alone, on one screen and on two, with the frame at each edge and
// with no room anywhere; and the size of a scrolled picture area.
#include "screen/WindowPlacement.h"

#include <gtest/gtest.h>

#include "platform/Desktop.h"
#include "tests/QtPrinters.h"

namespace {

// One 1024 x 768 screen with a 30 pixel panel at the bottom.
const QList<QRect> kOne{QRect(0, 0, 1024, 738)};
// That screen and a taller 1280 x 1024 one right of it.
const QRect kSecond(1024, 0, 1280, 1024);
const QList<QRect> kTwo{QRect(0, 0, 1024, 738), kSecond};

const QSize kKeys(47, 257);
const QSize kRecording(38, 86);
const QSize kFrame(260, 440);

// The frame's top-left corner for a place on the desktop.
QRect FrameAt(int x, int y)
{
    return QRect(QPoint(x, y), kFrame);
}

// The key toolbar at the frame's right edge, 42 below its top; the recording toolbar at its left
// edge; each on the other side, then below, then above where that covers none of the frame; the
// recording toolbar also keeps off the key toolbar.
TEST(ToolbarPlaces, BesideTheFrameWhereTheyCoverNoneOfIt)
{
    struct Case {
        const char* name;
        QList<QRect> areas;
        QRect frame;
        QPoint keys, recording;
        bool room = true;  // beside the frame, clear of it
    } cases[] = {
        {"room on both sides", kOne, FrameAt(300, 100), QPoint(560, 142), QPoint(262, 142)},
        // Left: the recording toolbar goes right, where the keys are, so below them.
        {"left edge", kOne, FrameAt(0, 100), QPoint(260, 142), QPoint(260, 399)},
        {"right edge", kOne, FrameAt(764, 100), QPoint(717, 142), QPoint(726, 399)},
        // Top: nothing changes, the bars hang down beside the frame.
        {"top edge", kOne, FrameAt(300, 0), QPoint(560, 42), QPoint(262, 42)},
        // Bottom: beside the frame, slid up to stay on the screen above the panel.
        {"bottom edge, the bars reach below the screen", kOne, QRect(300, 500, 260, 238), QPoint(560, 481),
         QPoint(262, 542)},
        // As tall as the screen: nothing goes below or above it.
        {"left edge, as tall as the screen", kOne, QRect(0, 0, 260, 738), QPoint(260, 42), QPoint(260, 299)},
        // As wide as the screen: below, the keys aligned with the frame's right edge.
        {"as wide as the screen", kOne, QRect(0, 0, 1024, 440), QPoint(977, 440), QPoint(0, 440)},
        {"as wide as the screen, at its bottom", kOne, QRect(0, 298, 1024, 440), QPoint(977, 41),
         QPoint(0, 212)},
        // Nothing beside it is free: over the frame, at the screen's edge where they wanted to be.
        {"no room anywhere", kOne, QRect(0, 0, 1024, 738), QPoint(977, 42), QPoint(0, 42), false},
        // Two screens: the primary's right edge is next to the second screen.
        {"primary's right edge", kTwo, FrameAt(764, 100), QPoint(1024, 142), QPoint(726, 142)},
        {"second's left edge", kTwo, FrameAt(1024, 100), QPoint(1284, 142), QPoint(986, 142)},
        // The desktop's right edge on the second screen: both stay on it, left of the frame.
        {"second's right edge", kTwo, FrameAt(2044, 100), QPoint(1997, 142), QPoint(2006, 399)},
        {"second's right edge, below the primary's bottom", kTwo, FrameAt(2044, 584), QPoint(1997, 626),
         QPoint(2006, 883)},
        {"second filled: beside it on the primary", kTwo, kSecond, QPoint(977, 42), QPoint(986, 42 + 257)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect keys = KeyToolbarPlace(c.areas, c.frame, kKeys);
        const QRect recording = RecordingToolbarPlace(c.areas, c.frame, kRecording, keys);
        EXPECT_EQ(keys.topLeft(), c.keys);
        EXPECT_EQ(recording.topLeft(), c.recording);
        EXPECT_EQ(keys.size(), kKeys);
        EXPECT_EQ(recording.size(), kRecording);
        for (const QRect& bar : {keys, recording}) {
            EXPECT_TRUE(c.areas[0].contains(bar) || c.areas.back().contains(bar)) << ::testing::PrintToString(bar);
            EXPECT_EQ(bar.intersects(c.frame), !c.room) << ::testing::PrintToString(bar);
        }
        if (c.room) {
            EXPECT_FALSE(keys.intersects(recording));
        }
    }
}

// The studio 20 pixels right of the frame when 520 pixels fit there; else its left edge 300 pixels
// left of the frame's (its own width when wider); else right in the room there is, below, above.
TEST(StudioPlaces, BesideTheFrameWhereItCoversNoneOfIt)
{
    const QSize studio(290, 420);
    const QSize wide(360, 420);
    struct Case {
        const char* name;
        QList<QRect> areas;
        QRect frame;
        QSize size;
        QPoint placed;
    } cases[] = {
        {"room on the right", kOne, FrameAt(100, 40), studio, QPoint(380, 40)},
        {"520 fit exactly", kOne, FrameAt(1024 - 520 - 20 - 260, 40), studio, QPoint(1024 - 520, 40)},
        {"520 do not fit: 300 left", kOne, FrameAt(500, 40), studio, QPoint(200, 40)},
        {"a wider studio left of the frame", kOne, FrameAt(500, 40), wide, QPoint(140, 40)},
        // The 520 would slide over the frame; the studio itself fits right of it.
        {"left edge of a narrow screen", {QRect(0, 0, 700, 738)}, FrameAt(0, 40), studio, QPoint(280, 40)},
        {"right edge", kOne, FrameAt(764, 40), studio, QPoint(464, 40)},
        {"low on the screen: slides up", kOne, FrameAt(100, 600), studio, QPoint(380, 318)},
        {"as wide as the screen: below", kOne, QRect(0, 0, 1024, 280), studio, QPoint(0, 300)},
        {"as wide as the screen at its bottom: above", kOne, QRect(0, 458, 1024, 280), studio, QPoint(0, 18)},
        {"no room anywhere: on the screen's right part", kOne, QRect(0, 0, 1024, 738), studio, QPoint(504, 0)},
        {"primary's right edge: onto the second screen", kTwo, FrameAt(764, 40), studio, QPoint(1044, 40)},
        {"second's right edge: left, on the second", kTwo, FrameAt(2044, 40), studio, QPoint(1744, 40)},
        {"second's left edge: left, on the primary", kTwo, FrameAt(1024 + 1280 - 520 - 20 - 100, 40), wide,
         QPoint(1664 - 360, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = StudioPlace(c.areas, c.frame, c.size);
        EXPECT_EQ(placed.topLeft(), c.placed);
        EXPECT_EQ(placed.size(), c.size);
    }
}

TEST(ScrolledView, FitsTheRoomWithBarsBesideWhatScrolls)
{
    const int bar = 16;
    struct Case {
        const char* name;
        QSize content, room, view;
    } cases[] = {
        {"fits", QSize(600, 500), QSize(1000, 700), QSize(600, 500)},
        {"fits exactly", QSize(1000, 700), QSize(1000, 700), QSize(1000, 700)},
        {"too tall: a bar beside it", QSize(698, 1000), QSize(1000, 700), QSize(714, 700)},
        {"too wide: a bar below it", QSize(1200, 500), QSize(1000, 700), QSize(1000, 516)},
        {"too tall, and the bar makes it too wide", QSize(990, 1000), QSize(1000, 700), QSize(1000, 700)},
        {"too wide, and the bar makes it too tall", QSize(1200, 690), QSize(1000, 700), QSize(1000, 700)},
        {"both", QSize(2000, 2000), QSize(1000, 700), QSize(1000, 700)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScrolledViewSize(c.content, c.room, bar), c.view);
    }
}

}  // namespace
