/*
 * Drives a CSkinnedWindow with synthetic Qt mouse events and checks the exact frames its input
 * senders write to a recording link. SkinFolder writes two skins into a temporary folder: a
 * layered one with a soft-edged picture and polygon keys, and a region one with a colour mask, a
 * pressed-keys picture and zoom 2. Each test builds a Rig, a window on that Rig's ViewSkinInput,
 * loads a skin, usually attaches a frame buffer, and then applies Click steps through Apply.
 * Rig::Frames drains what was sent, so each check sees only the frames since the last drain.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>

#include "screen/KeyInput.h"
#include "screen/PointerInput.h"
#include "screen/SkinnedWindow.h"
#include "tests/screen/InputTestSupport.h"
#include "tests/skins/SkinTestSupport.h"
#include "tests/TestPaths.h"

namespace {

// Opaque body colour shared by both skins; screenshots compare against its RGB part.
constexpr uint32_t kBody = Argb(255, 90, 90, 100);
// Matches the region skin's "t ff00ff", so these pixels are cut out of the window shape.
constexpr uint32_t kMagenta = Argb(255, 255, 0, 255);

// The skins the window tests read, written into a temporary program folder.
struct SkinFolder {
    // Removed with its files when the SkinFolder goes, so each test starts from freshly written
    // skins.
    QTemporaryDir dir;
    SkinFolder()
    {
        // Layered: a 120 x 200 phone body with soft transparent surroundings, screen 80 x 100.
        SkinImage body = FilledPicture(120, 200, 0);
        // Rows 10..189 and columns 10..109 become opaque body; the rest stays 0, fully
        // transparent.
        for (int y = 10; y < 190; ++y)
            for (int x = 10; x < 110; ++x)
                body.Row(y)[x] = kBody;
        // Columns 20..99 and rows 30..129 match "o 20 30" and "s 80 100", so the screen hole is
        // exactly the screen rectangle.
        for (int y = 30; y < 130; ++y)
            for (int x = 20; x < 100; ++x)
                body.Row(y)[x] = 0;  // the hole the screen shows through
        // A half-transparent pixel outside the body, used to check that the surroundings keep
        // their alpha, premultiplied, in the layered content.
        body.Row(5)[5] = Argb(128, 200, 0, 0);
        // With alpha, the V4 header carries the alpha mask, so the decoder keeps the soft edge.
        WriteFile(dir.filePath("body.bmp"), EncodeBmp32(body, true));
        // Key 40 lies partly under key 1.
        Write("layered.qsk", SavedLines({"B body.bmp", "s 80 100", "o 20 30", "K 1 49 49 4 20 140 40 140 40 160 20 160",
                                         "Keypad 1", "K 19 0 164 4 60 140 80 140 80 160 60 160", "Left Softkey",
                                         "K 40 0 50 4 30 145 50 145 50 170 30 170", "Overlap", "R 1"}));
        // Region: 120 x 150, magenta around the body, screen 40 x 50 drawn at zoom 2.
        SkinImage region = FilledPicture(120, 150, kMagenta, false);
        // Body spans columns 5..114 and rows 5..144, which is the QRect(5, 5, 110, 140) that the
        // shape test expects.
        for (int y = 5; y < 145; ++y)
            for (int x = 5; x < 115; ++x)
                region.Row(y)[x] = kBody;
        WriteFile(dir.filePath("region.bmp"), EncodeBmp32(region, false));
        // The mask is black except where a region colour is painted; the "c" lines tie colours to
        // key numbers.
        SkinImage mask = FilledPicture(120, 150, 0, false);
        // The pressed-keys picture differs from the body only in the red region, so hovering there
        // shows 0x123456.
        SkinImage down = region;
        for (int y = 120; y < 140; ++y)
            for (int x = 20; x < 40; ++x) {
                // Rows 120..139: red covers columns 20..39, green 60..79 and blue 90..109, so a
                // press at (25, 125) lands in red and one at (65, 125) in green.
                mask.Row(y)[x] = 0xFF0000u;        // red: joystick press
                mask.Row(y)[x + 40] = 0x00FF00u;   // green: no key
                mask.Row(y)[x + 70] = 0x0000FFu;   // blue: "#"
                down.Row(y)[x] = 0x123456u;
            }
        // Colours one unit off the red region's: no region at all.
        for (int y = 140; y < 145; ++y)
            for (int x = 20; x < 30; ++x) {
                // Columns 20..29 and 30..39 of rows 140..144 hold colours off by one unit in red
                // or green; the press cases at (25, 142) and (35, 142) hit each.
                mask.Row(y)[x] = 0xFE0000u;
                mask.Row(y)[x + 10] = 0xFF0100u;
            }
        WriteFile(dir.filePath("regmask.bmp"), EncodeBmp32(mask, false));
        WriteFile(dir.filePath("regdown.bmp"), EncodeBmp32(down, false));
        // Screen 40 x 50 at zoom 2 covers 80 x 100 window pixels from (10, 10), so its drawn right
        // and bottom edges are x 90 and y 110.
        Write("region.qs2", SavedLines({"b region.bmp", "m regmask.bmp", "k regdown.bmp", "s 40 50", "o 10 10",
                                        "z 2.000000", "t ff00ff", "c ff0000 14", "c 00ff00 -1", "c 0000ff 19"}));
    }
    void Write(const QString& name, const std::string& text)
    {
        // The raw bytes are written unchanged, so the CR CR LF line ends reach the reader as the
        // program saves them.
        WriteFile(dir.filePath(name), QByteArray(text.data(), qsizetype(text.size())));
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
};

// The view's senders over a recording link.
struct Rig {
    // The phone screen is 80 x 100, the size the layered skin's first layout is made for.
    explicit Rig(Phone phone = Phone::Plain) : phone(phone, 80, 100) {}
    PhoneRig phone;
    // Declaration order is the construction order: keys and pointer need phone.host, and input
    // needs both, so these members must stay in this order.
    KeyInput keys{phone.host};
    PointerInput pointer{phone.host};
    ViewSkinInput input{keys, pointer};
    std::vector<Bytes> Frames()
    {
        // Takes every write so far and clears the link, so a later call returns only frames sent
        // after this one.
        std::vector<Bytes> f = phone.link.writes;
        phone.link.writes.clear();
        return f;
    }
};

void Send(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The global position comes from mapToGlobal, so local and global positions agree wherever the
    // widget sits.
    QMouseEvent e(type, QPointF(at), QPointF(w.mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

struct Click {
    // Leave, Close and Detach carry no position; only Press, Move and Release use at.
    enum Kind { Press, Move, Release, Leave, Close, Detach } kind;
    QPoint at;
};
Click Press(int x, int y) { return {Click::Press, {x, y}}; }
Click Move(int x, int y) { return {Click::Move, {x, y}}; }
Click Release(int x, int y) { return {Click::Release, {x, y}}; }
Click Leave() { return {Click::Leave, {}}; }
Click CloseWindow() { return {Click::Close, {}}; }
Click Detach() { return {Click::Detach, {}}; }

// held mirrors the left button, so a Move between a Press and a Release carries LeftButton in its
// buttons, as a real drag does.
void Apply(CSkinnedWindow& w, const Click& c, bool& held)
{
    switch (c.kind) {
    case Click::Press:
        held = true;
        Send(w, QEvent::MouseButtonPress, c.at, Qt::LeftButton, Qt::LeftButton);
        break;
    case Click::Move:
        Send(w, QEvent::MouseMove, c.at, Qt::NoButton, held ? Qt::LeftButton : Qt::NoButton);
        break;
    case Click::Release:
        held = false;
        Send(w, QEvent::MouseButtonRelease, c.at, Qt::LeftButton, Qt::NoButton);
        break;
    case Click::Leave: {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(&w, &e);
        break;
    }
    case Click::Close: w.close(); break;
    // Held input is released before the frame buffer goes. The "phone goes" case expects
    // KeyFrame(0, 164) here and nothing from the later Release.
    case Click::Detach:
        w.ReleaseHeldInput();
        w.DetachFrameBuffer();
        break;
    }
}

// Each case lists clicks and the exact frames they must produce. Example: layered key 1 spans x
// 20..40, y 140..160, so Press(25, 150) sends its character 0x31, then a key press and a release
// of 49. Screen points subtract the screen corner, so (25, 39) minus (20, 30) gives pointer (5,
// 9). At zoom 2, (15, 19) minus (10, 10), then halved, gives (2, 4).
TEST(SkinnedWindowTest, ClicksBecomeExactFrames)
{
    SkinFolder folder;
    struct Case {
        const char* name;
        const char* skin;
        std::vector<Click> clicks;
        std::vector<Bytes> frames;
    } cases[] = {
        {"layered key: character, then press; release on button up", "layered.qsk",
         {Press(25, 150), Release(25, 150)}, {CharFrame(0x31), KeyFrame(1, 49), KeyFrame(0, 49)}},
        {"layered key without key code: press only", "layered.qsk", {Press(70, 145), Release(70, 145)},
         {KeyFrame(1, 164), KeyFrame(0, 164)}},
        {"layered screen at 1x", "layered.qsk", {Press(25, 39), Move(26, 40), Release(26, 40)},
         {PointerFrame(1, 5, 9), PointerFrame(0, 6, 10), PointerFrame(2, 6, 10)}},
        {"the screen's right and bottom edges are on it, one past the phone's last pixel", "layered.qsk",
         {Press(100, 50), Release(100, 50), Press(50, 130), Release(50, 130)},
         {PointerFrame(1, 80, 20), PointerFrame(2, 80, 20), PointerFrame(1, 30, 100), PointerFrame(2, 30, 100)}},
        {"one past the screen's right and bottom edges is off it", "layered.qsk",
         {Press(101, 50), Release(101, 50), Press(50, 131), Release(50, 131)}, {}},
        {"the last screen pixel", "layered.qsk", {Press(99, 129), Release(99, 129)},
         {PointerFrame(1, 79, 99), PointerFrame(2, 79, 99)}},
        {"dragged off the screen: released where it last was", "layered.qsk",
         {Press(30, 40), Move(35, 45), Move(5, 5), Release(5, 5)},
         {PointerFrame(1, 10, 10), PointerFrame(0, 15, 15), PointerFrame(2, 15, 15)}},
        {"where keys overlap the lowest index wins", "layered.qsk", {Press(35, 150), Release(35, 150)},
         {CharFrame(0x31), KeyFrame(1, 49), KeyFrame(0, 49)}},
        {"the higher key where it lies alone", "layered.qsk", {Press(45, 165), Release(45, 165)},
         {KeyFrame(1, 50), KeyFrame(0, 50)}},
        {"a release over the screen after a press on a key is no pointer event", "layered.qsk",
         {Press(25, 150), Move(30, 40), Release(30, 40)}, {CharFrame(0x31), KeyFrame(1, 49), KeyFrame(0, 49)}},
        {"the pointer leaves while a key is held", "layered.qsk", {Press(25, 150), Leave(), Release(25, 150)},
         {CharFrame(0x31), KeyFrame(1, 49), KeyFrame(0, 49)}},
        {"closed while a key is held", "layered.qsk", {Press(25, 150), CloseWindow()},
         {CharFrame(0x31), KeyFrame(1, 49), KeyFrame(0, 49)}},
        {"closed while the screen is pressed", "layered.qsk", {Press(30, 40), Move(31, 41), CloseWindow()},
         {PointerFrame(1, 10, 10), PointerFrame(0, 11, 11), PointerFrame(2, 11, 11)}},
        {"the phone goes while a key is held", "layered.qsk", {Press(70, 145), Detach(), Release(70, 145)},
         {KeyFrame(1, 164), KeyFrame(0, 164)}},
        {"region key", "region.qs2", {Press(25, 125), Release(25, 125)}, {KeyFrame(1, 167), KeyFrame(0, 167)}},
        {"region without a key number", "region.qs2", {Press(65, 125), Release(65, 125)}, {}},
        {"a mask colour one unit off a region's is no region", "region.qs2",
         {Press(25, 142), Release(25, 142), Press(35, 142), Release(35, 142)}, {}},
        {"zoom 2: the screen is drawn twice as large and clicks are halved", "region.qs2",
         {Press(15, 19), Move(89, 109), Release(89, 109)},
         {PointerFrame(1, 2, 4), PointerFrame(0, 39, 49), PointerFrame(2, 39, 49)}},
        {"zoom 2: the drawn screen's right and bottom edges give the phone's width and height", "region.qs2",
         {Press(90, 60), Release(90, 60), Press(30, 110), Release(30, 110)},
         {PointerFrame(1, 40, 25), PointerFrame(2, 40, 25), PointerFrame(1, 10, 50), PointerFrame(2, 10, 50)}},
        {"zoom 2: one past the drawn screen", "region.qs2",
         {Press(91, 60), Release(91, 60), Press(30, 111), Release(30, 111)}, {}},
        {"outside everything", "region.qs2", {Press(110, 140), Release(110, 140)}, {}},
    };
    // A fresh Rig and window per case, so no held key, drag or frame carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        CSkinnedWindow window(&rig.input, folder.dir.path());
        ASSERT_TRUE(window.LoadSkinFile(folder.Path(c.skin)));
        // Both buffers are white with zero alpha; their sizes match each skin's screen, 80 x 100
        // layered and 40 x 50 region.
        std::vector<uint32_t> frame(80 * 100, 0x00FFFFFFu);
        std::vector<uint32_t> small(40 * 50, 0x00FFFFFFu);
        if (window.RegionMode())
            window.AttachFrameBuffer(small.data(), 40, 50);
        else
            window.AttachFrameBuffer(frame.data(), 80, 100);
        bool held = false;
        for (const Click& click : c.clicks)
            Apply(window, click, held);
        // Frames are compared as hex text, so a mismatch prints readable bytes.
        EXPECT_EQ(Hex(rig.Frames()), Hex(c.frames));
    }
}

// A region whose key number is out of the table sends no frame at all on press or release.
TEST(SkinnedWindowTest, RegionKeyOutsideTheTableSendsNothing)
{
    SkinFolder folder;
    Rig rig;
    CSkinnedWindow window(&rig.input, folder.dir.path());
    ASSERT_TRUE(window.LoadSkinFile(folder.Path("region.qs2")));
    // Region 0 is the red one that the press at (25, 125) hits.
    window.Model().colorRegions[0].keyNumber = 24;
    bool held = false;
    Apply(window, Press(25, 125), held);
    Apply(window, Release(25, 125), held);
    EXPECT_TRUE(rig.Frames().empty());
}

// The window shape and its mask must both cover the non-magenta pixels, the 110 x 140 body
// rectangle.
TEST(SkinnedWindowTest, RegionMaskEqualsTheOpaquePixels)
{
    SkinFolder folder;
    Rig rig;
    CSkinnedWindow window(&rig.input, folder.dir.path());
    ASSERT_TRUE(window.LoadSkinFile(folder.Path("region.qs2")));
    window.show();
    EXPECT_EQ(window.size(), QSize(120, 150));
    const QRegion expected(QRect(5, 5, 110, 140));
    // Same pixels, whatever rectangles hold them.
    EXPECT_TRUE(window.Shape().xored(expected).isEmpty());
    EXPECT_TRUE(window.mask().xored(expected).isEmpty());
    // The title is the skin file's name without its extension.
    EXPECT_EQ(window.windowTitle(), QString("region"));
    // Without a phone the screen rectangle shows the picture's own pixels; hovering a region shows
    // the pressed-keys picture inside it.
    bool held = false;
    Apply(window, Move(25, 125), held);
    // Hovering the red region makes it the hovered region, index 0.
    EXPECT_EQ(window.Input().HoveredRegion(), 0);
    QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Inside the hovered region the pressed-keys picture shows; the green region at (65, 125), not
    // hovered, keeps the body colour.
    EXPECT_EQ(shot.pixel(25, 125) & 0xFFFFFFu, 0x123456u);
    EXPECT_EQ(shot.pixel(65, 125) & 0xFFFFFFu, kBody & 0xFFFFFFu);
    EXPECT_EQ(shot.pixel(30, 30) & 0xFFFFFFu, kBody & 0xFFFFFFu);
    // With a phone the screen is drawn at zoom 2.
    std::vector<uint32_t> frame(40 * 50, 0x00336699u);
    // From here the 40 x 50 frame is drawn doubled over (10, 10)..(89, 109); (90, 110) is the
    // first pixel past it, back on the body.
    window.AttachFrameBuffer(frame.data(), 40, 50);
    shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.pixel(10, 10) & 0xFFFFFFu, 0x336699u);
    EXPECT_EQ(shot.pixel(89, 109) & 0xFFFFFFu, 0x336699u);
    EXPECT_EQ(shot.pixel(90, 110) & 0xFFFFFFu, kBody & 0xFFFFFFu);
    window.close();
}

TEST(SkinnedWindowTest, LayeredContentAndLayoutChoice)
{
    SkinFolder folder;
    Rig rig;
    CSkinnedWindow window(&rig.input, folder.dir.path());
    ASSERT_TRUE(window.LoadSkinFile(folder.Path("layered.qsk")));
    EXPECT_EQ(window.windowTitle(), QString("layered"));
    // A layered skin is drawn frameless on a translucent background, at the picture's 120 x 200
    // size.
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.size(), QSize(120, 200));
    // No phone: layout 0 with a white screen; the surroundings keep their own alpha.
    const QImage white = window.LayeredContent().copy();
    ASSERT_FALSE(white.isNull());
    // Without a phone, the screen corners (20, 30) and (99, 129) are opaque white; (100, 129) is
    // just right of the screen, on the body.
    EXPECT_EQ(white.pixel(20, 30), 0xFFFFFFFFu);
    EXPECT_EQ(white.pixel(99, 129), 0xFFFFFFFFu);
    EXPECT_EQ(white.pixel(100, 129), kBody);
    EXPECT_EQ(white.pixel(0, 0), 0u);
    // Premultiplied: alpha 128 scales red 200 to 200 * 128 / 255 = 100.
    EXPECT_EQ(white.pixel(5, 5), Argb(128, 200 * 128 / 255, 0, 0));
    // The phone turns: the turned layout is chosen and the window takes its size.
    std::vector<uint32_t> turned(100 * 80, 0x00010203u);
    // A 100 x 80 frame fits only layout 1, and the window resizes to that layout's 200 x 120.
    window.AttachFrameBuffer(turned.data(), 100, 80);
    EXPECT_EQ(window.CurrentLayout(), 1);
    EXPECT_EQ(window.size(), QSize(200, 120));
    const SkinLayout& l1 = window.Model().layouts[1];
    // The frame's zero alpha is drawn as opaque, 0xFF010203.
    EXPECT_EQ(window.LayeredContent().pixel(l1.screenX, l1.screenY), 0xFF010203u);
    // A size no layout has: layout 0, whose screen says so; the phone's picture is drawn nowhere.
    std::vector<uint32_t> odd(30 * 30, 0x00FF0000u);
    // No layout fits 30 x 30, so layout 0 is used, and its screen carries the text below instead
    // of the frame.
    window.AttachFrameBuffer(odd.data(), 30, 30);
    EXPECT_EQ(window.CurrentLayout(), 0);
    EXPECT_EQ(window.NoLayoutText(), QStringLiteral("This skin has no layout for the phone's 30 x 30 screen."));
    const QImage told = window.LayeredContent();
    ASSERT_EQ(told.size(), QSize(120, 200));
    int dark = 0;
    for (int y = 0; y < told.height(); ++y)
        for (int x = 0; x < told.width(); ++x) {
            // 0xFFFF0000 is the odd frame's colour drawn opaque; it must appear nowhere.
            EXPECT_NE(told.pixel(x, y), 0xFFFF0000u) << x << "," << y;
            const bool inScreen = x >= 20 && x < 100 && y >= 30 && y < 130;
            // More than 20 dark pixels inside the screen show that the message was drawn;
            // everything outside matches the white layout.
            dark += inScreen && qGray(told.pixel(x, y)) < 96;
            if (!inScreen) {
                EXPECT_EQ(told.pixel(x, y), white.pixel(x, y)) << x << "," << y;
            }
        }
    EXPECT_GT(dark, 20);
}

TEST(SkinnedWindowTest, KeyLabelFollowsThePointer)
{
    SkinFolder folder;
    Rig rig;
    CSkinnedWindow window(&rig.input, folder.dir.path());
    ASSERT_TRUE(window.LoadSkinFile(folder.Path("layered.qsk")));
    const QImage before = window.LayeredContent().copy();
    bool held = false;
    Apply(window, Move(30, 150), held);
    // Hovering key 1 shows a label for it, and the content changes; leaving all keys at (50, 180),
    // below key 40's last row 170, hides it and restores the content.
    EXPECT_EQ(window.Input().Label(), (SkinLabel{30, 140, 1}));
    EXPECT_NE(window.LayeredContent(), before);
    Apply(window, Move(50, 180), held);
    EXPECT_FALSE(window.Input().Label().Shown());
    EXPECT_EQ(window.LayeredContent(), before);
}

TEST(SkinnedWindowTest, SecondFileStartsClean)
{
    SkinFolder folder;
    Rig rig;
    CSkinnedWindow window(&rig.input, folder.dir.path());
    ASSERT_TRUE(window.LoadSkinFile(folder.Path("region.qs2")));
    ASSERT_TRUE(window.LoadSkinFile(folder.Path("layered.qsk")));
    // Loading the layered skin after the region one drops the regions, the transparent colour, the
    // mask name and the window mask.
    EXPECT_FALSE(window.RegionMode());
    EXPECT_TRUE(window.Model().colorRegions.empty());
    EXPECT_EQ(window.Model().transparentColor, skin::kDefaultTransparentColor);
    EXPECT_TRUE(window.Model().layouts[0].maskName.empty());
    EXPECT_TRUE(window.mask().isEmpty());
    // A file that cannot be read leaves the window as it was.
    EXPECT_FALSE(window.LoadSkinFile(folder.Path("none.qsk")));
    // The failed load keeps the layered skin's two layouts.
    EXPECT_EQ(window.Model().layouts.size(), 2u);
}

TEST(SkinnedWindowTest, DesktopSizedPictureCoversTheDesktop)
{
    // A picture exactly the primary screen's size makes the window take the desktop's geometry.
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    QTemporaryDir dir;
    SkinImage frame = FilledPicture(desktop.width(), desktop.height(), Argb(255, 0, 0, 0));
    ASSERT_TRUE(WriteFile(dir.filePath("frame.bmp"), EncodeBmp32(frame, true)));
    const std::string text = SavedLines({"B frame.bmp", "s 80 100", "o 100 100"});
    ASSERT_TRUE(WriteFile(dir.filePath("Frame.qf2"), QByteArray(text.data(), qsizetype(text.size()))));
    Rig rig;
    CSkinnedWindow window(&rig.input, dir.path());
    ASSERT_TRUE(window.LoadSkinFile(dir.filePath("Frame.qf2")));
    EXPECT_TRUE(window.IsFittedToDesktop());
    EXPECT_EQ(window.geometry(), desktop);
}

TEST(SkinnedWindowTest, KeyAssignmentAndSave)
{
    SkinFolder folder;
    Rig rig;
    CSkinnedWindow window(&rig.input, folder.dir.path());
    ASSERT_TRUE(window.LoadSkinFile(folder.Path("region.qs2")));
    CommandState state;
    // With no region hovered, assigning a key is disabled.
    ASSERT_TRUE(window.OnUpdateCommand(AssignRegionKeyCommand(5), state));
    EXPECT_FALSE(state.enabled);
    bool held = false;
    // Hovering sets the region that the command acts on: green, index 1.
    Apply(window, Move(65, 125), held);  // the green region
    ASSERT_TRUE(window.OnUpdateCommand(AssignRegionKeyCommand(14), state));
    EXPECT_TRUE(state.enabled);
    EXPECT_FALSE(*state.checked);
    // Key 14 is already on the red region; assigning it to green takes it away from red, which
    // drops to -1, so a key number stays on one region.
    ASSERT_TRUE(window.OnCommand(AssignRegionKeyCommand(14)));  // "Press": taken from the red region
    window.OnUpdateCommand(AssignRegionKeyCommand(14), state);
    EXPECT_TRUE(*state.checked);
    EXPECT_EQ(window.Model().colorRegions[0].keyNumber, -1);
    EXPECT_EQ(window.Model().colorRegions[1].keyNumber, 14);
    // Pins the command ids that the key numbers map to, in both directions.
    EXPECT_EQ(AssignRegionKeyCommand(14), 32864);
    EXPECT_EQ(AssignRegionKeyCommand(16), 32859);
    EXPECT_EQ(RegionKeyOfCommand(32874), 21);

    ASSERT_TRUE(window.OnCommand(ID_SKIN_SAVE));
    const std::optional<std::string> saved = ReadSkinText(folder.Path("region.qs2"));
    ASSERT_TRUE(saved);
    // Both "c" lines are saved in region order with their new key numbers.
    EXPECT_NE(saved->find("c ff0000 -1\r\nc 00ff00 14\r\n"), std::string::npos);
    Apply(window, Press(65, 125), held);
    Apply(window, Release(65, 125), held);
    // Green now sends key 14's press and release, 167, as red did before.
    EXPECT_EQ(Hex(rig.Frames()), Hex({KeyFrame(1, 167), KeyFrame(0, 167)}));
}

}  // namespace

namespace {

// Each demo skin must parse with no ignored lines, have a picture, and be written back byte for
// byte as the file on disk.
TEST(SkinnedWindowTest, SkinsThatComeWithTheProgram)
{
    const QString folder = QStringLiteral(VELMAR_FIXTURES "/skins/demo");
    for (const char* name : {"Velmar Phone.qsk", "Velmar Keys.qs2"}) {
        SCOPED_TRACE(name);
        const QString path = folder + "/" + name;
        const std::optional<std::string> text = ReadSkinText(path);
        ASSERT_TRUE(text);
        const SkinModel model = ParseSkin(*text, ProgramFolderPictureLoader(folder));
        EXPECT_EQ(model.ignoredLines, 0);
        ASSERT_FALSE(model.layouts.empty());
        EXPECT_TRUE(model.layouts[0].HasPicture());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(WriteSkinText(model), std::string(bytes.constData(), size_t(bytes.size())));
    }
    Rig rig(Phone::Plain);
    std::vector<uint32_t> frame(240 * 320, 0x00204060u);
    CSkinnedWindow phone(&rig.input, folder);
    ASSERT_TRUE(phone.LoadSkinFile(folder + "/Velmar Phone.qsk"));
    phone.AttachFrameBuffer(frame.data(), 240, 320);
    // The frame pixel at (120, 160) of the screen lands at (150, 220), with the screen corner at
    // (30, 60) in that skin.
    EXPECT_EQ(phone.LayeredContent().pixel(30 + 120, 60 + 160), 0xFF204060u);
    bool held = false;
    Apply(phone, Press(85, 495), held);  // keypad 1
    Apply(phone, Release(85, 495), held);
    EXPECT_EQ(Hex(rig.Frames()), Hex({CharFrame(0x31), KeyFrame(1, 49), KeyFrame(0, 49)}));

    // Shares the Rig, whose frames were drained above, so only the joystick press is checked next.
    CSkinnedWindow keys(&rig.input, folder);
    ASSERT_TRUE(keys.LoadSkinFile(folder + "/Velmar Keys.qs2"));
    EXPECT_EQ(keys.Model().layouts[0].regions.Count(), 19);
    Apply(keys, Press(140, 415), held);  // joystick press
    Apply(keys, Release(140, 415), held);
    EXPECT_EQ(Hex(rig.Frames()), Hex({KeyFrame(1, 167), KeyFrame(0, 167)}));
}

}  // namespace

namespace {

TEST(SkinnedWindowTest, RepositionScreenAndPickTheTransparentColour)
{
    SkinFolder folder;
    Rig rig;
    CSkinnedWindow window(&rig.input, folder.dir.path());
    ASSERT_TRUE(window.LoadSkinFile(folder.Path("region.qs2")));
    bool held = false;
    // The screen follows the pointer, its corner 64 pixels up and left, until a click puts it down.
    ASSERT_TRUE(window.OnCommand(ID_SKIN_REPOSITION_SCREEN));
    Apply(window, Move(100, 90), held);
    EXPECT_EQ(window.Model().layouts[0].screenX, 36);
    EXPECT_EQ(window.Model().layouts[0].screenY, 26);
    // The click puts the screen down and sends no frame; the later move leaves screenX at 36.
    Apply(window, Press(100, 90), held);
    Apply(window, Release(100, 90), held);
    Apply(window, Move(70, 70), held);
    EXPECT_EQ(window.Model().layouts[0].screenX, 36);
    EXPECT_TRUE(rig.Frames().empty());
    // The next click picks the colour that is cut away: here the body's, so only the magenta
    // surroundings stay.
    ASSERT_TRUE(window.OnCommand(ID_SKIN_SELECT_TRANSPARENT));
    EXPECT_EQ(window.Model().transparentColor, skin::kDefaultTransparentColor);
    // (8, 8) is on the body, so the body colour becomes the transparent colour. The body is cut
    // from the shape, while the magenta corner (0, 0) stays.
    Apply(window, Press(8, 8), held);
    Apply(window, Release(8, 8), held);
    EXPECT_EQ(window.Model().transparentColor, ColorRefFromRgb(kBody & 0xFFFFFFu));
    EXPECT_FALSE(window.Shape().contains(QPoint(8, 8)));
    EXPECT_TRUE(window.Shape().contains(QPoint(0, 0)));
    EXPECT_TRUE(rig.Frames().empty());
}

}  // namespace
