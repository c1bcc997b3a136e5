// Reads what the X server knows of a window, kept apart from the tests so that
// Xlib's macros stay out of them.
#pragma once

#include <cstdint>
#include <vector>

struct X11WindowState {
    int width = 0;
    int height = 0;
    bool viewable = false;
    int depth = 0;
};

bool QueryX11Window(void* display, unsigned long window, X11WindowState* state);

// What a window shows, once the server has taken every request sent on
// display: rows top first, red, green and blue a pixel, each channel's value
// as the window's visual keeps it, in `bits` bits.
struct X11WindowPixels {
    int width = 0;
    int height = 0;
    int bits[3] = {};
    std::vector<uint8_t> rgb;
};
bool ReadX11Window(void* display, unsigned long window, X11WindowPixels* pixels);

// Input as the X server delivers it to a window (XSendEvent on the given
// connection). Pointer events are for the first button; `held` says whether
// it is down during a motion.
enum class X11Pointer { Press, Motion, Release };
bool SendX11Pointer(void* display, unsigned long window, X11Pointer kind, int x, int y, bool held);
// A key by its key symbol (XK_...), with or without Shift held.
bool SendX11Key(void* display, unsigned long window, bool press, unsigned long keysym, bool shift);
// The window manager's request to close the window (WM_DELETE_WINDOW).
bool SendX11Close(void* display, unsigned long window);

// Whether another client of the server could grab the pointer now, once the
// server has taken every request sent on display; a grab it gets is let go
// at once.
bool PointerFreeForAnotherClient(void* display);
