/*
 * Fills the System Information dialog's five report lists from the link's phone data store and
 * drives the request cycle behind them. The owner hands each answer to OnPhoneData, which redraws
 * the matching tabs, marks them pending and arms the poll timer; OnTimer then asks again for
 * pending tabs, every one on the first pass after construction or ClearLists and only the selected
 * one afterwards. RefreshTab copies a store array under its lock, keeps it as a mirror, turns
 * records into rows and rewrites the list in place, keeping the selection by key column and
 * reapplying the tab's sort. Window placement and column widths go to the settings on close and
 * come back on the first show.
 */
#include "link/ui/SystemInfo.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/Settings.h"
#include "link/PhoneDataStore.h"
#include "platform/WindowTimers.h"

using namespace sysinfo;

namespace {

// Settings section and value names for the saved window geometry and, per tab, the saved column
// widths.
const QString kPlacementSection = QStringLiteral("SystemInfoDialog");
const QString kPlacementValue = QStringLiteral("WindowPlacement");
const QString kColumnsSection = QStringLiteral("XtGuiSettings");
// Widths read back from the settings file are believed up to this many pixels.
constexpr int kMaxColumnWidth = 4096;

// Data roles stored on each item; the mirror index lets the context menu find the record behind a
// row after sorting has moved it.
constexpr int kNumberRole = Qt::UserRole;       // per column: the number a numeric column sorts by
constexpr int kRowValueRole = Qt::UserRole + 1; // column 0: the row value
constexpr int kMirrorRole = Qt::UserRole + 2;   // column 0: the record's index in the mirror

// Adapts the dialog's own WindowTimers to PollClock when the constructor gets no clock.
class TimersClock : public PollClock {
public:
    explicit TimersClock(WindowTimers& timers) : timers_(timers) {}
    void SetTimer(int id, int ms) override { timers_.SetTimer(id, ms); }
    void KillTimer(int id) override { timers_.KillTimer(id); }

private:
    WindowTimers& timers_;
};

// A row that sorts by its column's values, not by its text.
class ReportItem : public QTreeWidgetItem {
public:
    explicit ReportItem(int tab) : tab_(tab) {}
    // Called by QTreeWidget while sorting: numeric columns compare their kNumberRole values and
    // text columns their text, both through CompareRows. A sort column outside the tab's column
    // list falls back to text, and an item outside a tree compares column 0.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int col = treeWidget() ? treeWidget()->sortColumn() : 0;
        const auto& columns = Tab(tab_).columns;
        const SortType type = col >= 0 && col < int(columns.size()) ? columns[size_t(col)].sort : SortText;
        return CompareRows(type, data(col, kNumberRole).toLongLong(), text(col),
                           other.data(col, kNumberRole).toLongLong(), other.text(col)) < 0;
    }

private:
    int tab_;
};

// The settings value name for one tab's widths, built from the tab's own name so each tab has its
// own entry.
QString ColumnsEntry(int tab)
{
    return QStringLiteral("SystemDialogTab%1").arg(QString::fromLatin1(Tab(tab).name));
}

// The row value kept in column 0; a null item, or a row without that data, gives 0.
uint32_t RowValue(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kRowValueRole).toUInt() : 0;
}

}  // namespace

// With no clock passed in, the dialog owns window timers that call OnTimer, wrapped in a
// TimersClock; a passed clock stays with the caller, and ticks reach OnTimer only when the caller
// delivers them. Every tab starts pending and Tasks is selected.
CSystemInfo::CSystemInfo(QWidget* parent, PollClock* clock)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("System Information"));
    setSizeGripEnabled(true);
    resize(620, 380);
    if (clock) {
        clock_ = clock;
    } else {
        ownTimers_ = std::make_unique<WindowTimers>([this](int id) { OnTimer(id); }, this);
        ownClock_ = std::make_unique<TimersClock>(*ownTimers_);
        clock_ = ownClock_.get();
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);
    for (int tab = 0; tab < TabCount; ++tab) {
        CreateList(tab);
        tabs_->addTab(lists_[tab], QString::fromLatin1(Tab(tab).name));
        pending_[tab] = true;
    }
    tabs_->setCurrentIndex(TabTasks);
    // Connected after the initial selection, so building the tabs marks nothing; later tab
    // switches mark the new tab pending so the next tick asks for it.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int tab) { OnTabChanged(tab); });
}

// A hidden dialog already saved its layout in done or closeEvent, so only a visible one saves
// here.
CSystemInfo::~CSystemInfo()
{
    if (isVisible())
        SaveLayout();
}

void CSystemInfo::CreateList(int tab)
{
    auto* list = new QTreeWidget(tabs_);
    list->setObjectName(QStringLiteral("list%1").arg(200 + tab));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->header()->setSectionsClickable(true);
    list->header()->setStretchLastSection(false);
    // A heading click sorts only when it belongs to the visible tab.
    connect(list->header(), &QHeaderView::sectionClicked, this, [this, tab](int column) {
        if (tab == SelectedTab())
            SortByColumn(tab, column);
    });
    // The point goes out in global coordinates because OnContextMenu maps it back onto the
    // selected list's viewport.
    connect(list, &QWidget::customContextMenuRequested, this,
            [this, list](const QPoint& pos) { OnContextMenu(list->viewport()->mapToGlobal(pos)); });
    lists_[tab] = list;
    SetDefaultColumns(tab);
}

// Resets headings, widths and alignment from the tab's table, puts the sort back to the table's
// default and empties the list.
void CSystemInfo::SetDefaultColumns(int tab)
{
    QTreeWidget* list = lists_[tab];
    const TabInfo& info = Tab(tab);
    QStringList headings;
    for (const Column& c : info.columns)
        headings << QString::fromLatin1(c.heading);
    list->setColumnCount(int(headings.size()));
    list->setHeaderLabels(headings);
    for (int i = 0; i < int(info.columns.size()); ++i) {
        const Column& c = info.columns[size_t(i)];
        list->setColumnWidth(i, c.width);
        const Qt::Alignment a = c.align == AlignRight ? Qt::AlignRight : c.align == AlignCentre ? Qt::AlignHCenter : Qt::AlignLeft;
        list->headerItem()->setTextAlignment(i, a | Qt::AlignVCenter);
    }
    sortColumn_[tab] = info.sortColumn;
    sortDirection_[tab] = info.sortDirection;
    list->clear();
}

int CSystemInfo::SelectedTab() const
{
    return tabs_->currentIndex();
}

void CSystemInfo::SelectTab(int tab)
{
    tabs_->setCurrentIndex(tab);
}

CPhoneLink* CSystemInfo::Link() const
{
    return link_ ? CPhoneLink::FromHandle(link_) : nullptr;
}

CPhoneLink* CSystemInfo::UsableLink() const
{
    CPhoneLink* link = Link();
    if (!link || !link->IsConnected() || !(link->Caps() & proto::CapsPhoneData))
        return nullptr;
    return link;
}

// A null link empties nothing and marks nothing pending, so the last rows stay on view. A link
// empties the mirrors and lists and marks every tab pending. allTabs_ is set in both cases, so the
// next tick after a link asks for every tab.
void CSystemInfo::ClearLists(CPhoneLink* link)
{
    link_ = link ? link->Handle() : 0;
    if (link) {
        groups_.clear();
        tasks_.clear();
        processes_.clear();
        threads_.clear();
        apps_.clear();
        for (QTreeWidget* list : lists_)
            list->clear();
    }
    for (bool& p : pending_)
        p = link != nullptr;
    allTabs_ = true;
}

void CSystemInfo::OnTabChanged(int tab)
{
    if (tab >= 0 && tab < TabCount)
        pending_[tab] = true;
}

// Asks the store for one tab's data and returns at once; the answer comes back through
// OnPhoneData. Without a usable link nothing is sent.
void CSystemInfo::SendTabRequest(int tab)
{
    CPhoneLink* link = UsableLink();
    if (!link)
        return;
    CPhoneDataStore& store = link->DataStore();
    switch (tab) {
    case TabTasks: store.RequestTasks(); break;
    case TabWindowGroups: store.RequestWindowGroups(true); break;
    case TabProcesses: store.RequestProcesses(true); break;
    case TabThreads: store.RequestThreads(true); break;
    case TabApplications: store.RequestApplications(5); break;
    default: break;
    }
}

// Sends at most one request per pending tab and clears its flag. A hidden dialog or unusable link
// sends nothing and leaves allTabs_ and the pending flags as they were, so the requests go out on
// a later tick.
void CSystemInfo::OnTimer(int id)
{
    if (id != kPollTimer)
        return;
    if (!UsableLink() || !isVisible())
        return;
    const int selected = SelectedTab();
    for (int tab = 0; tab < TabCount; ++tab) {
        if (pending_[tab] && (allTabs_ || tab == selected)) {
            pending_[tab] = false;
            SendTabRequest(tab);
        }
    }
    allTabs_ = false;
}

// Every answer arms the poll timer again and marks its tab pending, so that tab is asked for once
// more on a later tick. Applications is marked again only while its list is empty: an answer that
// filled the list stops further requests for it.
void CSystemInfo::OnPhoneData(uint32_t kinds)
{
    clock_->SetTimer(kPollTimer, kPollMs);
    if (kinds & KindTasks) {
        RefreshTab(TabTasks);
        pending_[TabTasks] = true;
    }
    if (kinds & KindWindowGroups) {
        RefreshTab(TabWindowGroups);
        pending_[TabWindowGroups] = true;
    }
    if (kinds & KindProcesses) {
        RefreshTab(TabProcesses);
        pending_[TabProcesses] = true;
    }
    if (kinds & KindThreads) {
        RefreshTab(TabThreads);
        pending_[TabThreads] = true;
    }
    if (kinds & KindApplications) {
        RefreshTab(TabApplications);
        pending_[TabApplications] = lists_[TabApplications]->topLevelItemCount() == 0;
    }
}

// The row must not have more cells than the tab has columns, and numbers must hold an entry for
// each numeric column. RowColors picks colours from the row value; without colours the brushes are
// reset, so a reused item drops colours left by an earlier row.
void CSystemInfo::WriteRow(QTreeWidgetItem* item, int tab, const Row& row)
{
    const auto& columns = Tab(tab).columns;
    for (int c = 0; c < int(row.cells.size()); ++c) {
        item->setText(c, row.cells[c]);
        const Align a = columns[size_t(c)].align;
        const Qt::Alignment horizontal =
            a == AlignRight ? Qt::AlignRight : a == AlignCentre ? Qt::AlignHCenter : Qt::AlignLeft;
        item->setTextAlignment(c, horizontal | Qt::AlignVCenter);
        if (columns[size_t(c)].sort != SortText)
            item->setData(c, kNumberRole, qlonglong(row.numbers[size_t(c)]));
    }
    item->setData(0, kRowValueRole, row.value);
    uint32_t text = 0, back = 0;
    const bool coloured = RowColors(row.value, text, back);
    for (int c = 0; c < int(row.cells.size()); ++c) {
        item->setForeground(c, coloured ? QBrush(QColor(QRgb(text))) : QBrush());
        item->setBackground(c, coloured ? QBrush(QColor(QRgb(back))) : QBrush());
    }
}

namespace {

// Copies one array of the store under its lock; false when the lock was not obtained.
template <typename T>
bool CopyUnderLock(CPhoneDataStore& store, const std::vector<T>& source, std::vector<T>& out, int32_t* focused,
                   int32_t* def)
{
    // The lock can time out; then nothing is copied and the caller leaves its list as it was.
    if (!store.Lock(phonedata::kLockTimeoutMs))
        return false;
    out = source;
    // The group ids are read under the same lock as the array, so they belong to the copied
    // records.
    if (focused)
        *focused = store.FocusedWindowGroupId();
    if (def)
        *def = store.DefaultWindowGroupId();
    store.Unlock();
    return true;
}

}  // namespace

void CSystemInfo::RefreshTab(int tab)
{
    // Only a link is needed, not a connected one, because this reads what the store already holds.
    CPhoneLink* link = Link();
    if (!link || tab < 0 || tab >= TabCount)
        return;
    QTreeWidget* list = lists_[tab];
    const TabInfo& info = Tab(tab);
    list->setUpdatesEnabled(false);
    QString key;
    bool haveKey = false;
    // The selection is remembered by the text of the key column, so the same record stays selected
    // after rows are rewritten or reordered.
    if (const auto selected = list->selectedItems(); !selected.isEmpty()) {
        key = selected.first()->text(info.keyColumn);
        haveKey = true;
    }
    CPhoneDataStore& store = link->DataStore();
    std::vector<Row> rows;
    bool got = false;
    bool unchanged = false;
    switch (tab) {
    case TabTasks: {
        std::vector<TaskRecord> copy;
        if (!CopyUnderLock(store, store.Tasks(), copy, &focusedGroup_, &defaultGroup_))
            break;
        got = true;
        // Hidden tasks are dropped before mirroring, so mirror indexes match the list's rows.
        std::erase_if(copy, [](const TaskRecord& t) { return t.window.attributes & WindowHidden; });
        tasks_ = std::move(copy);
        for (const TaskRecord& t : tasks_)
            rows.push_back(TaskRow(t, focusedGroup_));
        break;
    }
    case TabWindowGroups: {
        std::vector<WindowGroupRecord> copy;
        int32_t focused = 0, def = 0;
        if (!CopyUnderLock(store, store.WindowGroups(), copy, &focused, &def))
            break;
        got = true;
        focusedGroup_ = focused;
        defaultGroup_ = def;
        // Groups count as unchanged when their window group ids and thread ids match in order;
        // other fields are not compared, and an unchanged set leaves the list untouched.
        unchanged = copy.size() == groups_.size() &&
                    std::equal(copy.begin(), copy.end(), groups_.begin(), [](const auto& a, const auto& b) {
                        return a.windowGroupId == b.windowGroupId && a.thread.threadId == b.thread.threadId;
                    });
        if (unchanged)
            break;
        groups_ = std::move(copy);
        for (const WindowGroupRecord& g : groups_)
            rows.push_back(WindowGroupRow(g, focusedGroup_, defaultGroup_));
        break;
    }
    case TabProcesses: {
        std::vector<ProcessRecord> copy;
        if (!CopyUnderLock(store, store.Processes(), copy, nullptr, nullptr))
            break;
        got = true;
        // Processes are compared by process id alone, in order.
        unchanged = copy.size() == processes_.size() &&
                    std::equal(copy.begin(), copy.end(), processes_.begin(),
                               [](const auto& a, const auto& b) { return a.processId == b.processId; });
        if (unchanged)
            break;
        processes_ = std::move(copy);
        for (const ProcessRecord& p : processes_)
            rows.push_back(ProcessRow(p));
        break;
    }
    case TabThreads: {
        std::vector<ThreadRecord> copy;
        if (!CopyUnderLock(store, store.Threads(), copy, nullptr, nullptr))
            break;
        got = true;
        // Threads and applications are rebuilt on every answer, with no unchanged check.
        threads_ = std::move(copy);
        for (const ThreadRecord& t : threads_)
            rows.push_back(ThreadRow(t));
        break;
    }
    case TabApplications: {
        std::vector<ApplicationRecord> copy;
        if (!CopyUnderLock(store, store.Applications(), copy, nullptr, nullptr))
            break;
        got = true;
        apps_ = std::move(copy);
        for (const ApplicationRecord& a : apps_)
            rows.push_back(ApplicationRow(a));
        break;
    }
    default:
        break;
    }
    if (!got || unchanged) {
        // The lock was not obtained, or nothing changed: the rows stay as they are.
        list->setUpdatesEnabled(true);
        return;
    }
    // Rows are rewritten in place: the surplus goes from the end, new rows are appended.
    while (list->topLevelItemCount() > int(rows.size()))
        delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(int(i));
        if (!item) {
            item = new ReportItem(tab);
            list->addTopLevelItem(item);
        }
        WriteRow(item, tab, rows[i]);
        // The record's position in the mirror, written before ApplySort moves the item.
        item->setData(0, kMirrorRole, qulonglong(i));
        // Every row is set or cleared, so a reused item never keeps the selection of the row it
        // showed before.
        item->setSelected(haveKey && rows[i].cells[info.keyColumn] == key);
    }
    // -1 for both keeps the stored column and direction, so the new rows are sorted as before.
    ApplySort(tab, -1, -1);
    list->setUpdatesEnabled(true);
}

// A new column starts ascending (1). Further clicks on the same column toggle between 1 and 2:
// from 1, (1+1)%3 is 2; from 2, (2+1)%3 is 0, which becomes 1. A click thus never turns the sort
// off.
void CSystemInfo::SortByColumn(int tab, int column)
{
    if (tab < 0 || tab >= TabCount)
        return;
    int direction = 1;
    if (column == sortColumn_[tab]) {
        direction = (sortDirection_[tab] + 1) % 3;
        if (direction == 0)
            direction = 1;
    }
    ApplySort(tab, column, direction);
}

// Negative arguments keep the stored values. Direction 0 or a column out of range hides the
// indicator and leaves the rows in their present order; 2 sorts descending and any other nonzero
// direction ascending.
void CSystemInfo::ApplySort(int tab, int column, int direction)
{
    QTreeWidget* list = lists_[tab];
    if (column >= 0)
        sortColumn_[tab] = column;
    if (direction >= 0)
        sortDirection_[tab] = direction;
    QHeaderView* header = list->header();
    const int col = sortColumn_[tab];
    const int dir = sortDirection_[tab];
    if (dir != 0 && col >= 0 && col < list->columnCount()) {
        const Qt::SortOrder order = dir == 2 ? Qt::DescendingOrder : Qt::AscendingOrder;
        header->setSortIndicatorShown(true);
        header->setSortIndicator(col, order);
        list->sortItems(col, order);
    } else {
        header->setSortIndicatorShown(false);
    }
    list->viewport()->update();
}

void CSystemInfo::OnContextMenu(const QPoint& globalPos)
{
    // Only Applications and Tasks get a menu; another tab, a point off every row or an unusable
    // link shows none.
    const int tab = SelectedTab();
    QTreeWidget* list = lists_[tab];
    QTreeWidgetItem* item = list->itemAt(list->viewport()->mapFromGlobal(globalPos));
    if (!item || !UsableLink())
        return;
    // What the menu acts on is taken now: a refresh while it is open may rewrite the row.
    const uint32_t value = RowValue(item);
    const auto& columns = Tab(tab).columns;
    // Finds a cell by its column heading, so tabs with different column orders share this code; a
    // heading the tab lacks gives an empty string.
    auto cell = [&](const char* heading) {
        for (int c = 0; c < int(columns.size()); ++c)
            if (qstrcmp(columns[size_t(c)].heading, heading) == 0)
                return item->text(c);
        return QString();
    };
    const uint32_t uid = ParseUid(cell("UID"));
    std::u16string name;
    QMenu menu(this);
    if (tab == TabApplications) {
        // Start is offered only for rows whose value carries RowStartable; other rows get no menu.
        if (!(value & RowStartable))
            return;
        menu.addAction(QStringLiteral("Start Application ..."))->setData(int(CmdStartApplication));
    } else if (tab == TabTasks) {
        // The name as the phone sent it, not as the cell shows it.
        const size_t index = size_t(item->data(0, kMirrorRole).toULongLong());
        // The mirror index finds the record even after sorting; when it lies past the mirror, the
        // text of the Name cell is used instead.
        name = index < tasks_.size() ? tasks_[index].thread.name : cell("Name").toStdU16String();
        const TaskMenu offer = TaskMenuFor(value);
        if (offer.foreground)
            menu.addAction(QStringLiteral("Bring to Foreground"))->setData(int(CmdBringToForeground));
        if (offer.background)
            menu.addAction(QStringLiteral("Send to Background"))->setData(int(CmdSendToBackground));
        if (offer.end)
            menu.addAction(QStringLiteral("End Task"))->setData(int(CmdEndTask));
    } else {
        return;
    }
    // A test runner can take the place of menu.exec; either way 0 means nothing was chosen, and a
    // chosen action's data carries its command.
    int command = 0;
    if (menuRunner_) {
        command = menuRunner_(menu, globalPos);
    } else if (QAction* chosen = menu.exec(globalPos)) {
        command = chosen->data().toInt();
    }
    // The link may have gone while the menu was open.
    CPhoneLink* link = UsableLink();
    if (!link || command == 0)
        return;
    CPhoneDataStore& store = link->DataStore();
    switch (command) {
    case CmdStartApplication:
        // Starting needs a UID; the argument string passed is empty.
        if (uid != 0)
            store.StartApplication(uid, u"");
        break;
    case CmdBringToForeground:
    case CmdSendToBackground:
    case CmdEndTask:
        // A task command goes out when there is a UID or a name; either one alone is passed to the
        // store.
        if (uid == 0 && name.empty())
            break;
        if (command == CmdBringToForeground)
            store.BringTaskToForeground(uid, name);
        else if (command == CmdSendToBackground)
            store.SendTaskToBackground(uid, name);
        else
            store.EndTask(uid, name);
        break;
    default:
        break;
    }
}

// Puts every tab back to its default sort, empty list and pending flag, and drops the mirrors.
void CSystemInfo::ResetLists()
{
    for (int tab = 0; tab < TabCount; ++tab) {
        sortColumn_[tab] = Tab(tab).sortColumn;
        sortDirection_[tab] = Tab(tab).sortDirection;
        lists_[tab]->clear();
        pending_[tab] = true;
    }
    // A new window opens on Tasks, whichever tab the last one showed.
    SelectTab(TabTasks);
    groups_.clear();
    tasks_.clear();
    processes_.clear();
    threads_.clear();
    apps_.clear();
}

void CSystemInfo::showEvent(QShowEvent* event)
{
    // The first show restores the saved layout instead of resetting; later shows that the program
    // causes, after a close, reset the lists, while spontaneous ones from the window system keep
    // them.
    if (!layoutRestored_) {
        layoutRestored_ = true;
        RestoreLayout();
    } else if (!event->spontaneous()) {
        // Shown again after it was closed: a fresh window with the first sorts and no rows.
        ResetLists();
    }
    QDialog::showEvent(event);
    // Each show arms the poll timer, so requests start without waiting for an answer.
    clock_->SetTimer(kPollTimer, kPollMs);
}

void CSystemInfo::done(int result)
{
    // Enter and Escape hide the dialog like its close box.
    SaveLayout();
    QDialog::done(result);
}

void CSystemInfo::closeEvent(QCloseEvent* event)
{
    SaveLayout();
    QDialog::closeEvent(event);
}

void CSystemInfo::SaveLayout()
{
    // Geometry is stored as base64 and each tab's widths as a comma list, e.g. columns of 80, 120
    // and 60 pixels give "80,120,60".
    WriteRegString(kPlacementSection, kPlacementValue, QString::fromLatin1(saveGeometry().toBase64()));
    for (int tab = 0; tab < TabCount; ++tab) {
        QStringList widths;
        for (int c = 0; c < lists_[tab]->columnCount(); ++c)
            widths << QString::number(lists_[tab]->columnWidth(c));
        WriteRegString(kColumnsSection, ColumnsEntry(tab), widths.join(QLatin1Char(',')));
    }
}

void CSystemInfo::FitColumns(int tab)
{
    QTreeWidget* list = lists_[tab];
    QHeaderView* header = list->header();
    const auto& columns = Tab(tab).columns;
    // Measured as the sorted column, whose arrow takes room beside the heading.
    const bool arrow = header->isSortIndicatorShown();
    header->setSortIndicatorShown(true);
    auto cellWidth = [list](const QString& text) {
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.font = list->font();
        option.fontMetrics = QFontMetrics(list->font());
        option.features = QStyleOptionViewItem::HasDisplay;
        option.text = text;
        return list->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), list).width();
    };
    for (int c = 0; c < int(columns.size()); ++c) {
        const Column& column = columns[size_t(c)];
        // A column is never narrower than its table width or the heading's size hint, measured
        // here with the indicator shown.
        int width = std::max(column.width, header->sectionSizeHint(c));
        if (column.form == CellUid) {
            // "0x" and eight hexadecimal digits, each as wide as the widest one.
            QString widest = QStringLiteral("0");
            // The font's widest digit glyph decides, so any UID fits even in proportional fonts.
            for (const QChar digit : QStringLiteral("0123456789ABCDEF"))
                if (list->fontMetrics().horizontalAdvance(digit) > list->fontMetrics().horizontalAdvance(widest))
                    widest = digit;
            width = std::max(width, cellWidth(QStringLiteral("0x") + widest.repeated(8)));
        } else if (column.form == CellCpuTime) {
            width = std::max(width, cellWidth(QStringLiteral("000:00:00.000")));
        }
        list->setColumnWidth(c, width);
    }
    // The indicator goes back to the state it had before measuring.
    header->setSortIndicatorShown(arrow);
}

void CSystemInfo::RestoreLayout()
{
    const QString placement = ReadRegString(kPlacementSection, kPlacementValue);
    // Geometry is restored only when some was saved.
    if (!placement.isEmpty())
        restoreGeometry(QByteArray::fromBase64(placement.toLatin1()));
    for (int tab = 0; tab < TabCount; ++tab) {
        const QStringList widths = ReadRegString(kColumnsSection, ColumnsEntry(tab)).split(QLatin1Char(','));
        // The file is hand-editable: a list that does not fit this tab is ignored whole. Without
        // remembered widths the columns fit their headings and fixed-form cells in this font.
        if (widths.size() != lists_[tab]->columnCount()) {
            FitColumns(tab);
            continue;
        }
        std::vector<int> values;
        for (const QString& w : widths) {
            bool ok = false;
            const int v = w.trimmed().toInt(&ok);
            // An entry that is not a number from 0 to kMaxColumnWidth stops the read; the shorter
            // list then fails the count check below.
            if (!ok || v < 0 || v > kMaxColumnWidth)
                break;
            values.push_back(v);
        }
        // A first column of width 0 also makes the tab fit its columns afresh.
        if (values.size() != size_t(widths.size()) || values[0] == 0) {
            FitColumns(tab);
            continue;
        }
        for (int c = 0; c < int(values.size()); ++c)
            lists_[tab]->setColumnWidth(c, values[size_t(c)]);
    }
}
