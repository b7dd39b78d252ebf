// The simulated phone's side of autodetection datagrams.
#include <gtest/gtest.h>

#include "tools/phonesim/PcMessages.h"
#include "tools/phonesim/PhoneMessages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each case varies one good datagram in one place, so a refusal shows which byte or length the
// parser checks.
TEST(AutodetectMessagesTest, ProbesAreRecognisedByLayout)
{
    // Byte 5 matches each datagram's own length (8 here, 14 in replyPort); byte 6 is the type and
    // byte 7 the sub-code the parser reports.
    const Bytes search = {0x16, 0x01, 0, 0, 0, 8, 0xD1, 0};
    // The last two bytes, read high byte first, give the reply port: 0x5339 is 21305.
    const Bytes replyPort = {0x16, 0x01, 0, 0, 0, 14, 0xD1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0x53, 0x39};
    // Takes the datagram by value, so each bad case is a copy with a single byte changed and the
    // good one stays intact.
    auto with = [](Bytes d, size_t at, uint8_t v) {
        d[at] = v;
        return d;
    };
    const struct {
        const char* what;
        Bytes datagram;
        bool accepted;
        uint8_t subCode;
        uint16_t port;
    } cases[] = {
        {"search", search, true, 0, 0},
        {"reply port", replyPort, true, 2, 21305},
        {"reply port cut to 13 bytes", Bytes(replyPort.begin(), replyPort.end() - 1), false, 0, 0},
        {"search cut to 7 bytes", Bytes(search.begin(), search.end() - 1), false, 0, 0},
        {"unknown sub-code", with(search, 7, 1), false, 0, 0},
        {"other type", with(search, 6, 0xD0), false, 0, 0},
        {"bad magic", with(search, 0, 0), false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto probe = phonesim::ParseProbe(c.datagram.data(), c.datagram.size());
        ASSERT_EQ(probe.has_value(), c.accepted) << c.what;
        // Fields are compared only for accepted probes, as a refused one has none to read.
        if (probe) {
            EXPECT_EQ(probe->subCode, c.subCode) << c.what;
            EXPECT_EQ(probe->replyPort, c.port) << c.what;
        }
    }
}

TEST(AutodetectMessagesTest, AnnouncementCarriesPortIdentityAndName)
{
    const Bytes d = phonesim::Announcement(0x1234, 0x8877665544332211ull, "N95");
    // Port 0x1234 sits high byte first at bytes 21 and 22, the identity at bytes 27 to 34 the same
    // way, then a length byte and the name.
    const Bytes expected = {0x16, 0x01, 0, 0, 0, 39, 0x51, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0x12, 0x34, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 3, 'N', '9', '5'};
    EXPECT_EQ(d, expected);
    // Names past 255 bytes are cut to what the length byte can say.
    const Bytes longName = phonesim::Announcement(1, 1, std::string(300, 'x'));
    // 36 bytes before the name, the length byte the last of them at index 35, plus the 255 name
    // bytes kept.
    EXPECT_EQ(longName.size(), 36u + 255u);
    EXPECT_EQ(longName[35], 255);
}

}  // namespace
