#pragma once
// The frame's menus, toolbars and accelerators as data: each entry carries its command id, so the
// frame builds one QAction per id and every click goes through the command router.
#include <vector>

#include <QKeySequence>
#include <QString>

struct MenuItemDef {
    enum Kind { Command, Separator, Popup };
    Kind kind = Command;
    int id = 0;              // Command only
    QString text;            // Command and Popup
    std::vector<MenuItemDef> items;  // Popup only
    // A check item (a setting that is on or off) always shows its check box. Any other command
    // shows a check mark only while its update handler checks it (an open window), never an
    // empty box.
    bool check = false;      // Command only
};

// The frame's menu bar: "&File", "View", "&Options", "Extras", "&?" with their popups. The File
// menu starts with the "Connect" placeholder popup that the main window rebuilds.
const std::vector<MenuItemDef>& MainMenuDefinition();
// The tray menu: "&Open" (the default item) and "&Exit".
const std::vector<MenuItemDef>& TrayMenuDefinition();

struct ToolButtonDef {
    int id = 0;      // 0: separator
    QString tip;     // tool tip and fly-by prompt; empty when the command has none
    bool check = false;
};

// The main toolbar as shown: disconnect, separator, screenshot (with its drop-down), recording
// toolbar, separator, key toolbar.
const std::vector<ToolButtonDef>& MainToolbarDefinition();
// The floating key toolbar: task list, ABC, C, *, #, On/Off.
const std::vector<ToolButtonDef>& KeyToolbarDefinition();
// The floating recording toolbar: start, pause, stop.
const std::vector<ToolButtonDef>& RecordingToolbarDefinition();
// Tool tip of a toolbar command that is swapped into a button (connect, save screenshot).
QString ToolTipOf(int id);
// The status-bar prompt of a menu command while it is highlighted; empty for none.
QString StatusPromptOf(int id);

struct AcceleratorDef {
    QKeySequence keys;
    int id = 0;
};
const std::vector<AcceleratorDef>& AcceleratorDefinition();

// The tray menu's id (main window) and the id of the program's icon and its tip text.
inline constexpr int kTrayMenuResource = 133;
inline constexpr int kTrayIconResource = 128;
inline const QString kTrayTipText = QStringLiteral("Velmar");
