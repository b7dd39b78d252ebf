#pragma once
// The phonesim program's work: its command line and the phone-side stream it writes.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "link/ScreenDecoder.h"

namespace phonesim {

struct DumpOptions {
    std::string path;  // "-" writes to standard output
    int width = 240;
    int height = 320;
    int format = 8;
    int frames = 10;
    bool compress = false;
    screen::RunHeaderForm form = screen::RunHeaderForm::Variable;
    int scroll = 0;  // page scroll per frame, in pixels
};

// Arguments after the program name. On failure error says what was wrong.
std::optional<DumpOptions> ParseDumpArgs(const std::vector<std::string>& args, std::string& error);
std::string DumpUsage(const std::string& program);

// A hello, the identity, then options.frames screen updates of the test picture, each after the
// first skipping what the previous one already showed. False when the stream fails.
bool WriteDumpStream(const DumpOptions& options, std::ostream& out);

// What the simulated phone introduces itself with.
inline constexpr uint32_t kSimModelUid = 0x20001234;
inline constexpr char kSimImei[] = "356938035643809";

}  // namespace phonesim
