#pragma once
// The stream settings of a phone view as menu commands: colour depth, compression, priority,
// sampling rate, memory lock, overdrive and the three profiles. Each command changes the view's
// settings, stores them and sends them to the shown phone; without a phone they are only stored
// and go out with the next attachment.
#include <functional>

#include "core/CommandTarget.h"
#include "screen/ViewFeature.h"
#include "screen/ViewSettings.h"

class CPhoneLink;

class StreamCommands : public ViewFeature {
public:
    // The settings are the view's own; activeLink returns the phone shown (null when none).
    StreamCommands(ViewSettings& settings, std::function<CPhoneLink*()> activeLink);

    // True when the id is a stream-setting command.
    static bool IsStreamCommand(int id);
    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override { return UpdateState(id, state); }
    bool UpdateState(int id, CommandState& state) const;

    // Stores the settings and, with a phone shown, sends them.
    void ApplyStreamSettings();
    // The phone reported the pixel format it sends; only known codes are kept. Nothing is
    // written or sent.
    void SetPixelFormatCode(int code);

    // The "Use Overdrive" command: the stored value goes between 0 and 5.
    void OnOverdrive();

private:
    ViewSettings& settings_;
    std::function<CPhoneLink*()> activeLink_;
};

// "Overdrive" of section "General" as stored (0 off, 5 on).
int StoredOverdrive();
inline constexpr int kOverdriveOn = 5;
