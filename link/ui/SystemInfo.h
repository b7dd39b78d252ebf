#pragma once
// The modeless "System Information" dialog: the phone's tasks, window groups, processes, threads
// and applications in five report lists, the visible one asked for again about a second after
// each answer, and a context menu to start applications and to focus or end tasks.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QDialog>

#include "link/PhoneDataRecords.h"
#include "link/PhoneLink.h"
#include "link/SystemInfoModel.h"

class QMenu;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class WindowTimers;

// Starts and stops the dialog's numbered timers; tests put a fake clock in its place.
class PollClock {
public:
    virtual ~PollClock() = default;
    virtual void SetTimer(int id, int milliseconds) = 0;
    virtual void KillTimer(int id) = 0;
};

class CSystemInfo : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPollTimer = 1;
    static constexpr int kPollMs = 1000;

    // clock: null uses the dialog's own window timers.
    explicit CSystemInfo(QWidget* parent = nullptr, PollClock* clock = nullptr);
    ~CSystemInfo() override;

    // A new link (null: none). With a link every list is emptied and every tab asked for.
    void ClearLists(CPhoneLink* link);
    CPhoneLink* Link() const;
    void OnPhoneData(uint32_t kinds);
    void OnTimer(int id);
    void RefreshTab(int tab);
    void SortByColumn(int tab, int column);
    void ApplySort(int tab, int column, int direction);
    // The context menu at a point in global coordinates of the selected tab's list.
    void OnContextMenu(const QPoint& globalPos);

    QTabWidget* Tabs() const { return tabs_; }
    QTreeWidget* List(int tab) const { return lists_[tab]; }
    int SelectedTab() const;
    void SelectTab(int tab);
    bool Pending(int tab) const { return pending_[tab]; }
    int SortColumn(int tab) const { return sortColumn_[tab]; }
    int SortDirection(int tab) const { return sortDirection_[tab]; }

    // Runs a context menu and returns the chosen command (0: none). Tests replace it.
    using MenuRunner = std::function<int(QMenu& menu, const QPoint& globalPos)>;
    void SetMenuRunner(MenuRunner runner) { menuRunner_ = std::move(runner); }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateList(int tab);
    void SetDefaultColumns(int tab);
    void OnTabChanged(int tab);
    void SaveLayout();
    void ResetLists();
    void RestoreLayout();
    // Widens the tab's default columns to their headings and fixed-form cells.
    void FitColumns(int tab);
    void WriteRow(QTreeWidgetItem* item, int tab, const sysinfo::Row& row);
    void SendTabRequest(int tab);
    // The link when it is still alive, connected and offers the data service.
    CPhoneLink* UsableLink() const;

    QTabWidget* tabs_ = nullptr;
    QTreeWidget* lists_[sysinfo::TabCount] = {};
    bool allTabs_ = true;
    int sortColumn_[sysinfo::TabCount] = {};
    int sortDirection_[sysinfo::TabCount] = {};
    LinkHandle link_ = 0;
    std::vector<WindowGroupRecord> groups_;
    std::vector<TaskRecord> tasks_;
    std::vector<ProcessRecord> processes_;
    std::vector<ThreadRecord> threads_;
    std::vector<ApplicationRecord> apps_;
    int32_t focusedGroup_ = 0;
    int32_t defaultGroup_ = 0;
    bool pending_[sysinfo::TabCount] = {};
    std::unique_ptr<WindowTimers> ownTimers_;
    std::unique_ptr<PollClock> ownClock_;
    PollClock* clock_ = nullptr;
    MenuRunner menuRunner_;
    bool layoutRestored_ = false;
};
