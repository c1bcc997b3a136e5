// Signals named events of the device root as the phone's own programs do:
// `signal-event NAME...` sets each event, `signal-event --reset NAME...`
// resets them. An event that no process holds has no lasting state, so
// signalling it wakes nobody. Exits with 0 when every event was reached.
#include <cstdio>
#include <cstring>

#include "platform/handles.h"
#include "platform/sync.h"
#include "platform/utf.h"

int main(int argc, char** argv) {
    int first = 1;
    const bool reset = argc > 1 && std::strcmp(argv[1], "--reset") == 0;
    if (reset) ++first;
    if (first >= argc) {
        std::fputs("usage: signal-event [--reset] NAME...\n", stderr);
        return 2;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        const std::u16string name = platform::Utf8ToUtf16(argv[i]);
        HANDLE event = CreateEvent(nullptr, FALSE, FALSE, name.c_str());
        if (!event || !(reset ? ResetEvent(event) : SetEvent(event))) {
            std::fprintf(stderr, "signal-event: %s failed\n", argv[i]);
            status = 1;
        }
        if (event) CloseHandle(event);
    }
    return status;
}
