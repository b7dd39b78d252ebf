/*
 * Turns the serving mode's command-line words into a ServeOptions, or into an error message and no
 * options. ParseServeArgs walks the arguments in order: four switches take no value, and every
 * other option takes the next argument as its value, checked as it is read. Checks that involve
 * several options run once every argument is read. Numbers go through ParseNumber, which takes
 * decimal or 0x-prefixed hex and rejects trailing characters; ports also go through ParsePort's
 * range check.
 */
#include "tools/phonesim/ServeOptions.h"

#include <charconv>
#include <limits>

#include "link/Protocol.h"

namespace phonesim {

namespace {

// Parses the whole of text into value. For example, "0x1F" gives 31 and "12abc" fails because
// parsing stops at the 'a'. An out-of-range value fails through from_chars's error code, and value
// is then left as it was.
template <typename T>
bool ParseNumber(const std::string& text, T& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    int base = 10;
    // The prefix counts only when a digit follows it, so "0x" alone stays decimal and fails on its
    // 'x'. A sign before the prefix is not recognised.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    auto [ptr, ec] = std::from_chars(begin, end, value, base);
    // The begin != end check rejects an empty string.
    return ec == std::errc() && ptr == end && begin != end;
}

// Reads into an unsigned int so that "70000" parses and is then refused by the 65535 bound. A
// number too large for an unsigned int fails inside ParseNumber instead.
bool ParsePort(const std::string& text, uint16_t& port)
{
    unsigned value = 0;
    if (!ParseNumber(text, value) || value > 65535)
        return false;
    port = uint16_t(value);
    return true;
}

}  // namespace

// A repeated option simply overwrites the earlier value. On the first bad argument, error gets one
// line naming it and nothing is returned.
std::optional<ServeOptions> ParseServeArgs(const std::vector<std::string>& args, std::string& error)
{
    ServeOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Checked before the value test below, so these switches work even as the last argument.
        if (a == "--compress" || a == "--no-compress") {
            o.stream.compress = a == "--compress";
            continue;
        }
        if (a == "--pty") {
            o.pty = true;
            continue;
        }
        if (a == "--log") {
            o.log = true;
            continue;
        }
        if (a == "--leave-mid-frame") {
            o.leaveMidFrame = true;
            continue;
        }
        // A lone last argument that starts with "--" is reported as needing a value; anything else
        // is an unexpected argument.
        if (i + 1 >= args.size()) {
            error = a.rfind("--", 0) == 0 ? a + " needs a value" : "unexpected argument " + a;
            return std::nullopt;
        }
        // Steps i past the value, so the loop's ++i then lands on the next option.
        const std::string& v = args[++i];
        bool ok = true;
        if (a == "--tcp" || a == "--udp" || a == "--announce-port") {
            uint16_t port = 0;
            ok = ParsePort(v, port);
            // The port is stored even when parsing failed; in that case ok is false and the
            // function returns before the options can be used.
            if (a == "--tcp")
                o.tcpPort = port;
            else if (a == "--udp")
                o.udpPort = port;
            else
                o.announce.announcePort = port;
        } else if (a == "--bind") {
            o.bind = v;
        } else if (a == "--announce") {
            o.announceTo = v;
        } else if (a == "--announce-every") {
            ok = ParseNumber(v, o.announceSeconds) && o.announceSeconds >= 1;
        } else if (a == "--report") {
            ok = ParseNumber(v, o.reportSeconds) && o.reportSeconds >= 1;
        } else if (a == "--name") {
            // Limited to 255 characters of std::string, which counts bytes.
            ok = v.size() <= 255;
            o.announce.name = v;
        } else if (a == "--identity") {
            ok = ParseNumber(v, o.announce.identity);
        } else if (a == "--width") {
            ok = ParseNumber(v, o.stream.width);
        } else if (a == "--height") {
            ok = ParseNumber(v, o.stream.height);
        } else if (a == "--format") {
            ok = ParseNumber(v, o.stream.format) && proto::IsDecodablePixelFormat(o.stream.format);
        } else if (a == "--fps") {
            ok = ParseNumber(v, o.stream.fps) && o.stream.fps >= 0 && o.stream.fps <= 1000;
        } else if (a == "--window") {
            ok = ParseNumber(v, o.stream.window) && o.stream.window >= 1;
        } else if (a == "--frames") {
            ok = ParseNumber(v, o.stream.maxFrames) && o.stream.maxFrames >= 0;
        } else if (a == "--switch-every") {
            ok = ParseNumber(v, o.stream.switchEvery) && o.stream.switchEvery >= 1;
        } else if (a == "--switch-size") {
            const size_t x = v.find('x');
            // "320x240" splits at the first 'x' into "320" and "240", and the resulting size must
            // pass the same validity check as the screen size.
            ok = x != std::string::npos && ParseNumber(v.substr(0, x), o.stream.switchWidth) &&
                 ParseNumber(v.substr(x + 1), o.stream.switchHeight) &&
                 proto::IsValidScreenSize(o.stream.switchWidth, o.stream.switchHeight);
        } else if (a == "--silent-for") {
            ok = ParseNumber(v, o.silentSeconds) && o.silentSeconds >= 1;
        } else if (a == "--picture") {
            ok = v == "test" || v == "runs";
            o.stream.runsPicture = v == "runs";
        } else if (a == "--rows") {
            if (v == "changed") {
                o.stream.rows = UpdateRows::Changed;
            } else if (v == "every") {
                o.stream.rows = UpdateRows::Every;
            } else if (v.rfind("few", 0) == 0) {
                o.stream.rows = UpdateRows::Few;
                // "few" keeps the default fewRows, while "few:8" sets 8. "few:" fails the size
                // check, and "fewer" fails because its fourth character is not ':'.
                ok = v == "few" || (v.size() > 4 && v[3] == ':' && ParseNumber(v.substr(4), o.stream.fewRows) &&
                                    o.stream.fewRows >= 1);
            } else {
                ok = false;
            }
        } else if (a == "--whole-parts") {
            ok = ParseNumber(v, o.stream.wholeParts) && o.stream.wholeParts >= 1 && o.stream.wholeParts <= 64;
        } else if (a == "--leave-after") {
            ok = ParseNumber(v, o.leaveAfterSeconds) && o.leaveAfterSeconds >= 1;
        } else if (a == "--header") {
            if (v == "var")
                o.stream.form = screen::RunHeaderForm::Variable;
            else if (v == "3")
                o.stream.form = screen::RunHeaderForm::Fixed3;
            else if (v == "4")
                o.stream.form = screen::RunHeaderForm::Fixed4;
            else
                ok = false;
        } else {
            error = "unexpected argument " + a;
            return std::nullopt;
        }
        if (!ok) {
            error = "bad value \"" + v + "\" for " + a;
            return std::nullopt;
        }
    }
    // Testing the optionals, not their values, lets --tcp 0 count as a transport.
    if (!o.tcpPort && !o.udpPort && !o.pty) {
        error = "--tcp PORT, --udp PORT or --pty is required";
        return std::nullopt;
    }
    // Both or neither: --switch-every without --switch-size is rejected, and so is --switch-size
    // alone, judged by whether each is above 0.
    if ((o.stream.switchEvery > 0) != (o.stream.switchWidth > 0)) {
        error = "--switch-every and --switch-size go together";
        return std::nullopt;
    }
    if (o.leaveMidFrame && o.leaveAfterSeconds == 0) {
        error = "--leave-mid-frame needs --leave-after";
        return std::nullopt;
    }
    // Checked after the loop, so the default size and --width or --height given in any order meet
    // the same bound.
    if (!proto::IsValidScreenSize(o.stream.width, o.stream.height)) {
        error = "the screen must be 1 to " + std::to_string(proto::kMaxScreenSide) + " pixels a side";
        return std::nullopt;
    }
    return o;
}

std::string ServeUsage(const std::string& program)
{
    return "usage: " + program +
           " [--tcp PORT] [--udp PORT] [--pty] [--bind ADDR] [--announce ADDR]\n"
           "       [--announce-port PORT] [--announce-every SECONDS] [--name TEXT] [--identity N]\n"
           "       [--width W] [--height H] [--format 1|2|4|8|16] [--compress|--no-compress]\n"
           "       [--header var|3|4] [--fps N] [--window N] [--frames N] [--report SECONDS]\n"
           "       [--switch-size WxH --switch-every N] [--leave-after SECONDS [--leave-mid-frame]]\n"
           "       [--silent-for SECONDS] [--picture test|runs] [--rows changed|every|few[:N]]\n"
           "       [--whole-parts N] [--log]\n"
           "Serves the simulated phone: TCP for the link, UDP for autodetection (port 0 picks a free\n"
           "port; the ports in use are printed as \"tcp PORT\" and \"udp PORT\"), a pseudo-terminal\n"
           "for the serial link (its path is printed as \"pty PATH\"; open it as the serial port).\n"
           "At least one is needed. Listens on 127.0.0.1 unless --bind says otherwise; --fps 0 streams\n"
           "as fast as the PC takes frames. --report prints \"frames N connections C\" every SECONDS: the\n"
           "frames sent so far on the C connections open now. --log prints \"open TRANSPORT\" and\n"
           "\"closed TRANSPORT\" as PCs come and go, and \"pc TRANSPORT TYPE NAME\" for each message a PC\n"
           "sends (its pongs left out), e.g. \"pc tcp 0x8f goodbye\".\n"
           "--switch-size and --switch-every make the screen go back and forth between --width x --height\n"
           "and WxH, N frames at each. --leave-after makes the phone say goodbye on every connection after\n"
           "SECONDS, print \"left\" and quit; with --leave-mid-frame it says no goodbye: once what it is\n"
           "sending is out, it sends the first half of its next frame and quits when that is out too (the\n"
           "line drops in the middle of a frame).\n"
           "--silent-for keeps the pseudo-terminal's phone from answering a PC until SECONDS after the\n"
           "start. --picture runs streams a black screen whose every other pixel flickers, so that every\n"
           "update is one-pixel runs throughout.\n"
           "--rows says which rows an update carries: changed (the default) the rows down to the last\n"
           "one that changed, every all of them, few[:N] a change N rows (4 unless said) at a time.\n"
           "--whole-parts sends a whole screen in N updates, the top rows first.\n";
}

}  // namespace phonesim
