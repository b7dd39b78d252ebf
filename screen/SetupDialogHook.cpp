/*
 * Keeps the dialog function in a function-local static; ShowSetupDialog calls a copy, so
 * re-registering from inside the dialog leaves the running callable intact.
 */
#include "screen/SetupDialogHook.h"

namespace {

SetupDialogFunction& Current()
{
    static SetupDialogFunction function;
    return function;
}

}  // namespace

SetupDialogFunction SetSetupDialogFunction(SetupDialogFunction function)
{
    SetupDialogFunction previous = std::move(Current());
    Current() = std::move(function);
    return previous;
}

bool ShowSetupDialog(QWidget* parent)
{
    const SetupDialogFunction function = Current();
    return function && function(parent);
}
