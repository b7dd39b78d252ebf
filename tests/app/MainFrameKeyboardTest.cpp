// The keyboard in a main frame with a phone: which keys go to the phone and which are the frame's.
#include "tests/app/MainFrameTestSupport.h"

namespace {

// The characters and keys the phone was sent, in order: "c9" a character 9, "k14" key 14.
std::vector<std::string> PhoneInput(const MemoryLink& link)
{
    std::vector<std::string> got;
    for (const Bytes& w : link.writes) {
        if (w.size() > 8 && w[6] == proto::MsgChar)
            got.push_back("c" + std::to_string(int(w[7]) << 8 | int(w[8])));
        else if (w.size() > 8 && w[6] == proto::MsgKey)
            got.push_back("k" + std::to_string(int(w[11])));
    }
    return got;
}

class MainFrameKeyboardTest : public MainFrameTest {
protected:
    // A shown, active main window with a phone, the keyboard on its view.
    CMainFrame* ActiveFrameWithPhone(MemoryLink*& link)
    {
        CMainFrame* frame = MainWindow();
        link = &Connect(frame);
        Activate(frame, frame->View());
        link->writes.clear();
        return frame;
    }
};

TEST_F(MainFrameKeyboardTest, TabAndShiftTabGoToThePhoneAndTheViewKeepsTheKeyboard)
{
    MemoryLink* link = nullptr;
    CMainFrame* frame = ActiveFrameWithPhone(link);
    QWindow* window = frame->windowHandle();
    QTest::keyClick(window, Qt::Key_Tab);
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), frame->View());
    // A later key still goes to the phone.
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_EQ(PhoneInput(*link), (std::vector<std::string>{"c9", "c9", "k14", "k14"}));
    EXPECT_EQ(QApplication::focusWidget(), frame->View());
    // No button of the frame can take the keyboard.
    frame->OnToggleKeyToolbar();
    for (QToolButton* button : frame->findChildren<QToolButton*>())
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->toolTip().toStdString();
    for (QToolButton* button : frame->KeyToolbar()->findChildren<QToolButton*>())
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->toolTip().toStdString();
}

TEST_F(MainFrameKeyboardTest, AltChordsAndF10AreTheFramesNeverThePhones)
{
    MemoryLink* link = nullptr;
    CMainFrame* frame = ActiveFrameWithPhone(link);
    QWindow* window = frame->windowHandle();
    QTest::keyClick(window, Qt::Key_F10);
    QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(window, Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(PhoneInput(*link).empty());
    // Ctrl+Alt (AltGr on some keyboards) is no system chord.
    QTest::keyClick(window, Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(PhoneInput(*link), (std::vector<std::string>{"k14", "k14"}));
    // A menu mnemonic opens its menu; the Alt key alone is the menu bar's too.
    link->writes.clear();
    QTest::keyClick(window, Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(WaitFor([&] { return frame->FileMenu()->isVisible(); }));
    frame->FileMenu()->close();
    QTest::keyClick(window, Qt::Key_Alt);
    EXPECT_TRUE(PhoneInput(*link).empty());
}

} // namespace
