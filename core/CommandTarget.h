#pragma once
// Commands are offered to the view first, then to its frame. Each target says whether it handles
// an id and, through its update handler, whether the menu item or button is enabled and checked.
// The first target that handles a command ends the search; the targets after it then hear that it
// was handled, so one command can have the view's handling and the frame's part as well.
#include <optional>

#include <QString>

struct CommandState {
    bool enabled = true;
    std::optional<bool> checked;   // unset: the item is not a check item
    std::optional<QString> text;   // unset: the item keeps its text
};

class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // True when the id was handled.
    virtual bool OnCommand(int id) = 0;
    // True when the target has an update handler for the id; it then fills the state.
    virtual bool OnUpdateCommand(int id, CommandState& state) = 0;
    // A target before this one in the chain handled the id; this one may add its own part.
    virtual void OnCommandTaken(int) {}
};
