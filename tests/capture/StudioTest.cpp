// The studio's picture, presets, settings dialog and window commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include "capture/BitmapWnd.h"
#include "capture/ScreenshotName.h"
#include "capture/StudioFeature.h"
#include "capture/StudioImages.h"
#include "capture/StudioPicture.h"
#include "capture/StudioPresets.h"
#include "capture/SuperScreenshot.h"
#include "capture/SuperScreenshotSetFrameDialog.h"
#include "core/CommandIds.h"
#include "core/Settings.h"
#include "screen/ChildView.h"
#include "tests/QtPrinters.h"
#include "tests/TestWait.h"
#include "tests/capture/FullFolder.h"
#include "tests/capture/ImageDecode.h"
#include "tests/capture/StitchTestSupport.h"
#include "tests/support/FakeShellServices.h"

namespace {

const QString kSection = QStringLiteral("SuperScreenshot");

void ClearPresets()
{
    for (int i = 0; i < StudioPresets::kSlots; ++i)
        WriteRegString(kSection, QStringLiteral("preset.%1").arg(i), QString());
    WriteRegString(kSection, QStringLiteral("PresetSel"), QString());
    WriteRegString(kSection, QStringLiteral("LockFrame"), QString());
}

TEST(StudioPicture, Sizes)
{
    struct Case {
        int w, h, cw, ch;
    } cases[] = {{200, 3000, 40, 600}, {700, 300, 600, 257}, {100, 100, 240, 320}, {240, 500, 240, 500},
                 {176, 176, 176, 176}, {175, 900, 240, 320}};
    for (const Case& c : cases) {
        int cw = 0, ch = 0;
        CompositeDisplaySize(c.w, c.h, cw, ch);
        EXPECT_EQ(cw, c.cw) << c.w << "x" << c.h;
        EXPECT_EQ(ch, c.ch) << c.w << "x" << c.h;
    }
    struct Thumb {
        int W, H;
        bool any;
        int tw, th;
    } thumbs[] = {{240, 320, true, 35, 49}, {176, 208, true, 25, 30}, {30, 300, false, 0, 0}, {0, 0, false, 0, 0},
                  {31, 31, true, 1, 1}};
    for (const Thumb& t : thumbs) {
        int tw = -1, th = -1;
        EXPECT_EQ(ThumbnailSize(t.W, t.H, tw, th), t.any) << t.W << "x" << t.H;
        if (t.any) {
            EXPECT_EQ(tw, t.tw);
            EXPECT_EQ(th, t.th);
        }
    }
}

TEST(StudioPicture, OutlinesAreClipped)
{
    std::vector<uint32_t> px(10 * 8, 0xFFFFFFFFu);
    DrawRectOutline(px.data(), 10, 8, -5, -5, 20, 3, 0x123456);  // mostly outside
    DrawRectOutline(px.data(), 10, 8, 2, 1, 4, 2, 0xABCDEF);
    // Row 3 from the top is the bottom edge of the first outline.
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(px[size_t(8 - 1 - 3) * 10 + size_t(x)], 0x123456u);
    EXPECT_EQ(px[size_t(8 - 1 - 1) * 10 + 2], 0xABCDEFu);
    EXPECT_EQ(px[size_t(8 - 1 - 6) * 10 + 5], 0xFFFFFFFFu);
}

StudioSnapshot SnapshotOf(const SyntheticPage& page, int count)
{
    StudioSnapshot s;
    s.slotWidth = page.width;
    s.slotHeight = page.height;
    for (int i = 0; i < count; ++i) {
        StudioSlotView v;
        v.index = i;
        v.pixels = std::make_shared<const std::vector<uint32_t>>(page.Screen(i * 10));
        v.excluded = i == 1;
        s.shots.push_back(v);
    }
    return s;
}

TEST(StudioPicture, ThumbnailsNewestFirstAsManyAsTheHeightHolds)
{
    SyntheticPage page;
    const StudioSnapshot snap = SnapshotOf(page, 40);
    int tallHeight = 0;
    const std::vector<uint32_t> tall = page.Tall(0, 2000, tallHeight);  // shown 600 high
    StudioPictureInput in;
    in.finished = tall.data();
    in.finishedWidth = page.width;
    in.finishedHeight = tallHeight;
    in.snapshot = &snap;
    CTwoPassScaler scaler;
    StudioPictureRenderer renderer;
    StudioPicture out;
    StudioLayout layout;
    ASSERT_TRUE(renderer.Render(in, scaler, out, layout));
    int shown = 0;
    for (int slot : layout.map)
        shown += slot >= 0;
    EXPECT_EQ(shown, 5 * 6);
    EXPECT_EQ(layout.map[0], 39);  // the newest
    EXPECT_EQ(layout.Hit(QPoint(layout.rects[0] + 1, layout.rects[1] + 1), {39}), 0);
    EXPECT_EQ(layout.Hit(QPoint(layout.rects[0] + 1, layout.rects[1] + 1), {1, 2}), -1);  // slot gone

    // A tiny screen (or none after the phone went): the composite alone, no underflow.
    StudioSnapshot tiny;
    tiny.slotWidth = 8;
    tiny.slotHeight = 8;
    in.snapshot = &tiny;
    ASSERT_TRUE(renderer.Render(in, scaler, out, layout));
    EXPECT_EQ(layout.map[0], -1);
    StudioSnapshot none;
    in.snapshot = &none;
    EXPECT_TRUE(renderer.Render(in, scaler, out, layout));
}

TEST(StudioPresets, StoredTextAndExactNames)
{
    StudioPreset tall;
    tall.name = QStringLiteral("Tall");
    tall.left = 0;
    tall.top = 30;
    tall.right = 239;
    tall.bottom = 289;
    tall.pixelHistory = 15;
    EXPECT_EQ(FormatPreset(tall), QStringLiteral("Tall||0 30 239 289,1 3355443 0 15"));

    struct Parse {
        const char* text;
        bool present;
        int left, mode, threshold, history;
    } parses[] = {
        {"Tall||0 30 239 289,1 3355443 0 15", true, 0, 1, 3355443, 15},
        {"||0 1 2 3,1 2 3 4", false, 0, 0, 0, 0},             // name at the very start: free slot
        {"no bars", false, 0, 0, 0, 0},
        {"A||5 x", true, 5, 1, 0x333333, 10},                   // what cannot be read keeps defaults
        {"B||99999999 1 2 3,7 -5 1 2", true, -1, 1, 0x333333, 2},  // out of range: defaults
        {"C||1 2 3 4,2 16777215 0 -3", true, 1, 2, 0xFFFFFF, -3},
    };
    for (const Parse& p : parses) {
        const std::optional<StudioPreset> got = ParsePreset(QString::fromLatin1(p.text));
        ASSERT_EQ(got.has_value(), p.present) << p.text;
        if (got) {
            EXPECT_EQ(got->left, p.left) << p.text;
            EXPECT_EQ(got->mode, p.mode) << p.text;
            EXPECT_EQ(got->threshold, p.threshold) << p.text;
            EXPECT_EQ(got->pixelHistory, p.history) << p.text;
        }
    }

    StudioPresets presets;
    StudioPreset a;
    a.name = QStringLiteral("Tallest");
    EXPECT_EQ(presets.Store(a), 0);
    a.name = QStringLiteral("Tall");
    EXPECT_EQ(presets.Store(a), 1);  // a prefix of another name is a name of its own
    EXPECT_EQ(presets.Find(QStringLiteral("tall")), 1);
    EXPECT_EQ(presets.Find(QStringLiteral("Tal")), -1);
    a.name = QStringLiteral("TALL");
    a.left = 7;
    EXPECT_EQ(presets.Store(a), 1);  // same name in another case: same slot, new case
    EXPECT_EQ(presets.At(1).name, QStringLiteral("TALL"));
    EXPECT_EQ(presets.At(0).name, QStringLiteral("Tallest"));
    for (const char* bad : {"", "a||b", "x|", "|"}) {
        a.name = QString::fromLatin1(bad);
        EXPECT_EQ(presets.Store(a), -1) << bad;
    }
    for (int i = 2; i < StudioPresets::kSlots; ++i) {
        a.name = QStringLiteral("p%1").arg(i);
        ASSERT_EQ(presets.Store(a), i);
    }
    a.name = QStringLiteral("one too many");
    EXPECT_EQ(presets.Store(a), -1);

    // Names are kept as typed, percent signs and all.
    StudioPresets named;
    for (const char* name : {"Zoom %1", "100%", "%9 %1 %2", "a%%1b", "%L1"}) {
        StudioPreset p = tall;
        p.name = QString::fromLatin1(name);
        const int slot = named.Store(p);
        ASSERT_GE(slot, 0) << name;
        const std::optional<StudioPreset> back = ParsePreset(FormatPreset(p));
        ASSERT_TRUE(back.has_value()) << name;
        EXPECT_EQ(back->name, p.name);
        EXPECT_EQ(back->left, 0) << name;
        EXPECT_EQ(back->bottom, 289) << name;
        EXPECT_EQ(back->pixelHistory, 15) << name;
    }

    EXPECT_EQ(ReadHex(QStringLiteral("00ff00")), 0x00FF00u);
    EXPECT_EQ(ReadHex(QStringLiteral("FF")), 0xFFu);
    EXPECT_FALSE(ReadHex(QStringLiteral("zz")).has_value());
    EXPECT_FALSE(ReadDecimal(QStringLiteral("99999999999")).has_value());
}

TEST(StudioDialog, PresetsSelectSaveAndLock)
{
    ClearPresets();
    WriteRegString(kSection, QStringLiteral("preset.0"), QStringLiteral("Tall||0 30 239 289,1 3355443 0 15"));
    WriteRegString(kSection, QStringLiteral("preset.2"), QStringLiteral("Wide||10 20 229 300,2 255 1 5"));
    SuperScreenshotEngine engine(nullptr);
    CSuperScreenshotSetFrameDialog dialog(engine);
    ASSERT_EQ(dialog.PresetCombo()->count(), 2);
    dialog.PresetCombo()->setCurrentIndex(1);
    dialog.OnPresetSelected();
    EXPECT_EQ(ReadRegInt(kSection, QStringLiteral("PresetSel"), -1), 2);
    EXPECT_EQ(dialog.LeftEdit()->text(), QStringLiteral("10"));
    EXPECT_EQ(dialog.WidthEdit()->text(), QStringLiteral("220"));
    EXPECT_EQ(dialog.ThresholdEdit()->text(), QStringLiteral("0000FF"));
    EXPECT_TRUE(dialog.BlackWhiteBox()->isChecked());
    EXPECT_EQ(engine.Settings().threshold, 0xFFu);
    EXPECT_EQ(engine.Settings().pixelHistory, 5);
    EXPECT_EQ(engine.PendingScanningMode(), kScanBlackWhite);

    // Saving under the other name in another case overwrites that one only.
    dialog.PresetCombo()->setEditText(QStringLiteral("tall"));
    dialog.OnSavePreset();
    EXPECT_EQ(ReadRegString(kSection, QStringLiteral("preset.0")).section(QStringLiteral("||"), 0, 0),
              QStringLiteral("tall"));
    EXPECT_TRUE(ReadRegString(kSection, QStringLiteral("preset.2")).startsWith(QStringLiteral("Wide||")));
    EXPECT_TRUE(ReadRegString(kSection, QStringLiteral("preset.1")).isEmpty());

    // Locking a valid frame hands it to the engine.
    dialog.LockBox()->setChecked(true);
    dialog.OnLockFrame();
    EXPECT_EQ(ReadRegInt(kSection, QStringLiteral("LockFrame"), 0), 1);
    EXPECT_TRUE(engine.Settings().frameLocked);
    EXPECT_EQ(engine.Settings().lockedFrame, (ContentFrame{10, 229, 20, 300}));
    // Left right of Right: no width, no valid frame.
    dialog.LeftEdit()->setText(QStringLiteral("229"));
    dialog.RightEdit()->setText(QStringLiteral("10"));
    EXPECT_FALSE(dialog.ParsedFrame().IsValid());

    // Typed by the user in a new case, with a changed frame: the edit losing the focus (Return)
    // neither rewrites the name nor loads the stored preset over the fields.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, TestDeadline(kDefaultWaitMs)));
    dialog.LeftEdit()->setText(QStringLiteral("11"));
    dialog.RightEdit()->setText(QStringLiteral("229"));
    QLineEdit* name = dialog.PresetCombo()->lineEdit();
    name->clear();
    QTest::keyClicks(name, QStringLiteral("WIDE"));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(dialog.PresetCombo()->currentText(), QStringLiteral("WIDE"));
    dialog.SaveButton()->click();
    EXPECT_TRUE(ReadRegString(kSection, QStringLiteral("preset.2")).startsWith(QStringLiteral("WIDE||11 20 229 300,")))
        << ReadRegString(kSection, QStringLiteral("preset.2")).toStdString();
    dialog.hide();

    // "&&" shows one "&" and makes no shortcut.
    EXPECT_EQ(dialog.BlackWhiteBox()->text(), QStringLiteral("Black && White scanning"));
    EXPECT_TRUE(QKeySequence::mnemonic(dialog.BlackWhiteBox()->text()).isEmpty());
}

// The stop message as the user sees it: in a label shown in the status bar, or as its message.
QString ShownStopText(CSuperScreenshot& studio)
{
    for (const QLabel* label : studio.statusBar()->findChildren<QLabel*>())
        if (label->isVisibleTo(&studio) && label->text().contains(QLatin1String("recording stopped")))
            return label->text();
    const QString message = studio.statusBar()->currentMessage();
    return message.contains(QLatin1String("recording stopped")) ? message : QString();
}

class StudioWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* value : {"Prompt", "Path", "Last", "LastDir"})
            WriteRegString(QStringLiteral("Screenshot"), QString::fromLatin1(value), QString());
        WriteRegString(kSection, QStringLiteral("AutoCopyClipboard"), QString());
        ClearPresets();
    }
    // Feeds screens of the page until the studio shows the composite of them.
    void Stitch(CSuperScreenshot& studio, const SyntheticPage& page, std::initializer_list<int> scrolls)
    {
        auto first = page.Screen(0);
        studio.OnFrameBufferChanged(FrameBits{first.data(), page.width, page.height});
        ASSERT_TRUE(WaitFor([&] { return studio.Engine().SlotWidth() == page.width && !studio.Engine().DeleteAllPending(); }));
        studio.OnCommand(ID_STUDIO_RECORDING);
        ASSERT_TRUE(studio.Engine().Recording());
        int last = 0;
        for (int s : scrolls) {
            auto px = page.Screen(s);
            ASSERT_TRUE(WaitFor([&] { return studio.Engine().QueueScreenshot(px.data(), page.width, page.height); }));
            last = s;
        }
        ASSERT_TRUE(WaitFor([&] { return studio.FinishedHeight() == page.height + last; }));
    }
    ScopedFakeShell scoped;
    FakeShellServices& shell = scoped.shell;
    QTemporaryDir dir;
};

TEST_F(StudioWindowTest, CompositeIsShownSavedAndCopied)
{
    SyntheticPage page;
    CSuperScreenshot studio(nullptr);
    CommandState state;
    ASSERT_TRUE(studio.OnUpdateCommand(ID_STUDIO_SAVE_AS, state));
    EXPECT_FALSE(state.enabled);
    Stitch(studio, page, {0, 30, 70});
    int tallHeight = 0;
    EXPECT_EQ(studio.FinishedPicture(), page.Tall(0, 70, tallHeight));
    EXPECT_GT(studio.Pane()->PictureWidth(), 0);
    EXPECT_EQ(studio.PaneText(107), QStringLiteral("240x390 px"));
    EXPECT_EQ(studio.PaneText(106), QStringLiteral("\t3"));

    // With the prompt on (the default) Save is off and Save as asks.
    ASSERT_TRUE(studio.OnUpdateCommand(ID_STUDIO_SAVE, state));
    EXPECT_FALSE(state.enabled);
    ASSERT_TRUE(studio.OnUpdateCommand(ID_STUDIO_SAVE_AS, state));
    EXPECT_TRUE(state.enabled);
    shell.saveFile = dir.filePath(QStringLiteral("tall.png"));
    ASSERT_TRUE(studio.SaveComposite(true));
    const DecodedPicture back = DecodePngFile(shell.saveFile);
    ASSERT_EQ(back.height, tallHeight);
    EXPECT_EQ(back.At(5, 0), page.HeaderPixel(5, 0));
    EXPECT_EQ(back.At(239, 100), page.PagePixel(239, 80));  // the last column is the page's
    EXPECT_EQ(ReadRegString(QStringLiteral("Screenshot"), QStringLiteral("Last")), shell.saveFile);

    // A failed write keeps Last, and says why.
    EXPECT_TRUE(shell.notices.empty());
    shell.saveFile = dir.filePath(QStringLiteral("missing/folder/x.png"));
    EXPECT_FALSE(studio.SaveComposite(true));
    EXPECT_EQ(ReadRegString(QStringLiteral("Screenshot"), QStringLiteral("Last")), dir.filePath(QStringLiteral("tall.png")));
    ASSERT_EQ(shell.notices.size(), 1u);
    EXPECT_EQ(shell.notices[0].text, QStringLiteral("Failed to save the screenshot (No such file or directory)."));

    // Save as starts on the proposed name's type; a bare name takes the type the user chose.
    shell.saveFile = dir.filePath(QStringLiteral("wide"));
    shell.saveFilter = QStringLiteral("JPEG (*.jpg)");
    ASSERT_TRUE(studio.SaveComposite(true));
    EXPECT_EQ(shell.saveQuestions.back().startPath, dir.filePath(QStringLiteral("tall1.png")));
    EXPECT_EQ(shell.saveQuestions.back().initialFilter, QStringLiteral("PNG (*.png)"));
    EXPECT_EQ(DecodeJpegFile(dir.filePath(QStringLiteral("wide.jpg"))).height, tallHeight);
    EXPECT_EQ(ReadRegString(QStringLiteral("Screenshot"), QStringLiteral("Last")), dir.filePath(QStringLiteral("wide.jpg")));

    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(studio.OnCommand(ID_STUDIO_COPY));
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(240, 390));
}

// Save without the prompt takes the next numbered name; with every one taken it says so, rather
// than stand greyed out or do nothing.
TEST_F(StudioWindowTest, SaveWithEveryNumberedNameTakenSaysSo)
{
    struct Limit {
        int previous = SetScreenshotNumberLimit(2);
        ~Limit() { SetScreenshotNumberLimit(previous); }
    } limit;
    SyntheticPage page;
    CSuperScreenshot studio(nullptr);
    Stitch(studio, page, {0, 30});
    WriteRegInt(QStringLiteral("Screenshot"), QStringLiteral("Prompt"), 0);
    WriteRegString(QStringLiteral("Screenshot"), QStringLiteral("Path"), dir.path());
    WriteRegString(QStringLiteral("Screenshot"), QStringLiteral("Prefix"), QStringLiteral("tall"));
    WriteRegString(QStringLiteral("Screenshot"), QStringLiteral("Suffix"), QString());
    WriteRegInt(QStringLiteral("Screenshot"), QStringLiteral("Format"), 2);
    for (int n = 1; n <= 3; ++n) {
        studio.RefreshCommandStates();  // as the File menu does when it opens
        EXPECT_TRUE(studio.Action(ID_STUDIO_SAVE)->isEnabled()) << n;
        studio.Action(ID_STUDIO_SAVE)->trigger();
    }
    EXPECT_TRUE(shell.saveQuestions.empty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"tall1.png", "tall2.png"}));
    ASSERT_EQ(shell.notices.size(), 1u);
    EXPECT_EQ(shell.notices[0].text,
              QStringLiteral("Failed to save the screenshot (every name from %1 to tall2.png is taken).")
                  .arg(dir.filePath(QStringLiteral("tall1.png"))));
}

TEST_F(StudioWindowTest, AFullDiskKeepsTheReplacedFileAndTheSettings)
{
    FullFolder full;
    if (!full.Ready())
        GTEST_SKIP() << full.SkipReason();
    // One plain screen: a small file, the kind a nearly full disk seemed to take.
    constexpr int w = 240, h = 320;
    std::vector<uint32_t> plain(size_t(w) * h, 0x336699u);
    CSuperScreenshot studio(nullptr);
    studio.OnFrameBufferChanged(FrameBits{plain.data(), w, h});
    ASSERT_TRUE(WaitFor([&] { return studio.Engine().SlotWidth() == w && !studio.Engine().DeleteAllPending(); }));
    studio.OnCommand(ID_STUDIO_RECORDING);
    ASSERT_TRUE(WaitFor([&] { return studio.Engine().QueueScreenshot(plain.data(), w, h); }));
    ASSERT_TRUE(WaitFor([&] { return studio.FinishedHeight() == h; }));
    const QString last = dir.filePath(QStringLiteral("keep1.png"));
    WriteRegString(QStringLiteral("Screenshot"), QStringLiteral("Last"), last);
    WriteRegString(QStringLiteral("Screenshot"), QStringLiteral("LastDir"), dir.path() + QStringLiteral("/"));
    const QString old = full.FilePath(QStringLiteral("old.png"));
    const QByteArray oldBytes(5000, 'o');
    ASSERT_TRUE(FullFolder::PutFile(old, oldBytes));
    ASSERT_TRUE(full.Fill());
    // Save as, over the old file and under a new name.
    for (const QString& name : {old, full.FilePath(QStringLiteral("new.png"))}) {
        shell.saveFile = name;
        EXPECT_FALSE(studio.SaveComposite(true)) << name.toStdString();
        EXPECT_EQ(ReadRegString(QStringLiteral("Screenshot"), QStringLiteral("Last")), last);
        EXPECT_EQ(ReadRegString(QStringLiteral("Screenshot"), QStringLiteral("LastDir")), dir.path() + QStringLiteral("/"));
    }
    // Save: the next numbered name, without asking.
    WriteRegInt(QStringLiteral("Screenshot"), QStringLiteral("Prompt"), 0);
    WriteRegString(QStringLiteral("Screenshot"), QStringLiteral("Path"), full.Path());
    EXPECT_FALSE(studio.SaveComposite(false));
    EXPECT_EQ(FullFolder::ReadAll(old), oldBytes);
    EXPECT_EQ(full.Entries(), QStringList{QStringLiteral("old.png")});
    // Each failed save told the user why.
    ASSERT_EQ(shell.notices.size(), 3u);
    for (const FakeShellServices::Notice& n : shell.notices)
        EXPECT_EQ(n.text, QStringLiteral("Failed to save the screenshot (No space left on device)."));
}

TEST_F(StudioWindowTest, RecordingStopsWithAMessageOnceTheScreenshotsFillTheirMemory)
{
    SyntheticPage page;
    CSuperScreenshot studio(nullptr);
    studio.Engine().SetMemoryBudget(2 * int64_t(page.width) * page.height * 8);  // two screenshots
    Stitch(studio, page, {0, 30});
    studio.RefreshCommandStates();
    EXPECT_TRUE(studio.Action(ID_STUDIO_RECORDING)->isChecked());
    const std::vector<uint32_t> third = page.Screen(70);
    studio.OnNewFrame(FrameBits{const_cast<uint32_t*>(third.data()), page.width, page.height}, FrameRect{});
    EXPECT_FALSE(studio.Engine().Recording());
    EXPECT_FALSE(studio.Action(ID_STUDIO_RECORDING)->isChecked());
    EXPECT_EQ(ShownStopText(studio), QString::fromLatin1(kStudioMemoryFullText));
    EXPECT_EQ(studio.Engine().OccupiedCount(), 2);
    // Deleting makes room: the message goes and recording starts again.
    studio.OnCommand(ID_STUDIO_DELETE_ALL);
    ASSERT_TRUE(WaitFor([&] { return studio.Engine().OccupiedCount() == 0 && ShownStopText(studio).isEmpty(); }));
    studio.OnCommand(ID_STUDIO_RECORDING);
    EXPECT_TRUE(studio.Engine().Recording());
}

// A studio that holds all the screenshots it can keep stops recording and says so, rather than
// leave the user scrolling on while nothing more is taken.
TEST_F(StudioWindowTest, RecordingStopsWithAMessageOnceTheStudioIsFull)
{
    SyntheticPage page;
    page.width = 48;
    page.height = 64;
    page.header = 2;
    page.footer = 2;
    CSuperScreenshot studio(nullptr);
    auto first = page.Screen(0);
    studio.OnFrameBufferChanged(FrameBits{first.data(), page.width, page.height});
    ASSERT_TRUE(WaitFor([&] { return studio.Engine().SlotWidth() == page.width && !studio.Engine().DeleteAllPending(); }));
    studio.OnCommand(ID_STUDIO_RECORDING);
    ASSERT_TRUE(studio.Engine().Recording());
    for (int i = 0; i <= SuperScreenshotEngine::kSlots; ++i) {
        const std::vector<uint32_t> px = page.Screen(i * 3);
        ASSERT_TRUE(WaitFor([&] { return studio.Engine().QueueScreenshot(px.data(), page.width, page.height); }))
            << "screen " << i;
    }
    const QString full = QString::fromLatin1(kStudioFullText);
    ASSERT_TRUE(WaitFor([&] { return ShownStopText(studio) == full; })) << ShownStopText(studio).toStdString();
    EXPECT_FALSE(studio.Engine().Recording());
    EXPECT_FALSE(studio.Action(ID_STUDIO_RECORDING)->isChecked());
    EXPECT_EQ(studio.Engine().OccupiedCount(), SuperScreenshotEngine::kSlots);

    // The pointer crosses the toolbar and a menu, whose status tips come and go as Qt sends them:
    // the message stays for as long as the studio is full.
    studio.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&studio, TestDeadline(kDefaultWaitMs)));
    auto* bar = studio.findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    for (int id : {ID_STUDIO_RECORDING, ID_STUDIO_DELETE_ALL, ID_STUDIO_SET_FRAME}) {
        QWidget* button = bar->widgetForAction(studio.Action(id));
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseMove(button);
        QStatusTipEvent entered(studio.Action(id)->statusTip());
        QApplication::sendEvent(button, &entered);
        EXPECT_EQ(ShownStopText(studio), full) << id;
        QStatusTipEvent left{QString()};
        QApplication::sendEvent(button, &left);
        EXPECT_EQ(ShownStopText(studio), full) << id;
    }
    QTest::mouseMove(studio.Pane(), QPoint(5, 5));
    QStatusTipEvent menuItem{QString()};  // a menu item without a tip, hovered
    QApplication::sendEvent(studio.menuBar(), &menuItem);
    EXPECT_EQ(ShownStopText(studio), full);
    // Switching recording on again while full keeps the message.
    studio.OnCommand(ID_STUDIO_RECORDING);
    EXPECT_EQ(ShownStopText(studio), full);
    studio.OnCommand(ID_STUDIO_RECORDING);

    // Deleting makes room: the message goes and recording starts again.
    studio.OnCommand(ID_STUDIO_DELETE_ALL);
    ASSERT_TRUE(WaitFor([&] { return studio.Engine().OccupiedCount() == 0 && ShownStopText(studio).isEmpty(); }));
    studio.OnCommand(ID_STUDIO_RECORDING);
    EXPECT_TRUE(studio.Engine().Recording());
}

// The status panes show their texts whole however many there are, the status pane as wide as its
// longest text whichever it shows; Delete All empties the page and its size with the screenshots.
TEST_F(StudioWindowTest, StatusPanesShowWholeAndDeleteAllEmptiesThePage)
{
    CSuperScreenshot studio(nullptr);
    studio.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&studio, TestDeadline(kDefaultWaitMs)));
    const QString emptySize = studio.PaneLabel(107)->text();
    QLabel* status = studio.PaneLabel(105);
    const QFontMetrics metrics(status->font());
    int longest = 0;
    for (const char* text : {"Idle", "Processing ...", "Regenerating ..."})
        longest = std::max(longest, metrics.horizontalAdvance(QString::fromLatin1(text)));
    const auto allWhole = [&] {
        QStringList cut;
        for (int id : {105, 107, 108, 106}) {
            const QLabel* pane = studio.PaneLabel(id);
            if (pane->width() < metrics.horizontalAdvance(pane->text()))
                cut << QStringLiteral("%1 (%2 of %3 pixels)").arg(pane->text()).arg(pane->width()).arg(metrics.horizontalAdvance(pane->text()));
        }
        return cut;
    };
    // A locked frame's long text beside the status pane, in the smallest window.
    StitchSettings locked = studio.Engine().Settings();
    locked.frameLocked = true;
    locked.lockedFrame = ContentFrame{0, 239, 12, 300};
    studio.Engine().SetSettings(locked);
    studio.RefreshCommandStates();
    ASSERT_TRUE(studio.PaneText(108).contains(QLatin1String("LOCKED")));
    QApplication::processEvents();
    EXPECT_GE(status->width(), longest);
    EXPECT_EQ(allWhole(), QStringList());

    SyntheticPage page;
    Stitch(studio, page, {0, 30, 70});
    ASSERT_TRUE(WaitFor([&] { return studio.PaneLabel(107)->text() == QStringLiteral("240x390 px"); }));
    QApplication::processEvents();
    EXPECT_GE(status->width(), longest);
    EXPECT_EQ(allWhole(), QStringList());

    studio.OnCommand(ID_STUDIO_DELETE_ALL);
    ASSERT_TRUE(WaitFor([&] { return studio.Engine().OccupiedCount() == 0 && !studio.HasFinishedPicture(); }));
    EXPECT_EQ(studio.PaneLabel(107)->text(), emptySize);
    EXPECT_EQ(studio.Pane()->PictureWidth(), 0);
    CommandState state;
    ASSERT_TRUE(studio.OnUpdateCommand(ID_STUDIO_SAVE_AS, state));
    EXPECT_FALSE(state.enabled);
    // A phone that goes leaves the page to be saved.
    studio.OnCommand(ID_STUDIO_RECORDING);  // off, for Stitch to switch it on
    Stitch(studio, page, {0, 30});
    studio.OnFrameBufferChanged(FrameBits{});
    ASSERT_TRUE(WaitFor([&] { return studio.Engine().OccupiedCount() == 0 && studio.Engine().Idle(); }));
    QApplication::processEvents();
    EXPECT_EQ(studio.PaneLabel(107)->text(), QStringLiteral("240x350 px"));
    EXPECT_TRUE(studio.HasFinishedPicture());
}

// Where the status bar shows a tip: from 6 pixels in to the first pane shown right of it, as Qt
// draws its message.
int TipRoom(QStatusBar& bar)
{
    int right = bar.width() - 12;
    for (const QWidget* child : bar.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible() && child->x() > 6)
            right = std::min(right, child->x() - 2);
    return right - 6;
}

// The tool-bar buttons' tips ("Start recording Screenshots" among them) show whole in the status
// bar of the smallest studio, beside its panes.
TEST_F(StudioWindowTest, ToolBarTipsShowWholeInTheStatusBar)
{
    CSuperScreenshot studio(nullptr);
    studio.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&studio, TestDeadline(kDefaultWaitMs)));
    auto* bar = studio.findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    QStatusBar* status = studio.statusBar();
    int tips = 0;
    for (QAction* action : bar->actions()) {
        const QString tip = action->statusTip();
        if (tip.isEmpty())
            continue;
        ++tips;
        QWidget* button = bar->widgetForAction(action);
        ASSERT_NE(button, nullptr);
        QStatusTipEvent entered(tip);
        QApplication::sendEvent(button, &entered);
        QApplication::processEvents();
        EXPECT_EQ(status->currentMessage(), tip);
        EXPECT_GE(TipRoom(*status), status->fontMetrics().horizontalAdvance(tip))
            << tip.toStdString() << " in a window " << studio.width() << " pixels wide";
        QStatusTipEvent left{QString()};
        QApplication::sendEvent(button, &left);
    }
    EXPECT_EQ(tips, 6);
    EXPECT_TRUE(studio.Action(ID_STUDIO_RECORDING)->statusTip() == QStringLiteral("Start recording Screenshots"));
}

TEST_F(StudioWindowTest, ClickExcludesAThumbnailAndDeleteSelectedRemovesIt)
{
    SyntheticPage page;
    CSuperScreenshot studio(nullptr);
    Stitch(studio, page, {0, 30, 70});
    const StudioLayout& layout = studio.Layout();
    ASSERT_GE(layout.map[1], 0);
    const QPoint inSecond(layout.rects[4] + 2, layout.rects[5] + 2);
    studio.OnMouseMove(inSecond);
    EXPECT_EQ(studio.Hovered(), 1);
    studio.OnLButtonDown(inSecond);
    ASSERT_TRUE(WaitFor([&] { return studio.Engine().ExcludedCount() == 1; }));
    CommandState state;
    ASSERT_TRUE(WaitFor([&] {
        studio.OnUpdateCommand(ID_STUDIO_DELETE_SELECTED, state);
        return state.enabled;
    }));
    studio.OnCommand(ID_STUDIO_DELETE_SELECTED);
    ASSERT_TRUE(WaitFor([&] { return studio.Engine().OccupiedCount() == 2 && studio.Hovered() == -1; }));
}

TEST_F(StudioWindowTest, AClickOnThumbnailsOlderThanADeletionIsDropped)
{
    SyntheticPage page;
    CSuperScreenshot studio(nullptr);
    Stitch(studio, page, {0, 30, 70});
    const StudioLayout& layout = studio.Layout();
    // Newest first: position 1 shows slot 1 (scroll 30), position 2 slot 0 (scroll 0).
    ASSERT_EQ(layout.map[1], 1);
    ASSERT_EQ(layout.map[2], 0);
    const QPoint inSecond(layout.rects[4] + 2, layout.rects[5] + 2);
    const uint64_t notified = studio.Engine().NotifyCount();
    studio.OnLButtonDown(QPoint(layout.rects[8] + 2, layout.rects[9] + 2));
    // The pass that follows has shown its picture, and the worker owes the window nothing more (a
    // redraw asked for earlier may still come after the pass).
    ASSERT_TRUE(WaitFor([&] {
        return studio.Engine().ExcludedCount() == 1 && studio.Engine().NotifyCount() > notified &&
               studio.Engine().Idle();
    }));
    studio.OnCommand(ID_STUDIO_DELETE_SELECTED);
    // The worker moves scroll 30 to slot 0 and scroll 70 to slot 1 while the window, its events
    // not yet handled, still shows the old thumbnails. Nothing waits for the window before the
    // move, so no one needs to answer for it: each notification later finds the window in step.
    const auto until = std::chrono::steady_clock::now() + TestDeadline(std::chrono::milliseconds(kDefaultWaitMs));
    while (studio.Engine().OccupiedCount() != 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(studio.Engine().OccupiedCount(), 2);
    // A click on the old picture of scroll 30 must not exclude scroll 70, now in slot 1.
    const uint64_t before = studio.Engine().NotifyCount();
    studio.OnLButtonDown(inSecond);
    ASSERT_TRUE(WaitFor([&] {
        return studio.Engine().NotifyCount() > before && !studio.Engine().NewDataPending() &&
               !studio.Engine().Busy();
    }));
    EXPECT_EQ(studio.Engine().ExcludedCount(), 0);
    int tallHeight = 0;
    ASSERT_TRUE(WaitFor([&] { return studio.FinishedHeight() == page.height + 40; }));
    EXPECT_EQ(studio.FinishedPicture(), page.Tall(30, 70, tallHeight));
}

TEST_F(StudioWindowTest, SmallOrEmptyStudioFitsTheDefaultPane)
{
    CSuperScreenshot studio(nullptr);
    EXPECT_EQ(studio.Pane()->size(), QSize(280, 320));
    CommandState state;
    ASSERT_TRUE(studio.OnUpdateCommand(ID_STUDIO_RECORDING, state));
    EXPECT_FALSE(state.enabled);  // no phone
    ASSERT_TRUE(studio.OnUpdateCommand(ID_STUDIO_RECORD_ALL, state));
    EXPECT_FALSE(state.enabled);
    // Auto-copy is remembered.
    studio.OnCommand(ID_STUDIO_AUTO_COPY);
    EXPECT_EQ(ReadRegInt(kSection, QStringLiteral("AutoCopyClipboard"), 0), 1);
    // The settings dialog toggles.
    studio.OnCommand(ID_STUDIO_SET_FRAME);
    EXPECT_TRUE(studio.SettingsDialog()->isVisible());
    studio.OnCommand(ID_STUDIO_SET_FRAME);
    EXPECT_FALSE(studio.SettingsDialog()->isVisible());
}

TEST_F(StudioWindowTest, ToolBarButtonsHaveTheirOwnPictures)
{
    CSuperScreenshot studio(nullptr);
    const int ids[] = {ID_STUDIO_OVERSIZED,      ID_STUDIO_RECORD_ALL,
                       ID_STUDIO_RECORDING,      ID_STUDIO_DELETE_ALL,
                       ID_STUDIO_DELETE_SELECTED, ID_STUDIO_SET_FRAME};
    std::vector<QImage> seen;
    for (int id : ids) {
        QAction* action = studio.Action(id);
        ASSERT_NE(action, nullptr) << id;
        const QImage image = action->icon().pixmap(kStudioButtonImage).toImage();
        EXPECT_EQ(image.size(), kStudioButtonImage) << id;
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(inked, 40) << id;
        for (const QImage& other : seen)
            EXPECT_NE(image, other) << id;
        seen.push_back(image);
    }
    EXPECT_TRUE(StudioCommandImage(ID_SCREENSHOT_STUDIO).isNull());
    EXPECT_FALSE(studio.windowIcon().isNull());
}

// 20 pixels right of the main window's frame where 520 pixels fit there; else 300 left of its left
// edge; where that is off the screen, right of the frame in the room there is. Never over the main
// window where there is room beside it.
TEST_F(StudioWindowTest, OpensBesideTheMainWindow)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    enum Side { Right, Left };
    struct Case {
        const char* name;
        int frameLeft, frameWidth;
        Side side;
    };
    const Case cases[] = {
        {"room on the right", screen.left() + 10, 200, Right},
        {"520 fit exactly", screen.right() + 1 - 520 - 20 - 200, 200, Right},
        {"520 do not fit: left", screen.right() + 1 - 300, 250, Left},
        {"no room on the left either: right, in the room there is", screen.left(), 300, Right},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget main;
        main.show();
        const QRect client = main.geometry();
        const QRect framed = main.frameGeometry();
        const QMargins frame(client.left() - framed.left(), client.top() - framed.top(),
                             framed.right() - client.right(), framed.bottom() - client.bottom());
        main.setGeometry(QRect(c.frameLeft, screen.top() + 40, c.frameWidth, 300).marginsRemoved(frame));
        const QRect mainFrame = main.frameGeometry();
        ASSERT_EQ(mainFrame.topLeft(), QPoint(c.frameLeft, screen.top() + 40));
        auto* view = new CChildView(&main);
        CSuperScreenshot studio(view);
        studio.show();
        const QRect placed = studio.frameGeometry();
        EXPECT_EQ(placed.top(), mainFrame.top());
        if (c.side == Right) {
            EXPECT_EQ(placed.left(), mainFrame.right() + 1 + 20);
        } else {
            EXPECT_EQ(placed.left(), mainFrame.left() - std::max(300, placed.width()));
        }
        EXPECT_TRUE(screen.contains(placed));
        EXPECT_FALSE(placed.intersects(mainFrame));
    }
}

TEST_F(StudioWindowTest, TheViewsCommandTogglesItsStudio)
{
    CChildView view;
    StudioFeature feature(view);
    CommandState state;
    ASSERT_TRUE(feature.OnCommand(ID_SCREENSHOT_STUDIO));
    ASSERT_NE(feature.Studio(), nullptr);
    ASSERT_TRUE(feature.OnUpdateCommand(ID_SCREENSHOT_STUDIO, state));
    EXPECT_TRUE(state.checked.value_or(false));
    feature.OnCommand(ID_SCREENSHOT_STUDIO);
    EXPECT_EQ(feature.Studio(), nullptr);
    feature.OnCommand(ID_SCREENSHOT_STUDIO);
    ASSERT_NE(feature.Studio(), nullptr);
    EXPECT_EQ(feature.Studio()->Engine().OccupiedCount(), 0);  // a fresh, empty studio
    // Closed by its own window: the view forgets it.
    feature.Studio()->close();
    EXPECT_TRUE(WaitFor([&] { return feature.Studio() == nullptr; }));
}

TEST_F(StudioWindowTest, StressFramesSettingsClicksSizesAndCloseMidPass)
{
    // Frames at 50 per second through the frame sink, settings typed into the dialog, clicks on
    // thumbnails, screen size changes, and the window closed while the worker is busy.
    SyntheticPage pages[2];
    pages[1].width = 200;
    pages[1].height = 260;
    for (int round = 0; round < 2; ++round) {
        auto* studio = new CSuperScreenshot(nullptr);
        int which = 0;
        std::vector<uint32_t> screen = pages[0].Screen(0);
        studio->OnFrameBufferChanged(FrameBits{screen.data(), pages[0].width, pages[0].height});
        ASSERT_TRUE(WaitFor([&] { return !studio->Engine().DeleteAllPending(); }));
        studio->OnCommand(ID_STUDIO_RECORDING);
        studio->OnCommand(ID_STUDIO_SET_FRAME);
        CSuperScreenshotSetFrameDialog* dialog = studio->SettingsDialog();
        QElapsedTimer clock;
        clock.start();
        int frame = 0;
        while (clock.elapsed() < 1200) {
            const SyntheticPage& page = pages[which];
            screen = page.Screen(frame * 13 % 700);
            studio->OnNewFrame(FrameBits{screen.data(), page.width, page.height}, FrameRect{});
            ++frame;
            if (frame % 4 == 0) {
                dialog->HistoryEdit()->setText(QString::number(1 + frame % 19));
                dialog->BlackWhiteBox()->setChecked(frame % 8 == 0);
                dialog->ApplyFields(true);
            }
            if (frame % 3 == 0 && studio->Layout().map[0] >= 0)
                studio->OnLButtonDown(QPoint(studio->Layout().rects[0] + 1, studio->Layout().rects[1] + 1));
            if (frame % 23 == 0) {
                which = 1 - which;
                screen = pages[which].Screen(0);
                studio->OnFrameBufferChanged(FrameBits{screen.data(), pages[which].width, pages[which].height});
            }
            QTest::qWait(20);
        }
        delete studio;  // in the middle of a pass: the worker is joined
    }
}

}  // namespace
