/*
 * Runs the studio window: it feeds the view's frames to a SuperScreenshotEngine and turns what its
 * worker posts into a picture, status panes and command states. Worker calls arrive as
 * StudioEvents posted to the window, so event() handles them on the window's thread. Each
 * composite-ready or redraw notice takes a snapshot, renders it into the bitmap pane, acknowledges
 * it and fits the window to the picture. Commands go through OnCommand, then RefreshCommandStates
 * asks OnUpdateCommand about every action. Mouse hits use the last layout, and keys go to the
 * view.
 */
#include "capture/SuperScreenshot.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

#include "capture/BitmapWnd.h"
#include "capture/ImageFile.h"
#include "capture/ScreenshotFeature.h"
#include "capture/ScreenshotName.h"
#include "capture/StudioImages.h"
#include "capture/SuperScreenshotSetFrameDialog.h"
#include "core/Settings.h"
#include "platform/Desktop.h"
#include "screen/ChildView.h"
#include "screen/VirtualKeys.h"
#include "screen/WindowPlacement.h"

namespace {

const QString kSection = QStringLiteral("SuperScreenshot");
constexpr int kSmallPicture = 176;

// What the worker posts to its window.
class StudioEvent : public QEvent {
public:
    enum Kind { Notify, IdleUpdate, Blink };
    static QEvent::Type EventType()
    {
        // The event type is registered once, on first use, and shared by every studio window.
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    StudioEvent(Kind kind, int value) : QEvent(EventType()), kind(kind), value(value) {}
    Kind kind;
    int value;
};

}  // namespace

CSuperScreenshot::CSuperScreenshot(CChildView* view, QWidget* parent)
    : QMainWindow(parent), view_(view), timers_([this](int id) { OnTimer(id); }, this)
{
    // A stored type other than 0 or 1 falls back to 0.
    int type = ReadRegInt(kSection, QStringLiteral("Type"), 0);
    autoCopy_ = ReadRegInt(kSection, QStringLiteral("AutoCopyClipboard"), 0) == 1;
    // The engine must exist before BuildWindow, because the pane texts and sizes query it.
    engine_ = std::make_unique<SuperScreenshotEngine>(this);
    engine_->SetType(type == 0 || type == 1 ? type : 0);
    BuildWindow();
    timers_.SetTimer(kStudioKeepAliveTimer, kStudioKeepAliveMs);
    // The dialog is a top-level window built on the engine. It starts hidden, and the Set Content
    // Frame command shows it.
    dialog_ = new CSuperScreenshotSetFrameDialog(*engine_, nullptr);
    dialog_->hide();
    engine_->RequestProcess();
}

CSuperScreenshot::~CSuperScreenshot()
{
    // The dialog was given the engine, so it is deleted while the engine still exists.
    delete dialog_.data();
    // Joins the worker before anything it might post to goes.
    engine_.reset();
}

void CSuperScreenshot::BuildWindow()
{
    setWindowTitle(QStringLiteral("Screenshot Studio"));
    setWindowIcon(StudioIcon());
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    auto addAction = [this](int id, const QString& text, bool checkable) {
        auto* a = new QAction(text, this);
        a->setCheckable(checkable);
        // After each command the check marks, enabled states and panes are brought up to date.
        connect(a, &QAction::triggered, this, [this, id] {
            OnCommand(id);
            RefreshCommandStates();
        });
        actions_.emplace_back(id, a);
        return a;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(addAction(ID_STUDIO_SAVE, QStringLiteral("Save"), false));
    file->addAction(addAction(ID_STUDIO_SAVE_AS, QStringLiteral("Save as ..."), false));
    file->addSeparator();
    file->addAction(addAction(ID_STUDIO_CLOSE, QStringLiteral("Close"), false));
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addAction(addAction(ID_STUDIO_COPY, QStringLiteral("Copy"), false));
    edit->addAction(addAction(ID_STUDIO_AUTO_COPY, QStringLiteral("Auto-Copy to Clipboard"), true));
    // Menus refresh their entries just before they open.
    connect(file, &QMenu::aboutToShow, this, &CSuperScreenshot::RefreshCommandStates);
    connect(edit, &QMenu::aboutToShow, this, &CSuperScreenshot::RefreshCommandStates);

    QToolBar* bar = addToolBar(QString());
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(kStudioButtonImage);
    const struct {
        int id;
        const char* tip;
    } buttons[] = {
        {ID_STUDIO_OVERSIZED, "Create Oversized Screenshot"}, {ID_STUDIO_RECORD_ALL, "Record All Screenshots"},
        {ID_STUDIO_RECORDING, "Start recording Screenshots"}, {ID_STUDIO_DELETE_ALL, "Delete All Screenshots"},
        {ID_STUDIO_DELETE_SELECTED, "Delete Selected Screenshots"}, {ID_STUDIO_SET_FRAME, "Set Content Frame"},
    };
    for (const auto& b : buttons) {
        // The two delete buttons act once; every other button shows a checked state.
        QAction* a = addAction(b.id, QString::fromLatin1(b.tip), b.id != ID_STUDIO_DELETE_ALL &&
                                                                    b.id != ID_STUDIO_DELETE_SELECTED);
        a->setIcon(StudioCommandImage(b.id));
        a->setToolTip(QString::fromLatin1(b.tip));
        a->setStatusTip(QString::fromLatin1(b.tip));
        bar->addAction(a);
    }

    pane_ = new CBitmapWnd(this);
    // This is the same 280 x 320 size that FitWindowToPicture uses for a missing or small picture.
    pane_->setFixedSize(280, 320);
    pane_->onMouseMove = [this](QPoint p) { OnMouseMove(p); };
    pane_->onLButtonDown = [this](QPoint p) { OnLButtonDown(p); };
    // A picture larger than the screen scrolls; the keys stay the phone's.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidget(pane_);
    setCentralWidget(scroll_);
    // The window follows its picture; the user does not resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    stopLabel_ = new QLabel(this);
    stopLabel_->hide();
    statusBar()->addPermanentWidget(stopLabel_);
    for (QLabel*& label : panes_) {
        label = new QLabel(this);
        statusBar()->addPermanentWidget(label);
    }
    // The status pane keeps the width of its longest text, so it is never cut and does not
    // shift the others as it changes and blinks.
    int widest = 0;
    // The texts are measured without the leading tab that PaneText adds, since UpdatePanes trims
    // it before display.
    for (const QString& text : {QStringLiteral("Idle"), QStringLiteral("Processing ..."), QStringLiteral("Regenerating ...")}) {
        panes_[0]->setText(text);
        widest = std::max(widest, panes_[0]->sizeHint().width());
    }
    panes_[0]->setMinimumWidth(widest);
    // A tool-bar button's tip is shown left of the panes, from 6 pixels in to 2 before the first
    // of them: where it would not fit whole there, the panes step aside while it is shown,
    // keeping their room so that the window keeps its size.
    for (QLabel* label : panes_) {
        QSizePolicy kept = label->sizePolicy();
        kept.setRetainSizeWhenHidden(true);
        label->setSizePolicy(kept);
    }
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        // Measured with the panes in their places, shown or not.
        QStatusBar* bar = statusBar();
        const QWidget* first = stopLabel_->isHidden() ? panes_[0] : stopLabel_;
        // The room for a tip ends 2 pixels before the first visible pane, and never past 12 pixels
        // inside the bar.
        const int right = std::min(bar->width() - 12, first->x() - 2);
        // A tip wider than the room from 6 pixels in hides the panes; an empty message shows them
        // again.
        const bool aside = !message.isEmpty() && bar->fontMetrics().horizontalAdvance(message) > right - 6;
        for (QLabel* label : panes_)
            label->setVisible(!aside);
    });
    UpdatePanes();
    FitWindowToPicture();
    PlaceBesideMainWindow();
}

void CSuperScreenshot::PlaceBesideMainWindow()
{
    QWidget* main = view_ ? view_->window() : nullptr;
    if (!main)
        return;
    // Until the studio has a frame of its own it is taken to be framed like the main window.
    const QMargins estimate = FrameMarginsOf(*main, EstimatedFrameMargins());
    // The window is sized first, so its frame size follows its current contents.
    adjustSize();
    const QRect place =
        StudioPlace(AvailableAreas(), FrameRectOf(*main, estimate), FrameRectOf(*this, estimate).size());
    PlaceWindowFrame(*this, place.topLeft(), estimate);
}

QAction* CSuperScreenshot::Action(int id) const
{
    for (const auto& [actionId, action] : actions_)
        if (actionId == id)
            return action;
    return nullptr;
}

// --- the view's frames ---------------------------------------------------------------------------

void CSuperScreenshot::OnFrameBufferChanged(const FrameBits& bits)
{
    if (bits.bits && bits.width > 0 && bits.height > 0)
        engine_->SetScreenSource(bits.width, bits.height);
    else
        engine_->ClearScreenSource();
    RefreshCommandStates();  // recording is possible only with a phone
}

void CSuperScreenshot::OnNewFrame(const FrameBits& bits, const FrameRect&)
{
    engine_->QueueScreenshot(bits.bits, bits.width, bits.height);
    ShowRecordingStop();
}

void CSuperScreenshot::ShowRecordingStop()
{
    // Both are taken, so a stop said now is not said again later.
    const bool full = engine_->TakeFullStop();
    // If both stops are set, the full-studio message wins.
    const bool budget = engine_->TakeBudgetStop();
    if (!full && !budget)
        return;
    SetStopMessage(QString::fromLatin1(full ? kStudioFullText : kStudioMemoryFullText));
    RefreshCommandStates();
}

void CSuperScreenshot::SetStopMessage(const QString& text)
{
    // An unchanged text does nothing, so the status bar is not refitted on every frame.
    if (stopLabel_->text() == text)
        return;
    stopLabel_->setText(text);
    stopLabel_->setVisible(!text.isEmpty());
    FitStatusBar();
}

void CSuperScreenshot::DropFinishedPicture()
{
    // Swapping with an empty vector releases the memory, which clear() alone would keep.
    std::vector<uint32_t>().swap(finished_);
    finishedWidth_ = 0;
    finishedHeight_ = 0;
    pane_->SetImage({}, 0, 0);
    pane_->update();
}

// --- worker notifications ------------------------------------------------------------------------

void CSuperScreenshot::PostStudioNotify(int code)
{
    QCoreApplication::postEvent(this, new StudioEvent(StudioEvent::Notify, code));
}

void CSuperScreenshot::PostIdleUpdate()
{
    QCoreApplication::postEvent(this, new StudioEvent(StudioEvent::IdleUpdate, 1));
}

void CSuperScreenshot::SetStatusBlink(bool on)
{
    QCoreApplication::postEvent(this, new StudioEvent(StudioEvent::Blink, on ? 1 : 0));
}

bool CSuperScreenshot::event(QEvent* e)
{
    if (e->type() == StudioEvent::EventType()) {
        const auto* se = static_cast<StudioEvent*>(e);
        switch (se->kind) {
        case StudioEvent::Notify: OnStudioNotify(se->value); break;
        case StudioEvent::IdleUpdate:
            RefreshCommandStates();
            ShowRecordingStop();
            break;
        case StudioEvent::Blink:
            if (se->value) {
                // A repeated blink-on keeps the current phase instead of restarting it.
                if (blink_ == 0)
                    blink_ = 1;
                timers_.SetTimer(kStudioBlinkTimer, kStudioBlinkMs);
            } else {
                timers_.KillTimer(kStudioBlinkTimer);
                // Zero stops the blinking, and PaneText then shows its text steadily.
                blink_ = 0;
            }
            UpdatePanes();
            break;
        }
        return true;
    }
    return QMainWindow::event(e);
}

void CSuperScreenshot::OnStudioNotify(int code)
{
    // Any other notice changes nothing the window shows.
    if (code != SN_COMPOSITE_READY && code != SN_REDRAW)
        return;
    snapshot_ = engine_->TakeSnapshot();
    if (snapshot_.deletions != deletionsSeen_) {
        deletionsSeen_ = snapshot_.deletions;
        // After a deletion the old positions may name other slots, so the hover and the hit map
        // are dropped.
        hovered_ = -1;
        layout_.Clear();
        // Deleting made room: a stop for a full studio is over.
        SetStopMessage(QString());
        if (std::exchange(dropFinishedOnDeletion_, false))
            DropFinishedPicture();
    }
    // Until the deletion the user asked for is done, a page still coming is one of the old
    // screenshots.
    if (code == SN_COMPOSITE_READY && !dropFinishedOnDeletion_ && engine_->Type() == 0 && snapshot_.composite &&
        snapshot_.compositeWidth > 0 && snapshot_.compositeHeight > 0) {
        // The composite is copied out of the snapshot. Resetting the shared composite then lets
        // its memory go once no other holder remains.
        finished_ = *snapshot_.composite;
        finishedWidth_ = snapshot_.compositeWidth;
        finishedHeight_ = snapshot_.compositeHeight;
        snapshot_.composite.reset();
        if (autoCopy_)
            CopyCompositeToClipboard();
    }
    RenderPicture();
    // The engine is acknowledged only after the snapshot has been rendered.
    engine_->Acknowledge();
    if (!FitWindowToPicture())
        pane_->update();
    UpdatePanes();
}

void CSuperScreenshot::RenderPicture()
{
    StudioPictureInput in;
    in.finished = finished_.empty() ? nullptr : finished_.data();
    in.finishedWidth = finishedWidth_;
    in.finishedHeight = finishedHeight_;
    in.snapshot = &snapshot_;
    in.hovered = hovered_;
    // This is the slot the last rendering showed at the hovered position, so Render can keep it in
    // focus.
    in.hoveredSlot = hovered_ >= 0 && hovered_ < kStudioPositions ? layout_.map[size_t(hovered_)] : -1;
    in.showFrame = DialogVisible();
    in.frame = snapshot_.frame;
    StudioPicture picture;
    // Without a finished composite nothing is rendered, and the pane keeps its last image.
    if (renderer_.Render(in, scaler_, picture, layout_))
        pane_->SetImage(std::move(picture.pixels), picture.width, picture.height);
}

bool CSuperScreenshot::FitWindowToPicture()
{
    QSize wanted(pane_->PictureWidth(), pane_->PictureHeight());
    if (wanted.width() < kSmallPicture || wanted.height() < kSmallPicture)
        wanted = QSize(280, 320);
    // The window follows its picture up to the free area of its screen; past that the picture
    // scrolls, and the bars, panes and thumbnails stay in view.
    const QMargins margins = FrameMarginsOf(*this, EstimatedFrameMargins());
    const QRect area = AreaFor(AvailableAreas(), geometry().marginsAdded(margins));
    layout()->activate();
    const QSize room(area.width() - margins.left() - margins.right(),
                     area.height() - margins.top() - margins.bottom() - (height() - scroll_->height()));
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
    // An empty area, where no screen was found, sets no limit.
    QSize shown = area.isEmpty() ? wanted : ScrolledViewSize(wanted, room, bar);
    // The status panes show whole: the window is at least as wide as they are, where it fits.
    const int panes = StatusBarWidth();
    // The window is never narrower than the status bar, as far as the room allows.
    shown.setWidth(std::max(shown.width(), area.isEmpty() ? panes : std::min(panes, room.width())));
    if (pane_->size() == wanted && scroll_->size() == shown)
        return false;
    pane_->setFixedSize(wanted);
    scroll_->setFixedSize(shown);
    adjustSize();
    // Grown past the free area's right or bottom edge, it moves back onto it; a studio never
    // placed yet is left to the window manager.
    const QRect frame = geometry().marginsAdded(margins);
    if (testAttribute(Qt::WA_Moved) && KeepOnArea(frame, area) != frame)
        PlaceWindowFrame(*this, KeepOnArea(frame, area).topLeft(), margins);
    return true;
}

// --- panes ---------------------------------------------------------------------------------------

bool CSuperScreenshot::DialogVisible() const
{
    return dialog_ && dialog_->isVisible();
}

QString CSuperScreenshot::PaneText(int id) const
{
    switch (id) {
    case 105: {
        QString text;
        // Regenerating outranks Processing, and pending data gives a blank pane. Idle is returned
        // before the blink check, so it never blinks.
        if (engine_->Regenerating())
            text = QStringLiteral("\tRegenerating ...");
        else if (engine_->Busy())
            text = QStringLiteral("\tProcessing ...");
        else if (engine_->NewDataPending())
            text = QString();
        else
            return QStringLiteral("\tIdle");
        // While blinking, odd counts show the text and even counts blank it.
        return blink_ == 0 || blink_ % 2 == 1 ? text : QString();
    }
    case 107:
        return HasFinishedPicture() ? QStringLiteral("%1x%2 px").arg(finishedWidth_).arg(finishedHeight_) : QString();
    case 108: {
        QString text;
        const ContentFrame f = engine_->CurrentFrame();
        const StitchSettings s = engine_->Settings();
        // LOCKED is shown only while the dialog exists and the engine holds a valid locked frame.
        // Otherwise the frame is shown only while recording with a composite.
        if (dialog_ && s.frameLocked && s.lockedFrame.IsValid())
            text = QStringLiteral("\tFrame: %1,%2,%3,%4 LOCKED").arg(f.left).arg(f.top).arg(f.right).arg(f.bottom);
        else if (engine_->Recording() && engine_->CompositeWidth() > 0 && engine_->CompositeHeight() > 0 && f.IsValid())
            text = QStringLiteral("\tFrame: %1,%2,%3,%4").arg(f.left).arg(f.top).arg(f.right).arg(f.bottom);
        if (engine_->ScanningMode() != kScanColour)
            text = QStringLiteral(" ") + text + QStringLiteral(" B&W ");
        return text;
    }
    case 106:
        return QStringLiteral("\t%1").arg(engine_->OccupiedCount());
    default:
        return QString();
    }
}

QLabel* CSuperScreenshot::PaneLabel(int id) const
{
    switch (id) {
    // The order is status, size, frame, count, matching the ids in UpdatePanes.
    case 105: return panes_[0];
    case 107: return panes_[1];
    case 108: return panes_[2];
    case 106: return panes_[3];
    default: return nullptr;
    }
}

void CSuperScreenshot::UpdatePanes()
{
    const int ids[4] = {105, 107, 108, 106};
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
        // Trimming drops the leading tab and spaces the texts carry.
        const QString text = PaneText(ids[i]).trimmed();
        if (panes_[i] && panes_[i]->text() != text) {
            panes_[i]->setText(text);
            changed = true;
        }
    }
    // The status bar is refitted only when some text changed.
    if (changed)
        FitStatusBar();
}

int CSuperScreenshot::StatusBarWidth() const
{
    // The status bar's inner layouts keep their sizes until its next layout pass; texts set
    // just now count at once.
    for (QLayout* layout : statusBar()->findChildren<QLayout*>())
        layout->invalidate();
    return statusBar()->sizeHint().width();
}

void CSuperScreenshot::FitStatusBar()
{
    // Longer texts widen the window rather than cut each other short.
    const int width = StatusBarWidth();
    // The width is checked only once the scroll area exists; only a changed width refits the
    // window.
    if (scroll_ && width != panesWidth_) {
        panesWidth_ = width;
        FitWindowToPicture();
    }
}

void CSuperScreenshot::RefreshCommandStates()
{
    for (const auto& [id, action] : actions_) {
        CommandState state;
        if (!OnUpdateCommand(id, state))
            continue;
        action->setEnabled(state.enabled);
        // Only states that set checked change the check mark.
        if (state.checked)
            action->setChecked(*state.checked);
    }
    UpdatePanes();
}

// --- commands ------------------------------------------------------------------------------------

bool CSuperScreenshot::OnCommand(int id)
{
    switch (id) {
    case ID_STUDIO_OVERSIZED:
        if (engine_->Type() != 0) {
            engine_->SetType(0);
            // Going back to oversized mode stops recording, saves the type and deletes all
            // screenshots.
            engine_->SetRecording(false);
            WriteRegInt(kSection, QStringLiteral("Type"), 0);
            engine_->RequestDeleteAll();
        }
        return true;
    case ID_STUDIO_RECORD_ALL:
        // The only other type, which the window never lets the user choose.
        return true;
    case ID_STUDIO_RECORDING: OnStartRecording(); return true;
    case ID_STUDIO_DELETE_ALL:
        // The finished picture is dropped once the engine reports the deletion, not now.
        dropFinishedOnDeletion_ = true;
        engine_->RequestDeleteAll();
        return true;
    case ID_STUDIO_DELETE_SELECTED: engine_->RequestDeleteSelected(); return true;
    case ID_STUDIO_SET_FRAME: OnSetContentFrame(); return true;
    case ID_STUDIO_SAVE: SaveComposite(false); return true;
    case ID_STUDIO_SAVE_AS: SaveComposite(true); return true;
    // The close is queued so it happens after the triggered handler returns, since closing may
    // delete the window.
    case ID_STUDIO_CLOSE: QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); return true;
    case ID_STUDIO_COPY: CopyCompositeToClipboard(); return true;
    case ID_STUDIO_AUTO_COPY:
        autoCopy_ = !autoCopy_;
        // The setting is saved at once, and switching it on copies the current picture straight
        // away.
        WriteRegInt(kSection, QStringLiteral("AutoCopyClipboard"), autoCopy_ ? 1 : 0);
        if (autoCopy_)
            CopyCompositeToClipboard();
        return true;
    default:
        return false;
    }
}

bool CSuperScreenshot::OnUpdateCommand(int id, CommandState& state)
{
    const bool source = engine_->HasSource() && engine_->SlotWidth() > 0 && engine_->SlotHeight() > 0;
    switch (id) {
    case ID_STUDIO_OVERSIZED:
        state.enabled = !engine_->Busy() && !engine_->Recording();
        state.checked = engine_->Type() == 0;
        return true;
    case ID_STUDIO_RECORD_ALL:
        state.enabled = false;
        state.checked = false;
        if (engine_->Type() != 0)
            engine_->SetType(0);  // in memory only
        return true;
    case ID_STUDIO_RECORDING:
        // Recording needs a screen source with a known slot size.
        state.enabled = source;
        state.checked = engine_->Recording();
        return true;
    case ID_STUDIO_DELETE_ALL:
        state.enabled = engine_->KeptCount() > 0;
        return true;
    case ID_STUDIO_DELETE_SELECTED:
        state.enabled = !engine_->Busy() && source && engine_->ExcludedCount() > 0;
        return true;
    case ID_STUDIO_SET_FRAME:
        state.checked = DialogVisible();
        return true;
    case ID_STUDIO_SAVE:
        // Not whether a numbered name is free: Save says so when none is, where a grey button
        // would not.
        state.enabled = HasFinishedPicture() && engine_->Type() == 0 &&
                        ReadRegInt(QStringLiteral("Screenshot"), QStringLiteral("Prompt"), 1) != 1;
        return true;
    case ID_STUDIO_SAVE_AS:
    case ID_STUDIO_COPY:
        state.enabled = HasFinishedPicture() && engine_->Type() == 0;
        return true;
    case ID_STUDIO_CLOSE:
        return true;
    case ID_STUDIO_AUTO_COPY:
        state.checked = autoCopy_;
        return true;
    default:
        return false;
    }
}

bool CSuperScreenshot::CanSendKeepAlive() const
{
    // Keep-alive keys go only to a view, and only while BlockScreensaver is 0.
    return view_ && ReadRegInt(QStringLiteral("General"), QStringLiteral("BlockScreensaver"), 0) == 0;
}

void CSuperScreenshot::OnStartRecording()
{
    const bool source = engine_->HasSource() && engine_->SlotWidth() > 0 && engine_->SlotHeight() > 0;
    // The command toggles: it stops a running recording, and never starts one without a source.
    const bool on = !engine_->Recording() && source;
    engine_->SetRecording(on);
    if (!on)
        return;
    statusBar()->clearMessage();
    if (CanSendKeepAlive())
        view_->SendKeepAliveKey();
    if (view_) {
        const PhoneFrameBuffer& frame = view_->FrameBuffer();
        // The current screen is queued at once, so the recording starts with what is shown now.
        engine_->QueueScreenshot(frame.Bits(), frame.Width(), frame.Height());
        ShowRecordingStop();
    }
}

void CSuperScreenshot::OnTimer(int id)
{
    if (id == kStudioKeepAliveTimer) {
        // While recording with a source, the keep-alive key is sent again on each keep-alive tick.
        if (engine_->Recording() && engine_->HasSource() && CanSendKeepAlive())
            view_->SendKeepAliveKey();
    } else if (id == kStudioBlinkTimer) {
        // The blink advances only while there is work; otherwise it holds its phase.
        if (blink_ > 0 && (engine_->Busy() || engine_->Regenerating() || engine_->NewDataPending())) {
            ++blink_;
            UpdatePanes();
        }
    } else {
        // Any other timer is stopped.
        timers_.KillTimer(id);
    }
}

void CSuperScreenshot::OnSetContentFrame()
{
    if (dialog_ && dialog_->isVisible()) {
        dialog_->hide();
        return;
    }
    // The dialog is built again if it was deleted, and ApplyFields runs only after it is shown.
    if (!dialog_)
        dialog_ = new CSuperScreenshotSetFrameDialog(*engine_, nullptr);
    dialog_->show();
    dialog_->raise();
    dialog_->ApplyFields(true);
}

bool CSuperScreenshot::SaveComposite(bool forceDialog)
{
    if (!HasFinishedPicture())
        return false;
    QString proposed, noneFree;
    // Without a free numbered name, proposed is empty and noneFree holds the reason.
    if (!MakeScreenshotName(proposed, &noneFree))
        proposed.clear();
    const bool prompt = ReadRegInt(QStringLiteral("Screenshot"), QStringLiteral("Prompt"), 1) == 1;
    QString path;
    if (forceDialog || prompt) {
        // Save As, or the Prompt setting at 1, always asks for a path.
        path = AskScreenshotPath(this, proposed);
    } else if (proposed.isEmpty()) {
        ShowScreenshotSaveFailure(this, ScreenshotSaveFailureText(noneFree));
        return false;
    } else {
        path = proposed;
    }
    // An empty path, as when the dialog is cancelled, saves nothing.
    if (path.isEmpty())
        return false;
    // Last and LastDir name a file that was written, never a failed attempt.
    QString failure;
    if (!SaveScreenshotPixels(path, finished_.data(), finishedWidth_, finishedHeight_, &failure)) {
        ShowScreenshotSaveFailure(this, failure);
        return false;
    }
    // Only prompted saves are remembered.
    if (prompt)
        RememberSavedScreenshot(path);
    return true;
}

bool CSuperScreenshot::CopyCompositeToClipboard()
{
    if (!HasFinishedPicture())
        return false;
    QImage image(finishedWidth_, finishedHeight_, QImage::Format_RGB32);
    if (image.isNull())
        return false;
    for (int y = 0; y < finishedHeight_; ++y) {
        const uint32_t* from = finished_.data() + size_t(finishedHeight_ - 1 - y) * size_t(finishedWidth_);
        auto* to = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < finishedWidth_; ++x)
            to[x] = from[x] | 0xFF000000u;
    }
    return CopyPictureToClipboard(image);
}

// --- mouse and keys ------------------------------------------------------------------------------

void CSuperScreenshot::OnMouseMove(QPoint p)
{
    std::vector<int> occupied;
    for (const StudioSlotView& v : snapshot_.shots)
        occupied.push_back(v.index);
    const int candidate = layout_.Hit(p, occupied);
    const bool hoveredGone = hovered_ >= 0 &&
                             std::find(occupied.begin(), occupied.end(), layout_.map[size_t(hovered_)]) == occupied.end();
    // The hover moves to a new thumbnail, or out of nothing, or away from a slot that is gone.
    // Moving onto empty space keeps the current hover.
    if (candidate != hovered_ && (candidate != -1 || hovered_ == -1 || hoveredGone)) {
        hovered_ = candidate;
        // The engine is asked for a redraw rather than rendering here, so the picture follows
        // through OnStudioNotify.
        engine_->RequestRedraw();
    }
}

void CSuperScreenshot::OnLButtonDown(QPoint p)
{
    std::vector<int> occupied;
    for (const StudioSlotView& v : snapshot_.shots)
        occupied.push_back(v.index);
    const int position = layout_.Hit(p, occupied);
    // The slot goes with the deletion count its snapshot was taken under.
    if (position >= 0)
        engine_->ToggleExcluded(layout_.map[size_t(position)], snapshot_.deletions);
}

void CSuperScreenshot::keyPressEvent(QKeyEvent* e)
{
    // Keys go to the phone through the view; only keys the view does not take reach the window.
    if (view_ && view_->Keys().OnKeyPress(KeyStrokeFrom(*e), e->text()))
        e->accept();
    else
        QMainWindow::keyPressEvent(e);
}

void CSuperScreenshot::keyReleaseEvent(QKeyEvent* e)
{
    if (view_ && view_->Keys().OnKeyRelease(KeyStrokeFrom(*e)))
        e->accept();
    else
        QMainWindow::keyReleaseEvent(e);
}

void CSuperScreenshot::closeEvent(QCloseEvent* e)
{
    // The worker is asked to quit before the window closes.
    engine_->RequestQuit();
    QMainWindow::closeEvent(e);
}
