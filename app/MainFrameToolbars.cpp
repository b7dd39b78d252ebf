// The frame's bars: the main toolbar with its two buttons that change command, the status bar, and
// the floating key and recording toolbars that follow the frame.
#include "app/MainFrame.h"

#include <QLabel>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include "app/MainFrameParts.h"
#include "app/OwnerDrawMenu.h"
#include "app/ToolbarImages.h"
#include "core/CommandIds.h"
#include "platform/Desktop.h"
#include "screen/ChildView.h"
#include "screen/WindowPlacement.h"

using namespace mainframe;

namespace {

// Buttons never take the keyboard: it stays with the view, whose keys go to the phone.
void KeepFocusOff(QToolBar* bar)
{
    bar->setFocusPolicy(Qt::NoFocus);
    for (QToolButton* button : bar->findChildren<QToolButton*>())
        button->setFocusPolicy(Qt::NoFocus);
}

}  // namespace

void CMainFrame::BuildMainToolbar()
{
    mainBar_ = addToolBar(QString());
    mainBar_->setObjectName(QStringLiteral("MainToolBar"));
    mainBar_->setMovable(false);
    mainBar_->setFloatable(false);
    mainBar_->setAllowedAreas(Qt::TopToolBarArea);
    mainBar_->setIconSize(kMainButtonImage);
    mainBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);

    dropDown_ = new COwnerDrawMenu(this);
    dropDown_->SetEntryWidth(kDropDownItemWidth);
    dropDown_->SetEntryHeight(kDropDownItemHeight);
    for (const int id : {ID_SCREENSHOT_COPY_MODE, ID_SCREENSHOT_SAVE_MODE}) {
        QAction* item = dropDown_->AppendItem(id, QString(), CommandImage(id));
        connect(item, &QAction::triggered, this, [this, id] { RouteCommand(id); });
    }

    for (const ToolButtonDef& button : MainToolbarDefinition()) {
        if (button.id == 0) {
            mainBar_->addSeparator();
        } else if (button.id == ID_DISCONNECT || button.id == ID_SCREENSHOT_CLIPBOARD) {
            // These positions change their command, so they are buttons whose action is swapped.
            auto* tool = new QToolButton(mainBar_);
            tool->setAutoRaise(true);
            tool->setIconSize(kMainButtonImage);
            SetButtonCommand(tool, button.id);
            if (button.id == ID_SCREENSHOT_CLIPBOARD) {
                tool->setMenu(dropDown_);
                tool->setPopupMode(QToolButton::MenuButtonPopup);
                screenshotButton_ = tool;
            } else {
                firstButton_ = tool;
            }
            mainBar_->addWidget(tool);
        } else {
            QAction* action = ActionFor(button.id);
            MarkCheckItem(action, button.check);
            mainBar_->addAction(action);
        }
    }
    KeepFocusOff(mainBar_);
}

void CMainFrame::SetButtonCommand(QToolButton* button, int id)
{
    QAction* action = ActionFor(id);
    if (QAction* old = button->defaultAction(); old && old != action)
        button->removeAction(old);
    button->setDefaultAction(action);
}

int CMainFrame::MainToolbarCommand(int position) const
{
    const QList<QAction*> items = mainBar_->actions();
    if (position < 0 || position >= items.size())
        return 0;
    if (auto* button = qobject_cast<QToolButton*>(mainBar_->widgetForAction(items[position])))
        if (button == firstButton_ || button == screenshotButton_)
            return CommandOf(button->defaultAction());
    return CommandOf(items[position]);
}

namespace mainframe {

QStringList WrapText(const QString& text, const QFontMetrics& metrics, int width, int maxLines, bool* cut)
{
    const auto fits = [&](const QString& line) { return metrics.horizontalAdvance(line) <= width; };
    const auto oneLine = [&] {
        const QString shown = metrics.elidedText(text, Qt::ElideRight, width);
        if (cut)
            *cut = shown != text;
        return QStringList{shown};
    };
    if (fits(text) || maxLines <= 1 || width < metrics.averageCharWidth() * 12 || text.contains(QLatin1Char('\n')))
        return oneLine();
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList lines;
    for (qsizetype i = 0; i < words.size();) {
        // The last line takes the rest.
        if (lines.size() == maxLines - 1) {
            lines << words.mid(i).join(QLatin1Char(' '));
            break;
        }
        QString line = words[i++];
        while (i < words.size() && fits(line + QLatin1Char(' ') + words[i]))
            line += QLatin1Char(' ') + words[i++];
        lines << line;
    }
    // What is still too wide (the rest, a word wider than the pane) is cut.
    bool wasCut = false;
    for (QString& line : lines) {
        const QString shown = metrics.elidedText(line, Qt::ElideRight, width);
        wasCut = wasCut || shown != line;
        line = shown;
    }
    if (cut)
        *cut = wasCut;
    return lines;
}

}  // namespace mainframe

void CMainFrame::BuildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    messagePane_ = new StatusMessagePane(kIdleText, bar);
    messagePane_->setMinimumWidth(50);
    // Long texts are cut rather than widen the frame, which follows the phone screen.
    messagePane_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(messagePane_, 1);
    // A text wrapped onto more or fewer lines changes the bar's height: the frame fits the view
    // again, so the bar takes its room from no part of the phone's screen.
    messagePane_->onLinesChanged = [this] {
        const QSize wanted = view_->WantedClientSize();
        FitToView(wanted.width(), wanted.height());
    };
    indicatorPane_ = new QLabel(bar);
    indicatorPane_->setMinimumWidth(65);
    indicatorPane_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addPermanentWidget(indicatorPane_);
    // Shown while it has something to say, so the message pane has the whole width otherwise.
    indicatorPane_->hide();
    connect(bar, &QStatusBar::messageChanged, this, [this, bar](const QString& message) {
        // After a command prompt the pane shows the idle text again.
        if (message.isEmpty()) {
            bar->setToolTip(QString());
            messagePane_->SetFullText(kIdleText);
            return;
        }
        // A prompt too long for the bar is cut with an ellipsis, not in the middle of a word; the
        // room is what the bar gives its message: from 6 pixels in to the indicator or 12 before
        // the end.
        const int right = indicatorPane_->isVisible() ? indicatorPane_->x() - 1 : bar->width() - 12;
        const QString shown = bar->fontMetrics().elidedText(message, Qt::ElideRight, right - 6);
        if (shown != message) {
            bar->setToolTip(message);
            bar->showMessage(shown);  // fits: this comes back here once and stops
        }
    });
}

QString CMainFrame::MessagePaneText() const
{
    return messagePane_->FullText();
}

QString CMainFrame::MessagePaneShownText() const
{
    return messagePane_->text();
}

QString CMainFrame::IndicatorPaneText() const
{
    return indicatorPane_->text();
}

QToolBar* CMainFrame::MakeFloatingToolbar(const std::vector<ToolButtonDef>& buttons, QSize imageSize)
{
    auto* bar = new QToolBar(this);
    // A tool window floats over the frame and goes with it.
    bar->setWindowFlags(Qt::Tool);
    bar->setOrientation(Qt::Vertical);
    bar->setMovable(false);
    bar->setIconSize(imageSize);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (const ToolButtonDef& button : buttons) {
        QAction* action = ActionFor(button.id);
        MarkCheckItem(action, button.check);
        bar->addAction(action);
    }
    KeepFocusOff(bar);
    bar->adjustSize();
    return bar;
}

void CMainFrame::RemoveFloatingToolbar(QPointer<QToolBar>& bar)
{
    if (!bar)
        return;
    QToolBar* going = bar.data();
    bar.clear();
    going->hide();
    // One of its own buttons (Stop) may be what asked: it goes once that click is over.
    going->deleteLater();
}

void CMainFrame::ToggleFloatingToolbar(QPointer<QToolBar>& bar, const std::vector<ToolButtonDef>& buttons,
                                       QSize imageSize, int watchTimer)
{
    timers_.KillTimer(watchTimer);
    if (bar && bar->isVisible()) {
        RemoveFloatingToolbar(bar);
        return;
    }
    delete bar.data();
    bar = MakeFloatingToolbar(buttons, imageSize);
    timers_.SetTimer(watchTimer, kWatchPeriodMs);
}

void CMainFrame::OnToggleKeyToolbar()
{
    ToggleFloatingToolbar(keyBar_, KeyToolbarDefinition(), kMainButtonImage, IDT_KEYBAR_WATCH);
    if (keyBar_) {
        // Shown first, so that it is placed by the frame it has.
        keyBar_->show();
        PlaceFloatingToolbars();
    }
}

void CMainFrame::OnToggleRecordingToolbar()
{
    ToggleFloatingToolbar(recordBar_, RecordingToolbarDefinition(), kRecordingButtonImage, IDT_RECBAR_WATCH);
    if (recordBar_) {
        recordBar_->show();
        PlaceFloatingToolbars();
    }
}

// Beside the frame where they cover none of it, never off the desktop; until a bar has a frame of
// its own it is taken to be framed like the frame.
void CMainFrame::PlaceKeyToolbar()
{
    if (!keyBar_)
        return;
    const QMargins estimate = FrameMarginsOf(*this, EstimatedFrameMargins());
    const QRect place = KeyToolbarPlace(AvailableAreas(), FrameRectOf(*this, estimate),
                                        FrameRectOf(*keyBar_, estimate).size());
    PlaceWindowFrame(*keyBar_, place.topLeft(), estimate);
}

void CMainFrame::PlaceRecordingToolbar()
{
    if (!recordBar_)
        return;
    const QMargins estimate = FrameMarginsOf(*this, EstimatedFrameMargins());
    const QRect keys = keyBar_ && keyBar_->isVisible() ? FrameRectOf(*keyBar_, estimate) : QRect();
    const QRect place = RecordingToolbarPlace(AvailableAreas(), FrameRectOf(*this, estimate),
                                              FrameRectOf(*recordBar_, estimate).size(), keys);
    PlaceWindowFrame(*recordBar_, place.topLeft(), estimate);
}

// The key toolbar first: the recording toolbar keeps off it.
void CMainFrame::PlaceFloatingToolbars()
{
    PlaceKeyToolbar();
    PlaceRecordingToolbar();
}

void CMainFrame::WatchFloatingToolbar(const QPointer<QToolBar>& bar, int timer)
{
    if (!bar || !bar->isVisible()) {
        RefreshCommandStates();
        timers_.KillTimer(timer);
    }
}
