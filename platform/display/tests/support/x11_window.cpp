/*
 * Asks the X server about a window and sends it made-up input, so that tests see the window from
 * outside the code that draws it. The display argument comes in as void* and is cast back to
 * Display* here; a null one makes each public function return false. The two readers ask for the
 * window's attributes first and size their work by them. The senders fill in an XEvent and pass it
 * to Send, which also flushes it out.
 */
#include "support/x11_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

bool QueryX11Window(void* display, unsigned long window, X11WindowState* state) {
    XWindowAttributes attributes{};
    if (!display || !XGetWindowAttributes(static_cast<Display*>(display), window, &attributes)) return false;
    state->width = attributes.width;
    state->height = attributes.height;
    state->viewable = attributes.map_state == IsViewable;
    state->depth = attributes.depth;
    return true;
}

namespace {

// A channel's value and bit count from a pixel and the channel's mask.
int Channel(unsigned long pixel, unsigned long mask, int* bits) {
    // The count of trailing zeros is undefined for zero, so an absent channel has to leave here
    // with 0 bits.
    if (!mask) {
        *bits = 0;
        return 0;
    }
    // For a green mask of 0x07E0 the shift is 5 and the bit count 6, so pixel 0xFFFF gives 63.
    const int shift = __builtin_ctzl(mask);
    *bits = __builtin_popcountl(mask);
    return static_cast<int>((pixel & mask) >> shift);
}

bool Send(Display* x11, Window window, long mask, XEvent& event) {
    // The result only tells whether Xlib could encode the event, not whether a client received it.
    const bool sent = XSendEvent(x11, window, False, mask, &event) != 0;
    // Without the flush the event could stay in Xlib's output buffer while the test waits for its
    // effect.
    XFlush(x11);
    return sent;
}

}  // namespace

bool ReadX11Window(void* display, unsigned long window, X11WindowPixels* pixels) {
    XWindowAttributes attributes{};
    auto* x11 = static_cast<Display*>(display);
    if (!x11 || !XGetWindowAttributes(x11, window, &attributes)) return false;
    // The request waits for a reply, so requests sent earlier on this connection are carried out
    // first. The window must be viewable and lie within the screen, or the server answers with an
    // error.
    XImage* image = XGetImage(x11, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return false;
    pixels->width = attributes.width;
    pixels->height = attributes.height;
    pixels->rgb.clear();
    const unsigned long masks[3] = {attributes.visual->red_mask, attributes.visual->green_mask,
                                    attributes.visual->blue_mask};
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            for (int c = 0; c < 3; ++c)
                pixels->rgb.push_back(static_cast<uint8_t>(Channel(pixel, masks[c], &pixels->bits[c])));
        }
    }
    XDestroyImage(image);
    return true;
}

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
        // X reports the buttons as they were just before the event: a release still has the button
        // down, a press does not yet.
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
    // Keycode 0 means that the server's keyboard map has no key for this symbol.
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
    // With an empty mask the server sends the event to the client that created the window,
    // whatever events it selected.
    return Send(x11, window, NoEventMask, event);
}

bool PointerFreeForAnotherClient(void* display) {
    if (!display) return false;
    // Requests on two connections have no order between them, so a grab or ungrab on this one must
    // be finished before the other one tries.
    XSync(static_cast<Display*>(display), False);
    // The same client may grab again over its own grab, so only a second connection can notice
    // that the pointer is held.
    Display* other = XOpenDisplay(nullptr);
    if (!other) return false;
    const int result = XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    if (result == GrabSuccess) XUngrabPointer(other, CurrentTime);
    XCloseDisplay(other);
    return result == GrabSuccess;
}
