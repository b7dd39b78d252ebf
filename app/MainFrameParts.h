#pragma once
// Shared by the files of the main frame: menu-item helpers and the names of its settings.
#include <QAction>
#include <QMenu>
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

}  // namespace mainframe
