/*
 * Maps each stream menu command to the view settings it changes, through one table, then stores
 * those settings and sends them to the phone that the activeLink callback returns. OnCommand
 * copies only the fields that a table entry sets and then calls ApplyStreamSettings. UpdateState
 * derives each check mark by comparing every set field with the current settings, so a profile
 * stays checked only while all of its fields still match. Memory lock and overdrive have no table
 * entry and are handled by id before the table is searched.
 */
#include "screen/StreamSettings.h"

#include <optional>

#include "core/CommandIds.h"
#include "core/Settings.h"
#include "link/PhoneLink.h"

namespace {

// One menu command: the settings it sets (unset ones stay) and, for the colour modes, the
// capability bit the shown phone must announce.
struct StreamCommand {
    // The command id that FindCommand compares; the scan returns the first entry with this id.
    int id;
    std::optional<int> colorMode;
    std::optional<int> compression;
    std::optional<int> priority;
    std::optional<int> timerDiv;
    uint32_t capsBit = 0;
};

constexpr std::nullopt_t none = std::nullopt;

// Profiles set three fields at once. Choosing Normal sets compression 1, priority 1 and divider 4,
// so the Normal profile, compression 1, normal priority and the 25 Hz rate entry (divider 4) all
// show checked afterwards.
const StreamCommand kCommands[] = {
    {ID_COLOR_24BIT, 16, none, none, none, 0x10},
    {ID_COLOR_65536, 8, none, none, none, 0x8},
    {ID_COLOR_4096, 4, none, none, none, 0x4},
    {ID_COLOR_256, 2, none, none, none, 0x2},
    {ID_COLOR_16_GREYS, 1, none, none, none, 0x1},
    {ID_PROFILE_FULL_SPEED, none, 1, 2, 1, 0},
    {ID_PROFILE_PRESENTATION, none, 1, 2, 2, 0},
    {ID_PROFILE_NORMAL, none, 1, 1, 4, 0},
    {ID_COMPRESSION_1, none, 1, none, none, 0},
    {ID_COMPRESSION_1 + 1, none, 2, none, none, 0},
    {ID_COMPRESSION_1 + 2, none, 3, none, none, 0},
    {ID_COMPRESSION_1 + 3, none, 4, none, none, 0},
    {ID_COMPRESSION_5, none, 5, none, none, 0},
    {ID_PRIORITY_NORMAL, none, none, 1, none, 0},
    {ID_PRIORITY_HIGH, none, none, 2, none, 0},
    {ID_PRIORITY_VERY_HIGH, none, none, 3, none, 0},
    {ID_RATE_FASTEST, none, none, none, 1, 0},
    {ID_RATE_50HZ, none, none, none, 2, 0},
    {ID_RATE_25HZ, none, none, none, 4, 0},
    {ID_RATE_10HZ, none, none, none, 10, 0},
    {ID_RATE_5HZ, none, none, none, 20, 0},
    {ID_RATE_1HZ, none, none, none, 50, 0},
};

// Linear scan of the table; ids not in the table give null, which callers treat as not a stream
// command.
const StreamCommand* FindCommand(int id)
{
    for (const auto& c : kCommands)
        if (c.id == id)
            return &c;
    return nullptr;
}

// An unset field matches any value, so a rate-only entry is checked by the rate alone.
bool Matches(const std::optional<int>& wanted, int value)
{
    return !wanted || *wanted == value;
}

const QString kGeneral = QStringLiteral("General");

}  // namespace

int StoredOverdrive()
{
    // A missing value reads as 0, which is off.
    return ReadRegInt(kGeneral, QStringLiteral("Overdrive"), 0);
}

StreamCommands::StreamCommands(ViewSettings& settings, std::function<CPhoneLink*()> activeLink)
    : settings_(settings), activeLink_(std::move(activeLink))
{
}

bool StreamCommands::IsStreamCommand(int id)
{
    // Memory lock and overdrive are checked apart because they have no table entry.
    return FindCommand(id) || id == ID_MEMORY_LOCK || id == ID_OVERDRIVE;
}

bool StreamCommands::OnCommand(int id)
{
    if (id == ID_MEMORY_LOCK) {
        // Toggled and applied at once, so the stored and sent value follow each click.
        settings_.memoryLock = !settings_.memoryLock;
        ApplyStreamSettings();
        return true;
    }
    if (id == ID_OVERDRIVE) {
        OnOverdrive();
        return true;
    }
    const StreamCommand* c = FindCommand(id);
    if (!c)
        return false;
    if (c->colorMode)
        settings_.colorMode = *c->colorMode;
    if (c->compression)
        settings_.compression = *c->compression;
    if (c->priority)
        settings_.priority = *c->priority;
    if (c->timerDiv)
        settings_.timerDiv = *c->timerDiv;
    ApplyStreamSettings();
    return true;
}

bool StreamCommands::UpdateState(int id, CommandState& state) const
{
    const CPhoneLink* link = activeLink_();
    if (id == ID_MEMORY_LOCK) {
        state.checked = settings_.memoryLock;
        return true;
    }
    if (id == ID_OVERDRIVE) {
        // With no phone shown the command stays enabled, so overdrive can be set ahead of time;
        // with a phone shown, the phone's capability decides.
        const bool capable = !link || link->OverdriveCapable();
        state.enabled = capable;
        state.checked = capable && StoredOverdrive() != 0;
        return true;
    }
    const StreamCommand* c = FindCommand(id);
    if (!c)
        return false;
    // A phone that cannot send a colour mode does not offer it.
    state.enabled = !c->capsBit || !link || (link->Caps() & c->capsBit) != 0;
    // Checked when every field the entry sets equals the current setting. With colorMode 8, only
    // the colour entry carrying 8 is checked.
    state.checked = Matches(c->colorMode, settings_.colorMode) && Matches(c->compression, settings_.compression) &&
                    Matches(c->priority, settings_.priority) && Matches(c->timerDiv, settings_.timerDiv);
    return true;
}

void StreamCommands::ApplyStreamSettings()
{
    SetCompression(settings_.compression);
    SetInterlaced(settings_.interlace);
    SetColorMode(settings_.colorMode);
    WriteRegInt(kGeneral, QStringLiteral("Priority"), settings_.priority);
    WriteRegInt(kGeneral, QStringLiteral("TimerDiv"), settings_.timerDiv);
    WriteRegInt(kGeneral, QStringLiteral("MemoryLock"), settings_.memoryLock ? 1 : 0);
    // The phone knows only off and on; a hand-edited value counts as on when it is not 0.
    const int overdrive = StoredOverdrive() != 0 ? kOverdriveOn : 0;
    // Without a shown phone the call ends after the writes above.
    if (CPhoneLink* link = activeLink_())
        link->SendStreamSettings(settings_.compression, settings_.colorMode, settings_.priority, settings_.timerDiv,
                                 settings_.memoryLock ? 1 : 0, settings_.streamConstant, overdrive);
}

void StreamCommands::SetPixelFormatCode(int code)
{
    // Codes that fail IsValidColorMode leave colorMode unchanged.
    if (IsValidColorMode(code))
        settings_.colorMode = code;
}

void StreamCommands::OnOverdrive()
{
    // Flips between 0 and kOverdriveOn; any nonzero stored value counts as on, so a stored 3 flips
    // to 0.
    WriteRegInt(kGeneral, QStringLiteral("Overdrive"), StoredOverdrive() == 0 ? kOverdriveOn : 0);
    // A phone without overdrive is not told; the value waits in the settings.
    const CPhoneLink* link = activeLink_();
    if (link && link->OverdriveCapable())
        ApplyStreamSettings();
}
