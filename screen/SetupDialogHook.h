#pragma once
// The "Settings" dialog belongs to the settings pages; the view reaches it through this hook so
// that it needs nothing of them. Without a registered dialog nothing is shown.
#include <functional>

class QWidget;

// Runs the dialog modally; true when it ended with OK.
using SetupDialogFunction = std::function<bool(QWidget* parent)>;

// Registers the dialog (null: none); returns the previous one.
SetupDialogFunction SetSetupDialogFunction(SetupDialogFunction function);
// False when no dialog is registered or it was cancelled.
bool ShowSetupDialog(QWidget* parent);
