// The program `today-host`: the Today screen stand-in (platform/today_host.h)
// as a process of its own. "--library NAME" names the item's library
// (VeltraToday by default); "--no-watermark" draws no watermark.
#include <cstring>

#include "platform/today_host.h"
#include "platform/utf.h"

int main(int argc, char** argv) {
    platform::today::HostOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-watermark") == 0) {
            options.watermark = false;
        } else if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            options.library = platform::Utf8ToUtf16(argv[++i]);
        }
    }
    return platform::today::RunTodayHost(options);
}
