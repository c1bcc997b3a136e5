// Windows, per-thread message queues and timers with the platform's semantics.
// Every thread that creates a window, sets a timer or reads messages has a
// queue; windows belong to the thread that created them and their procedures
// run only on it. Windows are addressed through a process-wide window table.
#pragma once

#include <string>

#include "platform/types.h"

typedef struct HWND__* HWND;
typedef void* HINSTANCE;
typedef void* HMENU;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;
typedef WORD ATOM;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR* PDWORD_PTR;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);

struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

struct CREATESTRUCT {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

struct COPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    LPVOID lpData;
};
typedef COPYDATASTRUCT* PCOPYDATASTRUCT;

#define MAKEWPARAM(l, h)  \
    (static_cast<WPARAM>( \
        static_cast<DWORD>((static_cast<WORD>(l)) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))
#define MAKELPARAM(l, h)  \
    (static_cast<LPARAM>( \
        static_cast<DWORD>((static_cast<WORD>(l)) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))
#define LOWORD(v) (static_cast<WORD>(static_cast<DWORD_PTR>(v) & 0xFFFF))
#define HIWORD(v) (static_cast<WORD>((static_cast<DWORD_PTR>(v) >> 16) & 0xFFFF))

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_SETTEXT 0x000C
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SETTINGCHANGE 0x001A
#define WM_COPYDATA 0x004A
#define WM_HELP 0x0053
#define WM_NCACTIVATE 0x0086
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_KEYLAST 0x0108
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_MOUSELAST 0x0203
#define WM_CAPTURECHANGED 0x0215
#define WM_HIBERNATE 0x03FF
#define WM_USER 0x0400
#define WM_APP 0x8000

// WM_ACTIVATE states (low word of wParam; the high word is 1 when minimised).
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// PeekMessage options.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// ShowWindow commands.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_EX_TOPMOST 0x00000008L
#define CW_USEDEFAULT (static_cast<int>(0x80000000))

// PostMessage to every top-level window of the device root.
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF)))

// SetWindowPos: where the window goes in the layers, and what stays as it is.
#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010

// Window slots (index of Get/SetWindowLong); non-negative indices address
// the class's extra window bytes.
#define GWL_WNDPROC (-4)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_WNDPROC GWL_WNDPROC
#define GWLP_ID GWL_ID
#define GWLP_USERDATA GWL_USERDATA

// SendMessageTimeout flags (all accepted; the wait is the same for each).
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002

// The shortest timer period; shorter requests are raised to it.
#define USER_TIMER_MINIMUM 0x0000000Au

// Errors of the window stand-in.
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_INVALID_THREAD_ID 1444L

// Mouse message key state (wParam).
#define MK_LBUTTON 0x0001

// Virtual keys. TranslateMessage turns letters, digits and the first five
// into characters.
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_NUMPAD0 0x60
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73

// Threads and processes as the window functions name them.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Classes and windows.
ATOM RegisterClass(const WNDCLASS* wndClass);
BOOL UnregisterClass(LPCWSTR className, HINSTANCE instance);
HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
HWND CreateWindow(LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND hwnd);
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Windows of other processes of the device root are found, enumerated and
// reached as well (after this process's own): their handles work with the
// queries, PostMessage, the sends, ShowWindow and SetForegroundWindow, and
// stop being windows when they or their process end. Only numbers cross:
// WM_COPYDATA's bytes arrive as a copy; messages whose lParam is a pointer
// (WM_CREATE, WM_SETTEXT, WM_HELP, WM_SETTINGCHANGE with a name) are refused
// with ERROR_INVALID_PARAMETER; every other lParam arrives as the number sent.
// Windows of another process cannot be destroyed or changed from here
// (ERROR_ACCESS_DENIED, ERROR_INVALID_WINDOW_HANDLE).
HWND FindWindow(LPCWSTR className, LPCWSTR windowName);
// The top-level windows, this process's in creation order, then every other
// process's; FALSE when the procedure stopped the enumeration.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
// Every descendant of the window, in creation order.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
int GetClassName(HWND hwnd, LPWSTR className, int maxCount);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
HWND GetParent(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);
BOOL ShowWindow(HWND hwnd, int command);
// The foreground window is one for the whole device root: a window of another
// process in front is what every process sees (by its own handle for it), and
// the window that loses the front to another process gets WM_ACTIVATE with
// WA_INACTIVE and no window named.
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
LONG GetWindowLong(HWND hwnd, int index);
LONG SetWindowLong(HWND hwnd, int index, LONG value);
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
int GetWindowText(HWND hwnd, LPWSTR text, int maxCount);
BOOL SetWindowText(HWND hwnd, LPCWSTR text);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// Moves and sizes the window (unless SWP_NOMOVE / SWP_NOSIZE) and activates
// it (unless SWP_NOACTIVATE). HWND_TOPMOST puts it in the top-most layer and
// HWND_NOTOPMOST takes it out (read back as WS_EX_TOPMOST of GWL_EXSTYLE);
// HWND_TOP and SWP_NOZORDER leave the layer. Other insert-after windows are
// refused with ERROR_INVALID_PARAMETER: the stand-in keeps no order within a
// layer.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags);

// The mouse capture: one window of the process at a time gets the mouse
// input wherever the pointer is (an X11 window's pointer input through a
// pointer grab, see platform::SetCaptureHook). SetCapture takes it for a
// window of this process and answers the window that had it (null when none,
// or when hwnd is no window of this process, which changes nothing);
// ReleaseCapture gives it up; a window that is destroyed gives it up too. A
// window that loses the capture to another window or by its release gets
// WM_CAPTURECHANGED, with the window that takes it (or null) in lParam.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// Painting: an invalid window gets WM_PAINT until it is validated again
// (DefWindowProc validates).
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);

// Queues.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL WaitMessage();
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the call on the window's thread and returns at once (a direct call
// on the window's own thread).
BOOL SendNotifyMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Waits at most `timeout` real milliseconds for the result; 0 with
// ERROR_TIMEOUT when the window's thread did not answer in time.
LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                           PDWORD_PTR result);

// Timers. With a null window the timer belongs to the calling thread and the
// returned identifier is new; with a window the identifier is the caller's.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// The same number (0xC000-0xFFFF) for the same name, without regard to case.
UINT RegisterWindowMessage(LPCWSTR name);

// The screen is 480 x 640 pixels; the work area leaves out the 52-pixel bars
// at its top (the taskbar) and bottom (the menu bar).
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
// The size of a system icon: 64 x 64 pixels at the screen's 192 dots per inch.
#define SM_CXICON 11
#define SM_CYICON 12
#define SPI_GETWORKAREA 48
int GetSystemMetrics(int index);
// Only SPI_GETWORKAREA (a RECT) is offered; FALSE with
// ERROR_INVALID_PARAMETER for another action.
BOOL SystemParametersInfo(UINT action, UINT uiParam, LPVOID pvParam, UINT winIni);

namespace platform {

// The side of a system icon (SM_CXICON, SM_CYICON), the largest icon the shell
// draws.
inline constexpr int kIconSide = 64;

// Test hook: waits at most timeoutMs real milliseconds for the thread to block
// waiting for messages (in GetMessage, WaitMessage, or a SendMessage to
// another thread) and answers whether it does. A message posted after a true
// answer can reach that thread only by waking it.
bool WaitUntilThreadWaitsForMessages(DWORD threadId, DWORD timeoutMs);

// The process and user that sent the message the calling thread is handling
// now (a WM_COPYDATA, say): a sent message while its procedure runs, a posted
// one from its retrieval until it is dispatched or the next one is retrieved.
// The kernel names the sender of a message from another process, so a window
// procedure can check the user before it trusts what another process sends.
// Messages from this process answer this process and its user.
void GetMessageSender(DWORD* processId, DWORD* userId);

// Told on the capture's every change, outside the window stand-in's locks,
// on the thread that changed it: the window that has the capture now (null
// once it is released) and the one that had it. The display stand-in sets it
// to grab the X11 pointer for a window it made an X11 window for.
using CaptureHook = void (*)(HWND captured, HWND previous);
void SetCaptureHook(CaptureHook hook);

// The device path of a process's program file ("\Windows\services.exe"), as
// the process itself reports it (GetModuleFileName); for a process that has
// published no window, "\Windows\" and the name of its executable. False
// when the process cannot be named (it ended, or it is another user's).
bool GetProcessImageName(DWORD processId, std::u16string* name);

}  // namespace platform
