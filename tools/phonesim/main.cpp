// phonesim: the phone's side of the link, for tests and benchmarks without a phone.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/phonesim/DumpTool.h"
#include "tools/phonesim/PtyPhone.h"

namespace {

// --pty: the PC opens the printed path as its serial port; stdin goes to the PC, what the PC
// sends goes to stdout.
int RunPty(const std::string& program)
{
    phonesim::PtyPhone phone;
    std::string error;
    if (!phone.Open(&error)) {
        std::cerr << program << ": " << error << "\n";
        return 1;
    }
    std::cout << phone.SlavePath() << std::endl;
    return phonesim::RelayPty(phone, 0, 1, -1);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 0 ? argv[0] : "phonesim";
    if (argc == 2 && std::string(argv[1]) == "--pty")
        return RunPty(program);
    std::string error;
    const auto options = phonesim::ParseDumpArgs(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::cerr << program << ": " << error << "\n" << phonesim::DumpUsage(program);
        return 2;
    }
    bool ok;
    if (options->path == "-") {
        ok = phonesim::WriteDumpStream(*options, std::cout);
    } else {
        std::ofstream file(options->path, std::ios::binary | std::ios::trunc);
        if (!file) {
            std::cerr << program << ": cannot open " << options->path << "\n";
            return 1;
        }
        ok = phonesim::WriteDumpStream(*options, file);
    }
    if (!ok) {
        std::cerr << program << ": writing the stream failed\n";
        return 1;
    }
    return 0;
}
