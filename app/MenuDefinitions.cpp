/*
 * Fixed tables describe the main menu, the tray menu, the main, key and recording toolbars, and
 * the accelerators, alongside lookups for tooltips and status prompts. Each table is a
 * function-local static built on first call and returned by reference, so callers share one copy.
 * Menu rows are built through small helpers that set the item's kind. Tooltips come from two
 * explicit cases or, failing those, from the tips stored in the toolbar tables.
 */
#include "app/MenuDefinitions.h"

#include "core/CommandIds.h"

namespace {

MenuItemDef Item(int id, const char* text)
{
    // check is not among the listed members, so a plain Item starts without a check box.
    return MenuItemDef{MenuItemDef::Command, id, QString::fromUtf8(text), {}};
}

// A setting that is on or off.
MenuItemDef Check(int id, const char* text)
{
    // FillMenu passes this flag to MarkCheckItem, so such an item keeps its box even while
    // unchecked.
    MenuItemDef item = Item(id, text);
    item.check = true;
    return item;
}

MenuItemDef Separator()
{
    // Separators and popups carry id 0, matching CommandOf's 0 for them, so they are never routed.
    return MenuItemDef{MenuItemDef::Separator, 0, QString(), {}};
}

MenuItemDef Popup(const char* text, std::vector<MenuItemDef> items)
{
    return MenuItemDef{MenuItemDef::Popup, 0, QString::fromUtf8(text), std::move(items)};
}

std::vector<MenuItemDef> ConnectPlaceholders()
{
    std::vector<MenuItemDef> items;
    // One placeholder for each id from ID_CONNECT_FIRST through ID_CONNECT_LAST inclusive,
    // numbered from 1: the first id is labelled "USB1", the next "USB2". RebuildConnectMenu finds
    // this popup by its "Connect" text and replaces these rows with real entries.
    for (int id = ID_CONNECT_FIRST; id <= ID_CONNECT_LAST; ++id)
        items.push_back(MenuItemDef{MenuItemDef::Command, id,
                                    QStringLiteral("USB%1").arg(id - ID_CONNECT_FIRST + 1), {}});
    return items;
}

} // namespace

const std::vector<MenuItemDef>& MainMenuDefinition()
{
    // Positions matter to the frame. The first popup becomes the File menu, with Connect as its
    // first item. AdjustMenus addresses View, Options, Extras and Help as top items 1 to 4 and
    // finds "Updates" by its exact text. A tab inside a label starts the right-hand column of the
    // menu row. Skin and Fullscreen start with a single "(empty)" row.
    static const std::vector<MenuItemDef> menu = {
        Popup("&File", {
            Popup("Connect", ConnectPlaceholders()),
            Separator(),
            Item(ID_SETUP, "&Setup"),
            Separator(),
            Item(ID_PHONE_INSTALLATION, "Phone Installation"),
            Separator(),
            Item(ID_APP_EXIT, "E&xit"),
        }),
        Popup("View", {
            Popup("Zoom", {
                Check(ID_ZOOM_2X, "&2x"),
                Check(ID_ZOOM_3X, "&3x"),
                Check(ID_ZOOM_4X, "&4x"),
                Separator(),
                Check(ID_BILINEAR, "&Bilinear Scaling"),
                Check(ID_UNSHARP, "&Unsharp Masking"),
            }),
            Separator(),
            Popup("&Skin", {Item(ID_SKIN_FIRST, "(empty)")}),
            Popup("Fullscreen", {Item(ID_FULLSCREEN_FIRST, "(empty)")}),
            Separator(),
            Item(ID_SCREENSHOT_STUDIO, "Screenshot Studio"),
            Item(ID_SYSTEM_INFO, "System Info"),
            Separator(),
            Check(ID_ALWAYS_ON_TOP, "&Always on top"),
            Check(ID_POPUP_ON_ACTIVITY, "Popup on Activity"),
            Separator(),
            Check(ID_STAY_IN_TRAY, "Stay in System &Tray"),
            Separator(),
            Item(ID_CAMERA_PREVIEW, "Camera Preview"),
        }),
        Popup("&Options", {
            Popup("&Color Mode", {
                Check(ID_COLOR_24BIT, "262K/16M\t(18/24 Bit)"),
                Check(ID_COLOR_65536, "65536\t(16 Bit)"),
                Check(ID_COLOR_4096, "4096\t(12 Bit)"),
                Separator(),
                Check(ID_COLOR_256, "256\t(8 Bit)"),
                Check(ID_COLOR_16_GREYS, "16 Grays\t(4 Bit)"),
            }),
            Separator(),
            Popup("Profiles", {
                Check(ID_PROFILE_FULL_SPEED, "Full Speed"),
                Check(ID_PROFILE_PRESENTATION, "Presentation\t(Default)"),
                Check(ID_PROFILE_NORMAL, "Normal"),
            }),
            Popup("Advanced", {
                Popup("&Compression", {
                    Check(ID_COMPRESSION_1, "&1\t(Default)"),
                    Check(ID_COMPRESSION_1 + 1, "&2"),
                    Check(ID_COMPRESSION_1 + 2, "&3"),
                    Check(ID_COMPRESSION_1 + 3, "&4"),
                    Check(ID_COMPRESSION_5, "&5"),
                }),
                Popup("Priority", {
                    Check(ID_PRIORITY_NORMAL, "Normal"),
                    Check(ID_PRIORITY_HIGH, "High\t(Default)"),
                    Separator(),
                    Check(ID_PRIORITY_VERY_HIGH, "Very high"),
                }),
                Popup("Sampling rate", {
                    Check(ID_RATE_FASTEST, "&As Fast As Possible"),
                    Check(ID_RATE_50HZ, "&50 Hz\t(Default)"),
                    Check(ID_RATE_25HZ, "&25 Hz"),
                    Check(ID_RATE_10HZ, "&10 Hz"),
                    Check(ID_RATE_5HZ, "  5 Hz"),
                    Check(ID_RATE_1HZ, "  1 Hz"),
                }),
                Separator(),
                Check(ID_OVERDRIVE, "Use Overdrive"),
                Separator(),
                Check(ID_USE_PING_PONG, "Use Ping-Pong"),
            }),
            Separator(),
            Check(ID_AUTO_OPEN_USB, "Auto-Open USB Port(s)"),
            Check(ID_CONNECT_FROM_PC, "Connect From PC (USB)"),
            Separator(),
            Check(ID_MEMORY_LOCK, "Memory-Lock"),
            Separator(),
            Check(ID_BLOCK_SCREENSAVER, "Block Screensaver"),
        }),
        Popup("Extras", {
            Item(ID_CLIPBOARD_TO_PHONE, "Copy Clipboard from PC to Phone\t(Ctrl-V)"),
            Item(ID_CLIPBOARD_FROM_PHONE, "Copy Clipboard from Phone to PC\t(Ctrl-C)"),
            Item(ID_AUTO_COPY_CLIPBOARD, "Auto-Copy Clipboard to Phone"),
            Separator(),
            Item(ID_OPEN_URL, "Open URL in Phone Browser"),
        }),
        Popup("&?", {
            Item(ID_HELP, "&Help"),
            Item(ID_ONLINE_RESOURCES, "&Online Resources (Harnwick)"),
            Separator(),
            Popup("Updates", {
                Item(ID_CHECK_UPDATES_NOW, "Check for Updates now!"),
                Separator(),
                Check(ID_AUTO_CHECK_UPDATES, "Automatically check for Updates"),
                Check(ID_SEND_PHONE_ID, "Send Phone ID (Hashed IMEI)"),
                Separator(),
                Check(ID_SHOW_UPDATE_STATUS, "Show Update Status"),
            }),
            Separator(),
            Item(ID_APP_ABOUT, "&About Velmar ..."),
        }),
    };
    // The same vector is returned on every call; menus are built from it, never changed through
    // it.
    return menu;
}

const std::vector<MenuItemDef>& TrayMenuDefinition()
{
    static const std::vector<MenuItemDef> menu = {
        Popup("Tray", {Item(ID_TRAY_OPEN, "&Open"), Item(ID_APP_EXIT, "&Exit")}),
    };
    return menu;
}

const std::vector<ToolButtonDef>& MainToolbarDefinition()
{
    // Rows with id 0 are separators. The Disconnect and Copy-screenshot rows become tool buttons
    // whose command can be swapped, and the check flag makes the recording and key toggles check
    // items. A row's tip also serves as the action's tooltip; an empty tip leaves none.
    static const std::vector<ToolButtonDef> bar = {
        {ID_DISCONNECT, QStringLiteral("Disconnect from your phone"), false},
        {0, QString(), false},
        {ID_SCREENSHOT_CLIPBOARD, QStringLiteral("Copy screenshot to clipboard"), false},
        {ID_RECORDING_BAR, QString(), true},
        {0, QString(), false},
        {ID_KEY_BAR, QStringLiteral("Simulate keys ..."), true},
    };
    return bar;
}

const std::vector<ToolButtonDef>& KeyToolbarDefinition()
{
    static const std::vector<ToolButtonDef> bar = {
        {ID_KEY_TASK_LIST, QStringLiteral("Open task list on phone"), false},
        {ID_KEY_ABC, QStringLiteral("Simulate 'ABC' key"), false},
        {ID_KEY_CLEAR, QStringLiteral("Simulate 'C' key"), false},
        {ID_KEY_STAR, QStringLiteral("Simulate '*' key"), false},
        {ID_KEY_HASH, QStringLiteral("Simulate '#' key"), false},
        {ID_KEY_ON_OFF, QStringLiteral("Simulate 'On/Off' key"), false},
    };
    return bar;
}

const std::vector<ToolButtonDef>& RecordingToolbarDefinition()
{
    // Start and Pause keep a check box, while Stop is a plain button.
    static const std::vector<ToolButtonDef> bar = {
        {ID_RECORD_START, QStringLiteral("Start recording ..."), true},
        {ID_RECORD_PAUSE, QStringLiteral("Pause"), true},
        {ID_RECORD_STOP, QStringLiteral("Stop recording ..."), false},
    };
    return bar;
}

QString ToolTipOf(int id)
{
    // These two ids are on no toolbar table, so their tips are given here.
    switch (id) {
    case ID_CONNECT_PC_SUITE: return QStringLiteral("Connect via PC Suite/mRouter");
    case ID_SCREENSHOT_SAVE: return QStringLiteral("Save screenshot");
    default: break;
    }
    // Scans the main, key and recording tables in that order and takes the first match. ID_KEY_ABC
    // gives "Simulate 'ABC' key". Id 0 is excluded, so separator rows, whose tips are empty, never
    // match.
    for (const auto* bar : {&MainToolbarDefinition(), &KeyToolbarDefinition(), &RecordingToolbarDefinition()})
        for (const ToolButtonDef& b : *bar)
            if (b.id == id && id != 0)
                return b.tip;
    return QString();
}

QString StatusPromptOf(int id)
{
    // Only these six ids have a status prompt. For any other id ActionFor falls back to the
    // tooltip for its status tip.
    switch (id) {
    case ID_COMPRESSION_1: return QStringLiteral("Fastest, but least compression");
    case ID_COMPRESSION_5: return QStringLiteral("Very slow, but best compression");
    case ID_PROFILE_FULL_SPEED: return QStringLiteral("Update screen as fast as possible");
    case ID_PROFILE_NORMAL: return QStringLiteral("Normal speed, saves resources");
    case ID_MEMORY_LOCK: return QStringLiteral("Prevent from being stopped  by the Phone!");
    case ID_OVERDRIVE: return QStringLiteral("Enable for a speed boost!");
    default: return QString();
    }
}

const std::vector<AcceleratorDef>& AcceleratorDefinition()
{
    // Cut, undo and the pane keys have no handler; they are kept so those keys do nothing rather
    // than reach something else.
    static const std::vector<AcceleratorDef> keys = {
        {QKeySequence(Qt::CTRL | Qt::Key_C), ID_CLIPBOARD_FROM_PHONE},
        {QKeySequence(Qt::CTRL | Qt::Key_Insert), ID_CLIPBOARD_FROM_PHONE},
        {QKeySequence(Qt::CTRL | Qt::Key_V), ID_CLIPBOARD_TO_PHONE},
        {QKeySequence(Qt::SHIFT | Qt::Key_Insert), ID_CLIPBOARD_TO_PHONE},
        {QKeySequence(Qt::SHIFT | Qt::Key_Delete), ID_EDIT_CUT},
        {QKeySequence(Qt::CTRL | Qt::Key_X), ID_EDIT_CUT},
        {QKeySequence(Qt::ALT | Qt::Key_Backspace), ID_EDIT_UNDO},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), ID_EDIT_UNDO},
        {QKeySequence(Qt::Key_F6), ID_NEXT_PANE},
        {QKeySequence(Qt::SHIFT | Qt::Key_F6), ID_PREV_PANE},
    };
    return keys;
}
