// State shared by the window table, the thread queues and the timers.
//
// Lock order: the window table's lock may be held while a queue's lock is
// taken, never the other way round; no lock is held while a window or timer
// procedure runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"

namespace platform::window {

struct ThreadQueue;

// The process and user a message came from.
struct Sender {
    DWORD processId = 0;
    DWORD userId = 0;
};

// This process and its user.
Sender LocalSender();

// A posted message with where it came from.
struct PostedMessage {
    MSG msg;
    Sender from;
};

// A call queued on another thread by SendMessage; the sender waits on its own
// queue until `done` is set under that queue's lock.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
    // Null for SendNotifyMessage, where nobody waits.
    std::shared_ptr<ThreadQueue> sender;
    // WM_COPYDATA travels as a copy so that the bytes outlive a sender that
    // stopped waiting.
    COPYDATASTRUCT copyData{};
    std::vector<BYTE> copyBytes;
    Sender from;
};

struct TimerEntry {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    DWORD last;  // tick of the start or of the last retrieved WM_TIMER
};

struct ThreadQueue {
    explicit ThreadQueue(DWORD id) : threadId(id) {}

    const DWORD threadId;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<PostedMessage> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<HWND> invalid;  // windows waiting for WM_PAINT, oldest first
    std::vector<TimerEntry> timers;
    bool quitPosted = false;
    int quitCode = 0;
    bool closed = false;  // the thread has ended
    // The thread is blocked on `wake`; `waitingChanged` tells the test hook.
    bool waiting = false;
    std::condition_variable waitingChanged;
    // An eventfd that hears each sent message while the thread waits on
    // something other than `wake`; -1 when none.
    int sentSignal = -1;
};

// The calling thread's queue, created on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();
std::shared_ptr<ThreadQueue> FindQueue(DWORD threadId);

// A window as the table knows it. Posts, sends, notifications and paint
// requests reach a window only through its entry's queue, so that a window of
// another process can later stand in the same table with a peer connection in
// place of the local queue.
struct WindowEntry {
    HWND hwnd = nullptr;
    HWND parent = nullptr;
    DWORD threadId = 0;
    std::shared_ptr<ThreadQueue> queue;
    std::u16string className;
    std::u16string title;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    std::vector<BYTE> extra;
    RECT rect{};
    bool visible = false;
    bool minimized = false;
    bool destroying = false;
};

// The window table. Its lock guards the map, every entry's fields and the
// window of this process that came to the front last (`foreground`; whether
// it still is the device's foreground window, the shared record says).
// Handles are never reused within a process.
struct WindowTable {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<WindowEntry>> windows;  // creation order
    uintptr_t next = 0x10010;
    HWND foreground = nullptr;
    HWND capture = nullptr;
};

WindowTable& Windows();
std::shared_ptr<WindowEntry> FindEntry(HWND hwnd);

// Removes the windows of an ended thread without calling their procedures.
void DropThreadWindows(DWORD threadId);

// Tick count on the process clock (the test clock when one is active).
DWORD Now();

// Runs a sent message on the current (target) thread and hands the result back.
void RunSent(const std::shared_ptr<SentMessage>& sent);

// Calls the procedure of a window of the current thread; 0 when the window is
// gone or belongs to another thread.
LRESULT CallOwnWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Removes every timer of a window (on destruction).
void KillWindowTimers(const std::shared_ptr<ThreadQueue>& queue, HWND hwnd);

// Queues a message for a window of this process as if `from` had posted it.
bool PostFrom(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const Sender& from);
// Sends a message to a window of this process for `from` and waits for the
// answer (no time-out); false when the window is gone.
bool SendFrom(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const Sender& from, LRESULT* result);
// Queues a sent message without waiting for it (SendNotifyMessage).
bool NotifyFrom(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const Sender& from);
// Runs the messages other threads sent to the calling thread; for a thread
// that waits on something other than its queue.
void ServeSentToCurrentThread();
// Makes the eventfd `descriptor` (-1: none) hear every message sent to the
// calling thread from now on, and at once when one waits already; the
// descriptor it replaces.
int SetSentSignal(int descriptor);

// ---- Windows of other processes (remote.cpp) ----

// A window of another process as this process names it.
struct RemoteWindow {
    HWND hwnd = nullptr;    // this process's handle for it
    HWND parent = nullptr;  // this process's handle for its parent, or null
    DWORD processId = 0;
    DWORD threadId = 0;
    DWORD style = 0;
    bool visible = false;
    bool minimized = false;
    RECT rect{};
    std::u16string className;
    std::u16string title;
};

// Whether a peer process may reach this process's windows, or this process
// its windows: only a known process of the same user.
bool PeerAllowed(DWORD selfUserId, DWORD peerProcessId, DWORD peerUserId);

// Makes this process's windows reachable from other processes of the device
// root (once; on the first top-level window).
void PublishWindows();
// Whether the handle names a window of another process (live or not).
bool IsRemoteHandle(HWND hwnd);
// The current state of a window of another process; false when it or its
// process is gone.
bool QueryRemote(HWND hwnd, RemoteWindow* window);
// The windows of every other live process of the device root, process by
// process, each in creation order.
std::vector<RemoteWindow> ListRemoteWindows();
// Messages to a window of another process. On failure the last error is set.
bool RemotePost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool RemoteSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                const std::chrono::steady_clock::time_point* deadline, LRESULT* result);
bool RemoteNotify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool RemoteShow(HWND hwnd, int command);
bool RemoteSetForeground(HWND hwnd);
// The image name another process reports for itself; false when it cannot
// be asked.
bool RemoteImageName(DWORD processId, std::u16string* name);
// The host folder of the device root where the windows are published; empty
// when it cannot be made.
std::string WindowsFolder();
// The number that tells this run of the process from an earlier one with the
// same process id; 0 while its windows are not published.
uint64_t PublishedInstance();
// This process's handle for a window of another process.
HWND RemoteHandleFor(DWORD processId, uint64_t instance, uint64_t hwnd);

// ---- The device's foreground window (foreground.cpp) ----

// The process, instance and own handle of the window in front; processId 0
// when none is.
struct ForegroundOwner {
    DWORD processId = 0;
    uint64_t instance = 0;
    uint64_t hwnd = 0;
};

// The device's foreground record; false when the device root has none (no
// process has published a window in front), so the process's own state holds.
bool ReadForeground(ForegroundOwner* owner);
// Whether the owner is a window of this process, and its handle.
bool IsOwnForeground(const ForegroundOwner& owner, HWND* hwnd);
// Records a window of this process as the device's foreground window and
// answers the owner it replaced.
ForegroundOwner ClaimForeground(HWND hwnd);
// Clears the record when it names this window of this process.
void ReleaseForeground(HWND hwnd);

}  // namespace platform::window
