// Reads what the X server knows of a window, kept apart from the tests so that
// Xlib's macros stay out of them.
#pragma once

struct X11WindowState {
    int width = 0;
    int height = 0;
    bool viewable = false;
};

bool QueryX11Window(void* display, unsigned long window, X11WindowState* state);
