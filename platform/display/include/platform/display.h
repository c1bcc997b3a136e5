// The display stand-in: where a window's EGL display, configuration and window
// surface come from. With an X11 display (DISPLAY set and reachable) a window
// gets a real X11 window of its size and an EGL window surface on it; without
// one, Mesa's surfaceless platform stands in, which offers no window
// configurations, so a pbuffer of the window's size takes the window surface's
// place.
//
// The engine keeps the platform's EGL calls. Only the calls that involve the
// window go through the thin wrappers in platform::egl, named as the EGL calls
// they stand for; every other EGL call (eglInitialize, eglCreateContext,
// eglMakeCurrent, ...) is the library's own.
#pragma once

#include <EGL/egl.h>

#include <cstdint>
#include <vector>

#include "platform/window.h"

namespace platform {
namespace egl {

// The EGL display a window's device context stands for. With an X11 display it
// is the EGL display of the process's one X11 connection (opened on first use
// and kept for the life of the process); otherwise the surfaceless display.
EGLDisplay eglGetDisplay(HWND window);

// eglChooseConfig. On the surfaceless display, where pbuffers stand in for
// windows, a request for window surfaces (EGL_WINDOW_BIT, also by default) is
// served from the pbuffer configurations.
EGLBoolean eglChooseConfig(EGLDisplay display, const EGLint* attributes, EGLConfig* configs, EGLint size,
                           EGLint* count);

// eglCreateWindowSurface for a window of the window stand-in, sized as its
// client area at this moment. With X11 a mapped X11 window is created for it.
// Where the X server shares memory with the process (MIT-SHM) and the config
// has 8 bits a colour channel, the surface is a pbuffer of the window's size
// that egl::eglSwapBuffers shows in the window through shared memory; the
// window then has a 24-bit true-colour visual (the config's own, else the
// screen's), so the frame's alpha, if it has one, is never shown. Otherwise
// it is EGL's window surface on a window of the config's visual, which keeps
// its back buffer across eglSwapBuffers where the config allows. Either way a presented frame can still be read back. On the
// surfaceless display the result is a pbuffer. A window that the platform does
// not know reaches EGL as no native window, so EGL refuses it and records its
// own error.
EGLSurface eglCreateWindowSurface(EGLDisplay display, EGLConfig config, HWND window,
                                  const EGLint* attributes);

// eglSwapBuffers; for a surface shown through shared memory it then reads the
// frame (the surface must be the current read surface too, as it is when made
// current for both) and has the X server copy it into the window.
EGLBoolean eglSwapBuffers(EGLDisplay display, EGLSurface surface);

// eglDestroySurface; also destroys the X11 window made for the surface.
EGLBoolean eglDestroySurface(EGLDisplay display, EGLSurface surface);

}  // namespace egl

// Keeps freed memory at the top of the heap instead of handing it back to the
// kernel. Mesa's software renderer allocates and frees at every change of the
// bound texture; with the C library's default trimming each of those frees
// returns the top of the heap and the next allocation faults it in again,
// which makes a frame many times slower. Blocks of up to 32 MB (textures,
// thumbnails, decoded photos) come from the heap too rather than from
// mappings of their own, which would be faulted in again at each use.
// Every program that renders calls this once at start, before it draws.
void KeepHeapForRendering();

// A new connection to the X server that DISPLAY names (an Xlib Display*), or
// null without one. Every X11 connection of the process opens here: the
// process ends at once, with a line on its standard error and status 1, when
// the server of any of them goes away. Xlib would call exit() on whichever
// thread noticed, and run the process's destructors under its other threads.
void* OpenX11Connection();

// Whether windows get X11 windows: DISPLAY is set and the X11 connection opens.
bool HasX11Display();
// The process's X11 connection that EGL draws through (an Xlib Display*), or
// null without one. It selects no events: input comes on a second connection
// of the process.
void* GetX11Display();
// The X11 window behind a surface made by egl::eglCreateWindowSurface; 0 for a
// pbuffer or a surface it did not make. Its input becomes messages posted to
// the window the surface was made for, by a thread of the process that sleeps
// on its input connection until an event comes: the left button as WM_LBUTTONDOWN, WM_MOUSEMOVE and
// WM_LBUTTONUP (client coordinates in lParam, MK_LBUTTON in wParam while
// pressed), keys as WM_KEYDOWN and WM_KEYUP with virtual-key codes (letters,
// digits, keypad digits, Enter, Escape, Space, Back, Tab, the arrows, F1-F12,
// '[', '\\', '*' and '#'; a held key repeats as WM_KEYDOWN with bit 30 of
// lParam set), and the window manager's close as WM_CLOSE. While its window
// has the mouse capture (SetCapture), the X11 pointer is grabbed for it, so
// the pointer's input comes to it wherever the pointer is, in coordinates of
// its client area (negative ones left of and above it).
unsigned long GetSurfaceX11Window(EGLSurface surface);

// Whether the calling thread's current GL context names the extension among
// its own; false without a current context.
bool HasGLExtension(const char* name);

// Size of the calling thread's current draw surface; false when none is current.
bool GetFrameSize(int* width, int* height);

// Reads a rectangle of the current draw surface with glReadPixels: x and y
// count from the surface's top-left corner, rows come top row first, four
// bytes (red, green, blue, alpha) a pixel. False when no surface is current or
// the rectangle does not lie inside it.
bool ReadFramePixels(int x, int y, int width, int height, std::vector<uint8_t>& rgba);

}  // namespace platform
