// The phone view as a widget: a decoded frame painted at every zoom and option, keys and pointer
// through real Qt events, the view's timers and status texts, construction and destruction.
#include <gtest/gtest.h>

#include <chrono>

#include <QApplication>
#include <QDir>
#include <QUrl>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include "core/CommandIds.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "screen/ChildView.h"
#include "screen/Scaler.h"
#include "screen/ViewHost.h"
#include "screen/ViewTimerIds.h"
#include "tests/TestDeadline.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/FakeShellServices.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace {

// Drives the phone view as a real Qt widget against an in-memory link and a recording host.
// FakeHost only stores or counts each request the view makes of its frame, so tests read back
// timer intervals, fitted sizes, popups and placements. Each test starts from cleared settings.
// Rig wires host, view and link in that order and then feeds the phone's hello, so every later
// message fed to the link reaches a view that already knows the screen size. Painted output is
// compared pixel by pixel with ExpectedClient, and sent messages are read from the link's recorded
// writes.
class FakeHost : public ViewHost {
public:
    // Every text is appended, so the whole sequence of statuses the view set stays readable in
    // order.
    void SetStatusText(const QString& t) override { status.push_back(t); }
    // Keyed by timer id, so a repeated request for the same id replaces its interval and only the
    // latest one is kept.
    void SetFrameTimer(int id, int ms) override { frameTimers[id] = ms; }
    void RefreshCommandStates() override { ++refreshes; }
    // Holds only the last size asked for; tests resize the view to it before grabbing a picture.
    void FitToView(int w, int h) override { fitted = QSize(w, h); }
    void PlaceFloatingToolbars() override { ++placements; }
    void PopUp() override { ++popups; }
    void ShowNormal() override { ++shows; }
    void CloseFrame() override { ++closes; }

    std::vector<QString> status;
    std::map<int, int> frameTimers;
    int refreshes = 0, placements = 0, popups = 0, shows = 0, closes = 0;
    QSize fitted;
};

class ChildViewTest : public ::testing::Test {
protected:
    // Every test starts from empty settings, so zoom, filters, popup and keep-awake options take
    // their defaults unless the test writes them first.
    void SetUp() override { ClearSettings(); }

    // A view showing a connected in-memory phone of the given screen size.
    struct Rig {
        // The defaults give a 240 by 320 phone. The hello attaches the link to the view and sets
        // its screen size; whatever was written while connecting is cleared, so tests see only the
        // messages they cause themselves.
        explicit Rig(uint16_t w = 240, uint16_t h = 320)
        {
            view.SetHost(&host);
            link.SetView(&view);
            link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, w, h));
            link.writes.clear();
        }
        // The view goes first, as in the program, where it owns its links.
        FakeHost host;
        MemoryLink link;
        CChildView view;
    };
};

// The expected client area, composed here from the scaling functions and the layout rules.
QImage ExpectedClient(const uint32_t* bottomUp, int w, int h, int zoom, bool bilinear, bool unsharp)
{
    // The picture is scaled by the whole zoom factor and the client adds 6 columns and 3 rows of
    // border, so a 240 by 320 phone at zoom 2 gives 486 by 643, as the zoom test expects.
    const int W = w * zoom, H = h * zoom;
    QImage img(W + 6, H + 3, QImage::Format_RGB32);
    // Background colour, left visible wherever neither frame lines nor picture cover.
    img.fill(QColor(214, 211, 206));
    std::vector<uint32_t> screen(size_t(W) * H);  // bottom-up
    // Filtering applies only when zoomed with bilinear on, and the unsharp mask only on top of the
    // bilinear result, so at zoom 1 or without bilinear the unsharp option changes nothing.
    if (zoom > 1 && bilinear) {
        CTwoPassScaler scaler;
        scaler.Scale(bottomUp, w, h, screen.data(), W, H);
        if (unsharp) {
            // The sharpened result is a separate buffer, copied back so the final pass reads from
            // screen alone.
            auto sharp = SharpenImage(screen.data(), W, H, 3, 2);
            std::copy(sharp.get(), sharp.get() + screen.size(), screen.begin());
        }
    } else {
        // Nearest neighbour: each source pixel is repeated zoom times across and down; at zoom 3,
        // target column 7 reads source column 7 / 3 = 2.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                screen[size_t(y) * W + x] = bottomUp[size_t(y / zoom) * w + x / zoom];
    }
    // Dark top and left edges first; the light right and bottom edges own the shared corners.
    for (int x = 2; x < img.width() - 2; ++x)
        img.setPixel(x, 1, qRgb(144, 144, 144));
    for (int y = 1; y < img.height(); ++y)
        img.setPixel(2, y, qRgb(144, 144, 144));
    // The right line sits at column width - 3, so the frame spans columns 2 to width - 3 and the
    // outer two columns on each side stay background, as does row 0.
    for (int y = 1; y < img.height(); ++y)
        img.setPixel(img.width() - 3, y, qRgb(240, 240, 240));
    for (int x = 2; x < img.width() - 2; ++x)
        img.setPixel(x, img.height() - 1, qRgb(240, 240, 240));
    // The picture starts at column 3 and row 2, just inside the frame, which is why a press at
    // client (13, 12) is phone pixel (10, 10). Rows are flipped because the buffer is bottom-up:
    // client row 2 + y takes buffer row H - 1 - y. Only the colour bits are kept and alpha is
    // forced opaque, as in the RGB32 grab.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            img.setPixel(3 + x, 2 + y, 0xFF000000u | (screen[size_t(H - 1 - y) * W + x] & 0xFFFFFF));
    return img;
}

TEST_F(ChildViewTest, DecodedFrameIsPaintedAtEveryZoomAndOption)
{
    Rig rig(24, 16);
    phonesim::EncodeOptions options;
    options.pixelFormat = 16;
    options.compress = true;
    rig.link.Feed(phonesim::EncodeScreenUpdate(phonesim::TestPicture(24, 16, 4), nullptr, options));
    ASSERT_EQ(rig.view.FrameBuffer().Width(), 24);
    // This first view serves only as the source of decoded pixels: the same update with the same
    // options decodes the same way, so its buffer is what ExpectedClient scales for every
    // combination below.
    const uint32_t* bits = rig.view.FrameBuffer().Bits();
    for (int zoom = 1; zoom <= 4; ++zoom)
        for (bool bilinear : {false, true})
            for (bool unsharp : {false, true}) {
                SCOPED_TRACE("zoom " + std::to_string(zoom) + (bilinear ? " bilinear" : "") + (unsharp ? " unsharp" : ""));
                // Written before this round's view is built, so the new view starts with this zoom
                // and these filters.
                WriteRegInt("General", "Zoom", zoom);
                WriteRegInt("View", "BilinearZoom", bilinear);
                WriteRegInt("View", "UnsharpMask", unsharp);
                // A fresh host, link and view each round, declared in the same order as in Rig, so
                // the view is destroyed first.
                FakeHost host;
                MemoryLink link;
                CChildView view;
                view.SetHost(&host);
                link.SetView(&view);
                link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, 24, 16));
                link.Feed(phonesim::EncodeScreenUpdate(phonesim::TestPicture(24, 16, 4), nullptr, options));
                // Fitting asks for the zoomed picture plus the 6 by 3 border; 24 by 16 at zoom 4
                // gives 102 by 67.
                EXPECT_EQ(host.fitted, QSize(24 * zoom + 6, 16 * zoom + 3));
                view.resize(host.fitted);
                // Converted to RGB32 so pixels compare with the expected image whatever format the
                // grab had.
                const QImage grabbed = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
                const QImage expected = ExpectedClient(bits, 24, 16, zoom, bilinear, unsharp);
                ASSERT_EQ(grabbed.size(), expected.size());
                // Every mismatch is counted but only the first three are reported, so a wholly
                // wrong image does not flood the output.
                int differ = 0;
                for (int y = 0; y < expected.height(); ++y)
                    for (int x = 0; x < expected.width(); ++x)
                        if (grabbed.pixel(x, y) != expected.pixel(x, y) && ++differ <= 3)
                            ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << grabbed.pixel(x, y)
                                          << " != " << expected.pixel(x, y);
                EXPECT_EQ(differ, 0);
            }
}

TEST_F(ChildViewTest, WithoutAPhoneOnlyBackgroundAndFrameArePainted)
{
    FakeHost host;
    CChildView view;
    view.SetHost(&host);
    // With no hello the view still reports a wanted size; the grab must show plain background at
    // (50, 50) and the dark left frame line at column 2.
    view.resize(view.WantedClientSize());
    const QImage grabbed = view.grab().toImage();
    EXPECT_EQ(QColor(grabbed.pixel(50, 50)), QColor(214, 211, 206));
    EXPECT_EQ(QColor(grabbed.pixel(2, 10)), QColor(144, 144, 144));
}

TEST_F(ChildViewTest, KeysAndPointerThroughQtEventsReachThePhone)
{
    Rig rig;
    // Keyboard events go straight to the widget, which does not need to be shown for them.
    rig.view.resize(rig.view.WantedClientSize());
    QTest::keyPress(&rig.view, Qt::Key_Left);
    QTest::keyRelease(&rig.view, Qt::Key_Left);
    // The arrow key goes out as separate press and release key messages, byte 7 telling which; the
    // letter goes out as a single character message in lower case, since no Shift is held, and its
    // release adds no message.
    QTest::keyClick(&rig.view, Qt::Key_A, Qt::NoModifier);
    EXPECT_EQ(rig.link.SentTypes(), (std::vector<uint8_t>{proto::MsgKey, proto::MsgKey, proto::MsgChar}));
    EXPECT_EQ(rig.link.writes[0][7], proto::KeyPress);
    EXPECT_EQ(rig.link.writes[1][7], proto::KeyRelease);
    EXPECT_EQ(rig.link.writes[2][8], 'a');

    // A press at client (13, 12) is phone pixel (10, 10); a release far outside is clamped.
    rig.link.writes.clear();
    QTest::mousePress(&rig.view, Qt::LeftButton, Qt::NoModifier, QPoint(13, 12));
    // Built by hand because the point lies far outside the widget: x 5000 is clamped to 239, the
    // last column of the 240-wide phone, and y -40 to row 0, which end the second write.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5000, -40), QPointF(5000, -40), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&rig.view, &up);
    // One message per button change, no more.
    ASSERT_EQ(rig.link.writes.size(), 2u);
    EXPECT_EQ(rig.link.writes[0], (Bytes{0x16, 0x01, 0, 0, 0, 12, 0xA5, 0x21, 0, 10, 0, 10}));
    EXPECT_EQ(rig.link.writes[1], (Bytes{0x16, 0x01, 0, 0, 0, 12, 0xA5, 0x22, 0, 239, 0, 0}));
}

TEST_F(ChildViewTest, ADoubleClickReachesThePhoneAsTwoPressesAndTwoReleases)
{
    Rig rig;
    rig.view.resize(rig.view.WantedClientSize());
    // Shown and exposed so the platform window exists and events can be injected through it.
    rig.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.view, TestDeadline(kDefaultWaitMs)));
    rig.link.writes.clear();
    // Through the platform: the window system's press, release, press, release, from which Qt
    // makes the double click.
    QTest::mouseDClick(rig.view.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(13, 12));
    // Only pointer messages are kept, by the type in byte 6, and their mode in byte 7 collected;
    // Qt's double-click event must reach the phone as a second press, giving press, release,
    // press, release.
    std::vector<uint8_t> modes;
    for (const Bytes& w : rig.link.writes)
        if (w.size() > 7 && w[6] == proto::MsgPointer)
            modes.push_back(w[7]);
    EXPECT_EQ(modes, (std::vector<uint8_t>{0x21, 0x22, 0x21, 0x22}));
}

TEST_F(ChildViewTest, OnlineResourcesOpensTheMakersPageOrElseTheHelpIndex)
{
    // Records what would be opened instead of launching a browser or viewer.
    ScopedFakeShell shell;
    CChildView view;
    const QString index = QDir(HelpFolder()).filePath(QStringLiteral("index.html"));
    // An https address is opened as a URL, and no local page is opened with it.
    view.OnOnlineResources(QStringLiteral("https://resources.example/velmar"));
    EXPECT_EQ(shell.shell.openedUrls, (std::vector<QUrl>{QUrl(QStringLiteral("https://resources.example/velmar"))}));
    EXPECT_TRUE(shell.shell.openedPages.empty());
    // No address, or one the browser may not take: the help index beside the program.
    view.OnOnlineResources(QString());
    view.OnOnlineResources(QStringLiteral("file:///etc/passwd"));
    EXPECT_EQ(shell.shell.openedPages, (std::vector<QString>{index, index}));
    // The earlier URL is still the only one, so neither fallback opened a URL.
    EXPECT_EQ(shell.shell.openedUrls.size(), 1u);

    // The menu command takes the address the program was built with.
    shell.shell.openedUrls.clear();
    shell.shell.openedPages.clear();
    EXPECT_TRUE(view.OnCommand(ID_ONLINE_RESOURCES));
    // The built-in address may be empty, so the expected outcome follows the same rule as the
    // direct calls above.
    if (CChildView::OnlineResourcesAddress().isEmpty())
        EXPECT_EQ(shell.shell.openedPages, std::vector<QString>{index});
    else
        EXPECT_EQ(shell.shell.openedUrls.size(), 1u);
}

TEST_F(ChildViewTest, FocusLossReleasesWhatIsHeld)
{
    Rig rig;
    // Button and key are pressed and never released, so the view holds both when focus leaves.
    QTest::mousePress(&rig.view, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTest::keyPress(&rig.view, Qt::Key_Up);
    rig.link.writes.clear();
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(&rig.view, &out);
    std::vector<uint8_t> types = rig.link.SentTypes();
    // Sorted because only which releases went out matters, not their order: exactly one key
    // message and one pointer message.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<uint8_t>{proto::MsgKey, proto::MsgPointer}));
}

TEST_F(ChildViewTest, KeepAwakeTimerAndCommand)
{
    Rig rig;
    rig.view.OnBlockScreensaver();  // on: the key goes out at once and the timer runs
    // The read default is the opposite of the expected value, so an absent entry fails the check;
    // the same pattern recurs in the tests below.
    EXPECT_EQ(ReadRegInt("General", "BlockScreensaver", 0), 1);
    EXPECT_EQ(rig.view.TimerInterval(IDT_KEEP_AWAKE), 4500);
    const Bytes keepAlive = {0x16, 0x01, 0, 0, 0, 12, 0xA0, 0x02, 0, 0, 0, 198};
    ASSERT_EQ(rig.link.writes.size(), 1u);
    EXPECT_EQ(rig.link.writes[0], keepAlive);
    // Each tick sends the same keep-alive message again.
    rig.view.OnTimer(IDT_KEEP_AWAKE);
    EXPECT_EQ(rig.link.writes.back(), keepAlive);
    // By now the host was asked exactly once to refresh its command states.
    EXPECT_EQ(rig.host.refreshes, 1);
    EXPECT_TRUE(rig.view.IsTimerActive(IDT_KEEP_AWAKE));  // periodic
    rig.view.OnBlockScreensaver();
    EXPECT_FALSE(rig.view.IsTimerActive(IDT_KEEP_AWAKE));
    EXPECT_EQ(ReadRegInt("General", "BlockScreensaver", 1), 0);

    // With the setting on at start the timer runs from construction.
    WriteRegInt("General", "BlockScreensaver", 1);
    // Built without host or link, this view still starts the timer from the stored setting.
    CChildView later;
    EXPECT_EQ(later.TimerInterval(IDT_KEEP_AWAKE), 4500);
}

TEST_F(ChildViewTest, TimersKillThemselvesAndUnknownIdsAreKilled)
{
    Rig rig;
    // A one-shot id: handling its tick stops the timer. The toolbar id below is one-shot as well
    // and asks the host to place toolbars exactly once.
    rig.view.SetTimer(IDT_FOCUS_VIEW, 500);
    rig.view.OnTimer(IDT_FOCUS_VIEW);
    EXPECT_FALSE(rig.view.IsTimerActive(IDT_FOCUS_VIEW));
    rig.view.SetTimer(IDT_PLACE_TOOLBARS, 1);
    rig.view.OnTimer(IDT_PLACE_TOOLBARS);
    EXPECT_FALSE(rig.view.IsTimerActive(IDT_PLACE_TOOLBARS));
    EXPECT_EQ(rig.host.placements, 1);
    // An id the view does not know is stopped rather than left firing.
    rig.view.SetTimer(77, 1000);
    rig.view.OnTimer(77);
    EXPECT_FALSE(rig.view.IsTimerActive(77));
}

TEST_F(ChildViewTest, StatusPaneShowsTheCountersOfTheShownPhone)
{
    Rig rig;
    ASSERT_EQ(rig.view.ActiveLink(), &rig.link);  // the hello attached it
    rig.link.Feed(phonesim::PhoneCounters(5120, 3072, 2048));
    // Counters fed through the link appear in the pane; once the link is detached the pane is
    // empty.
    EXPECT_EQ(rig.view.StatusPane(), QString("\t\t5/5"));
    rig.view.AttachConnection(nullptr);
    EXPECT_EQ(rig.view.StatusPane(), QString());
}

TEST_F(ChildViewTest, ZoomCommandsToggleAndResizeTheFrame)
{
    Rig rig;
    // The zoom is stored, so GetZoom reads it back, and the host is asked to fit 2 * 240 + 6 by 2
    // * 320 + 3.
    rig.view.OnZoom(2);
    EXPECT_EQ(rig.view.Zoom(), 2);
    EXPECT_EQ(GetZoom(0), 2);
    EXPECT_EQ(rig.host.fitted, QSize(486, 643));
    rig.view.OnZoom(2);  // zoom 2 again goes back to 1
    EXPECT_EQ(rig.view.Zoom(), 1);
    EXPECT_EQ(rig.host.fitted, QSize(246, 323));
    // Both filter commands toggle their stored setting: bilinear starts off and turns on, unsharp
    // starts on and turns off, and each read default is the opposite of the expected value.
    rig.view.OnBilinearZoom();
    EXPECT_EQ(ReadRegInt("View", "BilinearZoom", 0), 1);
    rig.view.OnUnsharpMask();
    EXPECT_EQ(ReadRegInt("View", "UnsharpMask", 1), 0);
}

TEST_F(ChildViewTest, FrameBufferKeepsItsPictureAtTheSameSize)
{
    Rig rig(24, 16);
    rig.link.Feed(phonesim::EncodeScreenUpdate(phonesim::TestPicture(24, 16, 1), nullptr, phonesim::EncodeOptions{}));
    // A second hello of the same size must keep both the buffer's address and its contents, so the
    // picture stays until the next update.
    const uint32_t* before = rig.view.FrameBuffer().Bits();
    const uint32_t pixel = before[5];
    rig.link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, 24, 16));  // same size again
    EXPECT_EQ(rig.view.FrameBuffer().Bits(), before);
    EXPECT_EQ(rig.view.FrameBuffer().Bits()[5], pixel);
}

// A phone that turns between two sizes: the buffers the view and the link keep for the size
// before serve again, and every switch still shows just the new update on white.
TEST_F(ChildViewTest, APhoneSwitchingSizesShowsEachUpdateOnAFreshScreen)
{
    Rig rig(24, 16);
    rig.view.show();
    phonesim::EncodeOptions options;
    options.pixelFormat = 16;
    options.compress = true;
    phonesim::ScreenEncoder encoder;
    // Alternating sizes, so from the third update on every size has been seen before.
    const QSize sizes[] = {{24, 16}, {16, 24}, {24, 16}, {16, 24}, {24, 16}};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const int w = sizes[i].width(), h = sizes[i].height();
        SCOPED_TRACE("switch " + std::to_string(i) + " to " + std::to_string(w) + "x" + std::to_string(h));
        // Only the top-left part is carried, so the rest shows whether the screen was whitened.
        const int w0 = w - 3 - int(i), h0 = h - 2;
        const phonesim::Picture picture = phonesim::TestPicture(w, h, int(i) * 7);
        rig.link.Feed(encoder.Encode(picture, nullptr, options, w0, h0));
        // Everything outside the carried region must be white; carried rows go into the bottom-up
        // order the buffer uses.
        std::vector<uint32_t> expected(size_t(w) * h, 0xFFFFFFFFu);  // bottom-up
        for (int y = 0; y < h0; ++y)
            for (int x = 0; x < w0; ++x)
                expected[size_t(h - 1 - y) * w + x] = picture.At(x, y);
        ASSERT_EQ(rig.view.FrameBuffer().Width(), w);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), rig.view.FrameBuffer().Bits()));
        // Resized to what the view asked the host for after this switch, then compared with the
        // picture at zoom 1 without filters.
        rig.view.resize(rig.host.fitted);
        const QImage grabbed = rig.view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(grabbed, ExpectedClient(expected.data(), w, h, 1, false, false));
    }
    EXPECT_TRUE(rig.view.FrameBuffer().HasSpare()) << "a phone going back and forth keeps the buffer it left";
}

TEST_F(ChildViewTest, PhoneReportedColourModesAreTakenOnlyWhenKnown)
{
    Rig rig;
    // 16 is a mode the view knows and is taken; 3 is not, and the earlier mode stays.
    rig.link.Feed(phonesim::PixelFormatMsg(16));
    EXPECT_EQ(rig.view.Settings().colorMode, 16);
    rig.link.Feed(phonesim::PixelFormatMsg(3));
    EXPECT_EQ(rig.view.Settings().colorMode, 16);
}

TEST_F(ChildViewTest, ActivityPopsTheWindowUpWhenTheScreenChangesMarkedly)
{
    // Written before the view exists, so the popup option is on from the start.
    WriteRegInt("General", "PopupOnActivity", 1);
    Rig rig(24, 20);
    rig.view.AttachConnection(&rig.link);
    // A uniform dark picture, unlike what the view showed before, counts as a marked change and
    // schedules the check.
    phonesim::Picture dark{24, 20, std::vector<uint32_t>(24 * 20, 0x00102030)};
    rig.link.Feed(phonesim::EncodeScreenUpdate(dark, nullptr, phonesim::EncodeOptions{}));
    EXPECT_TRUE(rig.view.IsTimerActive(kActivityCheckTimer));
    rig.view.OnTimer(kActivityCheckTimer);
    EXPECT_EQ(rig.host.popups, 1);
    // The check runs once and stops its timer.
    EXPECT_FALSE(rig.view.IsTimerActive(kActivityCheckTimer));
    rig.view.OnTimer(kActivityCheckTimer);  // same picture: no second popup
    EXPECT_EQ(rig.host.popups, 1);
}

// While no activity check is pending the popup setting is wanted for every frame: a stream of
// frames reads it once (and again only each time the recheck interval passed), and a change the
// program makes shows at the next frame.
TEST_F(ChildViewTest, AStreamOfFramesReadsThePopupSettingOncePerChange)
{
    Rig rig(24, 20);
    rig.view.AttachConnection(&rig.link);
    // Settings reads are counted through a hook installed for this test; the previous hook is put
    // back at the end.
    SettingsCounters counted;
    SettingsCounters* const previous = SetSettingsCounters(&counted);
    constexpr int kFrames = 60;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i)
        rig.link.Feed(phonesim::EncodeScreenUpdate(phonesim::TestPicture(24, 20, i), nullptr, {}));
    // Whole recheck intervals that passed during the loop; each one may allow one more read.
    const auto rechecks = (std::chrono::steady_clock::now() - start) / KeptRegInt::kRecheck;
    EXPECT_LE(counted.reads, 1 + rechecks) << "settings read for " << kFrames << " frames";
    // The popup option is off after the cleared settings, so no frame schedules a check.
    EXPECT_FALSE(rig.view.IsTimerActive(kActivityCheckTimer));

    ASSERT_NE(WriteRegInt("General", "PopupOnActivity", 1), 0);
    rig.link.Feed(phonesim::EncodeScreenUpdate(phonesim::TestPicture(24, 20, kFrames), nullptr, {}));
    // The change is picked up by the very next frame, so a check is now pending.
    EXPECT_TRUE(rig.view.IsTimerActive(kActivityCheckTimer));
    SetSettingsCounters(previous);
}

TEST_F(ChildViewTest, CrashMarkerLivesWhileTheMainViewLives)
{
    {
        CChildView view;
        // The main view sets the marker when it is constructed and clears it when destroyed; the
        // read defaults are the opposite values, so an absent entry fails.
        EXPECT_EQ(ReadRegInt("AutoStart", "FailSafe", 0), 1);
    }
    EXPECT_EQ(ReadRegInt("AutoStart", "FailSafe", 1), 0);
}

TEST_F(ChildViewTest, FurtherViewGivesItsPhoneBack)
{
    FakeHost host;
    MemoryLink link;
    CChildView mainView;
    // The main view holds the link before the further view takes it.
    link.SetView(&mainView);
    {
        // Constructed with the link, the further view takes it over at once and starts the timer
        // for a handed-in attachment.
        CChildView further(&link);
        EXPECT_FALSE(further.IsMainView());
        EXPECT_EQ(link.View(), &further);
        EXPECT_EQ(further.ActiveLink(), &link);
        EXPECT_TRUE(further.IsTimerActive(IDT_ATTACH_HANDED_IN));
        // Cleared here, so the check after destruction shows that the further view did not set it
        // again.
        WriteRegInt("AutoStart", "FailSafe", 0);
    }
    // Destroying the further view gives the link back to the main view.
    EXPECT_EQ(link.View(), &mainView);
    EXPECT_EQ(ReadRegInt("AutoStart", "FailSafe", -1), 0);  // a further view never writes it
    // Detached before the locals go, so the link no longer points at mainView, which is destroyed
    // before it.
    link.SetView(nullptr);
}

}  // namespace

namespace {

TEST_F(ChildViewTest, CommandStatesFollowTheViewState)
{
    Rig rig;
    // checked stays empty for commands that carry no check mark.
    struct Case {
        int id;
        bool enabled;
        std::optional<bool> checked;
    };
    auto check = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.id);
            CommandState state;
            // Each command listed must be one the view handles itself.
            ASSERT_TRUE(rig.view.OnUpdateCommand(c.id, state));
            EXPECT_EQ(state.enabled, c.enabled);
            EXPECT_EQ(state.checked, c.checked);
        }
    };
    // Defaults after cleared settings: zoom 2x, bilinear and keep-awake off, unsharp on; the
    // camera preview is disabled, while the letter-key command is enabled with a phone attached.
    check({{ID_ZOOM_2X, true, false}, {ID_BILINEAR, true, false}, {ID_UNSHARP, true, true},
           {ID_KEY_ABC, true, std::nullopt}, {ID_CAMERA_PREVIEW, false, std::nullopt},
           {ID_BLOCK_SCREENSAVER, true, false}});
    EXPECT_TRUE(rig.view.OnCommand(ID_ZOOM_2X));
    EXPECT_TRUE(rig.view.OnCommand(ID_KEY_ABC));
    // The letter-key command sends a key message to the phone.
    EXPECT_EQ(rig.link.writes.back(), (Bytes{0x16, 0x01, 0, 0, 0, 12, 0xA0, 0x02, 0, 0, 0, 18}));
    rig.view.AttachConnection(nullptr);
    // Without a link the zoom stays at 2x and is checked, while the letter-key command is
    // disabled.
    check({{ID_ZOOM_2X, true, true}, {ID_KEY_ABC, false, std::nullopt}});
    CommandState state;
    EXPECT_FALSE(rig.view.OnUpdateCommand(ID_APP_ABOUT, state));  // the frame's
    EXPECT_FALSE(rig.view.OnCommand(ID_APP_ABOUT));
}

}  // namespace
