/*
 * Runs the shell's message loop, which draws in bursts: a frame request starts one, queued
 * messages are worked off, and frames are drawn until the Application has no more to draw. Power
 * broadcasts come in on a queue of their own, polled around the frames so that drawing stops while
 * the backlight is off. ShellState carries the queue handles, the closing flag and the hooks. The
 * power queue has to be open before polling has an effect.
 */
#include "veltra/MainLoop.h"

#include "platform/clock.h"
#include "platform/power.h"
#include "platform/window.h"
#include "veltra/Application.h"
#include "veltra/Navigation.h"
#include "veltra/ShellState.h"
#include "veltra/services/launcher/IconLoader.h"

namespace Veltra {
namespace {

// A power broadcast record fits in this many bytes.
constexpr DWORD kPowerRecordBytes = 276;

void PowerLog(int level, const char* text, bool stamped) {
    Application* app = Application::Existing();
    if (!app) return;
    auto log = app->GetScopedLog(u"power");
    if (!log->IsEnabled(level)) return;
    auto message = log->BeginMessage(level);
    if (stamped)
        *message << "[Veltra][Power][" << static_cast<unsigned>(GetTickCount()) << "] " << text;
    else
        *message << text;
}

// A failed query counts as lit, so a device that cannot report its backlight does not hold up the
// render loop.
bool BacklightOn() {
    CEDEVICE_POWER_STATE state = D0;
    if (GetDevicePower(platform::kBacklightDevice, POWER_NAME, &state) != ERROR_SUCCESS) return true;
    return state == D0 || state == D1;
}

bool ReadPowerRecord(DWORD timeout, DWORD& kind) {
    alignas(DWORD) char buffer[kPowerRecordBytes];
    DWORD read = 0, flags = 0;
    if (!ReadMsgQueue(GetShellState().powerQueue, buffer, sizeof buffer, &read, timeout, &flags))
        return false;
    // A record too short for its leading word gives kind 0, which PollPowerQueue does not take for
    // a transition.
    kind = read >= sizeof(DWORD) ? *reinterpret_cast<DWORD*>(buffer) : 0;
    return true;
}

void FirstFrameStep(bool& pending) {
    if (!pending) return;
    pending = false;
    // The icon loader starts its preload as the home screen comes up.
    Veltra::Services::Launcher::IconLoader::Instance();
    if (GetShellState().firstFrameHook) GetShellState().firstFrameHook();
}

// The current page has navigated in completely.
bool PageSettled() {
    Application* app = Application::Existing();
    Navigation* navigation = app ? app->GetNavigation() : nullptr;
    Request* request = navigation ? navigation->GetCurrentRequest() : nullptr;
    return request && request->HasNavigatedIn();
}

bool Drawable() {
    Application* app = Application::Existing();
    return app && (app->GetVisibility() || app->GetTopMost());
}

}  // namespace

bool OpenShellPowerQueue() {
    ShellState& state = GetShellState();
    // The 0 sets no limit on the number of waiting messages, and TRUE opens the reading end. The
    // record size has to match the buffer in ReadPowerRecord.
    MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_NOPRECOMMIT, 0, kPowerRecordBytes, TRUE};
    state.powerQueue = CreateMsgQueue(nullptr, &options);
    if (!state.powerQueue) return false;
    state.powerNotification = RequestPowerNotifications(state.powerQueue, POWER_NOTIFY_ALL);
    // A false answer can leave the queue open in the state; CloseShellPowerQueue gives back
    // whichever part was made.
    return state.powerNotification != nullptr;
}

void CloseShellPowerQueue() {
    ShellState& state = GetShellState();
    // Notifications stop before the queue they write to is closed. The cleared handles make a
    // second call harmless.
    if (state.powerNotification) StopPowerNotifications(state.powerNotification);
    if (state.powerQueue) CloseMsgQueue(state.powerQueue);
    state.powerNotification = nullptr;
    state.powerQueue = nullptr;
}

// True only when drawing was held back by a dark backlight that has come on again; the caller then
// owes the screen a frame. During that wait the thread handles no window messages.
bool PollPowerQueue() {
    if (!GetShellState().powerQueue) return false;
    DWORD kind = 0;
    if (!ReadPowerRecord(0, kind)) {
        if (GetLastError() != ERROR_TIMEOUT)
            PowerLog(3, "ReadMsgQueue failing with unexpected reason", false);
        return false;
    }
    PowerLog(0, "XYZZY", false);
    if (kind != PBT_TRANSITION) return false;
    if (BacklightOn()) return false;

    PowerLog(1, "Backlight is off -- suspending render loop.", true);
    do {
        // Here a record of whatever kind just wakes the loop to look at the backlight again.
        if (!ReadPowerRecord(INFINITE, kind)) return false;
    } while (!BacklightOn());
    PowerLog(1, "Backlight is back on -- resuming render loop.", true);
    return true;
}

void OnRenderRequested() {
    Application* app = Application::Existing();
    if (!app || !app->GetVisibility()) return;
    ShellState& state = GetShellState();
    // Set by ForwardKeyToDesktop once a character went to the desktop, which is then brought
    // forward one time.
    if (state.desktopKey) {
        if (HWND desktop = FindWindow(u"DesktopExplorerWindow", nullptr)) SetForegroundWindow(desktop);
        state.desktopKey = false;
    }
    PostMessage(state.mainWindow, kFrameRequest, 0, 0);
}

void OnTaskPosted() {
    PostMessage(GetShellState().mainWindow, kRunJobMessage, 0, 0);
}

int RunMessageLoop() {
    bool firstFrame = true;
    MSG msg{};
    for (;;) {
        // GetMessage gives 0 for WM_QUIT and -1 for an error, and both end the loop.
        if (GetMessage(&msg, nullptr, 0, 0) <= 0) return static_cast<int>(msg.wParam);
        if (GetShellState().closing || msg.message != kFrameRequest) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
            continue;
        }
        WPARAM flags = msg.wParam;
        if ((flags & (kForceNextFrame | kForceBurst)) == 0 && !Drawable()) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
            continue;
        }
        PollPowerQueue();
        if (Application* app = Application::Existing())
            if (nuvex::Movie* movie = app->GetMovie()) movie->UpdateReset();

        bool more = true;
        UINT last = 0;
        do {
            // Asked for again on each pass, since a message dispatched in the last one may have
            // destroyed the Application.
            Application* app = Application::Existing();
            if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
                last = msg.message;
                if (msg.message == kFrameRequest) {
                    // A request that arrives during a burst adds its flags to it instead of
                    // starting another.
                    flags |= msg.wParam;
                } else if (msg.message == WM_MOUSEMOVE && app) {
                    if (app->IsInputEnabled() && app->GetMovie())
                        app->GetMovie()->ProcessMouseEvent(nuvex::MouseEvent::Move,
                                                           static_cast<int16_t>(LOWORD(msg.lParam)),
                                                           static_cast<int16_t>(HIWORD(msg.lParam)));
                    FirstFrameStep(firstFrame);
                    // A move draws at once, unforced, and may end the burst with messages still
                    // queued; the outer GetMessage takes those.
                    more = app->UpdateAndRender(false);
                } else if (msg.message != WM_QUIT) {
                    TranslateMessage(&msg);
                    DispatchMessage(&msg);
                }
            } else {
                last = 0;
                const bool force = (flags & (kForceNextFrame | kForceBurst)) != 0;
                FirstFrameStep(firstFrame);
                // kForceNextFrame is spent on one frame, while kForceBurst stays for the whole
                // burst. After a WM_PAINT the first frame drawn on an empty queue is forced and
                // the following ones are not.
                flags &= ~kForceNextFrame;
                more = app ? app->UpdateAndRender(force) : false;
            }
            if (GetShellState().closing) break;
            const bool resumed = PollPowerQueue();
            if (GetShellState().closing) break;
            // PeekMessage removes WM_QUIT like other messages, so the loop has to notice it here.
            if (last == WM_QUIT) return static_cast<int>(msg.wParam);
            if (resumed) more = true;
        } while (more);
        if (last == WM_QUIT) return static_cast<int>(msg.wParam);
        // Settled only when the burst ended on a frame drawn with nothing
        // left in the queue, not on a mouse move, which draws with other
        // messages maybe still waiting behind it.
        if (!GetShellState().closing && last == 0 && GetShellState().settledHook && PageSettled())
            GetShellState().settledHook();
    }
}

}  // namespace Veltra
