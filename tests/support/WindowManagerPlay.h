#pragma once
// A window manager played by the test, and what of a dialog is not shown whole.
#include <QEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QStringList>
#include <QWidget>
#include <QWindow>

// A window manager that answers a window's first request to grow with the size the window had,
// as one still busy with the window may: once the window system has reported the new size, the
// window hears of its old size once more.
class PutsBackTheFirstGrowth : public QObject {
public:
    explicit PutsBackTheFirstGrowth(QWidget* widget)
        : widget_(widget), window_(widget->windowHandle()), reported_(widget->size())
    {
        window_->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Resize)
            return false;
        const auto* resize = static_cast<QResizeEvent*>(event);
        reported_ = resize->size();
        if (putBack.isValid()) {
            heard = heard || reported_ == putBack;
            return false;
        }
        const QSize old = resize->oldSize();
        if (old.isValid() && (reported_.width() > old.width() || reported_.height() > old.height())) {
            putBack = old;
            QMetaObject::invokeMethod(this, [this] { window_->resize(putBack); }, Qt::QueuedConnection);
        }
        return false;
    }
    // The window system has reported the size the window has, and the window has heard of the
    // size it was put back to, if it was.
    bool Settled() const { return reported_ == widget_->size() && (!putBack.isValid() || heard); }

    QSize putBack;       // the size the window was put back to; none yet
    bool heard = false;  // the window has heard of it

private:
    QWidget* widget_;
    QWindow* window_;
    QSize reported_;
};

// What of a dialog is not shown whole: a visible control reaching past the dialog's edges, a
// button whose text is cut; empty when all is whole.
inline QStringList NotWhole(QWidget& dialog)
{
    QStringList cut;
    if (dialog.width() < dialog.minimumSizeHint().width() || dialog.height() < dialog.minimumSizeHint().height())
        cut << QStringLiteral("the dialog %1x%2 is below its minimum %3x%4")
                   .arg(dialog.width()).arg(dialog.height())
                   .arg(dialog.minimumSizeHint().width()).arg(dialog.minimumSizeHint().height());
    for (QWidget* child : dialog.findChildren<QWidget*>()) {
        if (!child->isVisibleTo(&dialog) || child->isWindow())
            continue;
        const QRect at(child->mapTo(&dialog, QPoint(0, 0)), child->size());
        if (!dialog.rect().contains(at))
            cut << QStringLiteral("%1 \"%2\" reaches past the edge")
                       .arg(QString::fromLatin1(child->metaObject()->className()), child->objectName());
        if (auto* button = qobject_cast<QPushButton*>(child); button && button->width() < button->sizeHint().width())
            cut << QStringLiteral("button \"%1\" is cut (%2 of %3 pixels)")
                       .arg(button->text()).arg(button->width()).arg(button->sizeHint().width());
    }
    return cut;
}
