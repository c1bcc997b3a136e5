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
