#include "platform/display.h"

#include <EGL/eglext.h>
#include <GLES/gl.h>
#include <GLES/glext.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/utf.h"

// Xlib comes last: its macros (None, Bool, Status) must not reach the
// platform's headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>

namespace platform {

namespace {

constexpr int kMaxPendingErrors = 16;

// WM_KEYDOWN and WM_KEYUP lParam: a repeat count of 1 in the low word, the
// key code as the scan code, bit 30 when the key was down before, bit 31 on
// release.
constexpr LPARAM kKeyWasDown = 0x40000000;
constexpr LPARAM kKeyReleased = static_cast<LPARAM>(0x80000000u);

// A window whose frames are drawn into a pbuffer and shown through memory
// shared with the X server: each swap reads the frame into the shared image
// and has the server copy it into the window. Mesa's software path for window
// surfaces sends the whole frame through the connection instead, which costs
// the server far more than the copy.
struct SharedPresenter {
    Display* x11 = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    // The frame as GL reads it, bottom row first.
    std::vector<uint8_t> frame;
    // Whether GL reads blue-green-red-alpha, the image's byte order; else red
    // and blue are swapped while copying.
    bool readsBgra = false;
    bool checkedRead = false;
    // The event type of the server's notes that a put is done.
    int completion = 0;
    // The request that last put the image; the shared memory is written again
    // only once the server is known to have done it.
    unsigned long putSerial = 0;
};

// A window made for a surface, and the colormap of its visual.
struct X11Window {
    Window window = 0;
    Colormap colormap = 0;
};

struct X11Surface {
    X11Window made;
    std::shared_ptr<SharedPresenter> presenter;
};

struct DisplayState {
    std::mutex lock;
    bool triedX11 = false;
    // EGL draws through `x11`, which selects no events. The windows are made
    // on `input`, which gets all their events: only the input thread reads
    // it, so it can sleep on the connection until an event comes. Other
    // threads' requests on `input` (making, grabbing, destroying) may read
    // events into Xlib's queue on the way: each ends with a wake of the input
    // thread through `inputWake`, which then drains the queue again.
    Display* x11 = nullptr;
    Display* input = nullptr;
    int inputWake = -1;
    EGLDisplay x11Egl = EGL_NO_DISPLAY;
    EGLDisplay surfaceless = EGL_NO_DISPLAY;
    std::map<EGLSurface, X11Surface> surfaces;
    bool driverPinned = false;
    // X11 input becomes messages to the windows the surfaces were made for.
    std::map<Window, HWND> owners;
    std::set<unsigned int> keysDown;
    bool inputStarted = false;
    Atom protocols = 0;
    Atom deleteWindow = 0;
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

// A connection's server went away. Xlib's own handler calls exit() on the
// thread that noticed, while the process's other threads still use what the
// exit handlers destroy: end here instead, with what a signal handler may do.
int OnLostX11Server(Display*) {
    static const char kText[] = "The connection to the X server was lost: the process ends.\n";
    const ssize_t written = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)written;
    _exit(1);
}

// The X11 connections, opened on the first request made with DISPLAY set;
// there is X11 only when both open.
Display* X11Connection(DisplayState& state) {
    if (!state.triedX11 && DisplayVariableSet()) {
        state.triedX11 = true;
        Display* x11 = static_cast<Display*>(OpenX11Connection());
        Display* input = x11 ? static_cast<Display*>(OpenX11Connection()) : nullptr;
        const int wake = input ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
        if (wake >= 0) {
            state.x11 = x11;
            state.input = input;
            state.inputWake = wake;
            state.x11Egl = PlatformDisplay(EGL_PLATFORM_X11_EXT, x11);
        } else {
            if (input) XCloseDisplay(input);
            if (x11) XCloseDisplay(x11);
        }
    }
    return state.x11;
}

// Called by a thread other than the input thread after its requests on the
// input connection: sends them and has the input thread look at the queue.
void WakeInput(DisplayState& state) {
    XFlush(state.input);
    const uint64_t one = 1;
    // A full counter already wakes the thread.
    [[maybe_unused]] const ssize_t written = write(state.inputWake, &one, sizeof one);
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

// The virtual key of an X11 key; 0 for keys the phone does not have.
WPARAM VirtualKey(KeySym key) {
    if (key >= XK_a && key <= XK_z) return 'A' + (key - XK_a);
    if (key >= XK_A && key <= XK_Z) return 'A' + (key - XK_A);
    if (key >= XK_0 && key <= XK_9) return '0' + (key - XK_0);
    if (key >= XK_KP_0 && key <= XK_KP_9) return VK_NUMPAD0 + (key - XK_KP_0);
    if (key >= XK_F1 && key <= XK_F12) return VK_F1 + (key - XK_F1);
    switch (key) {
        case XK_Return:
        case XK_KP_Enter:
            return VK_RETURN;
        case XK_Escape:
            return VK_ESCAPE;
        case XK_space:
            return VK_SPACE;
        case XK_BackSpace:
            return VK_BACK;
        case XK_Tab:
            return VK_TAB;
        case XK_Left:
            return VK_LEFT;
        case XK_Up:
            return VK_UP;
        case XK_Right:
            return VK_RIGHT;
        case XK_Down:
            return VK_DOWN;
        // The phone's keys that carry their characters as codes.
        case XK_bracketleft:
            return '[';
        case XK_backslash:
            return '\\';
        case XK_asterisk:
        case XK_KP_Multiply:
            return '*';
        case XK_numbersign:
            return '#';
        default:
            return 0;
    }
}

LPARAM ClientPoint(int x, int y) {
    return MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(x)), static_cast<WORD>(static_cast<int16_t>(y)));
}

// Turns one X11 event into the message its window gets.
void Translate(Display* x11, XEvent& event) {
    DisplayState& state = State();
    HWND hwnd = nullptr;
    bool wasDown = false;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        auto owner = state.owners.find(event.xany.window);
        if (owner == state.owners.end()) return;
        hwnd = owner->second;
        if (event.type == DestroyNotify) {
            state.owners.erase(owner);
            return;
        }
        if (event.type == KeyPress) wasDown = !state.keysDown.insert(event.xkey.keycode).second;
        if (event.type == KeyRelease) state.keysDown.erase(event.xkey.keycode);
        if (event.type == ClientMessage &&
            (event.xclient.message_type != state.protocols || event.xclient.format != 32 ||
             static_cast<Atom>(event.xclient.data.l[0]) != state.deleteWindow))
            return;
    }
    switch (event.type) {
        case ButtonPress:
        case ButtonRelease:
            if (event.xbutton.button != Button1) return;
            PostMessage(hwnd, event.type == ButtonPress ? WM_LBUTTONDOWN : WM_LBUTTONUP,
                        event.type == ButtonPress ? MK_LBUTTON : 0,
                        ClientPoint(event.xbutton.x, event.xbutton.y));
            return;
        case MotionNotify:
            PostMessage(hwnd, WM_MOUSEMOVE, (event.xmotion.state & Button1Mask) ? MK_LBUTTON : 0,
                        ClientPoint(event.xmotion.x, event.xmotion.y));
            return;
        case KeyPress:
        case KeyRelease: {
            // Keypad keys are digits whatever Num Lock says; other keys as
            // Shift chooses, else their plain symbol.
            const KeySym plain = XLookupKeysym(&event.xkey, 0);
            const KeySym shifted = XLookupKeysym(&event.xkey, 1);
            const bool keypadDigit = shifted >= XK_KP_0 && shifted <= XK_KP_9;
            KeySym key = keypadDigit || (event.xkey.state & ShiftMask) ? shifted : plain;
            if (key == NoSymbol) key = plain;
            const WPARAM code = VirtualKey(key);
            if (!code) return;
            const LPARAM scan = static_cast<LPARAM>((event.xkey.keycode & 0xFF) << 16);
            if (event.type == KeyPress) {
                PostMessage(hwnd, WM_KEYDOWN, code, 1 | scan | (wasDown ? kKeyWasDown : 0));
            } else {
                PostMessage(hwnd, WM_KEYUP, code, 1 | scan | kKeyWasDown | kKeyReleased);
            }
            return;
        }
        case ClientMessage:
            // The window manager asks the window to close.
            PostMessage(hwnd, WM_CLOSE, 0, 0);
            return;
        default:
            return;
    }
}

// The process's input thread: reads every event of the input connection for
// the life of the process and posts the messages, so that a thread waiting in
// GetMessage wakes for them. Between events it sleeps until the connection
// has data or another thread has used the connection.
void ReadInput(Display* x11, int wake) {
    pthread_setname_np(pthread_self(), "x11-input");
    const int fd = ConnectionNumber(x11);
    for (;;) {
        while (XPending(x11) > 0) {
            XEvent event;
            XNextEvent(x11, &event);
            Translate(x11, event);
        }
        pollfd entries[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0 && errno != EINTR) return;
        // The connection closed under the thread: nothing comes any more.
        if (entries[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        if (entries[1].revents & POLLIN) {
            // Only the wake counts, not how many there were.
            uint64_t count = 0;
            if (read(wake, &count, sizeof count) < 0 && errno != EAGAIN) return;
        }
    }
}

// The mouse capture moved: the pointer is grabbed for the X11 window of the
// window that has it, so that a release outside still comes to that window,
// and let go when the capture goes to no X11 window.
void FollowCapture(HWND captured, HWND) {
    DisplayState& state = State();
    Display* input = nullptr;
    Window grab = 0;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        input = state.input;
        for (const auto& [window, owner] : state.owners) {
            if (captured && owner == captured) grab = window;
        }
    }
    if (!input) return;
    if (grab) {
        XGrabPointer(input, grab, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    } else {
        XUngrabPointer(input, CurrentTime);
    }
    WakeInput(state);
}

// Selects the input of a window made for a surface and starts the input
// thread on the first one. State lock held.
void WatchInput(DisplayState& state, Display* input, Window window, HWND owner) {
    if (!state.inputStarted) {
        state.inputStarted = true;
        state.protocols = XInternAtom(input, "WM_PROTOCOLS", False);
        state.deleteWindow = XInternAtom(input, "WM_DELETE_WINDOW", False);
        // A held key repeats as presses alone, not as release and press.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(input, True, &supported);
        std::thread(ReadInput, input, state.inputWake).detach();
        SetCaptureHook(&FollowCapture);
    }
    state.owners[window] = owner;
    XSelectInput(input, window,
                 ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                     PointerMotionMask | KeyPressMask | KeyReleaseMask);
    XSetWMProtocols(input, window, &state.deleteWindow, 1);
}

// MIT-SHM's request that attaches a segment to the server.
constexpr int kShmAttachRequest = 1;

// Set while a segment is being attached: a server that cannot share this
// process's memory (one on another machine) refuses with an error, which must
// not reach Xlib's default handler, as that ends the process.
struct AttachCheck {
    std::mutex lock;
    int shmMajor = 0;
    bool refused = false;
    XErrorHandler previous = nullptr;
};

AttachCheck& Attaching() {
    static AttachCheck* check = new AttachCheck;
    return *check;
}

int OnAttachError(Display* display, XErrorEvent* error) {
    AttachCheck& check = Attaching();
    if (error->request_code == check.shmMajor && error->minor_code == kShmAttachRequest) {
        check.refused = true;
        return 0;
    }
    return check.previous ? check.previous(display, error) : 0;
}

bool AttachSegment(Display* x11, XShmSegmentInfo* segment) {
    int major = 0;
    int firstEvent = 0;
    int firstError = 0;
    if (!XQueryExtension(x11, "MIT-SHM", &major, &firstEvent, &firstError)) return false;
    AttachCheck& check = Attaching();
    std::lock_guard<std::mutex> lock(check.lock);
    check.shmMajor = major;
    check.refused = false;
    XSync(x11, False);
    check.previous = XSetErrorHandler(OnAttachError);
    const bool sent = XShmAttach(x11, segment);
    XSync(x11, False);
    XSetErrorHandler(check.previous);
    return sent && !check.refused;
}

void DestroySharedPresenter(SharedPresenter* presenter) {
    if (!presenter) return;
    if (presenter->image) {
        // The server may still read the segment for the last put.
        XSync(presenter->x11, False);
        XShmDetach(presenter->x11, &presenter->segment);
        XSync(presenter->x11, False);
        presenter->image->data = nullptr;
        XDestroyImage(presenter->image);
    }
    if (presenter->gc) XFreeGC(presenter->x11, presenter->gc);
    if (presenter->segment.shmaddr) shmdt(presenter->segment.shmaddr);
    delete presenter;
}

// Whether a visual's pixels are the bytes GL reads: true colour of 8 bits a
// channel, without alpha.
bool SharesPixelsWithGL(const XVisualInfo& visual) {
    return visual.c_class == TrueColor && visual.depth == 24 && visual.red_mask == 0xff0000 &&
           visual.green_mask == 0xff00 && visual.blue_mask == 0xff;
}

bool EightBitColour(EGLDisplay display, EGLConfig config) {
    EGLint red = 0;
    EGLint green = 0;
    EGLint blue = 0;
    eglGetConfigAttrib(display, config, EGL_RED_SIZE, &red);
    eglGetConfigAttrib(display, config, EGL_GREEN_SIZE, &green);
    eglGetConfigAttrib(display, config, EGL_BLUE_SIZE, &blue);
    return red == 8 && green == 8 && blue == 8;
}

// A shared image of the window's size, when the server shares memory with
// this process and the window's pixels are the bytes GL reads (a visual that
// SharesPixelsWithGL, stored as 32-bit little-endian words). Null otherwise.
std::shared_ptr<SharedPresenter> MakeSharedPresenter(Display* x11, const XVisualInfo& visual, Window window,
                                                     int width, int height) {
    if (!SharesPixelsWithGL(visual) || !XShmQueryExtension(x11)) return nullptr;
    std::shared_ptr<SharedPresenter> presenter(new SharedPresenter, DestroySharedPresenter);
    presenter->x11 = x11;
    presenter->window = window;
    presenter->completion = XShmGetEventBase(x11) + ShmCompletion;
    presenter->segment.shmid = -1;
    XImage* image =
        XShmCreateImage(x11, visual.visual, static_cast<unsigned>(visual.depth), ZPixmap, nullptr,
                        &presenter->segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) return nullptr;
    if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst || image->bytes_per_line != width * 4) {
        XDestroyImage(image);
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    presenter->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (presenter->segment.shmid < 0) {
        XDestroyImage(image);
        return nullptr;
    }
    void* memory = shmat(presenter->segment.shmid, nullptr, 0);
    bool attached = false;
    if (memory != reinterpret_cast<void*>(-1)) {
        presenter->segment.shmaddr = static_cast<char*>(memory);
        presenter->segment.readOnly = False;
        attached = AttachSegment(x11, &presenter->segment);
    }
    // The segment goes away once the server and this process have let go.
    shmctl(presenter->segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
        XDestroyImage(image);
        return nullptr;
    }
    image->data = presenter->segment.shmaddr;
    presenter->image = image;
    presenter->gc = XCreateGC(x11, window, 0, nullptr);
    presenter->frame.resize(bytes);
    return presenter;
}

// Shows the pbuffer's frame in the window. The pbuffer is current on this
// thread (the swap just checked it).
void Present(SharedPresenter& presenter) {
    if (!presenter.checkedRead) {
        presenter.readsBgra = HasGLExtension("GL_EXT_read_format_bgra");
        presenter.checkedRead = true;
    }
    const int width = presenter.image->width;
    const int height = presenter.image->height;
    glReadPixels(0, 0, width, height, presenter.readsBgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE,
                 presenter.frame.data());

    // The shared image is written again only once the server has taken the
    // last put. Reading the completions it has sent (of any window on the
    // connection) tells how far it is, and keeps them from piling up.
    Display* x11 = presenter.x11;
    XEvent event;
    while (XCheckTypedEvent(x11, presenter.completion, &event)) {
    }
    if (presenter.putSerial && LastKnownRequestProcessed(x11) < presenter.putSerial) XSync(x11, False);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int row = 0; row < height; ++row) {
        const uint8_t* from = presenter.frame.data() + static_cast<size_t>(height - 1 - row) * rowBytes;
        uint8_t* to = reinterpret_cast<uint8_t*>(presenter.image->data) +
                      static_cast<size_t>(row) * static_cast<size_t>(presenter.image->bytes_per_line);
        if (presenter.readsBgra) {
            std::memcpy(to, from, rowBytes);
        } else {
            for (size_t i = 0; i < rowBytes; i += 4) {
                to[i] = from[i + 2];
                to[i + 1] = from[i + 1];
                to[i + 2] = from[i];
                to[i + 3] = from[i + 3];
            }
        }
    }
    XLockDisplay(x11);
    XShmPutImage(x11, presenter.window, presenter.gc, presenter.image, 0, 0, 0, 0,
                 static_cast<unsigned>(width), static_cast<unsigned>(height), True);
    presenter.putSerial = NextRequest(x11) - 1;
    XUnlockDisplay(x11);
    XFlush(x11);
}

// Whether window attributes ask for nothing a pbuffer does not do: drawing
// straight into the visible window (a single buffer) needs the window surface.
bool PbufferCanStandIn(const EGLint* attributes) {
    for (const EGLint* at = attributes; at && *at != EGL_NONE; at += 2) {
        if (at[0] == EGL_RENDER_BUFFER && at[1] == EGL_SINGLE_BUFFER) return false;
    }
    return true;
}

// A mapped window of the visual, placed and titled as the window it stands for.
X11Window MakeX11Window(Display* input, const XVisualInfo& visual, HWND window, int width, int height) {
    const Window root = RootWindow(input, visual.screen);
    XSetWindowAttributes settings{};
    settings.colormap = XCreateColormap(input, root, visual.visual, AllocNone);
    settings.border_pixel = 0;
    settings.event_mask = ExposureMask | StructureNotifyMask;
    RECT frame{};
    GetWindowRect(window, &frame);
    const Window x11Window = XCreateWindow(
        input, root, frame.left, frame.top, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
        visual.depth, InputOutput, visual.visual, CWColormap | CWBorderPixel | CWEventMask, &settings);

    char16_t title[256] = {};
    GetWindowText(window, title, 256);
    const std::string name = Utf16ToUtf8(std::u16string_view(title));
    XStoreName(input, x11Window, name.c_str());
    XMapWindow(input, x11Window);
    // EGL's connection may use the window only once the server has made it.
    XSync(input, False);
    return X11Window{x11Window, settings.colormap};
}

void DestroyX11Window(DisplayState& state, Display* input, const X11Window& made) {
    XDestroyWindow(input, made.window);
    XFreeColormap(input, made.colormap);
    XSync(input, False);
    WakeInput(state);
}

// The window is made on the input connection (so that the events for which
// none selects, like the window manager's close, come to it there); EGL
// draws into it through the display's own connection.
//
// Frames go through shared memory where the server allows it: a pbuffer of
// the window's size, shown at each swap. Such a window takes the screen's
// 24-bit true-colour visual where the config's own visual is another (a config
// with alpha comes with a 32-bit visual, whose alpha a compositing server
// would show); the frame's alpha never reaches the window. Otherwise the
// window has the config's visual and gets EGL's window surface.
EGLSurface CreateX11Surface(Display* x11, Display* input, EGLDisplay display, EGLConfig config, HWND window,
                            int width, int height, const EGLint* attributes) {
    DisplayState& state = State();
    EGLint visualId = 0;
    if (!eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &visualId) || visualId == 0)
        return ::eglCreateWindowSurface(display, config, 0, attributes);
    XVisualInfo pattern{};
    pattern.visualid = static_cast<VisualID>(visualId);
    int found = 0;
    XVisualInfo* listed = XGetVisualInfo(input, VisualIDMask, &pattern, &found);
    if (!listed || found < 1) {
        if (listed) XFree(listed);
        return ::eglCreateWindowSurface(display, config, 0, attributes);
    }
    const XVisualInfo own = *listed;
    XFree(listed);

    XVisualInfo shared = own;
    bool mayShare = PbufferCanStandIn(attributes) && EightBitColour(display, config);
    if (mayShare && !SharesPixelsWithGL(own))
        mayShare = XMatchVisualInfo(input, own.screen, 24, TrueColor, &shared) && SharesPixelsWithGL(shared);
    X11Window made = MakeX11Window(input, mayShare ? shared : own, window, width, height);
    WakeInput(state);

    std::shared_ptr<SharedPresenter> presenter;
    EGLSurface surface = EGL_NO_SURFACE;
    if (mayShare) presenter = MakeSharedPresenter(x11, shared, made.window, width, height);
    if (presenter) {
        const std::vector<EGLint> list = PbufferAttributes(attributes, width, height);
        surface = ::eglCreatePbufferSurface(display, config, list.data());
        if (surface == EGL_NO_SURFACE) presenter.reset();
    }
    if (!presenter && mayShare && shared.visualid != own.visualid) {
        // EGL draws into a window of the config's own visual only.
        DestroyX11Window(state, input, made);
        made = MakeX11Window(input, own, window, width, height);
        WakeInput(state);
    }
    if (!presenter) {
        surface = ::eglCreateWindowSurface(display, config, static_cast<EGLNativeWindowType>(made.window),
                                           attributes);
    }
    if (surface == EGL_NO_SURFACE) {
        DestroyX11Window(state, input, made);
        return EGL_NO_SURFACE;
    }
    EGLint surfaceType = 0;
    eglGetConfigAttrib(display, config, EGL_SURFACE_TYPE, &surfaceType);
    if (!presenter && (surfaceType & EGL_SWAP_BEHAVIOR_PRESERVED_BIT))
        eglSurfaceAttrib(display, surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);

    std::lock_guard<std::mutex> lock(state.lock);
    state.surfaces[surface] = X11Surface{made, std::move(presenter)};
    WatchInput(state, input, made.window, window);
    WakeInput(state);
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
    Display* input = nullptr;
    {
        DisplayState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        if (display != EGL_NO_DISPLAY && display == state.x11Egl) {
            x11 = state.x11;
            input = state.input;
        }
    }
    if (!input) return ::eglCreateWindowSurface(display, config, 0, attributes);
    return CreateX11Surface(x11, input, display, config, window, width, height, attributes);
}

EGLBoolean eglSwapBuffers(EGLDisplay display, EGLSurface surface) {
    if (!::eglSwapBuffers(display, surface)) return EGL_FALSE;
    std::shared_ptr<SharedPresenter> presenter;
    {
        DisplayState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        auto found = state.surfaces.find(surface);
        if (found != state.surfaces.end()) presenter = found->second.presenter;
    }
    // GL reads the current read surface, which is the pbuffer unless the
    // caller made another one current for reading.
    if (presenter && eglGetCurrentSurface(EGL_READ) == surface) Present(*presenter);
    return EGL_TRUE;
}

EGLBoolean eglDestroySurface(EGLDisplay display, EGLSurface surface) {
    const EGLBoolean result = ::eglDestroySurface(display, surface);
    DisplayState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    auto found = state.surfaces.find(surface);
    if (found != state.surfaces.end()) {
        found->second.presenter.reset();
        state.owners.erase(found->second.made.window);
        DestroyX11Window(state, state.input, found->second.made);
        state.surfaces.erase(found);
    }
    return result;
}

}  // namespace egl

void KeepHeapForRendering() {
    // A gigabyte: far above what a frame frees, so the heap top stays put.
    constexpr int kTrimThreshold = 1 << 30;
    // Setting a threshold ends the C library's own raising of the threshold
    // above which blocks get mappings of their own, from 128 KB towards 32 MB
    // as large blocks are freed. It is set where the library would take it:
    // at 128 KB every texture's, thumbnail's or decoded photo's buffer would
    // be mapped afresh and faulted in page by page.
    constexpr int kMmapThreshold = 32 << 20;
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}

void* OpenX11Connection() {
    if (!DisplayVariableSet()) return nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetIOErrorHandler(OnLostX11Server);
    });
    return XOpenDisplay(nullptr);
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
    return found == state.surfaces.end() ? 0 : found->second.made.window;
}

bool HasGLExtension(const char* name) {
    const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!all) return false;
    const size_t length = std::strlen(name);
    for (const char* at = std::strstr(all, name); at; at = std::strstr(at + length, name)) {
        if ((at == all || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    }
    return false;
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
