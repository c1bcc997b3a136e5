#include "platform/display.h"

#include <EGL/eglext.h>
#include <GLES/gl.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/utf.h"

// Xlib comes last: its macros (None, Bool, Status) must not reach the
// platform's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform {

namespace {

constexpr int kMaxPendingErrors = 16;

struct X11Surface {
    Window window;
    Colormap colormap;
};

struct DisplayState {
    std::mutex lock;
    bool triedX11 = false;
    Display* x11 = nullptr;
    EGLDisplay x11Egl = EGL_NO_DISPLAY;
    EGLDisplay surfaceless = EGL_NO_DISPLAY;
    std::map<EGLSurface, X11Surface> surfaces;
    bool driverPinned = false;
};

DisplayState& State() {
    static DisplayState* state = new DisplayState;
    return *state;
}

bool DisplayVariableSet() {
    const char* name = std::getenv("DISPLAY");
    return name && *name;
}

EGLDisplay PlatformDisplay(EGLenum platform, void* native) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    return getPlatformDisplay ? getPlatformDisplay(platform, native, nullptr) : EGL_NO_DISPLAY;
}

// The one X11 connection, opened on the first request made with DISPLAY set.
Display* X11Connection(DisplayState& state) {
    if (!state.triedX11 && DisplayVariableSet()) {
        state.triedX11 = true;
        XInitThreads();
        state.x11 = XOpenDisplay(nullptr);
        if (state.x11) state.x11Egl = PlatformDisplay(EGL_PLATFORM_X11_EXT, state.x11);
    }
    return state.x11;
}

int CollectDriver(dl_phdr_info* info, size_t, void* names) {
    const std::string name = info->dlpi_name ? info->dlpi_name : "";
    if (name.find("_dri.so") != std::string::npos || name.find("libgallium") != std::string::npos)
        static_cast<std::vector<std::string>*>(names)->push_back(name);
    return 0;
}

// The phone's display driver stays loaded for the life of the process. Mesa
// unloads its driver at eglTerminate, which strands the memory its compiled
// shaders keep (only the driver's own globals reach it) and makes the next
// display load the whole driver again; so once the driver is loaded, the
// stand-in keeps it loaded. The handles are never closed on purpose.
void PinDriver() {
    DisplayState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.lock);
        if (state.driverPinned) return;
    }
    std::vector<std::string> names;
    dl_iterate_phdr(CollectDriver, &names);
    bool pinned = false;
    for (const std::string& name : names)
        pinned = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr || pinned;
    std::lock_guard<std::mutex> lock(state.lock);
    state.driverPinned = state.driverPinned || pinned;
}

bool IsSurfaceless(EGLDisplay display) {
    DisplayState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    return display != EGL_NO_DISPLAY && display == state.surfaceless;
}

// The size a window's surface gets: its client area, at least one pixel a side.
bool WindowSize(HWND window, int* width, int* height) {
    RECT client;
    if (!window || !GetClientRect(window, &client)) return false;
    *width = std::max<int>(1, client.right - client.left);
    *height = std::max<int>(1, client.bottom - client.top);
    return true;
}

std::vector<EGLint> PbufferAttributes(const EGLint* attributes, int width, int height) {
    std::vector<EGLint> list{EGL_WIDTH, width, EGL_HEIGHT, height};
    for (const EGLint* at = attributes; at && *at != EGL_NONE; at += 2) {
        // Pbuffers have only a back buffer; the other window attributes apply as they are.
        if (at[0] == EGL_RENDER_BUFFER || at[0] == EGL_WIDTH || at[0] == EGL_HEIGHT) continue;
        list.push_back(at[0]);
        list.push_back(at[1]);
    }
    list.push_back(EGL_NONE);
    return list;
}

EGLSurface CreateX11Surface(Display* x11, EGLDisplay display, EGLConfig config, HWND window, int width,
                            int height, const EGLint* attributes) {
    EGLint visualId = 0;
    if (!eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &visualId) || visualId == 0)
        return ::eglCreateWindowSurface(display, config, 0, attributes);
    XVisualInfo pattern{};
    pattern.visualid = static_cast<VisualID>(visualId);
    int found = 0;
    XVisualInfo* visual = XGetVisualInfo(x11, VisualIDMask, &pattern, &found);
    if (!visual || found < 1) {
        if (visual) XFree(visual);
        return ::eglCreateWindowSurface(display, config, 0, attributes);
    }
    const Window root = RootWindow(x11, visual->screen);
    XSetWindowAttributes settings{};
    settings.colormap = XCreateColormap(x11, root, visual->visual, AllocNone);
    settings.border_pixel = 0;
    // Input events are selected by whoever reads them (XSelectInput): unread
    // events would only pile up in Xlib's queue.
    settings.event_mask = ExposureMask | StructureNotifyMask;
    RECT frame{};
    GetWindowRect(window, &frame);
    const Window x11Window = XCreateWindow(
        x11, root, frame.left, frame.top, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
        visual->depth, InputOutput, visual->visual, CWColormap | CWBorderPixel | CWEventMask, &settings);
    XFree(visual);

    char16_t title[256] = {};
    GetWindowText(window, title, 256);
    const std::string name = Utf16ToUtf8(std::u16string_view(title));
    XStoreName(x11, x11Window, name.c_str());
    XMapWindow(x11, x11Window);
    XSync(x11, False);

    EGLSurface surface =
        ::eglCreateWindowSurface(display, config, static_cast<EGLNativeWindowType>(x11Window), attributes);
    if (surface == EGL_NO_SURFACE) {
        XDestroyWindow(x11, x11Window);
        XFreeColormap(x11, settings.colormap);
        XSync(x11, False);
        return EGL_NO_SURFACE;
    }
    EGLint surfaceType = 0;
    eglGetConfigAttrib(display, config, EGL_SURFACE_TYPE, &surfaceType);
    if (surfaceType & EGL_SWAP_BEHAVIOR_PRESERVED_BIT)
        eglSurfaceAttrib(display, surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);

    DisplayState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    state.surfaces[surface] = X11Surface{x11Window, settings.colormap};
    return surface;
}

}  // namespace

namespace egl {

EGLDisplay eglGetDisplay(HWND) {
    DisplayState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    if (DisplayVariableSet() && X11Connection(state)) return state.x11Egl;
    if (state.surfaceless == EGL_NO_DISPLAY)
        state.surfaceless = PlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
    return state.surfaceless;
}

EGLBoolean eglChooseConfig(EGLDisplay display, const EGLint* attributes, EGLConfig* configs, EGLint size,
                           EGLint* count) {
    PinDriver();
    if (!IsSurfaceless(display)) return ::eglChooseConfig(display, attributes, configs, size, count);
    std::vector<EGLint> list;
    bool typed = false;
    for (const EGLint* at = attributes; at && *at != EGL_NONE; at += 2) {
        EGLint value = at[1];
        if (at[0] == EGL_SURFACE_TYPE) {
            typed = true;
            if (value != EGL_DONT_CARE && (value & EGL_WINDOW_BIT))
                value = (value & ~EGL_WINDOW_BIT) | EGL_PBUFFER_BIT;
        }
        list.push_back(at[0]);
        list.push_back(value);
    }
    if (!typed) {
        list.push_back(EGL_SURFACE_TYPE);
        list.push_back(EGL_PBUFFER_BIT);
    }
    list.push_back(EGL_NONE);
    return ::eglChooseConfig(display, list.data(), configs, size, count);
}

EGLSurface eglCreateWindowSurface(EGLDisplay display, EGLConfig config, HWND window,
                                  const EGLint* attributes) {
    PinDriver();
    int width = 0;
    int height = 0;
    if (!WindowSize(window, &width, &height)) return ::eglCreateWindowSurface(display, config, 0, attributes);
    if (IsSurfaceless(display)) {
        const std::vector<EGLint> list = PbufferAttributes(attributes, width, height);
        return eglCreatePbufferSurface(display, config, list.data());
    }
    Display* x11 = nullptr;
    {
        DisplayState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        if (display != EGL_NO_DISPLAY && display == state.x11Egl) x11 = state.x11;
    }
    if (!x11) return ::eglCreateWindowSurface(display, config, 0, attributes);
    return CreateX11Surface(x11, display, config, window, width, height, attributes);
}

EGLBoolean eglDestroySurface(EGLDisplay display, EGLSurface surface) {
    const EGLBoolean result = ::eglDestroySurface(display, surface);
    DisplayState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    auto found = state.surfaces.find(surface);
    if (found != state.surfaces.end()) {
        XDestroyWindow(state.x11, found->second.window);
        XFreeColormap(state.x11, found->second.colormap);
        XSync(state.x11, False);
        state.surfaces.erase(found);
    }
    return result;
}

}  // namespace egl

void KeepHeapForRendering() {
    // A gigabyte: far above what a frame frees, so the heap top stays put.
    constexpr int kTrimThreshold = 1 << 30;
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

bool HasX11Display() {
    DisplayState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    return DisplayVariableSet() && X11Connection(state) != nullptr;
}

void* GetX11Display() {
    DisplayState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    return state.x11;
}

unsigned long GetSurfaceX11Window(EGLSurface surface) {
    DisplayState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    auto found = state.surfaces.find(surface);
    return found == state.surfaces.end() ? 0 : found->second.window;
}

bool GetFrameSize(int* width, int* height) {
    EGLDisplay display = eglGetCurrentDisplay();
    EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
    if (display == EGL_NO_DISPLAY || surface == EGL_NO_SURFACE || !width || !height) return false;
    EGLint w = 0;
    EGLint h = 0;
    if (!eglQuerySurface(display, surface, EGL_WIDTH, &w) ||
        !eglQuerySurface(display, surface, EGL_HEIGHT, &h))
        return false;
    *width = w;
    *height = h;
    return true;
}

bool ReadFramePixels(int x, int y, int width, int height, std::vector<uint8_t>& rgba) {
    int frameWidth = 0;
    int frameHeight = 0;
    if (!GetFrameSize(&frameWidth, &frameHeight)) return false;
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || width > frameWidth - x || height > frameHeight - y)
        return false;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> bottomUp(rowBytes * static_cast<size_t>(height));
    // Rows of four-byte pixels meet any pack alignment. Errors left by earlier
    // calls must not be taken for a failed read.
    for (int i = 0; i < kMaxPendingErrors && glGetError() != GL_NO_ERROR; ++i) {
    }
    glReadPixels(x, frameHeight - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    if (glGetError() != GL_NO_ERROR) return false;
    rgba.resize(bottomUp.size());
    for (int row = 0; row < height; ++row)
        std::memcpy(rgba.data() + static_cast<size_t>(row) * rowBytes,
                    bottomUp.data() + static_cast<size_t>(height - 1 - row) * rowBytes, rowBytes);
    return true;
}

}  // namespace platform
