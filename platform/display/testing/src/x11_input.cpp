/*
 * Turns a keysym into the server's keycode for it and sends one window a synthetic KeyPress
 * through XSendEvent, flushing Xlib's output buffer before returning.
 */
#include "platform/testing/x11_input.h"

namespace platform::testing {

bool SendKeyPress(Display* display, Window window, KeySym keysym) {
    XEvent key{};
    key.xkey.type = KeyPress;
    key.xkey.display = display;
    key.xkey.window = window;
    key.xkey.keycode = XKeysymToKeycode(display, keysym);
    key.xkey.same_screen = True;
    const bool sent = XSendEvent(display, window, False, KeyPressMask, &key) != 0;
    XFlush(display);
    return sent;
}

}  // namespace platform::testing
