// Thread queues: posting, retrieval in the platform's order, and sent messages.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "platform/clock.h"
#include "window_internal.h"

namespace platform::window {

namespace {

// While the test clock is frozen a waiting thread cannot sleep until a timer
// is due: only another thread's Advance moves time. It re-reads the clock in
// slices this long (real time) instead.
constexpr int kTestClockSliceMs = 2;

// Maps a thread's id to its queue. CurrentQueue adds the entry when a thread first needs one and
// CloseQueue takes it out. The shared pointers let a poster that has just looked a queue up keep
// using it while its thread ends; the queue's closed flag then refuses the message.
struct QueueRegistry {
    std::mutex lock;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
};

QueueRegistry& Queues() {
    static QueueRegistry* registry = new QueueRegistry;  // outlives static destructors
    return *registry;
}

// The answer is guarded by the lock of the sender's queue, not the receiver's, because SendAndWait
// tests `done` and sleeps under that lock. Setting it there means the wake-up cannot fall between
// the test and the sleep. Notify messages carry no sender, so their result is dropped.
void Complete(const std::shared_ptr<SentMessage>& sent, LRESULT result) {
    if (!sent->sender) return;
    std::lock_guard<std::mutex> lock(sent->sender->lock);
    sent->result = result;
    sent->done = true;
    sent->sender->wake.notify_all();
}

void CloseQueue(const std::shared_ptr<ThreadQueue>& queue) {
    std::deque<std::shared_ptr<SentMessage>> orphaned;
    {
        std::lock_guard<std::mutex> lock(queue->lock);
        // Enqueue and Deliver test this flag under the same lock. A message is therefore either
        // refused or already in the deques emptied below, and no sender is left waiting on a queue
        // nobody reads.
        queue->closed = true;
        queue->waitingChanged.notify_all();
        // Moved out so that Complete runs after this queue's lock is released. Complete takes the
        // sender's lock, and two threads ending with messages from each other would otherwise take
        // the two locks in opposite order.
        orphaned.swap(queue->sent);
        queue->posted.clear();
        queue->timers.clear();
        queue->invalid.clear();
    }
    for (const auto& sent : orphaned) Complete(sent, 0);
    DropThreadWindows(queue->threadId);
    QueueRegistry& registry = Queues();
    std::lock_guard<std::mutex> lock(registry.lock);
    auto it = registry.queues.find(queue->threadId);
    // The entry goes only if it still points to this queue, so a queue registered since under the
    // same thread id stays.
    if (it != registry.queues.end() && it->second == queue) registry.queues.erase(it);
}

// Set when the thread's queue has ended. Code that still runs on the thread
// afterwards (another thread-local's destructor, or on the main thread the
// static destructors after exit) finds an empty queue of its own.
thread_local bool t_queueEnded = false;

// Ends the thread's queue with the thread: senders waiting on it get 0 and its
// windows leave the table.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        // Set before closing, so that code CloseQueue runs on this thread gets a throwaway queue
        // from CurrentQueue and not the one being torn down.
        t_queueEnded = true;
        if (queue) CloseQueue(queue);
    }
};

thread_local QueueHolder t_queue;

// Where the message the thread handles now came from; a zero process means
// this process.
thread_local Sender t_sender;

// Makes `from` the sender of the message handled while it lives.
class ScopedSender {
public:
    // These nest: a procedure handling one message may wait in SendAndWait and serve another
    // there. Saving the previous value brings the outer message's sender back when the inner one
    // is done.
    explicit ScopedSender(const Sender& from) : m_previous(t_sender) { t_sender = from; }
    ~ScopedSender() { t_sender = m_previous; }
    ScopedSender(const ScopedSender&) = delete;
    ScopedSender& operator=(const ScopedSender&) = delete;

private:
    Sender m_previous;
};

// A null filter accepts everything, a filter of -1 accepts just the messages without a window
// (those of PostThreadMessage), and any other value must equal the target exactly.
bool MatchesWindow(HWND target, HWND filter) {
    if (!filter) return true;
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return target == nullptr;
    return target == filter;
}

// Both bounds at zero mean no filter. Otherwise the range is inclusive at both ends: 0x100 to
// 0x100 lets 0x100 alone through, and a minimum of 5 with a maximum of 0 lets nothing through.
bool MatchesRange(UINT message, UINT filterMin, UINT filterMax) {
    if (filterMin == 0 && filterMax == 0) return true;
    return message >= filterMin && message <= filterMax;
}

MSG MakeMsg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD time) {
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = time;
    return msg;
}

// Runs the sent messages waiting on the queue. `lock` holds the queue's lock
// and is released while each one runs.
void ServeSent(std::unique_lock<std::mutex>& lock, ThreadQueue& queue) {
    while (!queue.sent.empty()) {
        std::shared_ptr<SentMessage> sent = std::move(queue.sent.front());
        // Taken off the queue before the lock is released. A procedure that serves messages itself
        // then cannot run this one a second time, and Withdraw, finding it gone, knows it has
        // started.
        queue.sent.pop_front();
        // The procedure may post to this queue or read from it, and the mutex is not recursive.
        // Since others can change the queue meanwhile, a caller must not hold iterators into it
        // across this function.
        lock.unlock();
        RunSent(sent);
        lock.lock();
    }
}

// One retrieval in the platform's order: sent messages are served, then the
// oldest matching posted message, then the quit request, then WM_PAINT, then
// a due timer.
bool Retrieve(std::unique_lock<std::mutex>& lock, ThreadQueue& queue, MSG* out, HWND filter, UINT filterMin,
              UINT filterMax, bool remove) {
    // Comes before any look at the other lists, because it releases the lock. From here to the
    // return the lock stays held, so a false result still holds when the caller goes on to Wait.
    // Sent messages run even when the caller only peeks.
    ServeSent(lock, queue);
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!MatchesWindow(it->msg.hwnd, filter) || !MatchesRange(it->msg.message, filterMin, filterMax))
            continue;
        *out = it->msg;
        if (remove) {
            // Read before the erase below, which destroys the entry. A peek leaves both the
            // message and the current sender untouched.
            t_sender = it->from;
            queue.posted.erase(it);
        }
        return true;
    }
    // Everything else the queue makes comes from this process.
    // The quit request is returned whatever the filter asks for.
    if (queue.quitPosted) {
        *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, Now());
        if (remove) {
            // Cleared on removal, so one request gives one WM_QUIT; a peek leaves it pending.
            queue.quitPosted = false;
            t_sender = Sender{};
        }
        return true;
    }
    if (MatchesRange(WM_PAINT, filterMin, filterMax)) {
        for (HWND hwnd : queue.invalid) {
            if (!MatchesWindow(hwnd, filter)) continue;
            *out = MakeMsg(hwnd, WM_PAINT, 0, 0, Now());
            // The window stays in `invalid`: retrieving WM_PAINT does not remove it, so it is
            // offered again until its entry leaves the set. As long as a matching window is there,
            // the timers below are not reached.
            if (remove) t_sender = Sender{};
            return true;
        }
    }
    if (MatchesRange(WM_TIMER, filterMin, filterMax)) {
        const DWORD now = Now();
        TimerEntry* due = nullptr;
        DWORD dueBy = 0;
        for (TimerEntry& timer : queue.timers) {
            if (!MatchesWindow(timer.hwnd, filter)) continue;
            // Unsigned subtraction stays right when the tick count wraps: with `last` at
            // 0xFFFFFFF0 and `now` at 0x10, the elapsed time is 0x20, or 32 ms.
            const DWORD elapsed = now - timer.last;
            if (elapsed < timer.elapse) continue;
            const DWORD overdue = elapsed - timer.elapse;
            // The timer longest overdue wins, so a short period cannot starve a long one. At 1000,
            // a 50 ms timer last run at 900 is 50 overdue and a 200 ms timer last run at 700 is
            // 100 overdue, so the second is chosen. On a tie the earlier entry stays.
            if (!due || overdue > dueBy) {
                due = &timer;
                dueBy = overdue;
            }
        }
        if (due) {
            *out = MakeMsg(due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), now);
            // Retrieval restarts the period, so ticks missed while the thread
            // was busy collapse into this one.
            if (remove) {
                due->last = now;
                t_sender = Sender{};
            }
            return true;
        }
    }
    return false;
}

// Marks the queue's thread as blocked on its wake-up while it lives; made and
// dropped under the queue's lock.
class WaitingMark {
public:
    // The mark is set under the queue's lock, which the thread then gives up by going to sleep on
    // the condition. An observer that gets the lock and sees `waiting` therefore knows the thread
    // has reached its wait.
    explicit WaitingMark(ThreadQueue& queue) : m_queue(queue) {
        m_queue.waiting = true;
        m_queue.waitingChanged.notify_all();
    }
    ~WaitingMark() { m_queue.waiting = false; }
    WaitingMark(const WaitingMark&) = delete;
    WaitingMark& operator=(const WaitingMark&) = delete;

private:
    ThreadQueue& m_queue;
};

// Waits for anything new on the queue, or until the next matching timer is due.
void Wait(std::unique_lock<std::mutex>& lock, ThreadQueue& queue, HWND filter, UINT filterMin,
          UINT filterMax) {
    // Kept apart from waitMs because 0 is a real value there: it means a timer is due now, while
    // no timer at all means waiting without limit.
    bool haveTimer = false;
    DWORD waitMs = 0;
    if (MatchesRange(WM_TIMER, filterMin, filterMax)) {
        const DWORD now = Now();
        for (const TimerEntry& timer : queue.timers) {
            if (!MatchesWindow(timer.hwnd, filter)) continue;
            const DWORD elapsed = now - timer.last;
            // A 100 ms timer last run at 1000 has 70 ms left at 1030. An overdue one gives 0, as
            // the subtraction would wrap to a huge wait.
            const DWORD remaining = elapsed >= timer.elapse ? 0 : timer.elapse - elapsed;
            if (!haveTimer || remaining < waitMs) waitMs = remaining;
            haveTimer = true;
        }
    }
    const WaitingMark mark(queue);
    if (!haveTimer) {
        // Nothing can be missed, since the lock has been held from Retrieve's last look until this
        // wait releases it. A wake-up without cause does no harm: the callers loop and retrieve
        // again.
        queue.wake.wait(lock);
        return;
    }
    if (IsTestClockActive()) waitMs = std::min<DWORD>(waitMs, kTestClockSliceMs);
    queue.wake.wait_for(lock, std::chrono::milliseconds(waitMs));
}

// False means the owning thread has ended, which callers report as a bad window or thread. The
// default sender has process 0, which stands for this process.
bool Enqueue(const std::shared_ptr<ThreadQueue>& queue, const MSG& msg, const Sender& from = Sender{}) {
    std::lock_guard<std::mutex> lock(queue->lock);
    if (queue->closed) return false;
    queue->posted.push_back({msg, from});
    queue->wake.notify_all();
    return true;
}

// Call with the queue's lock held. SetSentSignal swaps the descriptor under that lock, so once it
// returns, the old descriptor is no longer written to and its owner can close it.
void SignalSent(const ThreadQueue& queue) {
    if (queue.sentSignal < 0) return;
    const uint64_t one = 1;
    // An eventfd takes exactly eight bytes and adds them to its counter. A full counter refuses
    // the write but still polls as readable, so the result does not matter.
    ssize_t written = write(queue.sentSignal, &one, sizeof one);
    (void)written;
}

// Wakes the thread in both places it may be blocked: on the condition in GetMessage or
// SendAndWait, and in poll while it waits for another process's answer.
bool Deliver(const std::shared_ptr<ThreadQueue>& queue, const std::shared_ptr<SentMessage>& sent) {
    std::lock_guard<std::mutex> lock(queue->lock);
    if (queue->closed) return false;
    queue->sent.push_back(sent);
    queue->wake.notify_all();
    SignalSent(*queue);
    return true;
}

// Takes a sent message back when its thread has not started it yet.
bool Withdraw(const std::shared_ptr<ThreadQueue>& queue, const std::shared_ptr<SentMessage>& sent) {
    std::lock_guard<std::mutex> lock(queue->lock);
    auto it = std::find(queue->sent.begin(), queue->sent.end(), sent);
    if (it == queue->sent.end()) return false;
    queue->sent.erase(it);
    return true;
}

// WM_COPYDATA is copied because the receiver may run after the caller has moved on: a notify does
// not wait, and a timed-out send returns while the procedure may still be reading.
std::shared_ptr<SentMessage> MakeSent(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                      const Sender& from = Sender{}) {
    auto sent = std::make_shared<SentMessage>();
    sent->from = from;
    sent->hwnd = hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    if (message == WM_COPYDATA && lParam) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        sent->copyData = *data;
        if (data->lpData && data->cbData) {
            const auto* bytes = static_cast<const BYTE*>(data->lpData);
            sent->copyBytes.assign(bytes, bytes + data->cbData);
        }
        sent->copyData.lpData = sent->copyBytes.empty() ? nullptr : sent->copyBytes.data();
        // Points into the SentMessage itself, so the message has to stay where it was allocated;
        // it is passed around by shared pointer and not copied.
        sent->lParam = reinterpret_cast<LPARAM>(&sent->copyData);
    }
    return sent;
}

// SendMessage and SendMessageTimeout: a direct call on the window's thread;
// otherwise the call is queued there and this thread serves the messages sent
// to it while it waits, so two threads sending to each other both progress.
bool SendAndWait(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                 const std::chrono::steady_clock::time_point* deadline, LRESULT* result,
                 const Sender& from = Sender{}) {
    *result = 0;
    std::shared_ptr<WindowEntry> target = FindEntry(hwnd);
    if (!target) {
        if (IsRemoteHandle(hwnd)) return RemoteSend(hwnd, message, wParam, lParam, deadline, result);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (target->threadId == GetCurrentThreadId()) {
        // Replaces the sender of whatever message this thread is handling, so that the procedure
        // called here sees who sent this one.
        const ScopedSender sender(from);
        *result = CallOwnWindow(hwnd, message, wParam, lParam);
        return true;
    }
    std::shared_ptr<ThreadQueue> self = CurrentQueue();
    std::shared_ptr<SentMessage> sent = MakeSent(hwnd, message, wParam, lParam, from);
    // Set before delivery, since the other thread may run and complete the message as soon as it
    // is queued.
    sent->sender = self;
    if (!Deliver(target->queue, sent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    std::unique_lock<std::mutex> lock(self->lock);
    while (!sent->done) {
        if (!self->sent.empty()) {
            // If A sends to B and B's procedure sends back to A, A answers here, B can finish, and
            // A gets its result. Serving releases the lock, so `done` has to be tested again
            // before any wait.
            ServeSent(lock, *self);
            continue;
        }
        const WaitingMark mark(*self);
        if (!deadline) {
            self->wake.wait(lock);
            continue;
        }
        if (self->wake.wait_until(lock, *deadline) == std::cv_status::timeout && !sent->done) {
            lock.unlock();
            // The outcome is not needed. A message that has already started runs to its end, and
            // its late answer goes into the SentMessage that the receiver still holds.
            Withdraw(target->queue, sent);
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
    }
    *result = sent->result;
    return true;
}

}  // namespace

std::shared_ptr<ThreadQueue> CurrentQueue() {
    // Each call here makes a new queue that is not registered, so other threads cannot find it and
    // what is posted to it is lost with it.
    if (t_queueEnded) return std::make_shared<ThreadQueue>(GetCurrentThreadId());
    if (!t_queue.queue) {
        auto queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
        QueueRegistry& registry = Queues();
        std::lock_guard<std::mutex> lock(registry.lock);
        registry.queues[queue->threadId] = queue;
        t_queue.queue = std::move(queue);
    }
    return t_queue.queue;
}

// Null means the thread has not made a queue yet or has ended. The queue returned may close at any
// moment, so callers depend on the check in Enqueue.
std::shared_ptr<ThreadQueue> FindQueue(DWORD threadId) {
    QueueRegistry& registry = Queues();
    std::lock_guard<std::mutex> lock(registry.lock);
    auto it = registry.queues.find(threadId);
    return it == registry.queues.end() ? nullptr : it->second;
}

DWORD Now() {
    return GetTickCount();
}

// Call with no queue lock held, on the thread that owns the window. The sender is in place while
// the procedure runs, and the answer is handed over after it returns.
void RunSent(const std::shared_ptr<SentMessage>& sent) {
    const ScopedSender sender(sent->from);
    Complete(sent, CallOwnWindow(sent->hwnd, sent->message, sent->wParam, sent->lParam));
}

Sender LocalSender() {
    return {static_cast<DWORD>(getpid()), static_cast<DWORD>(getuid())};
}

bool PostFrom(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const Sender& from) {
    std::shared_ptr<WindowEntry> target = FindEntry(hwnd);
    return target && Enqueue(target->queue, MakeMsg(hwnd, message, wParam, lParam, Now()), from);
}

bool SendFrom(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const Sender& from, LRESULT* result) {
    // The lookup comes first so that a request from another process reaches windows of this
    // process only; SendAndWait alone would pass a remote handle on. The wait has no deadline,
    // which is why remote.cpp serves each connection on its own thread.
    return FindEntry(hwnd) && SendAndWait(hwnd, message, wParam, lParam, nullptr, result, from);
}

// Queues the message whichever thread calls and returns without an answer. It has no sender, so
// Complete does nothing for it.
bool NotifyFrom(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const Sender& from) {
    std::shared_ptr<WindowEntry> target = FindEntry(hwnd);
    return target && Deliver(target->queue, MakeSent(hwnd, message, wParam, lParam, from));
}

void ServeSentToCurrentThread() {
    std::shared_ptr<ThreadQueue> self = CurrentQueue();
    std::unique_lock<std::mutex> lock(self->lock);
    ServeSent(lock, *self);
}

int SetSentSignal(int descriptor) {
    std::shared_ptr<ThreadQueue> self = CurrentQueue();
    std::lock_guard<std::mutex> lock(self->lock);
    const int previous = self->sentSignal;
    self->sentSignal = descriptor;
    // Messages already waiting were announced on the earlier descriptor or on none. Without this
    // write, a poll on the new one would sleep although there is work to do.
    if (!self->sent.empty()) SignalSent(*self);
    return previous;
}

}  // namespace platform::window

namespace platform {

bool WaitUntilThreadWaitsForMessages(DWORD threadId, DWORD timeoutMs) {
    // One deadline covers both stages: waiting for the queue to exist and waiting for its thread
    // to block.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::shared_ptr<window::ThreadQueue> queue = window::FindQueue(threadId);
    // The thread may not have made its queue yet.
    while (!queue) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        queue = window::FindQueue(threadId);
    }
    std::unique_lock<std::mutex> lock(queue->lock);
    // The wait also ends when the queue closes, as a thread that has ended will not block again.
    // The second test of `waiting` turns that case into false.
    return queue->waitingChanged.wait_until(lock, deadline, [&] {
        return queue->waiting || queue->closed;
    }) && queue->waiting;
}

}  // namespace platform

using namespace platform::window;

DWORD GetCurrentThreadId() {
    thread_local const DWORD id = static_cast<DWORD>(gettid());
    return id;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) return PostThreadMessage(GetCurrentThreadId(), message, wParam, lParam);
    if (hwnd == HWND_BROADCAST) {
        struct Broadcast {
            UINT message;
            WPARAM wParam;
            LPARAM lParam;
        } broadcast{message, wParam, lParam};
        // A window that goes meanwhile simply misses it.
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                // The callback captures nothing, so the parameters come through the LPARAM; they
                // live on the caller's stack until the enumeration returns. Failed posts are
                // ignored.
                const auto* b = reinterpret_cast<const Broadcast*>(data);
                PostMessage(window, b->message, b->wParam, b->lParam);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&broadcast));
        return TRUE;
    }
    std::shared_ptr<WindowEntry> target = FindEntry(hwnd);
    if (!target && IsRemoteHandle(hwnd)) return RemotePost(hwnd, message, wParam, lParam) ? TRUE : FALSE;
    if (!target || !Enqueue(target->queue, MakeMsg(hwnd, message, wParam, lParam, Now()))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// A thread posting to itself gets a queue made if it has none, while another thread must already
// have one. The message has no window, so DispatchMessage returns 0 for it and the thread's own
// loop has to handle it.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> queue =
        threadId == GetCurrentThreadId() ? CurrentQueue() : FindQueue(threadId);
    if (!queue || !Enqueue(queue, MakeMsg(nullptr, message, wParam, lParam, Now()))) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    std::lock_guard<std::mutex> lock(queue->lock);
    // A flag and not a queued message, so matching posted messages are read first. Calling again
    // before it is retrieved just replaces the exit code.
    queue->quitPosted = true;
    queue->quitCode = exitCode;
    queue->wake.notify_all();
}

// Has three outcomes: -1 for a bad argument, 0 for WM_QUIT and 1 for any other message. A loop
// that tests only for nonzero keeps running on -1.
BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    std::unique_lock<std::mutex> lock(queue->lock);
    while (!Retrieve(lock, *queue, msg, hwnd, filterMin, filterMax, true)) {
        Wait(lock, *queue, hwnd, filterMin, filterMax);
    }
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

// Does not wait for a message, but it does run the sent messages waiting for the thread, so window
// procedures may be called from here even when it returns FALSE.
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    std::unique_lock<std::mutex> lock(queue->lock);
    return Retrieve(lock, *queue, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE
                                                                                                   : FALSE;
}

// Looks without removing, so the message that ends the wait is still there for the next retrieval.
// Serving sent messages alone does not end it.
BOOL WaitMessage() {
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    std::unique_lock<std::mutex> lock(queue->lock);
    MSG msg;
    while (!Retrieve(lock, *queue, &msg, nullptr, 0, 0, false)) Wait(lock, *queue, nullptr, 0, 0);
    return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || msg->message != WM_KEYDOWN) return FALSE;
    const WPARAM key = msg->wParam;
    char16_t ch = 0;
    if (key >= 'A' && key <= 'Z') {
        // The key codes of letters are the capitals, and no shift state is consulted: 'C' (0x43)
        // becomes 'c' (0x63). The keys in the next branch have codes equal to their characters.
        ch = static_cast<char16_t>(key - 'A' + 'a');
    } else if ((key >= '0' && key <= '9') || key == VK_SPACE || key == VK_RETURN || key == VK_BACK ||
               key == VK_TAB || key == VK_ESCAPE) {
        ch = static_cast<char16_t>(key);
    }
    if (!ch) return FALSE;
    // The character is the next message the thread reads.
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    std::lock_guard<std::mutex> lock(queue->lock);
    // Put at the front so that the character comes before messages already posted, such as the
    // key's release. It keeps the sender of the key message it was made from.
    queue->posted.push_front({MakeMsg(msg->hwnd, WM_CHAR, ch, msg->lParam, msg->time), t_sender});
    queue->wake.notify_all();
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only the procedure of a live timer of this thread is called, so a
        // posted WM_TIMER cannot make this thread jump to an address of the
        // poster's choosing.
        std::shared_ptr<ThreadQueue> queue = CurrentQueue();
        TIMERPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> lock(queue->lock);
            for (const TimerEntry& timer : queue->timers) {
                if (timer.hwnd == msg->hwnd && timer.id == msg->wParam &&
                    reinterpret_cast<LPARAM>(timer.proc) == msg->lParam) {
                    proc = timer.proc;
                }
            }
        }
        if (proc) {
            // Called after the lock is released, since the procedure may itself use this queue.
            // When no timer matches, the message goes on to the window procedure instead.
            proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
            return 0;
        }
    }
    if (!msg->hwnd) return 0;
    const LRESULT result = CallOwnWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    // The retrieved message is handled: whatever the thread does next comes
    // from this process until it retrieves another message.
    t_sender = Sender{};
    return result;
}

// A failed send also returns 0, so the result alone does not tell it from a procedure that
// answered 0.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    SendAndWait(hwnd, message, wParam, lParam, nullptr, &result);
    return result;
}

BOOL SendNotifyMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<WindowEntry> target = FindEntry(hwnd);
    if (!target && IsRemoteHandle(hwnd)) return RemoteNotify(hwnd, message, wParam, lParam) ? TRUE : FALSE;
    if (!target) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (target->threadId == GetCurrentThreadId()) {
        const ScopedSender sender(Sender{});
        CallOwnWindow(hwnd, message, wParam, lParam);
        return TRUE;
    }
    // TRUE says only that the message was queued; the procedure has not necessarily run, and its
    // result is not reported.
    if (!Deliver(target->queue, MakeSent(hwnd, message, wParam, lParam))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                           PDWORD_PTR result) {
    // Fixed before the send, so time spent serving incoming messages counts against it. It does
    // not limit a window of the calling thread, whose procedure is called directly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    LRESULT answer = 0;
    const bool ok = SendAndWait(hwnd, message, wParam, lParam, &deadline, &answer);
    if (result) *result = static_cast<ULONG_PTR>(answer);
    return ok ? TRUE : FALSE;
}

namespace platform {

// Meant to be asked while a message is being handled. Either pointer may be null when that value
// is not wanted.
void GetMessageSender(DWORD* processId, DWORD* userId) {
    const window::Sender from = window::t_sender.processId ? window::t_sender : window::LocalSender();
    if (processId) *processId = from.processId;
    if (userId) *userId = from.userId;
}

}  // namespace platform
