// Started by the process tests. "write <host file> <words...>" writes the
// words it was given, each ended by a NUL, and exits with 7; "start <image>
// <command line>" starts a program through the launch table itself and exits
// with 0 when that worked.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/process.h"
#include "platform/utf.h"

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "write") == 0) {
        std::ofstream out(argv[2], std::ios::binary);
        for (int i = 3; i < argc; ++i) out << argv[i] << '\0';
        return 7;
    }
    if (argc == 4 && std::strcmp(argv[1], "start") == 0) {
        const std::u16string image = platform::Utf8ToUtf16(argv[2]);
        const std::u16string line = platform::Utf8ToUtf16(argv[3]);
        return CreateProcess(image.c_str(), line.c_str(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             nullptr, nullptr)
                   ? 0
                   : 1;
    }
    std::fputs("usage: process_peer write <file> <words...> | start <image> <line>\n", stderr);
    return 2;
}
