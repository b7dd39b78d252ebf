/*
 * Exercises CSkinMenus from file listing to live windows. Folder names become Skin and Fullscreen
 * menu entries, and the command ids open, switch and close skinned windows. Each window receives
 * frame buffers and new frames through SkinWindowsSink and sends key and pointer input back to the
 * phone. MenuRig and the demo-skin tests supply the menus with a frame provider that returns
 * either a fixed pixel buffer or empty FrameBits, so the same path also covers windows opened
 * before a phone attaches. Other tests construct the menus from a CChildView fed a phone greeting.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QUrl>

#include "core/CommandIds.h"
#include "core/Settings.h"
#include "core/ShellServices.h"
#include "screen/KeyInput.h"
#include "screen/PointerInput.h"
#include "screen/ChildView.h"
#include "screen/SkinMenus.h"
#include "screen/ViewHost.h"
#include "tests/screen/InputTestSupport.h"
#include "tests/skins/SkinTestSupport.h"
#include "tests/support/FakeShellServices.h"
#include "tests/TestPaths.h"

namespace {

std::vector<QString> Texts(const std::vector<SkinFileEntry>& entries)
{
    std::vector<QString> out;
    for (const SkinFileEntry& e : entries)
        out.push_back(e.text);
    return out;
}

TEST(SkinMenusTest, WhichFilesAreListed)
{
    const QStringList names = {"b.qs2", "Phone.QSK", "a.qsk.qsk", "c.Qsk", ".qsk", "notes.txt", "x.qsk.bak", "a.qs2.qsk",
                               "Frame.Qf2", "z.qf2", "y.qf2.qf2", "w.QF2"};
    // Both expected lists are in case-insensitive order; other extensions, a bare ".qsk" and a
    // trailing ".bak" are left out.
    EXPECT_EQ(Texts(ListSkinFiles(names)), (std::vector<QString>{"a.qs2", "b", "c", "Phone"}));
    EXPECT_EQ(Texts(ListFullscreenFiles(names)), (std::vector<QString>{"Frame.Qf2", "w", "y", "z"}));
    QStringList many;
    for (int i = 0; i < 70; ++i)
        many << QString("s%1.qsk").arg(69 - i, 2, 10, QChar('0'));
    const auto listed = ListSkinFiles(many);
    ASSERT_EQ(listed.size(), size_t(kMaxSkinEntries));
    EXPECT_EQ(listed.front().text, "s00");
    EXPECT_EQ(listed.back().text, "s63");
}

struct MenuRig {
    // The body is 120 x 200 with the 80 x 100 screen area at (20,30) cleared to 0, matching the
    // "s" and "o" lines; the "K" line gives a key whose corners run from (20,140) to (40,160).
    MenuRig() : phone(Phone::Plain, 80, 100)
    {
        SkinImage body = FilledPicture(120, 200, Argb(255, 90, 90, 100));
        for (int y = 30; y < 130; ++y)
            for (int x = 20; x < 100; ++x)
                body.Row(y)[x] = 0;
        WriteFile(dir.filePath("body.bmp"), EncodeBmp32(body, true));
        const std::string skin = SavedLines({"B body.bmp", "s 80 100", "o 20 30",
                                             "K 1 49 49 4 20 140 40 140 40 160 20 160", "One"});
        // The same skin text goes into two skin files and two fullscreen files, so both menus get
        // two entries.
        for (const char* name : {"Phone & Co.qsk", "Second.qs2", "Frame.qf2", "Other.qf2"})
            WriteFile(dir.filePath(name), QByteArray(skin.data(), qsizetype(skin.size())));
        // The provider returns empty FrameBits while attached is false, so a test can open windows
        // with no phone attached.
        menus = std::make_unique<CSkinMenus>(&input, [this] { return attached ? FrameBits{frame.data(), 80, 100} : FrameBits{}; },
                                             dir.path());
    }
    QTemporaryDir dir;
    PhoneRig phone;
    KeyInput keys{phone.host};
    PointerInput pointer{phone.host};
    // Declared before menus, which holds a pointer to it; members are destroyed in reverse order,
    // so menus goes before the input it uses.
    ViewSkinInput input{keys, pointer};
    std::vector<uint32_t> frame = std::vector<uint32_t>(80 * 100, 0x00112233u);
    bool attached = true;
    std::unique_ptr<CSkinMenus> menus;
};

TEST(SkinMenusTest, SkinMenuOpensAndClosesWindows)
{
    ClearSettings();
    MenuRig rig;
    auto items = rig.menus->BuildSkinMenu();
    ASSERT_EQ(items.size(), 4u);
    // A menu's "&" marks a mnemonic, so the file's "&" must appear doubled to show as itself.
    EXPECT_EQ(items[0].text, "Phone && Co");
    EXPECT_EQ(items[0].id, ID_SKIN_FIRST);
    EXPECT_EQ(items[1].text, "Second");
    EXPECT_TRUE(items[2].separator);
    EXPECT_EQ(items[3].text, "Download ...");
    EXPECT_EQ(items[3].id, ID_SKIN_DOWNLOAD);

    ASSERT_TRUE(rig.menus->OnCommand(ID_SKIN_FIRST + 1));
    CSkinnedWindow* w = rig.menus->SkinWindow(1);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Second");
    // (20,30) is the screen origin; the frame colour 0x00112233 appears with alpha forced to 0xFF.
    EXPECT_EQ(w->LayeredContent().pixel(20, 30), 0xFF112233u);  // the phone's picture, attached
    EXPECT_EQ(rig.menus->BuildSkinMenu()[1].checked, true);
    CommandState state;
    ASSERT_TRUE(rig.menus->OnUpdateCommand(ID_SKIN_FIRST + 1, state));
    EXPECT_TRUE(*state.checked);

    // New frames and a new buffer reach the window through the sink.
    std::vector<uint32_t> other(80 * 100, 0x00445566u);
    rig.menus->SkinWindowsSink().OnFrameBufferChanged({other.data(), 80, 100});
    EXPECT_EQ(w->LayeredContent().pixel(20, 30), 0xFF445566u);
    other.assign(other.size(), 0x00778899u);
    // OnFrameBufferChanged switches to a new buffer, and OnNewFrame with a dirty rectangle redraws
    // from the same buffer after its pixels changed.
    rig.menus->SkinWindowsSink().OnNewFrame({other.data(), 80, 100}, {0, 0, 80, 100});
    EXPECT_EQ(w->LayeredContent().pixel(20, 30), 0xFF778899u);

    // A second click closes it; closing it by itself frees the slot too.
    ASSERT_TRUE(rig.menus->OnCommand(ID_SKIN_FIRST + 1));
    EXPECT_EQ(rig.menus->SkinWindow(1), nullptr);
    ASSERT_TRUE(rig.menus->OnCommand(ID_SKIN_FIRST));
    rig.menus->SkinWindow(0)->close();
    // The slot is only seen empty once the window's deferred deletion has been delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rig.menus->SkinWindow(0), nullptr);
    // Index 2 names no skin file, because the menu has only two skins before its separator.
    EXPECT_FALSE(rig.menus->OnCommand(ID_SKIN_FIRST + 2));  // no such entry

    // Tests are built without a web site: the user is told instead of a browser opening nowhere.
    ScopedFakeShell shell;
    ASSERT_TRUE(rig.menus->OnCommand(ID_SKIN_DOWNLOAD));
    EXPECT_TRUE(shell.shell.openedUrls.empty());
    ASSERT_EQ(shell.shell.notices.size(), 1u);
    EXPECT_EQ(shell.shell.notices[0].text, QStringLiteral("This build names no web site to download skins from."));
}

TEST(SkinMenusTest, DownloadPageOfTheBuildsWebSite)
{
    struct Case { const char* host; const char* address; };
    // The host is trimmed of surrounding spaces, and anything that is not a bare host name (a
    // path, user info, a port) or is blank gives no address.
    const Case cases[] = {
        {"www.example.org", "https://www.example.org/redir/Velmar-skins/2"},
        {"  maker.example  ", "https://maker.example/redir/Velmar-skins/2"},
        {"", ""},
        {"   ", ""},
        {"maker.example/other", ""},
        {"user@maker.example", ""},
        {"maker.example:8080", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SkinsDownloadAddress(QString::fromLatin1(c.host)), QString::fromLatin1(c.address)) << c.host;
}

TEST(SkinMenusTest, FullscreenMenuReusesItsWindow)
{
    ClearSettings();
    MenuRig rig;
    // Without an attached phone the fullscreen window shows white at the screen origin.
    rig.attached = false;
    auto items = rig.menus->BuildFullscreenMenu();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, "Frame");
    EXPECT_EQ(items[1].id, ID_FULLSCREEN_FIRST + 1);
    ASSERT_TRUE(rig.menus->OnCommand(ID_FULLSCREEN_FIRST));
    CSkinnedWindow* w = rig.menus->FullscreenWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->LayeredContent().pixel(20, 30), 0xFFFFFFFFu);  // no phone: a white screen
    EXPECT_TRUE(rig.menus->BuildFullscreenMenu()[0].checked);
    ASSERT_TRUE(rig.menus->OnCommand(ID_FULLSCREEN_FIRST + 1));
    // A different fullscreen entry reuses the open window and only changes its skin and title.
    EXPECT_EQ(rig.menus->FullscreenWindow(), w);
    EXPECT_EQ(w->windowTitle(), "Other");
    // Choosing the entry already shown closes the window and clears the chosen id to -1.
    ASSERT_TRUE(rig.menus->OnCommand(ID_FULLSCREEN_FIRST + 1));
    EXPECT_EQ(rig.menus->FullscreenWindow(), nullptr);
    EXPECT_EQ(rig.menus->ChosenFullscreenId(), -1);

    QTemporaryDir empty;
    // An empty folder and an empty provider give a disabled "(empty)" fullscreen entry and a skin
    // menu holding only "Download ...".
    CSkinMenus none(&rig.input, {}, empty.path());
    const auto emptyItems = none.BuildFullscreenMenu();
    ASSERT_EQ(emptyItems.size(), 1u);
    EXPECT_EQ(emptyItems[0].text, "(empty)");
    EXPECT_FALSE(emptyItems[0].enabled);
    EXPECT_EQ(none.BuildSkinMenu().size(), 1u);  // only "Download ..."
}

TEST(SkinMenusTest, HeldKeyIsReleasedWhenThePhoneGoes)
{
    ClearSettings();
    MenuRig rig;
    rig.menus->BuildSkinMenu();
    ASSERT_TRUE(rig.menus->OnCommand(ID_SKIN_FIRST));
    CSkinnedWindow* w = rig.menus->SkinWindow(0);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(25, 150), QPointF(25, 150), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The press at (25,150) falls inside the key's corners, so it sends the character frame and a
    // key-down frame.
    QCoreApplication::sendEvent(w, &press);
    // Detaching the phone while the key is still held must send the matching key-up, KeyFrame(0,
    // 49).
    rig.menus->OnDetach(&rig.phone.link);
    EXPECT_EQ(Hex(rig.phone.link.writes), Hex({CharFrame(0x31), KeyFrame(1, 49), KeyFrame(0, 49)}));
    rig.menus->OnClosing();
    EXPECT_EQ(rig.menus->SkinWindow(0), nullptr);
}

TEST(SkinMenusTest, AlwaysOnTopAppliesToNewWindows)
{
    ClearSettings();
    // AlwaysOnTop is read from settings when a window is created.
    WriteRegInt("View", "AlwaysOnTop", 1);
    MenuRig rig;
    rig.menus->BuildSkinMenu();
    ASSERT_TRUE(rig.menus->OnCommand(ID_SKIN_FIRST));
    EXPECT_TRUE(rig.menus->SkinWindow(0)->windowFlags() & Qt::WindowStaysOnTopHint);
    ClearSettings();
    rig.menus->ApplyAlwaysOnTop(false);
    EXPECT_FALSE(rig.menus->SkinWindow(0)->windowFlags() & Qt::WindowStaysOnTopHint);
    // In Qt, changing window flags hides a window, so this checks that the window is shown again
    // afterwards.
    EXPECT_TRUE(rig.menus->SkinWindow(0)->isVisible());
}

// A host whose every call does nothing, so a CChildView can run with no frame window around it.
class QuietHost : public ViewHost {
public:
    void SetStatusText(const QString&) override {}
    void SetFrameTimer(int, int) override {}
    void RefreshCommandStates() override {}
    void FitToView(int, int) override {}
    void PlaceFloatingToolbars() override {}
    void PopUp() override {}
    void ShowNormal() override {}
    void CloseFrame() override {}
};

TEST(SkinMenusTest, ThroughTheViewsOwnSenders)
{
    ClearSettings();
    MenuRig files;  // only its folder of skins is used
    QuietHost host;
    MemoryLink link;
    CChildView view;
    view.SetHost(&host);
    link.SetView(&view);
    // The greeting reports an 80 x 100 screen, the same size as the skin's layout, which is why
    // layout 0 is chosen; writes are then cleared so that only input sent through the skin window
    // is counted.
    link.Feed(MakeFrame(proto::MsgPhoneHello, HelloBody(0x1F, 0x12345678, 80, 100)));
    ASSERT_EQ(view.ActiveLink(), &link);
    link.writes.clear();
    {
        // This scope destroys the menus and their window before the link is detached from the
        // view.
        CSkinMenus menus(view, files.dir.path());
        menus.BuildSkinMenu();
        ASSERT_TRUE(menus.OnCommand(ID_SKIN_FIRST));
        CSkinnedWindow* w = menus.SkinWindow(0);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->CurrentLayout(), 0);
        EXPECT_EQ(w->LayeredContent().pixel(20, 30), 0xFFFFFFFFu);  // the view's new, white buffer
        // A key, a screen pixel, and the screen's bottom-right corner on its right and bottom edges.
        for (const QPointF at : {QPointF(25, 150), QPointF(22, 33), QPointF(100, 130)})
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent e(type, at, at, Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
                QCoreApplication::sendEvent(w, &e);
            }
        // (22,33) maps to screen pixel (2,3) by subtracting the origin (20,30); (100,130) maps to
        // (80,100), one past the last pixel in each direction; 1 and 2 follow press and release.
        EXPECT_EQ(Hex(link.writes), Hex({CharFrame(0x31), KeyFrame(1, 49), KeyFrame(0, 49), PointerFrame(1, 2, 3),
                                        PointerFrame(2, 2, 3), PointerFrame(1, 80, 100), PointerFrame(2, 80, 100)}));
    }
    link.SetView(nullptr);
}

}  // namespace

namespace {

constexpr uint32_t kPhoneColour = 0x00C03010u;

// Of the window's picture as shown (top-down, 0xAARRGGBB), the pixels that differ from the skin's
// own outside the screen rectangle, and how many inside it show the phone's colour and how many
// are dark (text).
struct Shown {
    int changedOutside = 0;
    int phoneInside = 0;
    int darkInside = 0;
    int inside = 0;
};

// The screen rectangle is scaled by the layout's effective zoom. Outside it, each shown pixel is
// compared with the skin's own pixel: in region mode the skin pixel with alpha forced opaque,
// since the grab is opaque, and otherwise the layout's premultiplied pixel. Inside it, the
// function counts pixels whose low 24 bits equal kPhoneColour and pixels darker than gray 96.
Shown Look(CSkinnedWindow& w)
{
    Shown s;
    const SkinLayout& l = w.Model().layouts[size_t(w.CurrentLayout())];
    const SkinImage& picture = *l.picture;
    const double zoom = l.EffectiveZoom();
    const QRect screen(l.screenX, l.screenY, int(l.screenWidth * zoom), int(l.screenHeight * zoom));
    const QImage shown = w.RegionMode() ? w.grab().toImage().convertToFormat(QImage::Format_ARGB32)
                                        : w.LayeredContent();
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t px = shown.pixel(x, y);
            if (screen.contains(x, y)) {
                ++s.inside;
                s.phoneInside += (px & 0xFFFFFFu) == kPhoneColour;
                s.darkInside += qGray(px) < 96;
                continue;
            }
            const uint32_t own = w.RegionMode() ? (picture.At(x, y) | 0xFF000000u) : l.premultiplied[size_t(y) * size_t(picture.width) + size_t(x)];
            s.changedOutside += px != own;
        }
    return s;
}

// View > Skin > "Velmar Phone" and "Velmar Keys", the skins that come with the program, with the
// phones of the tests, the demo and the README: each screen size the skin has a layout for shows
// the phone in that layout; another says so in the screen rectangle, where the phone's picture
// would otherwise cover the keys and run past the window, and draws nothing outside it.
TEST(SkinMenusTest, TheSkinsThatComeWithTheProgramShowEachPhoneTheyHaveALayoutFor)
{
    ClearSettings();
    const QString folder = QStringLiteral(VELMAR_FIXTURES "/skins/demo");
    PhoneRig phone(Phone::Plain, 360, 640);
    KeyInput keys{phone.host};
    PointerInput pointer{phone.host};
    ViewSkinInput input{keys, pointer};
    QSize attached;
    std::vector<uint32_t> pixels;
    CSkinMenus menus(&input, [&] { return attached.isEmpty() ? FrameBits{} : FrameBits{pixels.data(), attached.width(), attached.height()}; },
                     folder);
    // An empty size clears the buffer and sends empty FrameBits, standing for the phone going
    // away.
    const auto attach = [&](QSize size) {
        attached = size;
        pixels.assign(size_t(size.width()) * size_t(size.height()), kPhoneColour);
        menus.SkinWindowsSink().OnFrameBufferChanged(attached.isEmpty() ? FrameBits{} : FrameBits{pixels.data(), size.width(), size.height()});
    };
    const struct {
        const char* skin;
        std::vector<QSize> laidOut;
    } skins[] = {
        {"Velmar Phone", {QSize(240, 320), QSize(320, 240), QSize(360, 640), QSize(640, 360)}},
        {"Velmar Keys", {QSize(240, 320), QSize(360, 640)}},
    };
    for (const auto& skin : skins) {
        SCOPED_TRACE(skin.skin);
        int id = -1;
        for (const SkinMenuItem& item : menus.BuildSkinMenu())
            if (item.text == QLatin1String(skin.skin))
                id = item.id;
        ASSERT_NE(id, -1);
        // Opened before the phone comes, as when the demo's phone greets after the skin was chosen.
        attach(QSize());
        ASSERT_TRUE(menus.OnCommand(id));
        CSkinnedWindow* w = menus.SkinWindow(id - ID_SKIN_FIRST);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->Model().ignoredLines, 0);
        for (const QSize size : skin.laidOut) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
            attach(size);
            const SkinLayout& l = w->Model().layouts[size_t(w->CurrentLayout())];
            EXPECT_EQ(QSize(l.screenWidth, l.screenHeight), size);
            EXPECT_EQ(w->NoLayoutText(), QString());
            // The window is sized to the layout's picture, so a layout change also resizes the
            // window.
            EXPECT_EQ(w->size(), QSize(l.picture->width, l.picture->height));
            const Shown s = Look(*w);
            EXPECT_EQ(s.changedOutside, 0);
            EXPECT_EQ(s.phoneInside, s.inside);
        }
        // A phone the skin has no layout for, after one it has: of another size altogether, of
        // the first layout's width but another height, of a later layout's width. Layout 0 says so.
        for (const QSize odd : {QSize(200, 300), QSize(240, 400), QSize(360, 200)}) {
            SCOPED_TRACE(std::to_string(odd.width()) + "x" + std::to_string(odd.height()));
            // Attaching a laid-out size first makes each odd size a switch away from a matching
            // layout.
            attach(skin.laidOut.back());
            attach(odd);
            EXPECT_EQ(w->CurrentLayout(), 0);
            EXPECT_EQ(w->NoLayoutText(), QStringLiteral("This skin has no layout for the phone's %1 x %2 screen.")
                                             .arg(odd.width())
                                             .arg(odd.height()));
            EXPECT_EQ(w->toolTip(), w->NoLayoutText());
            const Shown s = Look(*w);
            EXPECT_EQ(s.changedOutside, 0);
            EXPECT_EQ(s.phoneInside, 0);
            EXPECT_GT(s.darkInside, 100);  // the text
        }
        // The phone goes: the text goes with it.
        attach(QSize());
        EXPECT_EQ(w->NoLayoutText(), QString());
        EXPECT_EQ(w->toolTip(), QString());
        // The same menu id toggles the open window closed before the next skin is tried.
        ASSERT_TRUE(menus.OnCommand(id));  // closed
    }
    menus.OnClosing();
}

// The demo's phone greets the view: "Velmar Phone" takes its 360 x 640 layout.
TEST(SkinMenusTest, TheDemosPhoneGetsItsOwnLayoutThroughTheView)
{
    ClearSettings();
    QuietHost host;
    MemoryLink link;
    CChildView view;
    view.SetHost(&host);
    link.SetView(&view);
    link.Feed(MakeFrame(proto::MsgPhoneHello, HelloBody(0x1F, 0x12345678, 360, 640)));
    ASSERT_EQ(view.ActiveLink(), &link);
    {
        CSkinMenus menus(view, QStringLiteral(VELMAR_FIXTURES "/skins/demo"));
        int id = -1;
        for (const SkinMenuItem& item : menus.BuildSkinMenu())
            if (item.text == QLatin1String("Velmar Phone"))
                id = item.id;
        ASSERT_TRUE(menus.OnCommand(id));
        CSkinnedWindow* w = menus.SkinWindow(id - ID_SKIN_FIRST);
        ASSERT_NE(w, nullptr);
        const SkinLayout& l = w->Model().layouts[size_t(w->CurrentLayout())];
        EXPECT_EQ(QSize(l.screenWidth, l.screenHeight), QSize(360, 640));
        EXPECT_EQ(w->NoLayoutText(), QString());
        // The screen's centre is at half of 360 x 640 from the screen origin.
        EXPECT_EQ(w->LayeredContent().pixel(l.screenX + 180, l.screenY + 320), 0xFFFFFFFFu);  // the view's white buffer
    }
    link.SetView(nullptr);
}

}  // namespace
