/*
 * Tests the phonesim dump tool: ParseDumpArgs turns a command line into DumpOptions or refuses it
 * with an error text, and WriteDumpStream writes the stream those options describe. CutFrames
 * splits that stream back into frames by the big-endian total length each carries at bytes 2 to 5.
 * The tests then check that a hello and an identity come first and screen updates follow. Updates
 * are unpacked with the shared simtest helpers to see whether their runs skip pixels.
 */
#include "tools/phonesim/DumpTool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "link/Protocol.h"
#include "tests/tools/PhonesimTestSupport.h"

namespace {

using simtest::Bytes;

TEST(DumpToolTest, ParsesOptions)
{
    std::string error;
    auto o = phonesim::ParseDumpArgs({"--dump", "out.bin"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->path, "out.bin");
    // With only --dump given, the other options keep their defaults: a 240x320 screen in format 8,
    // uncompressed, with variable run headers.
    EXPECT_EQ(o->width, 240);
    EXPECT_EQ(o->height, 320);
    EXPECT_EQ(o->format, 8);
    EXPECT_FALSE(o->compress);
    EXPECT_EQ(o->form, screen::RunHeaderForm::Variable);

    // Every option at once: "-" is taken as a path like any other, --frames accepts 0 and --scroll
    // a negative value.
    o = phonesim::ParseDumpArgs({"--width", "360", "--height", "640", "--format", "4", "--frames", "0",
                                 "--compress", "--header", "3", "--scroll", "-2", "--dump", "-"},
                                error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->path, "-");
    EXPECT_EQ(o->width, 360);
    EXPECT_EQ(o->height, 640);
    EXPECT_EQ(o->format, 4);
    EXPECT_EQ(o->frames, 0);
    EXPECT_TRUE(o->compress);
    EXPECT_EQ(o->form, screen::RunHeaderForm::Fixed3);
    EXPECT_EQ(o->scroll, -2);

    // A header of 3 or 4 picks the fixed form of that size; 2 is refused below.
    o = phonesim::ParseDumpArgs({"--dump", "f", "--header", "4"}, error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->form, screen::RunHeaderForm::Fixed4);
}

TEST(DumpToolTest, RefusesBadArguments)
{
    // Each line is refused for one reason: no --dump, a value that is missing, empty, not wholly a
    // number or out of range, an unknown option, or a stray word.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--width", "100"},
        {"--dump"},
        {"--dump", ""},
        {"--dump", "f", "--width"},
        {"--dump", "f", "--width", "abc"},
        {"--dump", "f", "--width", "12x"},
        {"--dump", "f", "--width", "0"},
        {"--dump", "f", "--height", "4097"},
        {"--dump", "f", "--format", "3"},
        {"--dump", "f", "--format", "126"},
        {"--dump", "f", "--frames", "-1"},
        {"--dump", "f", "--header", "2"},
        {"--dump", "f", "--verbose"},
        {"--dump", "f", "stray"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        std::string error;
        EXPECT_FALSE(phonesim::ParseDumpArgs(args, error)) << joined;
        // A refusal also leaves a message in error, not just an empty result.
        EXPECT_FALSE(error.empty()) << joined;
    }
    EXPECT_NE(phonesim::DumpUsage("phonesim").find("--dump FILE"), std::string::npos);
}

// A frame is the byte 0x16, then a big-endian length at bytes 2 to 5 that counts the whole frame.
// A length below 7 or past the end of the stream ends the cut once the EXPECTs have marked the
// failure, so the loop neither copies past the end nor fails to move on.
std::vector<Bytes> CutFrames(const std::string& stream)
{
    std::vector<Bytes> frames;
    const Bytes all(stream.begin(), stream.end());
    size_t pos = 0;
    while (pos < all.size()) {
        EXPECT_GE(all.size() - pos, 7u);
        EXPECT_EQ(all[pos], 0x16);
        const uint32_t total = proto::ReadBE32(&all[pos + 2]);
        EXPECT_LE(total, all.size() - pos);
        if (total < 7 || total > all.size() - pos)
            break;
        frames.emplace_back(all.begin() + long(pos), all.begin() + long(pos + total));
        pos += total;
    }
    return frames;
}

TEST(DumpToolTest, StreamIsHelloIdentityThenUpdates)
{
    phonesim::DumpOptions o;
    o.path = "-";
    o.width = 48;
    o.height = 64;
    o.format = 2;
    o.frames = 4;
    o.compress = true;
    o.form = screen::RunHeaderForm::Fixed4;
    std::ostringstream out;
    ASSERT_TRUE(phonesim::WriteDumpStream(o, out));
    const std::vector<Bytes> frames = CutFrames(out.str());
    // Four updates follow the hello and the identity, six frames in all.
    ASSERT_EQ(frames.size(), 6u);

    EXPECT_EQ(frames[0][6], proto::MsgPhoneHello);
    // The type byte is at offset 6, so a hello of the least length fills 6 + kPhoneHelloMinLength
    // bytes.
    EXPECT_EQ(frames[0].size(), 6 + proto::kPhoneHelloMinLength);
    // Width and height are little-endian, at 21 and 23 bytes past the type byte, unlike the
    // big-endian frame length.
    EXPECT_EQ(proto::ReadLE16(&frames[0][6 + 21]), 48);
    EXPECT_EQ(proto::ReadLE16(&frames[0][6 + 23]), 64);
    EXPECT_EQ(frames[1][6], proto::MsgPhoneIdentity);

    for (size_t i = 2; i < frames.size(); ++i) {
        SCOPED_TRACE("update " + std::to_string(i - 2));
        const simtest::Update u = simtest::ReadUpdate(frames[i]);
        EXPECT_EQ(u.type, proto::MsgScreenUpdate);
        EXPECT_EQ(u.flags, proto::UpdateCompressed);
        EXPECT_EQ(u.format, 2);
        EXPECT_EQ(u.W, 48);
        EXPECT_EQ(u.H, 64);
        const Bytes runs = simtest::Inflate(u.data.data(), u.data.size(), 48 * 64 * 7);
        bool anySkip = false;
        // Runs are split with the same pixel format and header form the options set; a run that is
        // not literal counts as a skip.
        for (const simtest::EncodedRun& r : simtest::SplitRuns(2, screen::RunHeaderForm::Fixed4, runs))
            anySkip |= !r.literal;
        // The first update has nothing to skip against; the later ones do.
        EXPECT_EQ(anySkip, i > 2);
    }
}

TEST(DumpToolTest, NoFramesStillIntroducesThePhone)
{
    phonesim::DumpOptions o;
    // Only frames is changed; every other option keeps the defaults checked in ParsesOptions.
    o.frames = 0;
    std::ostringstream out;
    ASSERT_TRUE(phonesim::WriteDumpStream(o, out));
    const std::vector<Bytes> frames = CutFrames(out.str());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][6], proto::MsgPhoneHello);
    EXPECT_EQ(frames[1][6], proto::MsgPhoneIdentity);
}

}  // namespace
