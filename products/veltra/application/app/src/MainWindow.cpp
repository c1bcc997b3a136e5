/*
 * Handles the messages of the shell's main window and turns them into calls on the Application:
 * input, soft keys, size, activation, command lines and closing. WndProc offers a message to
 * HandleShellWindowMessages first and then to Dispatch, which serves a few messages even while
 * closing and leaves the rest to DefWindowProc once the closing flag is set. ShellState keeps what
 * must last from one message to the next, such as that flag, a held mouse press, the activation
 * timer and the repeat counters. Handlers look the Application up anew and test it, as it may not
 * exist.
 */
#include "veltra/MainWindow.h"

#include <unistd.h>

#include <string>

#include "corvane/CloseMarkers.h"
#include "corvane/RegistryKey.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/display_settings.h"
#include "platform/fast_alloc.h"
#include "platform/imm.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sim.h"
#include "platform/stream_device.h"
#include "platform/system_shell.h"
#include "veltra/Application.h"
#include "veltra/CommandLine.h"
#include "veltra/ShellState.h"

namespace Veltra {
namespace {

using Bstrlib::BString;
using Veltra::Services::MachineStatus::Lifetime;

constexpr UINT kHotKeyMessage = 0x0312;
constexpr WPARAM kScreenLayoutReset = 0x3002;
constexpr UINT kMenuBarResource = 102;
constexpr UINT kLeftSoftkeyCommand = 40000;
constexpr UINT kRightSoftkeyCommand = 40001;
constexpr UINT_PTR kActivationTimerId = 0x11223344;
constexpr UINT kActivationTimerMs = 1000;
// A pop-up that ignores this many bring-to-front requests in a row is left.
constexpr int kBringToFrontRepeats = 6;
// The start-up dialer is looked for during this long after the first check.
constexpr DWORD kStartupDialerWindowMs = 180000;
constexpr WORD kTalkKey = 0x72;
constexpr WORD kEndKey = 0x73;
constexpr WORD kLeftBracketButton = 0x5B;

// When set, it receives the command lines in place of the Application.
CommandLineHandler g_CommandLineHandler;
// The last value of the watched test command line that was run.
BString g_LastTestCommandLine;

// Without an Application the text is dropped, so this may be called at any point in the window's
// life.
void MainLog(int level, const BString& text) {
    if (Application* app = Application::Existing()) {
        const auto log = app->GetScopedLog(u"veltramain");
        if (!log->IsEnabled(level)) return;
        if (const auto message = log->BeginMessage(level)) message->Stream() << text;
    }
}

BString Number(long long value) {
    const std::string text = std::to_string(value);
    // Digits and the minus sign are ASCII, so widening each char to one UTF-16 unit is enough.
    return BString(std::u16string(text.begin(), text.end()).c_str());
}

// Without an Application the answer is no, and OnActivate then turns the display to portrait.
bool LandscapeEnabled() {
    Application* app = Application::Existing();
    return app &&
           app->GetStore()->GetStringValue(Lifetime::Permanent, u"EnableLandscape") == BString(u"true");
}

// own says that the line was sent by this very process. It is only passed on, as a flag or as the
// source; no line is refused here.
void RunCommandLine(const BString& line, bool own) {
    MainLog(0, BString(u"Command line: ") + line);
    if (g_CommandLineHandler) {
        g_CommandLineHandler(line, own);
        return;
    }
    if (Application* app = Application::Existing())
        app->RunCommandLine(line, own ? CommandLineSource::Own : CommandLineSource::Other);
}

// A WM_COPYDATA line, taken only from a sender of this user.
void OnCopyData(LPARAM lParam) {
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!record || !record->lpData) return;
    DWORD process = 0, user = 0;
    platform::GetMessageSender(&process, &user);
    if (user != static_cast<DWORD>(getuid())) {
        MainLog(3, u"A command line from another user was refused");
        return;
    }
    // Another process of the same user gets its line run too, but as CommandLineSource::Other.
    RunCommandLine(CommandLineFromCopyData(*record), process == GetCurrentProcessId());
}

// The registry's test line: any writer of the registry can set it, so it is
// never taken as the shell's own.
void OnTestCommandLineChanged() {
    BString line;
    // A line equal to the last one run is skipped. An empty value returns before the memory is
    // updated, so setting a line, clearing it and setting it again runs it once;
    // SetCommandLineHandler is what resets the memory.
    if (!ReadTestCommandLine(line) || line.length() == 0 || line == g_LastTestCommandLine) return;
    g_LastTestCommandLine = line;
    RunCommandLine(line, false);
}

// A window is not its own ancestor, and null has none. GetParent gives the owner for an owned
// pop-up, which is how the shell's dialogs are recognised as standing above it.
bool IsAncestor(HWND ancestor, HWND window) {
    for (HWND up = window ? GetParent(window) : nullptr; up; up = GetParent(up))
        if (up == ancestor) return true;
    return false;
}

std::u16string ClassOf(HWND window) {
    char16_t name[256] = {};
    const int length = GetClassName(window, name, 256);
    // Empty text means that the class could not be read, for instance because the window has gone;
    // the loops that close pop-ups pass over such a window.
    return length > 0 ? std::u16string(name, static_cast<size_t>(length)) : std::u16string();
}

std::u16string Lower(std::u16string text) {
    // Folds A to Z only, so the result does not depend on the locale.
    for (auto& unit : text)
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    return text;
}

void PostToTaskBar(UINT message) {
    if (HWND taskBar = FindWindow(u"HHTaskBar", nullptr)) PostMessage(taskBar, message, 0, 0);
}

// The main window comes to the front with its last active pop-up: a pop-up
// of the shell in front stays in front, otherwise the main window comes.
// Answers the window that is active then.
HWND BringShellToFront(HWND hwnd) {
    const HWND active = GetForegroundWindow();
    SetForegroundWindow(active && IsAncestor(hwnd, active) ? active : hwnd);
    // Read again because SetForegroundWindow can be refused, so the window asked for need not be
    // the one in front.
    return GetForegroundWindow();
}

void ClearBioMenu() {
    RegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NTQ\\keyvane").WriteDWORD(u"BioToShowMenu", 0);
}

// A dialog is asked to cancel (and to answer no); any other window to close.
void CloseWindowAbove(HWND window) {
    if (ClassOf(window) == u"Dialog") {
        // A shell dialog lets go of a press it holds when the mouse capture
        // moves away from it.
        if (const HWND shell = GetShellState().mainWindow) {
            SetCapture(shell);
            ReleaseCapture();
        }
        // Posted rather than sent, so a pop-up that does not answer cannot block the shell.
        PostMessage(window, WM_COMMAND, 2, 0);
        PostMessage(window, WM_COMMAND, 7, 0);
        PostMessage(window, WM_KEYUP, 0x75, 0);
        return;
    }
    PostMessage(window, WM_CLOSE, 0, 0);
}

// A close carrying both markers: pop-ups above the shell are asked to close
// first, and the request comes back until none is left.
LRESULT OnClose(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const corvane::CloseMarkers markers = corvane::ReadCloseMarkers();
    if (static_cast<uint32_t>(wParam) != markers.wParam || static_cast<uint32_t>(lParam) != markers.lParam) {
        MainLog(1, u"A close request without the markers was ignored");
        return 0;
    }
    ShellState& state = GetShellState();
    // Set before the pop-ups are dealt with: from here on Dispatch ignores input and the message
    // loop starts no new burst.
    state.closing = true;
    // Counts down once per accepted request. With 2 left, two rounds ask the pop-ups to close, and
    // the third gives up on them and closes the main window regardless.
    if (state.closeRepeat-- <= 0) {
        MainLog(3,
                u"close all child windows to bring Veltra to the front failed.( get WM_CLOSE > 32 times )\n");
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    ClearBioMenu();
    const HWND active = BringShellToFront(hwnd);
    // With no pop-up of the shell in front, the default handling destroys the window, and
    // WM_DESTROY then ends the Application and the loop.
    if (!IsAncestor(hwnd, active)) return DefWindowProc(hwnd, message, wParam, lParam);
    // Walks from the front window down its parents to the main window, so a dialog opened over
    // another is asked as well. The closes are only posted, so the windows still exist while their
    // parents are being read.
    for (HWND window = active; window && window != hwnd; window = GetParent(window))
        if (!ClassOf(window).empty()) CloseWindowAbove(window);
    // The same markers go along, or the next round would be ignored as a foreign close request.
    PostMessage(hwnd, WM_CLOSE, wParam, lParam);
    return 0;
}

// Home: pop-ups above the shell close one per message, then the shell goes
// home.
LRESULT OnBringToFront(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The check itself puts the dialer in front, and the Home request is dropped in its favour.
    if (IsStartupDialerInFront()) return 0;
    ShellState& state = GetShellState();
    ClearBioMenu();
    const HWND active = BringShellToFront(hwnd);
    if (IsAncestor(hwnd, active)) {
        for (HWND window = active; window && window != hwnd; window = GetParent(window)) {
            if (ClassOf(window).empty()) continue;
            // Counts the requests made in a row to one window. The first sets 0 and the seventh
            // reaches 6, where no further message is posted and the pop-up is left standing.
            // Another Home press asks it once more. A different window in front starts again from
            // 0.
            if (window == state.bringToFrontTarget) {
                ++state.bringToFrontCount;
            } else {
                state.bringToFrontTarget = window;
                state.bringToFrontCount = 0;
            }
            CloseWindowAbove(window);
            if (state.bringToFrontCount < kBringToFrontRepeats) PostMessage(hwnd, kBringToFront, 0, 0);
            return DefWindowProc(hwnd, message, wParam, lParam);
        }
    }
    // Queued, so that bringing the shell forward and updating the task bar happen in a message of
    // their own.
    PostMessage(hwnd, kBringToFrontSecondStep, 0, 0);
    if (Application* app = Application::Existing()) app->NavigateHome();
    state.bringToFrontTarget = nullptr;
    state.bringToFrontCount = 0;
    return 0;
}

// These keys are handled by OnKey from their press and release. OnChar passes over them, so that
// one stroke is not processed twice.
bool IsArrowEnterOrSpace(WPARAM key) {
    return key == VK_RETURN || key == VK_SPACE || (key >= 0x25 && key <= 0x28);
}

LRESULT OnKey(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN && wParam == VK_PROCESSKEY) {
        // VK_PROCESSKEY means that the input method has taken the key; the real code has to be
        // asked from it.
        wParam = ImmGetVirtualKey(hwnd);
        char text[80];
        snprintf(text, sizeof text, "I got VK_PROCESSKEY and the translate code is %X\n",
                 static_cast<unsigned>(wParam));
        OutputDebugStringA(text);
    }
    // Bit 30 is the previous state of the key. It is set on an automatic repeat but also on every
    // WM_KEYUP, so it is only looked at for presses.
    const bool repeated = (lParam & (1 << 30)) != 0;
    if (message == WM_KEYDOWN && repeated) return DefWindowProc(hwnd, message, wParam, lParam);
    if (!IsArrowEnterOrSpace(wParam)) return DefWindowProc(hwnd, message, wParam, lParam);
    Application* app = Application::Existing();
    if (app && app->IsInputEnabled()) {
        // ProcessKey takes 1 for a press and 2 for a release.
        if (app->ProcessKey(message == WM_KEYDOWN ? 1 : 2, static_cast<unsigned>(wParam))) return 0;
        // The desktop takes the character once, on the press.
        if (message == WM_KEYDOWN) ForwardKeyToDesktop(message, wParam, lParam);
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT OnChar(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WPARAM code = wParam;
    // Key codes of letters are their capitals: 'q' is 0x71, which as a key code means F2, while
    // 'Q' is 0x51, the code of the Q key.
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
    if ((lParam & (1 << 30)) != 0 || IsArrowEnterOrSpace(code))
        return DefWindowProc(hwnd, message, wParam, lParam);
    Application* app = Application::Existing();
    if (app && app->IsInputEnabled()) {
        // A character message has no release of its own, so press and release are both made here.
        // Only the answer to the release decides whether the character goes on to the desktop.
        app->ProcessKey(1, static_cast<unsigned>(code));
        if (app->ProcessKey(2, static_cast<unsigned>(code))) return 0;
        ForwardKeyToDesktop(message, code, lParam);
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT OnHotKey(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Application* app = Application::Existing();
    // The low word holds the modifier flags, where 0x1000 marks a release, and the high word holds
    // the key. An lParam of 0x00731000 is thus the release of key 0x73.
    const int kind = (lParam & 0x1000) != 0 ? 2 : 1;
    if (app && app->IsInputEnabled() &&
        app->ProcessKey(kind, static_cast<unsigned>((static_cast<DWORD_PTR>(lParam) >> 16) & 0xFFFF)))
        return 0;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// The swipe detector sees every mouse message first. A press the movie saw is
// always released to it, even when the detector took the release as a swipe
// or input was turned off in between.
LRESULT OnMouse(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Held from press to release, so that a release outside the window still
    // comes here.
    if (message == WM_LBUTTONDOWN) SetCapture(hwnd);
    if (message == WM_LBUTTONUP) ReleaseCapture();
    Application* app = Application::Existing();
    if (!app) return DefWindowProc(hwnd, message, wParam, lParam);
    ShellState& state = GetShellState();
    // The coordinates are signed: during a capture the pointer may be left of or above the window,
    // and 0xFFFB then has to read as -5, not 65531.
    const int x = static_cast<int16_t>(LOWORD(lParam));
    const int y = static_cast<int16_t>(HIWORD(lParam));
    nuvex::Movie* movie = app->GetMovie();
    // The cast relies on the movie's event values being the window message numbers.
    const auto event = static_cast<nuvex::MouseEvent::Value>(message);
    // Taken before the flag is cleared on the next line; afterwards it could no longer be told
    // that the movie has a press open.
    const bool release = message == WM_LBUTTONUP && state.moviePressed;
    if (message == WM_LBUTTONUP) state.moviePressed = false;
    bool releasePress = false;
    // True means that the detector kept the message. releasePress then says whether the movie
    // should still get the end of its press.
    if (app->GetPalmora().ProcessMouseMessage(message, x, y, &releasePress)) {
        if (release && releasePress && movie) movie->ProcessMouseEvent(event, x, y);
        return 0;
    }
    // With input off, only the release that ends a press already given to the movie goes through.
    if (!movie || (!app->IsInputEnabled() && !release)) return DefWindowProc(hwnd, message, wParam, lParam);
    const bool handled = movie->ProcessMouseEvent(event, x, y);
    // Noted even if the movie did not handle the press, because it has seen it and needs the
    // release.
    if (message == WM_LBUTTONDOWN) state.moviePressed = true;
    return handled ? 0 : DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT OnButton(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto code = static_cast<WORD>(lParam);
    if (code == kLeftBracketButton && IsStartupDialerInFront())
        return DefWindowProc(hwnd, message, wParam, lParam);
    Application* app = Application::Existing();
    // The Application has the first say. Only a talk or end key that it leaves alone goes on to
    // the keyboard driver, and the message is finished here in either case.
    if (app && app->OnWMButton(wParam, lParam)) return 0;
    if (code == kTalkKey || code == kEndKey) {
        MainLog(0, code == kTalkKey ? u"Sending talk key to windows mobile."
                                    : u"Sending end key to windows mobile.");
        SendKeyThroughKeyboardDriver(code, wParam == 1);
    }
    return 0;
}

LRESULT OnSize(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    MainLog(0, BString(u"Got a WM_SIZE( ") + Number(static_cast<long long>(wParam)) + u", " +
                   Number(LOWORD(lParam)) + u"x" + Number(HIWORD(lParam)) + u")\n");
    MainLog(0, BString(u"Current size is ") + Number(rect.right - rect.left) + u"x" +
                   Number(rect.bottom - rect.top) + u"\n");
    // 2 is the size message of a maximised window. It is sent again as a plain one with the same
    // dimensions, and that inner call updates the Application before this one returns.
    if (wParam == 2) {
        SendMessage(hwnd, WM_SIZE, 0, lParam);
        return 0;
    }
    if (Application* app = Application::Existing()) app->UpdateWindowSize();
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void OnHelp(HWND hwnd) {
    SHELLEXECUTEINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = hwnd;
    info.lpFile = u"peghelp.exe";
    info.lpParameters = u"mainhelp.htm#Help_Contents";
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteEx(&info)) MainLog(1, u"The help could not be started");
}

void ReplyAppNotify(WPARAM wParam, LPARAM lParam) {
    if (wParam == 1 || wParam == 2)
        SHAppNotifyReply(lParam, TRUE, nullptr);
    else if (wParam == 3)
        SHAppNotifyReply(lParam, TRUE, u":NTQVELTRA");
    else
        SHAppNotifyReply(lParam, FALSE, nullptr);
}

// The menu bar's two soft keys, made with the window, their texts empty until
// a page sets them.
void CreateMenuBar(HWND hwnd) {
    ShellState& state = GetShellState();
    platform::SetMenuBarResource(kMenuBarResource,
                                 {{kLeftSoftkeyCommand, u"OK"}, {kRightSoftkeyCommand, u"HELP"}});
    SHMENUBARINFO info{};
    info.cbSize = sizeof info;
    info.hwndParent = hwnd;
    info.dwFlags = SHCMBF_HIDESIPBUTTON;
    info.nToolBarId = kMenuBarResource;
    state.menuBar = SHCreateMenuBar(&info) ? info.hwndMB : nullptr;
    // Filled in before the early return below, since activation and setting changes use the record
    // even when there is no menu bar.
    state.activationRecord = SHACTIVATEINFO{sizeof(SHACTIVATEINFO), nullptr, 0, 0, 0, 0};
    if (!state.menuBar) return;
    for (const UINT command : {kLeftSoftkeyCommand, kRightSoftkeyCommand}) {
        // pszText wants a writable buffer, so a literal will not do. SendMessage returns only
        // after the bar has dealt with it, so a local array lives long enough.
        char16_t empty[1] = {};
        TBBUTTONINFO button{};
        button.cbSize = sizeof button;
        button.dwMask = TBIF_TEXT;
        button.pszText = empty;
        SendMessage(state.menuBar, TB_SETBUTTONINFO, command, reinterpret_cast<LPARAM>(&button));
    }
}

void SetPortrait() {
    DEVMODE mode{};
    mode.dmSize = sizeof mode;
    // Only the fields named here are changed, so the resolution and colour depth stay as they are.
    mode.dmFields = DM_DISPLAYORIENTATION;
    mode.dmDisplayOrientation = DMDO_0;
    ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_RESET, nullptr);
}

void OnActivate(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    ShellState& state = GetShellState();
    // A window activated while minimised has 1 in the high word and counts as inactive.
    const bool active = LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) != 1;
    state.windowActive = active;
    // While closing, only windowActive is still kept up to date.
    if (state.closing) return;
    DWORD locked = 0;
    RegistryKey(HKEY_LOCAL_MACHINE, u"System\\State").ReadDWORD(u"Lock", locked);
    // Remembered until a WM_NCACTIVATE of 1 arrives, which then activates the shell just as
    // WM_ACTIVATE would.
    if (locked != 0) state.lockSeen = true;
    if (Application* app = Application::Existing()) app->SetVisibility(active);
    SHHandleWMActivate(hwnd, wParam, lParam, &state.activationRecord, 0);
    if (!active) return;
    SHFullScreen(hwnd, SHFS_HIDETASKBAR);
    // A new activation starts the wait afresh, so that OnActivationTimer runs a full second after
    // the latest one.
    if (state.activationTimer) KillTimer(hwnd, state.activationTimer);
    state.activationTimer = SetTimer(hwnd, kActivationTimerId, kActivationTimerMs, &OnActivationTimer);
    // Unless landscape is enabled, each activation puts the display back to portrait, whatever
    // turned it in the meantime.
    if (!LandscapeEnabled()) SetPortrait();
    PostToTaskBar(kTaskBarUpdate);
}

// Callback of EnumWindows: TRUE goes on to the next window, FALSE stops with the match stored
// through lParam. The window must belong to services.exe and hold both a dialer and an sbedit
// child; one of the two is not enough.
BOOL FindStartupDialer(HWND window, LPARAM lParam) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    std::u16string image;
    if (!platform::GetProcessImageName(process, &image) || Lower(image) != u"\\windows\\services.exe")
        return TRUE;
    struct Halves {
        bool dialer = false;
        bool edit = false;
    } halves;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM found) -> BOOL {
            auto* h = reinterpret_cast<Halves*>(found);
            const std::u16string name = Lower(ClassOf(child));
            if (name == u"dialer") h->dialer = true;
            if (name == u"sbedit") h->edit = true;
            // The walk over the children ends as soon as both have been found.
            return !(h->dialer && h->edit);
        },
        reinterpret_cast<LPARAM>(&halves));
    if (!halves.dialer || !halves.edit) return TRUE;
    *reinterpret_cast<HWND*>(lParam) = window;
    return FALSE;
}

// The common end of the procedure: a close asked for by the command line ends
// the loop.
void CheckCloseRequest() {
    Application* app = Application::Existing();
    // Left out while closing, where the destruction of the window posts the quit.
    if (app && app->IsCloseRequested() && !GetShellState().closing) PostQuitMessage(0);
}

LRESULT Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace

void SetCommandLineHandler(CommandLineHandler handler) {
    g_CommandLineHandler = std::move(handler);
    // Forgotten so that the new handler also gets a test line equal to the last one run.
    g_LastTestCommandLine = BString();
}

uint32_t ReadPingKey() {
    DWORD key = kDefaultPingKey;
    // The registry is read at each ping, so a changed key counts from the next one. After a failed
    // read the default is returned outright, whatever the read left in key.
    if (!RegistryKey(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra").ReadDWORD(kPingKeyName, key))
        return kDefaultPingKey;
    return key;
}

void ForwardKeyToDesktop(UINT, WPARAM code, LPARAM lParam) {
    // Letters pass only as capitals, so callers fold them first, as OnChar does: 'Q' (0x51) is
    // taken and 'q' (0x71) is dropped.
    const bool taken = (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') ||
                       (code >= 0x60 && code <= 0x69) || code == '*' || code == '#' || code == ' ';
    if (!taken) return;
    if (HWND desktop = FindWindow(u"DesktopExplorerWindow", nullptr)) {
        PostMessage(desktop, WM_CHAR, code, lParam);
        GetShellState().desktopKey = true;
    }
}

void OnActivationTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    ShellState& state = GetShellState();
    // Only while the shell is still active, so that a window the user has switched to within that
    // second is not covered.
    if (state.windowActive && state.mainWindow) BringShellToFront(state.mainWindow);
    // Window timers repeat until killed, and this one is meant to fire once. The 0 tells
    // OnActivate that there is nothing left to stop.
    KillTimer(hwnd, id);
    state.activationTimer = 0;
}

bool IsStartupDialerInFront() {
    ShellState& state = GetShellState();
    const DWORD now = GetTickCount();
    if (!state.dialerCheckStarted) {
        state.dialerCheckStarted = true;
        state.dialerCheckStart = now;
    }
    // The unsigned difference survives a wrap of the tick count: from 0xFFFFFF00 to 0x00000100 it
    // gives 0x200, that is 512 ms.
    if (now - state.dialerCheckStart >= kStartupDialerWindowMs) return false;
    HWND dialer = nullptr;
    EnumWindows(&FindStartupDialer, reinterpret_cast<LPARAM>(&dialer));
    if (!dialer) return false;
    // More than a question: a dialer that is found is also brought forward, so callers only have
    // to give way.
    SetForegroundWindow(dialer);
    return true;
}

void LaunchSimManagerIfNeeded() {
    HSIM sim = nullptr;
    if (FAILED(SimInitialize(SIM_INIT_NONE, nullptr, 0, &sim))) return;
    DWORD lockedState = 0;
    const HRESULT first = SimGetPhoneLockedState(sim, &lockedState);
    // No SIM, or one not ready yet: nothing to unlock.
    if (first != SIM_E_NOSIM && first != SIM_E_NOTREADY) {
        lockedState = 0;
        // The state is asked for a second time and must be a known one other than ready, meaning
        // that the SIM still waits to be unlocked.
        if (SUCCEEDED(SimGetPhoneLockedState(sim, &lockedState)) && lockedState != SIM_LOCKEDSTATE_UNKNOWN &&
            lockedState != SIM_LOCKEDSTATE_READY) {
            PROCESS_INFORMATION process{};
            if (CreateProcess(u"LINE_SW.exe", u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                              &process)) {
                // Only the handles are given back. The started program runs on by itself and is
                // not waited for.
                CloseHandle(process.hProcess);
                CloseHandle(process.hThread);
            } else {
                MainLog(3, u"The SIM manager LINE_SW.exe could not be started");
            }
        }
    }
    // Reached on every path after a successful SimInitialize, so the SIM handle is always
    // released.
    SimDeinitialize(sim);
}

bool KeyboardDriverIoControl(DWORD code, void* input, DWORD inputSize, void* output, DWORD outputSize) {
    HANDLE device = CreateFile(u"KBD1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // CreateFile reports failure with INVALID_HANDLE_VALUE, not null; both are turned away. The
    // device is opened for one request and closed again, whether that request succeeds or not.
    if (device == INVALID_HANDLE_VALUE || !device) {
        OutputDebugString(u"Error: Cannot open KBD1:\r\n");
        return false;
    }
    DWORD returned = 0;
    const bool done =
        DeviceIoControl(device, code, input, inputSize, output, outputSize, &returned, nullptr) != FALSE;
    if (!done) OutputDebugString(u"Error: KBD1 ioctl failed\r\n");
    CloseHandle(device);
    return done;
}

bool SendKeyThroughKeyboardDriver(WORD key, bool down) {
    // The key sits in the high word and the press in bit 0: the end key 0x73 gives 0x00730001 when
    // pressed and 0x00730000 when released.
    DWORD input = (static_cast<DWORD>(key) << 16) | (down ? 1u : 0u);
    return KeyboardDriverIoControl(IOCTL_KBD_INJECT_KEY, &input, sizeof input, nullptr, 0);
}

HRESULT CallShellOrdinal372(DWORD_PTR a, DWORD_PTR b, DWORD_PTR c, DWORD_PTR d) {
    return SHOrdinal372(a, b, c, d);
}

// True ends the message with an answer of 0, so neither Dispatch nor the close check sees it.
// WM_DESTROY answers false on purpose of flow: the menu bar goes here, the Application afterwards
// in Dispatch.
bool HandleShellWindowMessages(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    ShellState& state = GetShellState();
    switch (message) {
        case WM_CREATE:
            CreateMenuBar(hwnd);
            return true;
        case WM_DESTROY:
            // The bar may already have been destroyed by something else, hence the test that it is
            // still a window.
            if (state.menuBar && IsWindow(state.menuBar)) DestroyWindow(state.menuBar);
            state.menuBar = nullptr;
            return false;
        case WM_SETTINGCHANGE:
            SHHandleWMSettingChange(hwnd, wParam, lParam, &state.activationRecord);
            if (wParam == kScreenLayoutReset && !state.closing && LandscapeEnabled()) {
                if (Application* app = Application::Existing()) {
                    // The size is updated before the signal fires, so that its listeners find the
                    // new dimensions.
                    app->UpdateWindowSize();
                    app->OnOrientationChanged.Fire();
                }
            }
            return true;
        case WM_NCACTIVATE:
            if (wParam != 1) return false;
            if (!state.lockSeen) {
                OutputDebugString(u">>>>> Veltra(WndProc) - WM_NCACTIVATE - Do nothing\r\n");
                return false;
            }
            OutputDebugString(u">>>>> Veltra(WndProc) - WM_NCACTIVATE - Do acitve\r\n");
            // Cleared before OnActivate, which sets it again if the device is still locked. The
            // other way round, that news would be lost.
            state.lockSeen = false;
            // A wParam of 1 reads as WA_ACTIVE with a high word of 0, so OnActivate takes this as
            // a real activation.
            OnActivate(hwnd, wParam, lParam);
            return true;
        case WM_ACTIVATE:
            OnActivate(hwnd, wParam, lParam);
            return true;
        case WM_COMMAND: {
            const UINT command = LOWORD(wParam);
            if (command != kLeftSoftkeyCommand && command != kRightSoftkeyCommand) return false;
            if (Application* app = Application::Existing())
                app->OnSoftkeyPressed(command == kLeftSoftkeyCommand ? SoftkeySide_Left : SoftkeySide_Right);
            return true;
        }
        default:
            return false;
    }
}

LRESULT WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (HandleShellWindowMessages(hwnd, message, wParam, lParam)) return 0;
    const LRESULT result = Dispatch(hwnd, message, wParam, lParam);
    // WM_DESTROY has already posted the quit itself.
    if (message != WM_DESTROY) CheckCloseRequest();
    return result;
}

namespace {

LRESULT Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    ShellState& state = GetShellState();
    // Messages that do their work even while closing.
    if (message == state.appNotifyMessage && message != 0) {
        ReplyAppNotify(wParam, lParam);
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    // A message number still at 0 would match WM_NULL, which the second test rules out. The reply
    // is the low 32 bits of lParam XORed with the key: 0x0F with a key of 0xF0 gives 0xFF.
    if (message == state.pingMessage && message != 0)
        return static_cast<LRESULT>(static_cast<uint32_t>(lParam) ^ ReadPingKey());
    switch (message) {
        case WM_CLOSE:
            return OnClose(hwnd, message, wParam, lParam);
        case WM_DESTROY:
            // Activation hid the task bar through SHFullScreen, so it is shown again before the
            // shell goes.
            if (HWND taskBar = FindWindow(u"HHTaskBar", nullptr)) ShowWindow(taskBar, SW_SHOW);
            Application::DestroyInstance();
            state.closing = true;
            PostQuitMessage(0);
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_COPYDATA:
            OnCopyData(lParam);
            return 0;
        case kTestCommandLineChanged:
            OnTestCommandLineChanged();
            return 0;
        case WM_HIBERNATE:
            // Windows CE sends WM_HIBERNATE when memory runs low.
            fast_compact();
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_ERASEBKGND:
            // Claims that the background is erased, so the system does not paint over the last
            // frame before the next one is drawn.
            return 1;
        case kSimCheckMessage:
            LaunchSimManagerIfNeeded();
            return DefWindowProc(hwnd, message, wParam, lParam);
        case 1226:
        case 1227:
        case 1228:
            return 0;
        default:
            break;
    }
    // From here on come input, sizes, painting and navigation, which a closing shell leaves to the
    // default handling.
    if (state.closing) return DefWindowProc(hwnd, message, wParam, lParam);
    Application* app = Application::Existing();
    switch (message) {
        case WM_MOVE:
            MainLog(0, BString(u"Got a WM_MOVE message to ") + Number(static_cast<int16_t>(LOWORD(lParam))) +
                           u"x" + Number(static_cast<int16_t>(HIWORD(lParam))) + u"\n");
            if (app) app->UpdateWindowSize();
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_SIZE:
            return OnSize(hwnd, message, wParam, lParam);
        case WM_PAINT:
            // WM_PAINT keeps coming as long as part of the window is invalid, so it is validated
            // although nothing is drawn here. The message loop does the drawing, with a frame
            // forced by the flag.
            ValidateRect(hwnd, nullptr);
            MainLog(0, u"Got WM_PAINT message!");
            PostMessage(hwnd, kFrameRequest, kForceNextFrame, 0);
            return 0;
        case WM_HELP:
            OnHelp(hwnd);
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_KEYDOWN:
        case WM_KEYUP:
            return OnKey(hwnd, message, wParam, lParam);
        case WM_CHAR:
            return OnChar(hwnd, message, wParam, lParam);
        case kHotKeyMessage:
            return OnHotKey(hwnd, message, wParam, lParam);
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
            return OnMouse(hwnd, message, wParam, lParam);
        case kRunJobMessage:
            if (app) app->GetDispatcher().RunPending();
            return 0;
        case kNavWheel:
            if (app) app->OnWMWheel(wParam, lParam);
            return 0;
        case kNavWheelEnd:
            if (app) app->OnWMWheelEnd(wParam, lParam);
            return 0;
        case kNavSlide:
            if (app) app->GetNavigator().OnWMSlide(wParam, lParam);
            return 0;
        case kNavSlideEnd:
            if (app) app->GetNavigator().OnWMSlideEnd();
            return 0;
        case kNavButton:
            return OnButton(hwnd, message, wParam, lParam);
        case 1233:
            return 0;
        case kBringToFront:
            return OnBringToFront(hwnd, message, wParam, lParam);
        case kBringToFrontSecondStep:
            // Checked again, because the dialer may have come up since the first step.
            if (IsStartupDialerInFront()) return 0;
            BringShellToFront(hwnd);
            PostToTaskBar(kTaskBarUpdate);
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace
}  // namespace Veltra
