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

TEST(WindowTimers, HandlerMayKillItsOwnTimer)
{
    int count = 0;
    WindowTimers* self = nullptr;
    WindowTimers timers([&](int id) {
        ++count;
        self->KillTimer(id);
    });
    self = &timers;
    timers.SetTimer(3, 1);
    WaitFor([&] { return count > 0; });
    QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(timers.IsActive(3));
}

struct Tracked : NotifyPayload {
    explicit Tracked(int* alive) : alive(alive) { ++*alive; }
    ~Tracked() override { --*alive; }
    int* alive;
};

class Receiver : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() != ViewNotifyEvent::EventType())
            return QObject::event(e);
        auto* n = static_cast<ViewNotifyEvent*>(e);
        received.push_back({n->code, int(n->argument)});
        return true;
    }
    std::vector<std::pair<int, int>> received;
};

TEST(ViewNotify, PostedFromAnyThreadInOrderAndPayloadFreed)
{
    int alive = 0;
    Receiver r;
    std::thread worker([&] {
        PostViewNotify(&r, VN_SERIAL_BLOCK, 1, std::make_unique<Tracked>(&alive));
        PostViewNotify(&r, VN_ASK_PASSWORD, 2);
    });
    worker.join();
    EXPECT_TRUE(r.received.empty());  // nothing runs before the loop delivers it
    QCoreApplication::processEvents();
    EXPECT_EQ(r.received, (std::vector<std::pair<int, int>>{{VN_SERIAL_BLOCK, 1}, {VN_ASK_PASSWORD, 2}}));
    EXPECT_EQ(alive, 0);
}

TEST(ViewNotify, EventsForADeletedReceiverAreDropped)
{
    int alive = 0;
    auto* r = new Receiver;
    PostViewNotify(r, VN_SERIAL_BLOCK, 0, std::make_unique<Tracked>(&alive));
    EXPECT_EQ(alive, 1);
    delete r;
    QCoreApplication::processEvents();
    EXPECT_EQ(alive, 0);
}

}  // namespace

#include <QTemporaryDir>

#include "platform/Desktop.h"

namespace {

TEST(Desktop, OnlyWebAddressesAndExistingLocalFilesAreOpened)
{
    std::vector<QUrl> opened;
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
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
    }
    QTemporaryDir dir;
    const QString page = dir.filePath("index.html");
    EXPECT_FALSE(OpenLocalFile(page));
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    opened.clear();
    EXPECT_TRUE(OpenLocalFile(page));
    ASSERT_EQ(opened.size(), 1u);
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect kept = KeepOnArea(c.frame, area);
        EXPECT_EQ(kept.topLeft(), c.kept);
        EXPECT_EQ(kept.size(), c.frame.size());
    }
    // No screen, no area: the frame stays where it was asked to be.
    EXPECT_EQ(KeepOnArea(QRect(-5, -5, 10, 10), QRect()), QRect(-5, -5, 10, 10));
}

}  // namespace
