#pragma once
// The command line of phonesim's serving mode: which transports to open and what to stream.
#include <optional>
#include <string>
#include <vector>

#include "tools/phonesim/PhoneSession.h"

namespace phonesim {

struct ServeOptions {
    // Transports; at least one is required. Port 0 picks a free port.
    std::optional<uint16_t> tcpPort;
    std::optional<uint16_t> udpPort;
    bool pty = false;  // a pseudo-terminal the PC opens as its serial port
    std::string bind = "127.0.0.1";  // loopback unless told otherwise
    // Where to announce the phone unasked at start and every announceSeconds (none by default).
    std::string announceTo;
    int announceSeconds = 10;
    // Not 0: every this many seconds a line "frames N connections C" tells the frames sent so far
    // on the C connections open now (for scripts that watch a stream).
    int reportSeconds = 0;
    // Prints a line for each connection opened and closed and each message the PC sends but its
    // pongs (for watching what the program tells the phone, its hello and goodbye above all).
    bool log = false;
    // Not 0: after this many seconds the phone says goodbye on every connection and quits.
    int leaveAfterSeconds = 0;
    // The phone leaves without a goodbye, in the middle of a frame: once what it is sending is
    // out, half of its next frame is the last it sends before it quits.
    bool leaveMidFrame = false;
    // Not 0: the pseudo-terminal's phone answers a PC only from this many seconds on.
    int silentSeconds = 0;
    // The program reports platform kind 1, so every phone-data command is offered.
    StreamOptions stream = [] {
        StreamOptions options;
        options.platformKind = 1;
        return options;
    }();
    AnnounceOptions announce;
};

// Arguments after the program name (those of the dump mode are not accepted here).
std::optional<ServeOptions> ParseServeArgs(const std::vector<std::string>& args, std::string& error);
std::string ServeUsage(const std::string& program);

}  // namespace phonesim
