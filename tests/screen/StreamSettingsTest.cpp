// The stream-setting commands: what each stores, the frames it sends, and how the menu items
// are enabled and checked from the phone's capabilities and the current values.
#include <gtest/gtest.h>

#include "core/CommandIds.h"
#include "core/Settings.h"
#include "screen/StreamSettings.h"
#include "tests/link/LinkTestSupport.h"

namespace {

// The two MsgStreamSettings frames of one send: the first asks at priority 1.
Bytes StreamFrames(int colour, int compression, int priority, int divider, int lock, int overdrive)
{
    // Both frames are alike except for byte 9, the priority: 1 in the first, the wanted one in the
    // second. Byte 5 is 15, the length of the whole frame. The compression level goes out as 2n-1,
    // so level 3 is sent as 5.
    Bytes out;
    for (int p : {1, priority}) {
        const Bytes frame = {0x16, 0x01, 0, 0, 0, 15, 0xB0, uint8_t(colour), uint8_t(2 * compression - 1), uint8_t(p),
                             uint8_t(divider), uint8_t(lock), 1, 1, uint8_t(overdrive)};
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

struct Stored {
    int compression, colour, priority, divider, lock;
};

// Each key reads as -1 when it was never written, so a value the command failed to store cannot
// pass for a real one.
Stored ReadStored()
{
    return {ReadRegInt("General", "Compression", -1), ReadRegInt("General", "ColorMode", -1),
            ReadRegInt("General", "Priority", -1), ReadRegInt("General", "TimerDiv", -1),
            ReadRegInt("General", "MemoryLock", -1)};
}

class StreamSettingsTest : public ::testing::Test {
protected:
    // Every test starts from an empty store, so the commands see their defaults.
    void SetUp() override { ClearSettings(); }

    // A connected in-memory phone announcing these capabilities.
    void Connect(uint32_t caps)
    {
        // The view is set before the hello so that the hello is handled. The writes the hello
        // caused are cleared so that each test counts only its own. Setting shown makes the link
        // visible to the commands.
        link.SetView(&linkView);
        link.Feed(MakeFrame(proto::MsgPhoneHello, HelloBody(caps, 1, 240, 320)));
        link.writes.clear();
        shown = &link;
    }

    CommandState Update(int id)
    {
        CommandState state;
        // Every id asked about here must be one the stream commands handle.
        EXPECT_TRUE(commands.OnUpdateCommand(id, state)) << id;
        return state;
    }

    FakeLinkView linkView;
    MemoryLink link;
    CPhoneLink* shown = nullptr;
    ViewSettings settings;
    // The commands ask for the link through this lambda each time, so setting shown, even to
    // nullptr, changes the phone they see without rebuilding them.
    StreamCommands commands{settings, [this] { return shown; }};
};

TEST_F(StreamSettingsTest, FramesHaveTheLayoutThePhoneReads)
{
    // Checks the helper itself against literal bytes: colour 8 at byte 7, compression 3 sent as 5,
    // and priority 1 then 2 in the two frames.
    EXPECT_EQ(StreamFrames(8, 3, 2, 2, 1, 0),
              (Bytes{0x16, 0x01, 0x00, 0x00, 0x00, 0x0F, 0xB0, 0x08, 0x05, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00,
                     0x16, 0x01, 0x00, 0x00, 0x00, 0x0F, 0xB0, 0x08, 0x05, 0x02, 0x02, 0x01, 0x01, 0x01, 0x00}));
}

TEST_F(StreamSettingsTest, EachCommandStoresItsValuesAndSendsThemInOneWrite)
{
    // Every case starts away from the values it sets, so a command that does nothing fails it.
    const Stored usual = {4, 2, 3, 10, 1};
    // Used where a command's values already hold in usual: ID_COLOR_256 sets colour 2, which usual
    // already has, so that case starts from other's colour 4.
    const Stored other = {3, 4, 1, 20, 1};
    struct Case {
        int id;
        Stored after;
        const Stored* before = nullptr;  // the usual start unless given
    } cases[] = {
        {ID_COLOR_24BIT, {4, 16, 3, 10, 1}},
        {ID_COLOR_65536, {4, 8, 3, 10, 1}},
        {ID_COLOR_4096, {4, 4, 3, 10, 1}},
        {ID_COLOR_256, {3, 2, 1, 20, 1}, &other},
        {ID_COLOR_16_GREYS, {4, 1, 3, 10, 1}},
        {ID_PROFILE_FULL_SPEED, {1, 2, 2, 1, 1}},
        {ID_PROFILE_PRESENTATION, {1, 2, 2, 2, 1}},
        {ID_PROFILE_NORMAL, {1, 2, 1, 4, 1}},
        {32774, {1, 2, 3, 10, 1}},
        {32775, {2, 2, 3, 10, 1}},
        {32776, {3, 2, 3, 10, 1}},
        {32777, {4, 4, 1, 20, 1}, &other},
        {32778, {5, 2, 3, 10, 1}},
        {ID_PRIORITY_NORMAL, {4, 2, 1, 10, 1}},
        {ID_PRIORITY_HIGH, {4, 2, 2, 10, 1}},
        {ID_PRIORITY_VERY_HIGH, {3, 4, 3, 20, 1}, &other},
        {ID_RATE_FASTEST, {4, 2, 3, 1, 1}},
        {ID_RATE_50HZ, {4, 2, 3, 2, 1}},
        {ID_RATE_25HZ, {4, 2, 3, 4, 1}},
        {ID_RATE_10HZ, {3, 4, 1, 10, 1}, &other},
        {ID_RATE_5HZ, {4, 2, 3, 20, 1}},
        {ID_RATE_1HZ, {4, 2, 3, 50, 1}},
        {ID_MEMORY_LOCK, {4, 2, 3, 10, 0}},
    };
    // Capabilities 0x1F enable all five colour items but lack the overdrive capability that 0x801F
    // adds.
    Connect(0x1F);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Both the store and the in-memory settings are reset, so nothing a previous case changed
        // leaks into this one.
        ClearSettings();
        settings = ViewSettings{};
        const Stored& before = c.before ? *c.before : usual;
        ASSERT_FALSE(before.compression == c.after.compression && before.colour == c.after.colour &&
                     before.priority == c.after.priority && before.divider == c.after.divider &&
                     before.lock == c.after.lock)
            << "the case starts at the values it sets";
        settings.compression = before.compression;
        settings.colorMode = before.colour;
        settings.priority = before.priority;
        settings.timerDiv = before.divider;
        // Interlace is set to 0, the value it must be stored back as below.
        settings.memoryLock = before.lock != 0;
        settings.interlace = 0;
        link.writes.clear();
        ASSERT_TRUE(commands.OnCommand(c.id));
        const Stored s = ReadStored();
        EXPECT_EQ(s.compression, c.after.compression);
        EXPECT_EQ(s.colour, c.after.colour);
        EXPECT_EQ(s.priority, c.after.priority);
        EXPECT_EQ(s.divider, c.after.divider);
        EXPECT_EQ(s.lock, c.after.lock);
        EXPECT_EQ(ReadRegInt("General", "Interlaced", -1), 0);  // stored back, never sent
        // Both frames arrive as one write, not two.
        ASSERT_EQ(link.writes.size(), 1u);
        // The overdrive byte is 0, the stored default.
        EXPECT_EQ(link.writes[0], StreamFrames(c.after.colour, c.after.compression, c.after.priority, c.after.divider,
                                               c.after.lock, 0));
        // The item now shows its value: checked, except the memory lock just switched off.
        CommandState state;
        ASSERT_TRUE(commands.OnUpdateCommand(c.id, state));
        EXPECT_EQ(state.checked, c.id != ID_MEMORY_LOCK);
    }
}

TEST_F(StreamSettingsTest, ProfilesAreCheckedOnlyWhenAllTheirValuesHold)
{
    // The defaults are compression 1, priority 2 and divider 2, the presentation profile's values,
    // so that profile is checked from the start.
    EXPECT_EQ(Update(ID_PROFILE_PRESENTATION).checked, true);  // the defaults
    EXPECT_EQ(Update(ID_PROFILE_FULL_SPEED).checked, false);
    EXPECT_EQ(Update(ID_PROFILE_NORMAL).checked, false);
    // Moving any one value off the profile unchecks it: first compression 2, then priority 3 with
    // compression back at 1.
    settings.compression = 2;
    EXPECT_EQ(Update(ID_PROFILE_PRESENTATION).checked, false);
    settings.compression = 1;
    settings.priority = 3;
    EXPECT_EQ(Update(ID_PROFILE_PRESENTATION).checked, false);
    // Choosing the normal profile also checks the single items its values match: normal priority,
    // and the 25 Hz rate, whose divider is 4.
    commands.OnCommand(ID_PROFILE_NORMAL);
    EXPECT_EQ(Update(ID_PROFILE_NORMAL).checked, true);
    EXPECT_EQ(Update(ID_PRIORITY_NORMAL).checked, true);
    EXPECT_EQ(Update(ID_RATE_25HZ).checked, true);
    EXPECT_EQ(Update(ID_RATE_50HZ).checked, false);
    // The memory lock is on by default, and the command turns it off.
    EXPECT_EQ(Update(ID_MEMORY_LOCK).checked, true);
    commands.OnCommand(ID_MEMORY_LOCK);
    EXPECT_EQ(Update(ID_MEMORY_LOCK).checked, false);
}

TEST_F(StreamSettingsTest, ColourModesAreOfferedAsThePhoneCanSendThem)
{
    const int ids[] = {ID_COLOR_24BIT, ID_COLOR_65536, ID_COLOR_4096, ID_COLOR_256, ID_COLOR_16_GREYS};
    struct Case {
        bool link;
        uint32_t caps;
        bool enabled[5];
    } cases[] = {
        {false, 0, {true, true, true, true, true}},
        {true, 0x0F, {false, true, true, true, true}},
        {true, 0x1F, {true, true, true, true, true}},
        {true, 0x11, {true, false, false, false, true}},
        {true, 0x8000, {false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caps);
        // Resetting shown drops any phone a previous case connected; without a phone every colour
        // item is enabled.
        shown = nullptr;
        if (c.link)
            Connect(c.caps);
        // A phone enables only the modes its capability bits cover: 0x0F lacks 24-bit, 0x11 offers
        // only 24-bit and 16 greys, and 0x8000 alone offers none.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(Update(ids[i]).enabled, c.enabled[i]) << ids[i];
        // The other stream items never depend on the phone.
        EXPECT_TRUE(Update(ID_PROFILE_FULL_SPEED).enabled);
        EXPECT_TRUE(Update(ID_RATE_1HZ).enabled);
    }
    // A stored colour mode the phone lacks is still sent as it is.
    settings.colorMode = 16;
    Connect(0x0F);
    commands.ApplyStreamSettings();
    ASSERT_EQ(link.writes.size(), 1u);
    // Byte 7 of the first frame is the colour, so 16 goes out even though 0x0F does not enable the
    // 24-bit item that stores 16.
    EXPECT_EQ(link.writes[0][7], 16);
}

TEST_F(StreamSettingsTest, OverdriveTogglesTheStoredValueAndReachesOnlyCapablePhones)
{
    // Not capable: toggled, never sent, shown disabled and unchecked.
    Connect(0x1F);
    // The toggle goes from the default 0 to 5 and back, with nothing written while the phone lacks
    // the capability.
    commands.OnCommand(ID_OVERDRIVE);
    EXPECT_EQ(ReadRegInt("General", "Overdrive", -1), 5);
    EXPECT_TRUE(link.writes.empty());
    CommandState state = Update(ID_OVERDRIVE);
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(state.checked, false);
    commands.OnCommand(ID_OVERDRIVE);
    EXPECT_EQ(ReadRegInt("General", "Overdrive", -1), 0);
    EXPECT_TRUE(link.writes.empty());

    // Capable: each toggle sends the new value.
    Connect(0x801F);
    commands.OnCommand(ID_OVERDRIVE);
    ASSERT_EQ(link.writes.size(), 1u);
    // The last byte carries 5; the other values are the defaults: colour 8, compression 1,
    // priority 2, divider 2, lock on.
    EXPECT_EQ(link.writes[0], StreamFrames(8, 1, 2, 2, 1, 5));
    state = Update(ID_OVERDRIVE);
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.checked, true);
    commands.OnCommand(ID_OVERDRIVE);
    ASSERT_EQ(link.writes.size(), 2u);
    EXPECT_EQ(link.writes[1], StreamFrames(8, 1, 2, 2, 1, 0));

    // Without a phone: stored only, shown as stored.
    shown = nullptr;
    // With no phone the item stays enabled, and any non-zero stored value, here 7, shows as
    // checked; the toggle then stores 0.
    WriteRegInt("General", "Overdrive", 7);
    state = Update(ID_OVERDRIVE);
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.checked, true);
    commands.OnCommand(ID_OVERDRIVE);
    EXPECT_EQ(ReadRegInt("General", "Overdrive", -1), 0);
}

TEST_F(StreamSettingsTest, OverdriveGoesToThePhoneOnlyAsOffOrOn)
{
    // The settings file is hand-editable: any value but 0 means on, and on is 5 on the wire.
    const struct {
        int stored, sent;
    } cases[] = {{0, 0}, {5, 5}, {7, 5}, {1, 5}, {-3, 5}, {255, 5}, {0x10005, 5}};
    // Each non-zero value, whether negative or above a byte, goes out as 5; only 0 goes out as 0.
    Connect(0x801F);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteRegInt("General", "Overdrive", c.stored);
        link.writes.clear();
        commands.ApplyStreamSettings();
        ASSERT_EQ(link.writes.size(), 1u);
        EXPECT_EQ(link.writes[0], StreamFrames(8, 1, 2, 2, 1, c.sent));
    }
}

TEST_F(StreamSettingsTest, ThePhonesPixelFormatIsTakenWithoutWritingOrSending)
{
    Connect(0x1F);
    // Code 4 marks the 4096-colour item, the same value ID_COLOR_4096 stores, yet nothing is
    // stored and nothing is sent.
    commands.SetPixelFormatCode(4);
    EXPECT_EQ(Update(ID_COLOR_4096).checked, true);
    EXPECT_EQ(Update(ID_COLOR_65536).checked, false);
    EXPECT_EQ(ReadRegInt("General", "ColorMode", -1), -1);
    EXPECT_TRUE(link.writes.empty());
    // Unknown codes are not taken.
    for (int code : {0, 3, 5, 32, 0x7F, -1, 256 + 4})
        commands.SetPixelFormatCode(code);
    // None of these codes changed the value; 256 + 4 is not taken as 4, so codes are not cut to a
    // byte.
    EXPECT_EQ(settings.colorMode, 4);
    // The next command stores it along with its own value.
    commands.OnCommand(ID_PRIORITY_VERY_HIGH);
    EXPECT_EQ(ReadRegInt("General", "ColorMode", -1), 4);
    // The frames carry the taken colour 4 with the new priority 3 and the other defaults.
    EXPECT_EQ(link.writes.back(), StreamFrames(4, 1, 3, 2, 1, 0));
}

TEST_F(StreamSettingsTest, WithoutAPhoneCommandsOnlyStore)
{
    // No phone is shown here, so the command only stores its divider, 50 for 1 Hz.
    EXPECT_TRUE(commands.OnCommand(ID_RATE_1HZ));
    EXPECT_EQ(ReadRegInt("General", "TimerDiv", -1), 50);
    EXPECT_TRUE(link.writes.empty());
    // Ids outside the stream set are reported as not handled by both entry points.
    EXPECT_FALSE(StreamCommands::IsStreamCommand(ID_ZOOM_2X));
    CommandState state;
    EXPECT_FALSE(commands.OnCommand(ID_ZOOM_2X));
    EXPECT_FALSE(commands.OnUpdateCommand(ID_ZOOM_2X, state));
}

}  // namespace
