// Another process of the device that reports a connection status to the
// connection manager's window: connection_status_peer <code> <connection id>
// posts the status message and exits 0, or 3 when there is no such window.
#include <cstdlib>

#include "platform/window.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const HWND window = FindWindow(u"Invisible Connection Status", u"Invisible Connection Status Window");
    if (!window) return 3;
    const WPARAM code = std::strtoul(argv[1], nullptr, 0);
    const LPARAM id = std::strtol(argv[2], nullptr, 0);
    return PostMessage(window, WM_USER + 123, code, id) ? 0 : 4;
}
