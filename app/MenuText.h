#pragma once
// Texts from outside (phone names, port descriptions) shown in menus: '&' is doubled so that it is
// shown rather than taken as a mnemonic, and control characters are removed so that a name cannot
// break the item into lines or columns.
#include <QString>

QString EscapeMenuText(const QString& text);
// The same for an item whose part after the last tab goes to the shortcut column: each side is
// escaped and the one tab kept.
QString EscapeMenuTextKeepingColumn(const QString& text);
