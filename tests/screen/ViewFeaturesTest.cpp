// The view's seams: frame sinks hear new frames in their fixed order and every change of the
// buffer before the old one is freed; features answer commands, update handlers and timers after
// the view's own, and hear a phone come, send data and go, and the view close.
#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "core/CommandIds.h"
#include "screen/ChildView.h"
#include "screen/ViewHost.h"
#include "tests/TestDeadline.h"
#include "tests/link/LinkTestSupport.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace {

using Log = std::vector<std::string>;

class QuietHost : public ViewHost {
public:
    void SetStatusText(const QString&) override {}
    void SetFrameTimer(int, int) override {}
    void RefreshCommandStates() override {}
    void FitToView(int, int) override {}
    void PlaceFloatingToolbars() override {}
    void PopUp() override {}
    void ShowNormal() override {}
};

// Writes "name:frame" for each new frame and "name:buffer WxH" / "name:none" for each change.
class RecordingSink : public FrameSink {
public:
    RecordingSink(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
    void OnFrameBufferChanged(const FrameBits& bits) override
    {
        // The buffer held so far must still be readable: it is freed only after this returns.
        if (held_.bits) {
            uint32_t sum = 0;
            for (size_t i = 0; i < size_t(held_.width) * size_t(held_.height); ++i)
                sum += held_.bits[i];
            (void)sum;
        }
        if (onChange)
            onChange(bits);
        held_ = bits;
        log_.push_back(name_ + (bits.bits ? ":buffer " + std::to_string(bits.width) + "x" + std::to_string(bits.height)
                                          : std::string(":none")));
    }
    void OnNewFrame(const FrameBits& bits, const FrameRect& changed) override
    {
        EXPECT_EQ(bits.bits, held_.bits);
        lastChanged = changed;
        log_.push_back(name_ + ":frame");
    }

    std::function<void(const FrameBits&)> onChange;
    FrameRect lastChanged;
    const FrameBits& Held() const { return held_; }

private:
    std::string name_;
    Log& log_;
    FrameBits held_;
};

// Logs the view's repaints between the sinks.
class PaintLogger : public QObject {
public:
    explicit PaintLogger(Log& log) : log_(log) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            log_.push_back("view:paint");
        return false;
    }

private:
    Log& log_;
};

struct Rig {
    Rig()
    {
        view.SetHost(&host);
        view.resize(view.WantedClientSize());
    }
    void Connect(uint16_t w, uint16_t h)
    {
        link.SetView(&view);
        link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, w, h));
    }
    QuietHost host;
    MemoryLink link;
    CChildView view;
};

TEST(ViewFrameSinks, NewFramesReachTheSinksInTheirFixedOrderAroundTheRepaint)
{
    Log log;
    Rig rig;
    RecordingSink recorder("recorder", log), studio("studio", log), skinA("skinA", log), full("fullscreen", log),
        skinB("skinB", log);
    // Added out of order: the view sorts them, keeping the order of adding within one place.
    rig.view.AddFrameSink(&recorder, FrameSinkOrder::Recorder);
    rig.view.AddFrameSink(&studio, FrameSinkOrder::Studio);
    rig.view.AddFrameSink(&skinA, FrameSinkOrder::SkinWindow);
    rig.view.AddFrameSink(&full, FrameSinkOrder::Fullscreen);
    rig.view.AddFrameSink(&skinB, FrameSinkOrder::SkinWindow);
    rig.Connect(24, 16);
    rig.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.view, TestDeadline(kDefaultWaitMs)));
    PaintLogger painter(log);
    rig.view.installEventFilter(&painter);
    log.clear();

    rig.link.Feed(phonesim::EncodeScreenUpdate(phonesim::TestPicture(24, 16, 1), nullptr, phonesim::EncodeOptions{}));
    const Log expected{"skinA:frame", "skinB:frame", "fullscreen:frame", "studio:frame", "view:paint", "recorder:frame"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(recorder.lastChanged.right, 24);
    EXPECT_EQ(recorder.lastChanged.bottom, 16);

    // A sink that goes hears nothing more.
    rig.view.RemoveFrameSink(&studio);
    log.clear();
    rig.view.OnNewFrame(0, 0, 4, 4);
    const Log without{"skinA:frame", "skinB:frame", "fullscreen:frame", "view:paint", "recorder:frame"};
    EXPECT_EQ(log, without);
    rig.view.removeEventFilter(&painter);
    for (FrameSink* s : std::initializer_list<FrameSink*>{&recorder, &skinA, &full, &skinB})
        rig.view.RemoveFrameSink(s);
}

TEST(ViewFrameSinks, ANewBufferIsHandedOverBeforeTheOldIsFreedAndTakenAwayWhenThePhoneGoes)
{
    Log log;
    Rig rig;
    RecordingSink skin("skin", log), recorder("recorder", log);
    rig.view.AddFrameSink(&skin, FrameSinkOrder::SkinWindow);
    rig.view.AddFrameSink(&recorder, FrameSinkOrder::Recorder);

    // Without a phone nobody holds the buffer.
    rig.view.SetScreenSize(100, 50);
    EXPECT_TRUE(log.empty());

    rig.Connect(24, 16);
    EXPECT_EQ(log, (Log{"skin:buffer 100x50", "recorder:buffer 100x50", "skin:buffer 24x16", "recorder:buffer 24x16"}));
    EXPECT_EQ(skin.Held().bits, rig.view.FrameBuffer().Bits());

    // At the moment of the hand-over the view already has the new buffer and the old one lives.
    const uint32_t* old = rig.view.FrameBuffer().Bits();
    bool checked = false;
    skin.onChange = [&](const FrameBits& bits) {
        EXPECT_NE(bits.bits, old);
        EXPECT_EQ(bits.bits, rig.view.FrameBuffer().Bits());
        EXPECT_EQ(bits.width, 48);
        EXPECT_EQ(bits.height, 32);
        EXPECT_EQ(old[0], PhoneFrameBuffer::kWhite);  // still readable (the sanitizer build checks it)
        checked = true;
    };
    log.clear();
    rig.link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, 48, 32));
    EXPECT_TRUE(checked);
    EXPECT_EQ(log, (Log{"skin:buffer 48x32", "recorder:buffer 48x32"}));
    skin.onChange = nullptr;

    // The phone goes: the buffer is taken away, and later size changes reach nobody.
    log.clear();
    rig.link.Feed(phonesim::PhoneGoodbye());
    EXPECT_EQ(log, (Log{"skin:none", "recorder:none"}));
    log.clear();
    rig.view.SetScreenSize(240, 320);
    rig.view.SetScreenSize(64, 64);
    EXPECT_TRUE(log.empty());

    // A sink added while a phone is shown gets the buffer at once.
    rig.Connect(24, 16);
    RecordingSink late("late", log);
    log.clear();
    rig.view.AddFrameSink(&late, FrameSinkOrder::Studio);
    EXPECT_EQ(log, (Log{"late:buffer 24x16"}));
    rig.view.RemoveFrameSink(&late);
    rig.view.RemoveFrameSink(&skin);
    rig.view.RemoveFrameSink(&recorder);
}

// A feature that answers one command, one update handler and one timer, and logs what it hears.
class FakeFeature : public ViewFeature {
public:
    FakeFeature(std::string name, Log& log, int command, int timer)
        : name_(std::move(name)), log_(log), command_(command), timer_(timer)
    {
    }
    ~FakeFeature() override { log_.push_back(name_ + ":destroyed"); }
    bool OnCommand(int id) override
    {
        if (id != command_)
            return false;
        log_.push_back(name_ + ":command " + std::to_string(id));
        return true;
    }
    bool OnUpdateCommand(int id, CommandState& state) override
    {
        if (id != command_)
            return false;
        state.text = QString::fromStdString(name_);
        return true;
    }
    bool OnTimer(int id) override
    {
        if (id != timer_)
            return false;
        log_.push_back(name_ + ":timer " + std::to_string(id));
        return true;
    }
    void OnAttach(CPhoneLink*) override { log_.push_back(name_ + ":attach"); }
    void OnDetach(CPhoneLink*) override { log_.push_back(name_ + ":detach"); }
    void OnPhoneData(uint32_t kinds) override { log_.push_back(name_ + ":data " + std::to_string(kinds)); }
    void OnClosing() override { log_.push_back(name_ + ":closing"); }

private:
    std::string name_;
    Log& log_;
    int command_;
    int timer_;
};

constexpr int kFirstCommand = 40001;
constexpr int kSecondCommand = 40002;
constexpr int kFirstTimer = 901;
constexpr int kSecondTimer = 902;

TEST(ViewFeatures, CommandsUpdateHandlersAndTimersReachTheRightFeatureAfterTheView)
{
    Log log;
    {
        Rig rig;
        rig.view.AddFeature(std::make_unique<FakeFeature>("first", log, kFirstCommand, kFirstTimer));
        // The second also claims the view's own zoom command: the view answers it first.
        rig.view.AddFeature(std::make_unique<FakeFeature>("second", log, kSecondCommand, kSecondTimer));
        rig.view.AddFeature(std::make_unique<FakeFeature>("zoom", log, ID_ZOOM_2X, kFirstTimer));

        EXPECT_TRUE(rig.view.OnCommand(kSecondCommand));
        EXPECT_TRUE(rig.view.OnCommand(kFirstCommand));
        EXPECT_FALSE(rig.view.OnCommand(40003));
        EXPECT_TRUE(rig.view.OnCommand(ID_ZOOM_2X));
        EXPECT_EQ(rig.view.Zoom(), 2);
        EXPECT_EQ(log, (Log{"second:command 40002", "first:command 40001"}));

        CommandState state;
        ASSERT_TRUE(rig.view.OnUpdateCommand(kSecondCommand, state));
        EXPECT_EQ(state.text, QStringLiteral("second"));
        state = {};
        ASSERT_TRUE(rig.view.OnUpdateCommand(ID_ZOOM_2X, state));
        EXPECT_FALSE(state.text.has_value());
        EXPECT_TRUE(*state.checked);
        state = {};
        EXPECT_FALSE(rig.view.OnUpdateCommand(40003, state));

        // A feature's timer runs on; an id nobody owns is killed.
        log.clear();
        rig.view.SetTimer(kSecondTimer, 60000);
        rig.view.OnTimer(kSecondTimer);
        rig.view.OnTimer(kFirstTimer);
        EXPECT_EQ(log, (Log{"second:timer 902", "first:timer 901"}));
        EXPECT_TRUE(rig.view.IsTimerActive(kSecondTimer));
        rig.view.SetTimer(903, 60000);
        rig.view.OnTimer(903);
        EXPECT_FALSE(rig.view.IsTimerActive(903));

        // A phone comes, sends data and goes.
        log.clear();
        rig.Connect(24, 16);
        rig.view.ForwardPhoneData(0x21);
        rig.link.Feed(phonesim::PhoneGoodbye());
        EXPECT_EQ(log, (Log{"first:attach", "second:attach", "zoom:attach", "first:data 33", "second:data 33",
                            "zoom:data 33", "first:detach", "second:detach", "zoom:detach"}));
        rig.Connect(24, 16);
        log.clear();
        rig.view.CloseAllConnections();
        EXPECT_EQ(log, (Log{"first:closing", "second:closing", "zoom:closing", "first:detach", "second:detach",
                            "zoom:detach"}));
        EXPECT_EQ(rig.view.ActiveLink(), nullptr);
        log.clear();
    }
    // Closing is heard once; the features go in the order they came.
    EXPECT_EQ(log, (Log{"first:destroyed", "second:destroyed", "zoom:destroyed"}));
}

TEST(ViewFeatures, AViewThatGoesClosesItsFeaturesWhileItsPhoneIsStillThere)
{
    Log log;
    {
        Rig rig;
        class Watcher : public FakeFeature {
        public:
            Watcher(Log& log, CChildView& view) : FakeFeature("watcher", log, 0, 0), view_(view), log_(log) {}
            void OnClosing() override { log_.push_back(view_.ActiveLink() ? "closing with phone" : "closing alone"); }

        private:
            CChildView& view_;
            Log& log_;
        };
        rig.view.AddFeature(std::make_unique<Watcher>(log, rig.view));
        rig.Connect(24, 16);
        log.clear();
    }
    EXPECT_EQ(log, (Log{"closing with phone", "watcher:destroyed"}));
}

}  // namespace
