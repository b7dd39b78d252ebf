#pragma once
// Commands are offered to the view first, then to its frame. Each target says whether it handles
// an id and, through its update handler, whether the menu item or button is enabled and checked.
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
};
