#pragma once
// Line edits that show their texts whole: a layout may squeeze an edit down to one character,
// which scrolls a short text such as "auto" or a version line out of view.
#include <QStringList>

class QLineEdit;

// Gives the edit a minimum width at which each of the texts shows whole, in its font and style.
void WidenToShow(QLineEdit& edit, const QStringList& texts);
