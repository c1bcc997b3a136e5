/*
 * Starts the shell, or hands the command line to one already running. A named mutex tells the two
 * cases apart: the first start creates the Application and the window, launches and runs the
 * message loop, while a later one just finds the window and sends its line there. Both send the
 * line as WM_COPYDATA, so the window procedure receives it by the same route. The first start
 * destroys the Application after the loop has ended and the power queue is closed.
 */
#include "veltra/ProgramEntry.h"

#include <memory>
#include <string>

#include "corvane/RegistryKey.h"
#include "nuvex/Redirect.h"
#include "platform/broker.h"
#include "platform/debug_output.h"
#include "platform/handles.h"
#include "platform/sync.h"
#include "platform/system_shell.h"
#include "veltra/Application.h"
#include "veltra/CrashGuard.h"
#include "veltra/MainLoop.h"
#include "veltra/MainWindow.h"
#include "veltra/ShellState.h"

namespace Veltra {
namespace {

using Bstrlib::BString;
using Veltra::Services::MachineStatus::Lifetime;

// From top 52 the portrait window reaches down to 52 + 536 = 588 and the landscape one to 52 + 376
// = 428.
constexpr int kPortraitWidth = 480;
constexpr int kPortraitHeight = 536;
constexpr int kLandscapeWidth = 640;
constexpr int kLandscapeHeight = 376;
constexpr int kWindowTop = 52;
// A later start waits this long for the running shell to take its line.
constexpr UINT kForwardTimeoutMs = 10000;

// Folds A to Z and leaves other letters alone. The length stays the same, so positions in the
// result match those in the input.
std::u16string Lower(std::u16string_view text) {
    std::u16string lower(text);
    for (auto& unit : lower)
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    return lower;
}

// Whether the lower-cased line holds the switch as a word of its own.
bool HasSwitch(const std::u16string& lower, std::u16string_view name) {
    // A hit inside a longer word does not end the search. In "--homepage --home" the hit at 0
    // fails because "p" follows it, and the hit at 11 counts because the line ends there. An "="
    // also ends the name, so "--home=x" counts.
    for (size_t at = lower.find(name); at != std::u16string::npos; at = lower.find(name, at + 1)) {
        const size_t end = at + name.size();
        const bool starts = at == 0 || lower[at - 1] == u' ' || lower[at - 1] == u'\t';
        const bool ends =
            end == lower.size() || lower[end] == u' ' || lower[end] == u'\t' || lower[end] == u'=';
        if (starts && ends) return true;
    }
    return false;
}

// The display is never rotated here: the shell starts in landscape only when
// "EnableLandscape" is "true" and the display is in landscape.
bool IsLandscape(Application& app) {
    constexpr bool kDisplayInLandscape = false;
    return app.GetStore()->GetStringValue(Lifetime::Permanent, u"EnableLandscape") == BString(u"true") &&
           kDisplayInLandscape;
}

void Fail(BString& failure, const char16_t* reason) {
    failure = reason;
}

void SendLine(HWND window, const BString& line) {
    std::u16string text(line.View());
    // The size is in bytes and includes the terminating null: a line of 5 units gives (5 + 1) * 2
    // = 12.
    COPYDATASTRUCT record{1, static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)), text.data()};
    DWORD_PTR result = 0;
    if (!window) return;
    // On the window's own thread the procedure is called directly. For another thread or process
    // the wait is limited, so a hung shell cannot hold a later start forever. Both calls are
    // synchronous, which keeps the local text alive while the receiver reads it.
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
        SendMessage(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
    else
        SendMessageTimeout(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record), SMTO_ABORTIFHUNG,
                           kForwardTimeoutMs, &result);
}

}  // namespace

// Adds the home switch to a first start's line unless it already names a destination or the shell
// is in landscape. "--switchtopage" is found anywhere in the line, but "--home" must be a word of
// its own, so "--homepage" becomes " --home --homepage". An empty line becomes " --home ". The
// switches are matched without regard to case, and the caller's text keeps its own.
BString OwnCommandLine(const BString& line, bool landscape) {
    const std::u16string lower = Lower(line.View());
    if (lower.find(u"--switchtopage") != std::u16string::npos || landscape || HasSwitch(lower, u"--home"))
        return line;
    return BString(u" --home ") + line;
}

void RegisterHomeButton(const char16_t* className) {
    RegistryKey key(HKEY_CURRENT_USER, u"ControlPanel\\Keybd\\ChangeHomeByPostMessage");
    // A failed write is logged if an Application exists and does not stop the start.
    if (!key.WriteDWORD(className, kBringToFront)) {
        if (Application* app = Application::Existing())
            app->GetScopedLog(u"veltramain")->BeginMessage(3)->Stream()
                << "Home Button Registration- Unable to set registry key";
    }
}

// A false result has two meanings, told apart by the failure text. With text, WinMain prints it
// and returns 1; without, a running window was brought to the front and WinMain returns 0.
bool InitInstance(HINSTANCE instance, int showCommand, BString& failure) {
    ShellState& state = GetShellState();
    state.appNotifyMessage = RegisterWindowMessage(u"SHWMAppNotify");
    state.pingMessage = RegisterWindowMessage(u"WMVeltraAppPing");
    const SHAPPNOTIFYINFO notify{0, u"Veltra", u"Veltra.exe", 0, 0x80000000u, 0};
    SHAppNotifyRegister(u":NTQVELTRA", 15, &notify, u"Veltra.exe");

    DWORD hashPaths = 0;
    RegistryKey(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra").ReadDWORD(u"HashPaths", hashPaths);
    if (hashPaths != 0 && !nuvexInitializeHashPaths(u"Veltra")) {
        Fail(failure, u"Veltra: file-path redirection (\"HashPaths\") could not be turned on");
        return false;
    }
    SHInitExtraControls();

    // Checked before the class is registered and the Application is fetched, so this exit has
    // neither to undo.
    if (HWND running = FindWindow(kWindowClass, kWindowTitle)) {
        SetForegroundWindow(running);
        return false;
    }
    WNDCLASS cls{};
    cls.lpfnWndProc = &WndProc;
    cls.hInstance = instance;
    cls.lpszClassName = kWindowClass;
    // A class left from an earlier run in this process serves again.
    if (!RegisterClass(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        Fail(failure, u"Veltra: the window class could not be registered");
        return false;
    }

    Application* app = Application::Instance();
    // From here on a failure that leaves the entry is traced to "veltramain".
    SetCrashTraceLog(app->GetScopedLog(u"veltramain"));
    const bool landscape = IsLandscape(*app);
    constexpr DWORD kStyle = WS_POPUP | 0x00010000;
    HWND window =
        CreateWindowEx(0x00000004, kWindowClass, kWindowTitle, kStyle, 0, kWindowTop,
                       landscape ? kLandscapeWidth : kPortraitWidth,
                       landscape ? kLandscapeHeight : kPortraitHeight, nullptr, nullptr, instance, nullptr);
    if (!window) {
        Fail(failure, u"Veltra: the main window could not be created");
        return false;
    }
    // CreateWindowEx sends the first messages before it returns, so WndProc has already run
    // without this handle in the Application or in the shell state.
    app->SetHWND(window);
    app->UpdateWindowSize();
    state.mainWindow = window;
    RegisterHomeButton(kWindowClass);
    if (app->GetStore()->GetStringValue(Lifetime::Application, u"DisableNavigator") != BString(u"true"))
        app->GetNavigator().OpenDriver();
    // These two settings work in opposite directions: 0 turns tracing on, but leaves crash dumps
    // off.
    if (app->GetStore()->GetIntValue(Lifetime::Permanent, u"DisableLogging") == 0) app->EnableTrace(true);
    SetCrashDumpsEnabled(app->GetStore()->GetIntValue(Lifetime::Permanent, u"EnableCrashDumps") != 0);
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    return true;
}

int WinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int showCommand) {
    // The name is let go however the entry ends: a start that throws leaves
    // the window and the Application to the crash guard, which traces why.
    const std::unique_ptr<void, BOOL (*)(HANDLE)> mutex(CreateMutex(nullptr, FALSE, kMutexName),
                                                        &CloseHandle);
    // CreateMutex also succeeds when the name exists, so the last error is what marks a later
    // start, and it must be read before another call can replace it. If no mutex could be made,
    // this counts as a first start.
    const bool later = mutex && GetLastError() == ERROR_ALREADY_EXISTS;
    BString line = commandLine ? BString(commandLine) : BString();

    if (!later) {
        BString failure;
        if (!InitInstance(instance, showCommand, failure)) {
            if (failure.length() == 0) return 0;
            OutputDebugString((failure + u"\n").View().data());
            return 1;
        }
        Application* app = Application::Instance();
        app->Launch();
        app->OnVisibilityChanged.Connect(&OnRenderRequested);
        OpenShellPowerQueue();
        line = OwnCommandLine(line, IsLandscape(*app));
    }

    // Searched by class alone, so the window is found whatever its title is. If there is none yet,
    // SendLine drops the line.
    HWND shell = FindWindow(kWindowClass, nullptr);
    if (line.length() != 0) SendLine(shell, line);

    int exitCode = 0;
    if (!later) {
        Application* app = Application::Existing();
        // Disconnected by hand once the loop ends, before the Application is destroyed; the scoped
        // connection does the same if the loop throws.
        boost::signals2::scoped_connection posted;
        if (app) posted = app->GetDispatcher().jobPosted.connect(&OnTaskPosted);
        HREGNOTIFY watch = nullptr;
        RegistryNotifyWindow(HKEY_CURRENT_USER, u"Software\\NTQ", u"VeltraTestCommandLine", shell,
                             kTestCommandLineChanged, 0, nullptr, &watch);
        SendMessage(shell, kSimCheckMessage, 0, 0);
        exitCode = RunMessageLoop();
        posted.disconnect();
        if (watch) RegistryCloseNotification(watch);
        CloseShellPowerQueue();
        Application::DestroyInstance();
    }
    return exitCode;
}

}  // namespace Veltra
