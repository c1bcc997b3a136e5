// The program `VeltraActivateToday` (see veltra/today/ActivateToday.h).
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/utf.h"
#include "veltra/today/ActivateToday.h"

// Starts at argv[1], leaving out the program's own name, and joins the arguments because WinMain
// scans one single line for its switches.
int main(int argc, char** argv) {
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(platform::Utf8ToUtf16(argv[i]));
    const std::u16string line = platform::JoinCommandLine(arguments);
    return Veltra::ActivateToday::WinMain(line.c_str());
}
