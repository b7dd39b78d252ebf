// The dialog keeper against a window manager that puts a dialog back each time it grows: how many
// times the dialog asks for one size, for the next size, and that a dialog the user made larger
// stays so.
#include "screen/DialogSizes.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDialog>
#include <QResizeEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "tests/TestDeadline.h"

namespace {

// Runs the event loop until nothing is left to do: the dialog, its keeper and the window manager
// have all had their last word. False when they never stop.
bool Settle()
{
    QDeadlineTimer deadline(TestDeadline(kDefaultWaitMs));
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    while (!deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher->processEvents(QEventLoop::AllEvents))
            return true;
    }
    return false;
}

// A window manager that answers every growth of a window with the size the window had, and
// counts the growths it saw, by size.
class PutsBackEveryGrowth : public QObject {
public:
    explicit PutsBackEveryGrowth(QWidget* widget) : window_(widget->windowHandle())
    {
        window_->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Resize || !putsBack)
            return false;
        const auto* resize = static_cast<QResizeEvent*>(event);
        const QSize old = resize->oldSize();
        const QSize now = resize->size();
        if (old.isValid() && (now.width() > old.width() || now.height() > old.height())) {
            ++growths[{now.width(), now.height()}];
            QMetaObject::invokeMethod(this, [this, old] { window_->resize(old); }, Qt::QueuedConnection);
        }
        return false;
    }
    int GrowthsTo(QSize size) const
    {
        const auto found = growths.find({size.width(), size.height()});
        return found == growths.end() ? 0 : found->second;
    }

    bool putsBack = true;
    std::map<std::pair<int, int>, int> growths;

private:
    QWindow* window_;
};

class DialogKeeperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&dialog);
        content = new QWidget(&dialog);
        content->setMinimumSize(200, 100);
        layout->addWidget(content);
        dialog.move(40, 40);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_TRUE(Settle());
    }

    DialogSizeKeeper keeper;
    QDialog dialog;
    QWidget* content = nullptr;
};

// What the dialog shows needs more room twice, while the window manager puts it back each time:
// after the growth Qt's layout makes, the dialog asks three times for the first size, three
// times again for the next, and then lets the window manager have its way.
TEST_F(DialogKeeperTest, TheDialogAsksThreeTimesForEachSizeAWindowManagerPutsBack)
{
    PutsBackEveryGrowth manager(&dialog);
    const QSize start = dialog.size();
    for (const QSize more : {QSize(80, 40), QSize(150, 90)}) {
        SCOPED_TRACE(more.width());
        manager.growths.clear();
        content->setMinimumSize(QSize(200, 100) + more);
        ASSERT_TRUE(Settle()) << "the dialog never stopped asking";
        const QSize wanted = start.expandedTo(dialog.minimumSizeHint());
        EXPECT_EQ(manager.GrowthsTo(wanted), 1 + 3);
        EXPECT_EQ(manager.growths.size(), 1u);
        EXPECT_EQ(dialog.size(), start);
    }
}

// A dialog the user made larger than it needs stays so when what it shows lays itself out again.
TEST_F(DialogKeeperTest, ADialogTheUserMadeLargerStaysSo)
{
    const QSize larger = dialog.size() + QSize(120, 80);
    dialog.resize(larger);
    ASSERT_TRUE(Settle());
    ASSERT_EQ(dialog.size(), larger);
    content->setMinimumSize(210, 110);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(dialog.size(), larger);
}

}  // namespace
