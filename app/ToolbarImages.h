#pragma once
// Pictures of the toolbar buttons, the screenshot drop-down and the program, drawn at run time.
#include <QIcon>
#include <QSize>

// Button sizes of the toolbars.
inline constexpr QSize kMainButtonImage{27, 33};
inline constexpr QSize kRecordingButtonImage{18, 17};
// Items of the screenshot drop-down.
inline constexpr int kDropDownItemWidth = 19;
inline constexpr int kDropDownItemHeight = 37;

// The picture of a command's button; null for a command without one.
QIcon CommandImage(int id);
// The program's icon: a phone (window icon and tray icon).
QIcon ApplicationIcon();
