#pragma once
// Shared by the files of the main frame: menu-item helpers and the names of its settings.
#include <functional>

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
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
// A text broken at its blanks into lines no wider than width, at most maxLines of them: the last
// line that is still too wide is cut with an ellipsis. One line, cut, when width leaves room for
// no more than a word or two (a pane not laid out yet).
// cut, when given, tells whether anything was cut.
QStringList WrapText(const QString& text, const QFontMetrics& metrics, int width, int maxLines, bool* cut = nullptr);

// The status bar's message pane. The frame is as narrow as the phone screen, so a text longer than
// the pane is wrapped at its words onto a few lines, which the frame makes room for; only what is
// longer still is cut with an ellipsis, and shown whole as the pane's tooltip.
class StatusMessagePane : public QLabel {
public:
    static constexpr int kMaxLines = 3;

    explicit StatusMessagePane(const QString& text, QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        SetFullText(text);
    }
    void SetFullText(const QString& text)
    {
        full_ = text;
        Fit();
    }
    QString FullText() const { return full_; }
    int Lines() const { return lines_; }
    // Called when the number of lines changed, once this pane's event is done.
    std::function<void()> onLinesChanged;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        Fit();
    }

private:
    void Fit()
    {
        bool cut = false;
        const QStringList lines = WrapText(full_, fontMetrics(), contentsRect().width(), kMaxLines, &cut);
        setText(lines.join(QLatin1Char('\n')));
        setToolTip(cut ? full_ : QString());
        if (int(lines.size()) != lines_) {
            lines_ = int(lines.size());
            if (onLinesChanged)
                QMetaObject::invokeMethod(this, [this] { onLinesChanged(); }, Qt::QueuedConnection);
        }
    }
    QString full_;
    int lines_ = 1;
};

}  // namespace mainframe
