// The keyboard with two phones shown, each in a main window of its own, as the shell builds them:
// a key held while another window becomes active, and Alt coming down while a key is held, still
// end the press on the phone that got it, once.
#include "tests/app/MainFrameTestSupport.h"

namespace {

// The key events a phone was sent, in order: "+14" pressed, "-14" released, "*14" clicked.
std::vector<std::string> KeyEvents(const MemoryLink& link)
{
    std::vector<std::string> got;
    for (const Bytes& w : link.writes) {
        if (w.size() < 12 || w[6] != proto::MsgKey)
            continue;
        const uint32_t code = uint32_t(w[8]) << 24 | uint32_t(w[9]) << 16 | uint32_t(w[10]) << 8 | w[11];
        const char* mode = w[7] == 1 ? "+" : w[7] == 0 ? "-" : "*";
        got.push_back(mode + std::to_string(code));
    }
    return got;
}

// A second phone's window is opened as the shell opens it, and the test deletes it with the rest.
class PhoneWindowsKeyboardTest : public MainFrameTest {
protected:
    void SetUp() override
    {
        MainFrameTest::SetUp();
        shell.shell.furtherFrame = [this](CPhoneLink* link) { frames.emplace_back(CMainFrame::OpenFurtherWindow(link)); };
    }

    ScopedFakeShell shell;
};

TEST_F(PhoneWindowsKeyboardTest, AKeyHeldWhileAnotherPhonesWindowBecomesActiveIsReleasedOnItsPhone)
{
    struct Case {
        const char* name;
        bool fromStudio;  // the key went down in the first phone's Screenshot Studio
        bool altWhileHeld;
    } cases[] = {
        {"from the view", false, false},
        {"from the view, Alt down before the window changes", false, true},
        {"from the studio", true, false},
        {"from the studio, Alt down before the window changes", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMainFrame* first = MainWindow();
        MemoryLink& a = Greet(first);
        ASSERT_EQ(first->View()->ActiveLink(), &a);
        MemoryLink& b = Greet(first);
        ASSERT_EQ(frames.size(), 2u) << "the second phone opens a window of its own";
        CMainFrame* second = frames.back();
        ASSERT_EQ(second->View()->ActiveLink(), &b);

        QWidget* source = first;
        if (c.fromStudio) {
            first->RouteCommand(ID_SCREENSHOT_STUDIO);
            StudioFeature* studio = ViewFeatureOf<StudioFeature>(first);
            ASSERT_TRUE(studio && studio->Studio());
            source = studio->Studio();
        }
        Activate(source, c.fromStudio ? nullptr : first->View());
        a.writes.clear();
        b.writes.clear();

        QTest::keyPress(source->windowHandle(), Qt::Key_Left);
        if (c.altWhileHeld)
            QTest::keyPress(source->windowHandle(), Qt::Key_Alt, Qt::AltModifier);
        Activate(second, second->View());
        const Qt::KeyboardModifiers held = c.altWhileHeld ? Qt::AltModifier : Qt::NoModifier;
        QTest::keyRelease(second->windowHandle(), Qt::Key_Left, held);
        if (c.altWhileHeld)
            QTest::keyRelease(second->windowHandle(), Qt::Key_Alt);

        EXPECT_EQ(KeyEvents(a), (std::vector<std::string>{"+14", "-14"}));
        EXPECT_EQ(KeyEvents(b), std::vector<std::string>());

        CloseFrames();
    }
}

TEST_F(PhoneWindowsKeyboardTest, AltPressedWhileAKeyIsHeldStillLetsThePhoneSeeTheKeyGo)
{
    CMainFrame* frame = MainWindow();
    MemoryLink& link = Greet(frame);
    Activate(frame, frame->View());
    link.writes.clear();
    QWindow* window = frame->windowHandle();
    QTest::keyPress(window, Qt::Key_Left);
    QTest::keyPress(window, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(window, Qt::Key_Left, Qt::AltModifier);
    QTest::keyRelease(window, Qt::Key_Alt);
    // The next press of the key, once the keyboard is the view's again, is a press of its own.
    if (QApplication::focusWidget() != frame->View())
        QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == frame->View(); }));
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_EQ(KeyEvents(link), (std::vector<std::string>{"+14", "-14", "+14", "-14"}));
}

}  // namespace
