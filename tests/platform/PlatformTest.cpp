// Numbered timers and the posted view notifications.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <thread>

#include "platform/ViewNotify.h"
#include "platform/WindowTimers.h"

#include "tests/TestWait.h"

namespace {

TEST(WindowTimers, IdsRestartStopAndReachTheHandler)
{
    std::vector<int> fired;
    WindowTimers timers([&](int id) { fired.push_back(id); });
    timers.SetTimer(7, 100000);
    EXPECT_TRUE(timers.IsActive(7));
    EXPECT_EQ(timers.Interval(7), 100000);
    timers.SetTimer(7, 5);  // same id: re-armed with the new period
    EXPECT_EQ(timers.Interval(7), 5);
    timers.SetTimer(9, 100000);
    timers.KillTimer(9);
    EXPECT_FALSE(timers.IsActive(9));
    EXPECT_EQ(timers.Interval(9), -1);
    EXPECT_FALSE(timers.IsActive(12));  // never started
    timers.KillTimer(12);
    WaitFor([&] { return fired.size() >= 2; });
    ASSERT_GE(fired.size(), 2u);  // periodic until killed
    EXPECT_EQ(fired[0], 7);
    EXPECT_EQ(fired[1], 7);
    timers.KillTimer(7);
}

// The handler kills the very timer that is calling it; after that it must not fire again, and the
// timer must read as inactive.
TEST(WindowTimers, HandlerMayKillItsOwnTimer)
{
    int count = 0;
    // The lambda needs the object's address before the object exists, so it goes through this
    // pointer, set below. The handler cannot run before SetTimer, so the pointer is always set by
    // then.
    WindowTimers* self = nullptr;
    WindowTimers timers([&](int id) {
        ++count;
        self->KillTimer(id);
    });
    self = &timers;
    timers.SetTimer(3, 1);
    WaitFor([&] { return count > 0; });
    // Runs the loop for up to 30 more milliseconds so that a second firing, if one happened, would
    // raise count above 1.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(timers.IsActive(3));
}

// Counts live instances through the shared counter, so a test can see when a posted payload has
// been destroyed.
struct Tracked : NotifyPayload {
    explicit Tracked(int* alive) : alive(alive) { ++*alive; }
    ~Tracked() override { --*alive; }
    int* alive;
};

// Records the code and argument of each view notification it is handed and passes every other
// event on to QObject.
class Receiver : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() != ViewNotifyEvent::EventType())
            return QObject::event(e);
        // The cast is only reached after the type check above.
        auto* n = static_cast<ViewNotifyEvent*>(e);
        received.push_back({n->code, int(n->argument)});
        // Returning true marks the notification as handled.
        return true;
    }
    std::vector<std::pair<int, int>> received;
};

// Both posts come from another thread. They wait in the receiver's queue until the loop runs,
// arrive in the order they were posted, and the payload is destroyed once it has been delivered.
TEST(ViewNotify, PostedFromAnyThreadInOrderAndPayloadFreed)
{
    int alive = 0;
    Receiver r;
    std::thread worker([&] {
        PostViewNotify(&r, VN_SERIAL_BLOCK, 1, std::make_unique<Tracked>(&alive));
        PostViewNotify(&r, VN_ASK_PASSWORD, 2);
    });
    // Joining makes both posts finish before anything is checked.
    worker.join();
    EXPECT_TRUE(r.received.empty());  // nothing runs before the loop delivers it
    QCoreApplication::processEvents();
    EXPECT_EQ(r.received, (std::vector<std::pair<int, int>>{{VN_SERIAL_BLOCK, 1}, {VN_ASK_PASSWORD, 2}}));
    // Zero again means the Tracked payload of the first notification did not outlive its delivery.
    EXPECT_EQ(alive, 0);
}

TEST(ViewNotify, EventsForADeletedReceiverAreDropped)
{
    int alive = 0;
    auto* r = new Receiver;
    PostViewNotify(r, VN_SERIAL_BLOCK, 0, std::make_unique<Tracked>(&alive));
    // One live payload shows that the posted event holds it until the event is delivered or
    // discarded.
    EXPECT_EQ(alive, 1);
    // Deleting a QObject throws away the events still posted to it. The payload must then be freed
    // without ever being delivered.
    delete r;
    QCoreApplication::processEvents();
    EXPECT_EQ(alive, 0);
}

}  // namespace

#include <QTemporaryDir>

#include "platform/Desktop.h"
#include "tests/QtPrinters.h"

namespace {

// OpenWebUrl hands only http, https and ftp addresses with a host to the opener. OpenLocalFile
// hands on only a file that exists and is not a folder.
TEST(Desktop, OnlyWebAddressesAndExistingLocalFilesAreOpened)
{
    std::vector<QUrl> opened;
    // Replacing the opener records URLs instead of launching anything. The previous one is
    // restored at the end, so later tests see the opener they had before.
    UrlOpener previous = SetUrlOpener([&](const QUrl& u) {
        opened.push_back(u);
        return true;
    });
    struct Case {
        const char* url;
        bool opens;
    } cases[] = {
        {"http://example.org/a?b=c", true},
        {"HTTPS://Example.org/", true},
        {"ftp://files.example.org/x", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"http://", false},
        {"switch://setup/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        opened.clear();
        EXPECT_EQ(OpenWebUrl(QUrl(QString::fromLatin1(c.url))), c.opens);
        // A refused address must never reach the opener.
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
    }
    QTemporaryDir dir;
    const QString page = dir.filePath("index.html");
    // The page has not been created yet, so it is refused.
    EXPECT_FALSE(OpenLocalFile(page));
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    opened.clear();
    EXPECT_TRUE(OpenLocalFile(page));
    ASSERT_EQ(opened.size(), 1u);
    // The file goes to the opener as a file: URL.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(page));
    EXPECT_FALSE(OpenLocalFile(dir.path()));  // a folder is not a page
    SetUrlOpener(previous);
}

}  // namespace

namespace {

// A window's frame is moved the least that puts it on the free area; one larger than the area keeps
// its top-left part (title bar and menus) on it.
TEST(Desktop, FramesAreKeptOnTheFreeArea)
{
    const QRect area(0, 30, 800, 560);  // a panel above
    struct Case {
        const char* name;
        QRect frame;
        QPoint kept;
    } cases[] = {
        {"inside", QRect(100, 100, 200, 300), QPoint(100, 100)},
        {"left of it (a bar beside a frame at the edge)", QRect(-34, 72, 34, 86), QPoint(0, 72)},
        {"under the panel", QRect(300, 0, 200, 100), QPoint(300, 30)},
        {"past the right and bottom edges", QRect(700, 500, 200, 300), QPoint(600, 290)},
        {"wider and taller than the area", QRect(-50, 100, 900, 700), QPoint(0, 30)},
        {"touching the bottom-right corner", QRect(600, 490, 200, 100), QPoint(600, 490)},
    };
    // A worked case, past the right and bottom edges: the 200 x 300 frame at (700, 500) must end
    // by x 800 and y 590, giving (600, 290). A frame wider or taller than the area is pinned to
    // the area's left or top edge instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect kept = KeepOnArea(c.frame, area);
        EXPECT_EQ(kept.topLeft(), c.kept);
        // Only the position may change, never the size.
        EXPECT_EQ(kept.size(), c.frame.size());
    }
    // No screen, no area: the frame stays where it was asked to be.
    EXPECT_EQ(KeepOnArea(QRect(-5, -5, 10, 10), QRect()), QRect(-5, -5, 10, 10));
}

// Two screens side by side, each less its panel: a primary 1920 x 1080 one with a 40 pixel panel at
// the bottom and a taller 1280 x 1440 one right of it with a 30 pixel panel at the top.
const QRect kPrimaryArea(0, 0, 1920, 1040);
// Starts just right of the primary, below its 30 pixel top panel: 1440 - 30 = 1410 high.
const QRect kSecondArea(1920, 30, 1280, 1410);

// A frame goes on the screen that holds most of it; one on no screen on its owner's screen, else on
// the nearest.
TEST(Desktop, AFrameBelongsOnTheScreenHoldingMostOfItOrItsOwner)
{
    // A worked case: the frame at x 1800, 300 wide, covers 1800..2099. That is 120 pixels on the
    // primary and 180 on the second, so the second wins. At x 1700 the split is 220 to 80 and the
    // primary wins. An owner split 220 to 80 counts as being on the primary.
    const QList<QRect> two{kPrimaryArea, kSecondArea};
    struct Case {
        const char* name;
        QList<QRect> areas;
        QRect frame, owner;
        QRect area;
    } cases[] = {
        {"inside the primary", two, QRect(100, 100, 300, 300), QRect(), kPrimaryArea},
        {"across both, mostly the second", two, QRect(1800, 100, 300, 300), QRect(), kSecondArea},
        {"across both, mostly the primary", two, QRect(1700, 100, 300, 300), QRect(), kPrimaryArea},
        {"right of the second, owner there", two, QRect(3200, 500, 40, 250), QRect(2900, 450, 300, 500), kSecondArea},
        {"below the primary's bottom, owner on the second", two, QRect(1500, 1200, 300, 100),
         QRect(1930, 1000, 300, 400), kSecondArea},
        {"below the primary's bottom, owner on both", two, QRect(1500, 1200, 300, 100),
         QRect(1700, 500, 300, 400), kPrimaryArea},
        {"left of the desktop, no owner: the nearest", two, QRect(-400, 100, 200, 200), QRect(), kPrimaryArea},
        {"far right, owner off screen too: the nearest", two, QRect(4000, 700, 50, 50), QRect(3500, 700, 100, 100),
         kSecondArea},
        {"one screen", {kPrimaryArea}, QRect(5000, 5000, 10, 10), QRect(), kPrimaryArea},
        {"no screen", {}, QRect(0, 0, 10, 10), QRect(), QRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AreaFor(c.areas, c.frame, c.owner), c.area);
    }
}

TEST(Desktop, FramesBesideAnotherTouchItOrKeepTheirGap)
{
    const QRect owner(100, 200, 300, 400);  // right() 399, bottom() 599
    const QSize size(40, 100);
    // With no gap the frame starts just past owner.right(): 399 + 1 = 400. It keeps the owner's
    // top edge.
    EXPECT_EQ(FrameBeside(owner, size, Side::Right), QRect(400, 200, 40, 100));
    EXPECT_EQ(FrameBeside(owner, size, Side::Right, 20, 42), QRect(420, 242, 40, 100));
    // The third argument is the gap and the fourth is the shift along the side. On the left: x =
    // 100 - 40 - 0 = 60, y = 200 + 42 = 242.
    EXPECT_EQ(FrameBeside(owner, size, Side::Left, 0, 42), QRect(60, 242, 40, 100));
    // A gap of 260 puts the frame at 100 - 40 - 260 = -200. Negative positions are not clamped
    // here.
    EXPECT_EQ(FrameBeside(owner, size, Side::Left, 260), QRect(-200, 200, 40, 100));
    // Below: y = bottom() + 1 = 600, and the shift moves x to 100 + 260 = 360.
    EXPECT_EQ(FrameBeside(owner, size, Side::Below, 0, 260), QRect(360, 600, 40, 100));
    // Above, with a gap of 5: y = 200 - 100 - 5 = 95.
    EXPECT_EQ(FrameBeside(owner, size, Side::Above, 5), QRect(100, 95, 40, 100));
}

// The first wanted place that, on its screen, covers neither the owner nor what is to be avoided;
// it may slide along the owner's side to stay on the screen. When none can, the first one, on its
// screen, over the owner.
TEST(Desktop, PlacesBesideAnOwnerCoverNoneOfIt)
{
    // A single 1024 x 738 screen.
    const QList<QRect> one{QRect(0, 0, 1024, 738)};
    const QList<QRect> two{kPrimaryArea, kSecondArea};
    const QSize bar(40, 250);
    // Builds the wanted places in the given order. Each one is the 40 x 250 bar beside the owner
    // with no gap, shifted 42 along the owner's side.
    const auto sides = [&](const QRect& owner, std::initializer_list<Side> order) {
        QList<QRect> wanted;
        for (const Side side : order)
            wanted << FrameBeside(owner, bar, side, 0, 42);
        return wanted;
    };
    // Right is tried first, then left, below and above.
    const std::initializer_list<Side> rightFirst{Side::Right, Side::Left, Side::Below, Side::Above};
    struct Case {
        const char* name;
        QList<QRect> areas;
        QRect owner;
        QList<QRect> avoid;
        QPoint placed;
    } cases[] = {
        {"room on the right", one, QRect(300, 100, 260, 420), {}, QPoint(560, 142)},
        {"at the right edge: left", one, QRect(764, 100, 260, 420), {}, QPoint(724, 142)},
        {"near the bottom: slides up along the side", one, QRect(300, 500, 260, 238), {}, QPoint(560, 488)},
        {"right taken: left", one, QRect(300, 100, 260, 420), {QRect(560, 100, 50, 400)}, QPoint(260, 142)},
        {"right taken at the top: below that", one, QRect(300, 100, 260, 420), {QRect(560, 100, 50, 200)},
         QPoint(560, 300)},
        {"right taken lower down: above that", one, QRect(300, 300, 260, 420), {QRect(560, 300, 50, 400)},
         QPoint(560, 50)},
        {"below taken: right of that", one, QRect(0, 0, 1024, 420), {QRect(0, 420, 100, 100)}, QPoint(100, 420)},
        {"as wide as the screen: below", one, QRect(0, 0, 1024, 420), {}, QPoint(42, 420)},
        {"as wide as the screen at its bottom: above", one, QRect(0, 318, 1024, 420), {}, QPoint(42, 68)},
        {"no room anywhere: over the frame at the screen's edge", one, QRect(0, 0, 1024, 738), {}, QPoint(984, 42)},
        {"larger than the screen: its top-left corner on it", {QRect(0, 0, 30, 200)}, QRect(40, 0, 100, 100), {},
         QPoint(0, 0)},
        {"primary's right edge: onto the second screen", two, QRect(1660, 100, 260, 420), {}, QPoint(1920, 142)},
        {"second's outer edge: left, on the second", two, QRect(2940, 500, 260, 420), {}, QPoint(2900, 542)},
        {"second's outer edge, low: left, up along the side", two, QRect(2940, 1200, 260, 240), {},
         QPoint(2900, 1190)},
        {"second filled: left, on the primary", two, QRect(1920, 30, 1280, 1410), {}, QPoint(1880, 72)},
        {"no screen at all", {}, QRect(10, 10, 100, 100), {}, QPoint(110, 52)},
    };
    // A worked case, near the bottom: the bar on the right would run from y 542 to 791, past 738,
    // so it slides up to 738 - 250 = 488. With no room anywhere, the first wanted place (x 1024)
    // is pulled onto the screen at 1024 - 40 = 984. With no screen at all it stays unmoved at
    // (110, 52).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = PlaceBeside(c.areas, c.owner, sides(c.owner, rightFirst), c.avoid);
        EXPECT_EQ(placed.topLeft(), c.placed);
        // Placing moves the bar but never resizes it.
        EXPECT_EQ(placed.size(), bar);
    }
    // With no wanted places there is nothing to choose, and the result is a null rectangle.
    EXPECT_EQ(PlaceBeside(one, QRect(0, 0, 10, 10), {}), QRect());
}

}  // namespace
