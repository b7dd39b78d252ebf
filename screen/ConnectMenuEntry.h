#pragma once
// One item of the main window's Connect popup, as the view offers it to its frame.
#include <QString>

struct ConnectMenuEntry {
    int id;          // the command the item sends to the view
    QString text;    // ready for a menu: "&" doubled, a tab before the shortcut column
    bool checked;
    bool enabled;
};
