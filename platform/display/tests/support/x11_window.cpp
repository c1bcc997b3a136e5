#include "support/x11_window.h"

#include <X11/Xlib.h>

bool QueryX11Window(void* display, unsigned long window, X11WindowState* state) {
    XWindowAttributes attributes{};
    if (!display || !XGetWindowAttributes(static_cast<Display*>(display), window, &attributes)) return false;
    state->width = attributes.width;
    state->height = attributes.height;
    state->viewable = attributes.map_state == IsViewable;
    return true;
}

namespace {

bool Send(Display* x11, Window window, long mask, XEvent& event) {
    const bool sent = XSendEvent(x11, window, False, mask, &event) != 0;
    XFlush(x11);
    return sent;
}

}  // namespace

bool SendX11Pointer(void* display, unsigned long window, X11Pointer kind, int x, int y, bool held) {
    if (!display) return false;
    auto* x11 = static_cast<Display*>(display);
    XEvent event{};
    long mask = 0;
    if (kind == X11Pointer::Motion) {
        event.type = MotionNotify;
        event.xmotion.window = window;
        event.xmotion.root = DefaultRootWindow(x11);
        event.xmotion.x = x;
        event.xmotion.y = y;
        event.xmotion.state = held ? Button1Mask : 0;
        event.xmotion.same_screen = True;
        mask = PointerMotionMask;
    } else {
        event.type = kind == X11Pointer::Press ? ButtonPress : ButtonRelease;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow(x11);
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = Button1;
        event.xbutton.state = kind == X11Pointer::Release ? Button1Mask : 0;
        event.xbutton.same_screen = True;
        mask = kind == X11Pointer::Press ? ButtonPressMask : ButtonReleaseMask;
    }
    return Send(x11, window, mask, event);
}

bool SendX11Key(void* display, unsigned long window, bool press, unsigned long keysym, bool shift) {
    if (!display) return false;
    auto* x11 = static_cast<Display*>(display);
    const KeyCode code = XKeysymToKeycode(x11, keysym);
    if (code == 0) return false;
    XEvent event{};
    event.type = press ? KeyPress : KeyRelease;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(x11);
    event.xkey.keycode = code;
    event.xkey.state = shift ? ShiftMask : 0;
    event.xkey.same_screen = True;
    return Send(x11, window, press ? KeyPressMask : KeyReleaseMask, event);
}

bool SendX11Close(void* display, unsigned long window) {
    if (!display) return false;
    auto* x11 = static_cast<Display*>(display);
    XEvent event{};
    event.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x11, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x11, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    return Send(x11, window, NoEventMask, event);
}

bool PointerFreeForAnotherClient(void* display) {
    if (!display) return false;
    XSync(static_cast<Display*>(display), False);
    Display* other = XOpenDisplay(nullptr);
    if (!other) return false;
    const int result = XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    if (result == GrabSuccess) XUngrabPointer(other, CurrentTime);
    XCloseDisplay(other);
    return result == GrabSuccess;
}
