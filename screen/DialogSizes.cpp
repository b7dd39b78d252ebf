#include "screen/DialogSizes.h"

#include <map>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include "platform/Desktop.h"
#include "screen/WindowPlacement.h"

namespace {

// The free area a window belongs on: where it is once shown, else where its owner is.
QRect AreaOf(const QWidget& window)
{
    const QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    const QPoint at = window.isVisible() || !owner ? window.frameGeometry().center() : owner->frameGeometry().center();
    return AvailableAreaAt(at);
}

QSize MinimumOf(const QWidget& window)
{
    return window.minimumSize().expandedTo(window.minimumSizeHint());
}

// The size that fits the free area: the room there less the frame.
QSize Room(const QWidget& window)
{
    const QRect area = AreaOf(window);
    if (area.isEmpty())
        return QSize();
    return area.size().shrunkBy(FrameMarginsOf(window, EstimatedFrameMargins()));
}

bool IsDialogWindow(QObject* object)
{
    if (!object->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(object);
    return widget->isWindow() && qobject_cast<QDialog*>(widget) != nullptr;
}

}  // namespace

QSize DialogSizeFor(const QWidget& window)
{
    QSize size = window.size().expandedTo(MinimumOf(window));
    const QSize room = Room(window);
    if (room.isValid() && !room.isEmpty())
        size = size.boundedTo(room);
    // Qt never makes a window smaller than its minimum.
    return size.expandedTo(window.minimumSize());
}

class DialogSizeKeeper::Watcher : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Resize && type != QEvent::LayoutRequest)
            return false;
        if (!IsDialogWindow(object))
            return false;
        auto* dialog = static_cast<QWidget*>(object);
        if (type == QEvent::Show)
            FitOnShowing(*dialog);
        else
            CheckLater(dialog);
        return false;
    }

private:
    struct State {
        QSize askedFor;        // the size last asked for
        int triesLeft = kTriesPerSize;
        bool pending = false;  // a check is queued
    };

    // Before the window system hears of the window: the first size it asks for is whole.
    void FitOnShowing(QWidget& dialog)
    {
        const QSize wanted = DialogSizeFor(dialog);
        if (wanted != dialog.size())
            dialog.resize(wanted);
        // A dialog placed by its code is kept on the free area; one never placed is centred over
        // its owner on the screen by the dialog itself.
        if (dialog.testAttribute(Qt::WA_Moved))
            KeepOnItsArea(dialog);
    }

    static void KeepOnItsArea(QWidget& dialog)
    {
        const QMargins margins = FrameMarginsOf(dialog, EstimatedFrameMargins());
        const QRect frame = dialog.geometry().marginsAdded(margins);
        const QRect kept = KeepOnArea(frame, AreaOf(dialog));
        if (kept != frame)
            PlaceWindowFrame(dialog, kept.topLeft(), margins);
    }

    // After a layout pass or a size the window system reported: the check runs once the event
    // is done, when the layout has set the minimum it asks for.
    void CheckLater(QWidget* dialog)
    {
        State& state = StateOf(dialog);
        if (state.pending)
            return;
        state.pending = true;
        QPointer<QWidget> guarded(dialog);
        QTimer::singleShot(0, this, [this, guarded] {
            if (guarded)
                Check(*guarded);
        });
    }

    void Check(QWidget& dialog)
    {
        State& state = StateOf(&dialog);
        state.pending = false;
        if (!dialog.isVisible() || dialog.windowState() != Qt::WindowNoState)
            return;
        // Only ever grown here: a dialog the user made larger stays so.
        const QSize wanted = dialog.size().expandedTo(DialogSizeFor(dialog).boundedTo(MinimumOf(dialog)));
        if (wanted == dialog.size()) {
            // Grown past the free area's right or bottom edge, it moves back onto it.
            KeepOnItsArea(dialog);
            return;
        }
        if (wanted != state.askedFor) {
            state.askedFor = wanted;
            state.triesLeft = kTriesPerSize;
        }
        if (state.triesLeft <= 0)
            return;
        --state.triesLeft;
        dialog.resize(wanted);
    }

    State& StateOf(QWidget* dialog)
    {
        const auto found = states_.find(dialog);
        if (found != states_.end())
            return found->second;
        connect(dialog, &QObject::destroyed, this, [this, dialog] { states_.erase(dialog); });
        return states_[dialog];
    }

    std::map<const QObject*, State> states_;
};

DialogSizeKeeper::DialogSizeKeeper() : watcher_(new Watcher)
{
    QCoreApplication::instance()->installEventFilter(watcher_);
}

DialogSizeKeeper::~DialogSizeKeeper()
{
    delete watcher_;
}
