#pragma once
// Shared by the files of the main frame: menu-item helpers and the names of its settings.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QString>

namespace mainframe {

inline const QString kSectionView = QStringLiteral("View");
inline const QString kValueSendToTray = QStringLiteral("SendToTray");
inline const QString kValueAlwaysOnTop = QStringLiteral("AlwaysOnTop");

// The command id an action carries; 0 for popups, separators and plain actions.
int CommandOf(const QAction* action);
QAction* FindItem(QMenu* menu, int id);
QAction* FindPopup(QMenu* menu, const QString& title);
// Takes an item out of a menu: popups and separators belong to the menu and go with it; command
// actions belong to the frame and stay for other places.
void Drop(QMenu* menu, QAction* action);
// Drops an item and the separator right before or after it.
void DropWithSeparator(QMenu* menu, QAction* action, bool separatorBefore);

// The status bar's message pane. The frame is as narrow as the phone screen, so a text longer than
// the pane is cut with an ellipsis and shown whole as the pane's tooltip.
class StatusMessagePane : public QLabel {
public:
    explicit StatusMessagePane(const QString& text, QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        SetFullText(text);
    }
    void SetFullText(const QString& text)
    {
        full_ = text;
        Fit();
    }
    QString FullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        Fit();
    }

private:
    void Fit()
    {
        const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width());
        setText(shown);
        setToolTip(shown == full_ ? QString() : full_);
    }
    QString full_;
};

}  // namespace mainframe
