// phonesim: the phone's side of the link, for tests and benchmarks without a phone.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/phonesim/DumpTool.h"

int main(int argc, char** argv)
{
    const std::string program = argc > 0 ? argv[0] : "phonesim";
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
