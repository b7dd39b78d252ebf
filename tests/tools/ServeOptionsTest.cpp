/*
 * Tests ParseServeArgs, which turns the phone simulator's serve command line into options, or on
 * refusal returns nothing and fills its error string. The tests check the defaults it sets and
 * that each flag lands in its field of the options, their stream settings or their announcement
 * settings. They also go through a list of argument sets it must refuse, each with a non-empty
 * error.
 */
#include "tools/phonesim/ServeOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(ServeOptionsTest, ReadsTransportsAndStream)
{
    std::string error;
    // Port 0 is accepted for TCP; with only --tcp given, UDP stays unset and bind, announcements,
    // reports and logging keep their defaults.
    auto o = phonesim::ParseServeArgs({"--tcp", "0"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->tcpPort, 0);
    EXPECT_FALSE(o->udpPort);
    EXPECT_EQ(o->bind, "127.0.0.1") << "loopback unless told otherwise";
    EXPECT_TRUE(o->announceTo.empty()) << "no unasked announcements unless told";
    EXPECT_EQ(o->reportSeconds, 0) << "no reports unless asked";
    EXPECT_FALSE(o->log) << "no message log unless asked";
    // The announcement port defaults to 21305 even without --announce.
    EXPECT_EQ(o->announce.announcePort, 21305);

    // All the network and stream flags at once. --identity reads 0x10 as hex, giving 16, and
    // --header 3 selects the Fixed3 run header form.
    o = phonesim::ParseServeArgs({"--tcp", "5000", "--udp", "21305", "--bind", "0.0.0.0", "--width", "360",
                                  "--height", "640", "--format", "16", "--no-compress", "--fps", "0", "--window",
                                  "3", "--frames", "5", "--name", "Desk", "--identity", "0x10", "--announce",
                                  "10.1.2.255", "--announce-port", "4000", "--announce-every", "2", "--header", "3", "--report", "5", "--log"},
                                 error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->tcpPort, 5000);
    EXPECT_EQ(o->udpPort, 21305);
    EXPECT_EQ(o->bind, "0.0.0.0");
    EXPECT_EQ(o->stream.width, 360);
    EXPECT_EQ(o->stream.height, 640);
    EXPECT_EQ(o->stream.format, 16);
    EXPECT_FALSE(o->stream.compress);
    EXPECT_EQ(o->stream.fps, 0);
    EXPECT_EQ(o->stream.window, 3);
    EXPECT_EQ(o->stream.maxFrames, 5);
    EXPECT_EQ(o->stream.form, screen::RunHeaderForm::Fixed3);
    EXPECT_EQ(o->announce.name, "Desk");
    EXPECT_EQ(o->announce.identity, 16u);
    EXPECT_EQ(o->announceTo, "10.1.2.255");
    EXPECT_EQ(o->announce.announcePort, 4000);
    EXPECT_EQ(o->announceSeconds, 2);
    EXPECT_EQ(o->reportSeconds, 5);
    EXPECT_TRUE(o->log);
    // pty stays off unless --pty is given.
    EXPECT_FALSE(o->pty);

    // A pseudo-terminal alone or beside the network.
    for (const std::vector<std::string>& args : {std::vector<std::string> {"--pty"},
                                                 std::vector<std::string> {"--tcp", "0", "--pty", "--fps", "5"}}) {
        o = phonesim::ParseServeArgs(args, error);
        ASSERT_TRUE(o) << error;
        EXPECT_TRUE(o->pty);
        // tcpPort is set only by the longer argument list, the one that has --tcp.
        EXPECT_EQ(o->tcpPort.has_value(), args.size() > 1);
    }
}

// Defaults for size switching, leaving and row selection when only --pty is given.
TEST(ServeOptionsTest, ReadsASwitchingLeavingPhone)
{
    std::string error;
    auto o = phonesim::ParseServeArgs({"--pty"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->stream.switchEvery, 0) << "one size unless told";
    EXPECT_EQ(o->leaveAfterSeconds, 0) << "stays unless told";
    EXPECT_EQ(o->silentSeconds, 0);
    EXPECT_FALSE(o->stream.runsPicture);
    EXPECT_FALSE(o->leaveMidFrame);
    EXPECT_EQ(o->stream.rows, phonesim::UpdateRows::Changed) << "the rows down to the last changed one";
    EXPECT_EQ(o->stream.wholeParts, 1);

    const struct {
        const char* rows;
        phonesim::UpdateRows kind;
        int fewRows;
    } rowCases[] = {{"every", phonesim::UpdateRows::Every, 4},
                    {"changed", phonesim::UpdateRows::Changed, 4},
                    {"few", phonesim::UpdateRows::Few, 4},
                    {"few:12", phonesim::UpdateRows::Few, 12}};
    // A bare few keeps fewRows at its default of 4, few:12 sets it to 12, and --whole-parts 3 is
    // read alongside each.
    for (const auto& c : rowCases) {
        o = phonesim::ParseServeArgs({"--pty", "--rows", c.rows, "--whole-parts", "3"}, error);
        ASSERT_TRUE(o) << c.rows << ": " << error;
        EXPECT_EQ(o->stream.rows, c.kind) << c.rows;
        EXPECT_EQ(o->stream.fewRows, c.fewRows) << c.rows;
        EXPECT_EQ(o->stream.wholeParts, 3);
    }

    // 4096x4096 is accepted as the main size, while a height of 5000 is refused in the list below.
    o = phonesim::ParseServeArgs({"--pty", "--width", "4096", "--height", "4096", "--switch-size", "240x320",
                                  "--switch-every", "3", "--leave-after", "20", "--silent-for", "4", "--picture",
                                  "runs"},
                                 error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->stream.switchWidth, 240);
    EXPECT_EQ(o->stream.switchHeight, 320);
    EXPECT_EQ(o->stream.switchEvery, 3);
    EXPECT_EQ(o->leaveAfterSeconds, 20);
    EXPECT_EQ(o->silentSeconds, 4);
    EXPECT_TRUE(o->stream.runsPicture);
    EXPECT_FALSE(o->leaveMidFrame) << "a goodbye unless told";

    // --leave-mid-frame is accepted here only because --leave-after comes with it.
    o = phonesim::ParseServeArgs({"--pty", "--leave-after", "9", "--leave-mid-frame"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->leaveAfterSeconds, 9);
    EXPECT_TRUE(o->leaveMidFrame);
}

// Each set must be refused: no transport, a missing or malformed value, a value out of range, an
// unknown flag or stray word, or a flag given without the partner it needs.
TEST(ServeOptionsTest, RefusesWhatItCannotServe)
{
    const std::vector<std::vector<std::string>> bad = {
        {},                                   // no transport
        {"--width", "100"},                   // still no transport
        {"--tcp"},                            // value missing
        {"--tcp", "65536"},
        {"--tcp", "-1"},
        {"--tcp", "80x"},
        {"--udp", "1", "--format", "3"},
        {"--tcp", "1", "--width", "0"},
        {"--tcp", "1", "--height", "5000"},
        {"--tcp", "1", "--fps", "-1"},
        {"--tcp", "1", "--window", "0"},
        {"--tcp", "1", "--header", "5"},
        {"--tcp", "1", "--name", std::string(256, 'n')},
        {"--tcp", "1", "--announce-every", "0"},
        {"--tcp", "1", "--report", "0"},
        {"--tcp", "1", "--report"},
        {"--tcp", "1", "--bogus", "1"},
        {"--tcp", "1", "stray"},
        {"--pty", "/dev/pts/3"},              // the phone makes its terminal, it takes none
        {"--pty", "--switch-size", "240x320"},  // a second size needs its frame count
        {"--pty", "--switch-every", "2"},       // and the count its size
        {"--pty", "--switch-every", "0", "--switch-size", "240x320"},
        {"--pty", "--switch-every", "2", "--switch-size", "240"},
        {"--pty", "--switch-every", "2", "--switch-size", "0x320"},
        {"--pty", "--switch-every", "2", "--switch-size", "240x5000"},
        {"--pty", "--leave-after", "0"},
        {"--pty", "--leave-mid-frame"},       // leaving needs its time
        {"--pty", "--silent-for", "-1"},
        {"--pty", "--picture", "noise"},
        {"--pty", "--rows", "some"},
        {"--pty", "--rows", "few:0"},
        {"--pty", "--rows", "few:"},
        {"--pty", "--rows", "fewer"},
        {"--pty", "--whole-parts", "0"},
        {"--pty", "--whole-parts", "65"},
    };
    for (const auto& args : bad) {
        std::string error;
        // Every refusal must also explain itself in the error string.
        EXPECT_FALSE(phonesim::ParseServeArgs(args, error)) << testing::PrintToString(args);
        EXPECT_FALSE(error.empty()) << testing::PrintToString(args);
    }
}

}  // namespace
