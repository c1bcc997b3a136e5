// Window classes, the window table, activation and painting.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/case_fold.h"
#include "platform/device.h"
#include "platform/utf.h"
#include "window_internal.h"

namespace platform::window {

namespace {

// One registered window class. CreateWindowEx works from a copy, so windows keep their class name,
// procedure and extra byte count even after the class is unregistered.
struct WindowClass {
    std::u16string name;
    WNDPROC proc;
    // Never negative: RegisterClass raises a negative count to 0, because CreateWindowEx turns it
    // into the size of a vector.
    int windowExtra;
    HINSTANCE instance;
    ATOM atom;
};

// The process-wide class list. The lock covers both the list and the atom counter, so the check
// for a duplicate name and the insertion happen as one step.
struct ClassTable {
    std::mutex lock;
    std::vector<WindowClass> classes;
    // Advances by one for each registration, so the first class gets 0xC000 and the second 0xC001.
    // Unregistering does not give an atom back.
    ATOM nextAtom = 0xC000;
};

ClassTable& Classes() {
    static ClassTable* table = new ClassTable;  // outlives static destructors
    return *table;
}

// Copies a terminated string; null becomes an empty string. An atom must not be passed here, since
// its small value would be read as an address. Callers that accept atoms test IsAtom first.
std::u16string Text(LPCWSTR text) {
    return text ? std::u16string(text, platform::U16Length(text)) : std::u16string();
}

// Class names may be given as atoms (a small integer in the pointer).
bool IsAtom(LPCWSTR name) {
    // Null counts as an atom too, so callers for whom null has a meaning of its own must test for
    // it before calling this.
    return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

// Looks a class up by atom or by name without regard to case. The match is copied into `out`
// because the vector may change once the lock is released; `out` is left untouched when nothing
// matches.
bool FindClass(LPCWSTR name, WindowClass* out) {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> lock(table.lock);
    for (const WindowClass& cls : table.classes) {
        const bool match = IsAtom(name) ? cls.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                                        : platform::FoldedEqual(cls.name, Text(name));
        if (match) {
            *out = cls;
            return true;
        }
    }
    return false;
}

// A WM_ACTIVATE waiting to be sent. These are collected while the table lock is held and sent by
// Deliver afterwards.
struct Activation {
    HWND hwnd;
    WPARAM wParam;
    LPARAM lParam;
    // Set in place of `hwnd` for a window of another process.
    ForegroundOwner elsewhere{};
};

// Packs the WM_ACTIVATE wParam: the state in the low word, the minimized flag in the high word.
// WA_ACTIVE (1) for a minimized window gives 0x10001.
WPARAM ActiveState(WORD state, bool minimized) {
    return MAKEWPARAM(state, minimized ? 1 : 0);
}

// The window of this process that is the device's foreground window, or null
// when a window of another process is in front or none is; table lock held.
HWND FrontLocked(const WindowTable& table) {
    ForegroundOwner owner;
    // Without a readable shared record, this process's own note of its foreground window decides.
    if (!ReadForeground(&owner)) return table.foreground;
    HWND own = nullptr;
    // The shared record and the table must name the same window. If another process has taken the
    // front since, `table.foreground` is stale and null is returned.
    return IsOwnForeground(owner, &own) && own == table.foreground ? own : nullptr;
}

// Makes `entry` the foreground window; table lock held. The messages are
// delivered by the caller once the lock is released.
void ActivateLocked(WindowTable& table, WindowEntry& entry, std::vector<Activation>& out) {
    const HWND previous = FrontLocked(table);
    // A window already in front is not activated again, so it gets no repeated messages.
    if (previous == entry.hwnd) return;
    // The claim returns the owner it replaced, which is the only way to learn that a window of
    // another process must be told it lost the front.
    const ForegroundOwner replaced = ClaimForeground(entry.hwnd);
    table.foreground = entry.hwnd;
    // The loser is queued before the winner. When B replaces A, A gets WA_INACTIVE with B in
    // lParam, then B gets WA_ACTIVE with A in lParam.
    if (previous && table.windows.count(reinterpret_cast<uintptr_t>(previous))) {
        out.push_back({previous, ActiveState(WA_INACTIVE, false), reinterpret_cast<LPARAM>(entry.hwnd)});
    } else if (replaced.processId && replaced.processId != GetCurrentProcessId()) {
        // Handles mean nothing in the other process: no window is named.
        out.push_back({nullptr, ActiveState(WA_INACTIVE, false), 0, replaced});
    }
    out.push_back({entry.hwnd, ActiveState(WA_ACTIVE, entry.minimized), reinterpret_cast<LPARAM>(previous)});
}

// Takes the foreground from this process's window; table lock held.
void DropForegroundLocked(WindowTable& table, HWND hwnd) {
    // A window that is not the recorded foreground changes nothing, so callers can pass any window
    // that is going away.
    if (table.foreground != hwnd) return;
    table.foreground = nullptr;
    ReleaseForeground(hwnd);
}

// Sends the collected messages in order. Call it with the table lock released: a window procedure
// may call back into functions that take the lock, and std::mutex cannot be locked twice by one
// thread.
void Deliver(const std::vector<Activation>& activations) {
    for (const Activation& a : activations) {
        const ForegroundOwner& other = a.elsewhere;
        // The handle for another process's window is resolved only here, after the lock is gone. A
        // processId of 0 marks an entry for a window of this process.
        const HWND target =
            other.processId ? RemoteHandleFor(other.processId, other.instance, other.hwnd) : a.hwnd;
        SendNotifyMessage(target, WM_ACTIVATE, a.wParam, a.lParam);
    }
}

// Applies a show command to the entry and queues the activation messages it causes; table lock
// held. Returns false, with nothing changed, for a command it does not know.
bool ShowLocked(WindowTable& table, WindowEntry& entry, int command, std::vector<Activation>& out) {
    // Read before the switch, because the cases below change the state this answer depends on.
    const bool ownsForeground = FrontLocked(table) == entry.hwnd;
    switch (command) {
        case SW_HIDE:
            entry.visible = false;
            if (ownsForeground) {
                // The foreground is given up without choosing a successor, so the message that
                // follows carries 0 as the other window.
                DropForegroundLocked(table, entry.hwnd);
                out.push_back({entry.hwnd, ActiveState(WA_INACTIVE, entry.minimized), 0});
            }
            return true;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            entry.visible = true;
            // A window that is already minimized and not in front gets no message, so repeating
            // the command is silent.
            if (!entry.minimized || ownsForeground) {
                out.push_back({entry.hwnd, ActiveState(WA_INACTIVE, true), 0});
            }
            // Set after the test above, which needs the old state.
            entry.minimized = true;
            if (ownsForeground) DropForegroundLocked(table, entry.hwnd);
            return true;
        case SW_SHOWNOACTIVATE:
            entry.visible = true;
            entry.minimized = false;
            return true;
        // Unlike SW_SHOWNOACTIVATE, this leaves `minimized` as it was: a minimized window becomes
        // visible but stays minimized.
        case SW_SHOWNA:
            entry.visible = true;
            return true;
        case SW_SHOWNORMAL:
        case SW_MAXIMIZE:
        case SW_SHOW:
        case SW_RESTORE:
        case SW_SHOWDEFAULT:
            entry.visible = true;
            entry.minimized = false;
            // A child window is shown and restored but does not take the foreground.
            if (!(entry.style & WS_CHILD)) ActivateLocked(table, entry, out);
            return true;
        default:
            return false;
    }
}

// Reads or writes one window slot of `width` bytes; table lock held.
bool Slot(WindowEntry& entry, int index, size_t width, LONG_PTR* value, bool write) {
    LONG_PTR* field = nullptr;
    LONG_PTR style = 0;
    switch (index) {
        case GWL_WNDPROC: {
            LONG_PTR proc = reinterpret_cast<LONG_PTR>(entry.proc);
            if (write) entry.proc = reinterpret_cast<WNDPROC>(*value);
            *value = proc;
            return true;
        }
        case GWL_STYLE:
            // Visibility lives in `entry.visible`, which ShowLocked changes without touching
            // `style`. The WS_VISIBLE bit is therefore rebuilt from that flag on each read.
            style = static_cast<LONG_PTR>((entry.style & ~static_cast<DWORD>(WS_VISIBLE)) |
                                          (entry.visible ? static_cast<DWORD>(WS_VISIBLE) : 0));
            if (write) {
                entry.style = static_cast<DWORD>(*value);
                // Keeps the flag in step with the written style; otherwise the next read would put
                // back the old WS_VISIBLE bit.
                entry.visible = (entry.style & WS_VISIBLE) != 0;
            }
            *value = static_cast<LONG>(style);
            return true;
        case GWL_EXSTYLE: {
            LONG_PTR ex = entry.exStyle;
            if (write) entry.exStyle = static_cast<DWORD>(*value);
            *value = ex;
            return true;
        }
        case GWL_ID:
            field = &entry.id;
            break;
        case GWL_USERDATA:
            field = &entry.userData;
            break;
        default:
            break;
    }
    // These two fields are replaced whole, whatever `width` says, so a 32-bit write stores the
    // value widened to LONG_PTR.
    if (field) {
        LONG_PTR previous = *field;
        if (write) *field = *value;
        *value = previous;
        return true;
    }
    // The whole slot must fit. With 8 extra bytes and a width of 4, index 4 passes (4 + 4 = 8) and
    // index 5 fails (9 > 8). The negative test comes first because the cast would turn a negative
    // index into a huge number.
    if (index < 0 || static_cast<size_t>(index) + width > entry.extra.size()) return false;
    BYTE* bytes = entry.extra.data() + index;
    if (width == sizeof(LONG)) {
        LONG previous;
        // Copied with memcpy because the index need not be a multiple of the width, so the bytes
        // may not be aligned for a direct read.
        std::memcpy(&previous, bytes, sizeof previous);
        if (write) {
            const LONG next = static_cast<LONG>(*value);
            std::memcpy(bytes, &next, sizeof next);
        }
        *value = previous;
    } else {
        LONG_PTR previous;
        std::memcpy(&previous, bytes, sizeof previous);
        if (write) std::memcpy(bytes, value, sizeof *value);
        *value = previous;
    }
    return true;
}

// Common path of the four window long functions. Returns the slot's previous value, or 0 with the
// last error set on failure. A stored 0 looks the same, and success leaves the last error alone,
// so a caller who must tell them apart clears it first.
LONG_PTR AccessSlot(HWND hwnd, int index, size_t width, LONG_PTR value, bool write) {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> lock(table.lock);
    auto it = table.windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == table.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!Slot(*it->second, index, width, &value, write)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return value;
}

// The repaint list belongs to the window's queue and has its own lock. Code here takes that lock
// without holding the table lock, which keeps the two from being taken in conflicting orders.
bool IsInvalid(const std::shared_ptr<WindowEntry>& entry) {
    std::lock_guard<std::mutex> lock(entry->queue->lock);
    const auto& invalid = entry->queue->invalid;
    return std::find(invalid.begin(), invalid.end(), entry->hwnd) != invalid.end();
}

// Removes the window's repaint mark; harmless when there is none.
void Validate(const std::shared_ptr<WindowEntry>& entry) {
    std::lock_guard<std::mutex> lock(entry->queue->lock);
    auto& invalid = entry->queue->invalid;
    invalid.erase(std::remove(invalid.begin(), invalid.end(), entry->hwnd), invalid.end());
}

std::atomic<CaptureHook> g_captureHook{nullptr};

// Called without the table lock held.
void TellCaptureHook(HWND captured, HWND previous) {
    // The pointer is loaded once into a local, so a hook cleared by another thread between the
    // test and the call cannot turn into a call through null.
    if (CaptureHook hook = g_captureHook.load()) hook(captured, previous);
}

}  // namespace

WindowTable& Windows() {
    static WindowTable* table = new WindowTable;  // outlives static destructors
    return *table;
}

// Takes the table lock itself, so it must not be called with that lock held. The returned pointer
// keeps the entry alive after it leaves the table, but fields that can change, such as title and
// rectangle, still need the lock.
std::shared_ptr<WindowEntry> FindEntry(HWND hwnd) {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> lock(table.lock);
    auto it = table.windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == table.windows.end() ? nullptr : it->second;
}

// Removes a thread's windows from the table without sending them any message, unlike
// DestroyWindow.
void DropThreadWindows(DWORD threadId) {
    HWND heldCapture = nullptr;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        for (auto it = table.windows.begin(); it != table.windows.end();) {
            if (it->second->threadId != threadId) {
                ++it;
                continue;
            }
            DropForegroundLocked(table, it->second->hwnd);
            // One variable is enough, since the table records a single capturing window for the
            // whole process.
            if (table.capture == it->second->hwnd) heldCapture = std::exchange(table.capture, nullptr);
            // Erasing invalidates the iterator, so the loop goes on from the one that erase
            // returns.
            it = table.windows.erase(it);
        }
    }
    // Reported after the block ends, because the hook must run without the table lock.
    if (heldCapture) TellCaptureHook(nullptr, heldCapture);
}

// Runs a window's procedure directly, on the thread that owns it. An unknown window or one of
// another thread yields 0 and nothing is called.
LRESULT CallOwnWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        auto it = table.windows.find(reinterpret_cast<uintptr_t>(hwnd));
        if (it == table.windows.end() || it->second->threadId != GetCurrentThreadId()) return 0;
        // The procedure is copied out so that it runs unlocked; it may itself create, change or
        // destroy windows.
        proc = it->second->proc;
    }
    return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace platform::window

using namespace platform::window;

// Adds a class and returns its atom, or 0 with the last error set when the name is missing or
// already taken.
ATOM RegisterClass(const WNDCLASS* wndClass) {
    // The order of the tests matters: the name's first character is read only once the pointer is
    // known to be neither null nor an atom.
    if (!wndClass || !wndClass->lpszClassName || IsAtom(wndClass->lpszClassName) ||
        !*wndClass->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string name = Text(wndClass->lpszClassName);
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> lock(table.lock);
    for (const WindowClass& cls : table.classes) {
        // Names are compared without regard to case, so "Main" and "MAIN" cannot both be
        // registered.
        if (platform::FoldedEqual(cls.name, name)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    const ATOM atom = table.nextAtom++;
    table.classes.push_back(
        {name, wndClass->lpfnWndProc, std::max(wndClass->cbWndExtra, 0), wndClass->hInstance, atom});
    return atom;
}

// Removes the class by atom or name; the instance is not consulted. Existing windows go on
// working, since each holds its own copy of the class name and procedure.
BOOL UnregisterClass(LPCWSTR className, HINSTANCE) {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> lock(table.lock);
    for (auto it = table.classes.begin(); it != table.classes.end(); ++it) {
        const bool match = IsAtom(className)
                               ? it->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(className))
                               : platform::FoldedEqual(it->name, Text(className));
        if (match) {
            table.classes.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
}

// Builds the entry, puts it in the table, sends WM_CREATE, and only then shows the window. The
// entry must be in the table before WM_CREATE, because the procedure receives the handle and may
// use it at once.
HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    WindowClass cls;
    if (!className || !FindClass(className, &cls)) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // IsWindow also accepts windows of other processes, so the parent may belong to one.
    if (parent && !IsWindow(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The default in `x` also decides `y`: whatever `y` holds is ignored and both become 0. Width
    // and height follow the same rule.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) width = height = 0;
    auto entry = std::make_shared<WindowEntry>();
    entry->parent = parent;
    entry->threadId = GetCurrentThreadId();
    // The window is tied to the calling thread's queue, where its repaint marks and timers are
    // kept.
    entry->queue = CurrentQueue();
    entry->className = cls.name;
    entry->title = Text(windowName);
    entry->proc = cls.proc;
    entry->instance = instance;
    // The bit is left out because visibility is kept in a flag of its own, which ShowWindow sets
    // below.
    entry->style = style & ~static_cast<DWORD>(WS_VISIBLE);
    entry->exStyle = exStyle;
    // For a child window the menu argument carries the child's numeric id rather than a menu.
    entry->id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menu) : 0;
    entry->extra.assign(static_cast<size_t>(cls.windowExtra), 0);
    // Right and bottom are exclusive: x = 10 with width 100 gives 10 to 110. Negative sizes become
    // 0, so the rectangle cannot be inverted.
    entry->rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
    HWND hwnd;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        hwnd = reinterpret_cast<HWND>(table.next);
        // The counter moves on with each window and is not wound back when creation fails or a
        // window is destroyed.
        table.next += 4;
        entry->hwnd = hwnd;
        table.windows.emplace(reinterpret_cast<uintptr_t>(hwnd), entry);
    }
    if (!parent) PublishWindows();
    // The structure lists height before width and y before x. It carries the style as the caller
    // gave it, WS_VISIBLE included, and the position after defaults were replaced.
    CREATESTRUCT create{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                        windowName, className, exStyle};
    // A result of -1 refuses the creation. The window is then destroyed in the normal way, so its
    // procedure still receives WM_DESTROY.
    if (CallOwnWindow(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

HWND CreateWindow(LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, instance,
                          param);
}

// Destroys a window of the calling thread, children first. The local shared pointer keeps the
// entry usable to the end, even after it has been erased from the table.
BOOL DestroyWindow(HWND hwnd) {
    std::shared_ptr<WindowEntry> entry = FindEntry(hwnd);
    if (!entry) {
        SetLastError(IsRemoteHandle(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (entry->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Handles are gathered first and destroyed after unlocking, since each nested call takes the
    // table lock and changes the map being walked.
    std::vector<HWND> children;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        // A procedure that destroys its window again while handling WM_DESTROY.
        if (entry->destroying) return TRUE;
        // Set under the lock before any procedure runs, so a nested call for the same window
        // returns at once instead of recursing.
        entry->destroying = true;
        for (const auto& [value, window] : table.windows) {
            // Children of other threads are passed over, because DestroyWindow refuses a window
            // that the calling thread does not own.
            if (window->parent == hwnd && window->threadId == entry->threadId)
                children.push_back(window->hwnd);
        }
    }
    for (HWND child : children) DestroyWindow(child);
    // The window is still in the table here, so its procedure can query it while handling
    // WM_DESTROY.
    CallOwnWindow(hwnd, WM_DESTROY, 0, 0);
    // Timers and the repaint mark are cleared after WM_DESTROY, which also catches those the
    // handler itself set.
    KillWindowTimers(entry->queue, hwnd);
    Validate(entry);
    bool heldCapture = false;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        table.windows.erase(reinterpret_cast<uintptr_t>(hwnd));
        DropForegroundLocked(table, hwnd);
        heldCapture = table.capture == hwnd;
        if (heldCapture) table.capture = nullptr;
    }
    // Losing the capture this way reaches only the hook; the dying window gets no
    // WM_CAPTURECHANGED.
    if (heldCapture) TellCaptureHook(nullptr, hwnd);
    return TRUE;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_PAINT:
            // Clears the repaint mark, so a procedure that ignores WM_PAINT does not leave its
            // window marked invalid.
            ValidateRect(hwnd, nullptr);
            return 0;
        // The title is actually stored here. A procedure that handles WM_SETTEXT without passing
        // it on keeps the old title. A null text gives an empty one.
        case WM_SETTEXT: {
            WindowTable& table = Windows();
            std::lock_guard<std::mutex> lock(table.lock);
            auto it = table.windows.find(reinterpret_cast<uintptr_t>(hwnd));
            if (it == table.windows.end()) return FALSE;
            it->second->title = Text(reinterpret_cast<LPCWSTR>(lParam));
            return TRUE;
        }
        case WM_NCACTIVATE:
            // TRUE lets the change of the caption's active state go ahead.
            return TRUE;
        default:
            return 0;
    }
}

// A null procedure gives 0; it does not fall back to DefWindowProc as CallOwnWindow does.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// Finds a top-level window by class, title or both; null for either matches anything. This
// process's windows are searched before those of others.
HWND FindWindow(LPCWSTR className, LPCWSTR windowName) {
    std::u16string wantedClass;
    // Null must be tested first, because IsAtom is true for it and it would be looked up as a
    // class instead of matching all.
    if (className && IsAtom(className)) {
        WindowClass cls;
        if (!FindClass(className, &cls)) return nullptr;
        wantedClass = cls.name;
    } else {
        wantedClass = Text(className);
    }
    const std::u16string wantedTitle = Text(windowName);
    const auto matches = [&](HWND parent, const std::u16string& windowClass, const std::u16string& title) {
        return !parent && (!className || platform::FoldedEqual(windowClass, wantedClass)) &&
               (!windowName || platform::FoldedEqual(title, wantedTitle));
    };
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        for (const auto& [value, window] : table.windows) {
            if (matches(window->parent, window->className, window->title)) return window->hwnd;
        }
    }
    // Other processes are asked only after the block above has released the table lock.
    for (const RemoteWindow& window : ListRemoteWindows()) {
        if (matches(window.parent, window.className, window.title)) return window.hwnd;
    }
    return nullptr;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The handles are collected first so that the callback runs without the lock and may create or
    // destroy windows. A handle reported late may therefore already be gone.
    std::vector<HWND> found;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        for (const auto& [value, window] : table.windows) {
            if (!window->parent) found.push_back(window->hwnd);
        }
    }
    for (const RemoteWindow& window : ListRemoteWindows()) {
        if (!window.parent) found.push_back(window.hwnd);
    }
    for (HWND hwnd : found) {
        // A callback returning FALSE stops the walk, and the function returns FALSE as well.
        if (!proc(hwnd, lParam)) return FALSE;
    }
    return TRUE;
}

// Reports all descendants, not only direct children, and calls back after the list is complete and
// the lock released.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Windows with their parents, in creation order; a parent is always
    // created before its children.
    std::vector<std::pair<HWND, HWND>> windows;
    if (IsRemoteHandle(parent)) {
        for (const RemoteWindow& window : ListRemoteWindows())
            windows.emplace_back(window.hwnd, window.parent);
    } else {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        for (const auto& [value, window] : table.windows) windows.emplace_back(window->hwnd, window->parent);
    }
    // Holds the parent and each descendant found so far. If A owns B and B owns C, B joins because
    // of A, and C then joins because of B. One pass is enough because parents come before their
    // children.
    std::vector<HWND> family{parent};
    std::vector<HWND> found;
    for (const auto& [hwnd, owner] : windows) {
        // Top-level windows are skipped outright, so a null `parent` finds nothing.
        if (!owner || std::find(family.begin(), family.end(), owner) == family.end()) continue;
        family.push_back(hwnd);
        found.push_back(hwnd);
    }
    for (HWND hwnd : found) {
        if (!proc(hwnd, lParam)) return FALSE;
    }
    return TRUE;
}

int GetClassName(HWND hwnd, LPWSTR className, int maxCount) {
    std::u16string name;
    RemoteWindow remote;
    if (std::shared_ptr<WindowEntry> entry = FindEntry(hwnd)) {
        // Read without the table lock: the class name is set before the entry enters the table.
        // GetWindowText does lock, because titles change.
        name = entry->className;
    } else if (QueryRemote(hwnd, &remote)) {
        name = remote.className;
    } else {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!className || maxCount <= 0) return 0;
    // One unit is kept for the terminator. With room for 5, "Button" is cut to "Butt" and 4 is
    // returned.
    const size_t count = std::min(name.size(), static_cast<size_t>(maxCount - 1));
    std::copy_n(name.data(), count, className);
    className[count] = 0;
    return static_cast<int>(count);
}

BOOL IsWindow(HWND hwnd) {
    if (!hwnd) return FALSE;
    if (FindEntry(hwnd)) return TRUE;
    RemoteWindow remote;
    return QueryRemote(hwnd, &remote) ? TRUE : FALSE;
}

namespace {

// A window state flag, of this process's window or another's.
BOOL StateFlag(HWND hwnd, bool WindowEntry::*local, bool RemoteWindow::*remote) {
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        auto it = table.windows.find(reinterpret_cast<uintptr_t>(hwnd));
        // Returning from inside the block answers for local windows under the lock. Other handles
        // are queried after it is released, and an unknown window counts as FALSE.
        if (it != table.windows.end()) return (*it->second).*local ? TRUE : FALSE;
    }
    RemoteWindow window;
    return QueryRemote(hwnd, &window) && window.*remote ? TRUE : FALSE;
}

}  // namespace

BOOL IsWindowVisible(HWND hwnd) {
    // Reads the window's own flag; whether its parents are visible is not considered.
    return StateFlag(hwnd, &WindowEntry::visible, &RemoteWindow::visible);
}

BOOL IsIconic(HWND hwnd) {
    return StateFlag(hwnd, &WindowEntry::minimized, &RemoteWindow::minimized);
}

HWND GetParent(HWND hwnd) {
    if (std::shared_ptr<WindowEntry> entry = FindEntry(hwnd)) return entry->parent;
    RemoteWindow remote;
    return QueryRemote(hwnd, &remote) ? remote.parent : nullptr;
}

// Returns the owning thread and, if asked, the process. On failure the result is 0 and `processId`
// is left untouched.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    if (std::shared_ptr<WindowEntry> entry = FindEntry(hwnd)) {
        if (processId) *processId = GetCurrentProcessId();
        return entry->threadId;
    }
    RemoteWindow remote;
    if (!QueryRemote(hwnd, &remote)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId) *processId = remote.processId;
    return remote.threadId;
}

// Returns whether a local window was visible before the call, not whether the command worked. An
// unknown command also gives FALSE, with the last error set.
BOOL ShowWindow(HWND hwnd, int command) {
    // Another process's window is shown there; it may tell this process's
    // windows meanwhile, so the table is not locked while it answers.
    if (!FindEntry(hwnd) && IsRemoteHandle(hwnd)) return RemoteShow(hwnd, command) ? TRUE : FALSE;
    std::vector<Activation> activations;
    bool wasVisible;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        // Looked up again under the lock, since the window may have been destroyed after the first
        // check.
        auto it = table.windows.find(reinterpret_cast<uintptr_t>(hwnd));
        if (it == table.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = it->second->visible;
        if (!ShowLocked(table, *it->second, command, activations)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    Deliver(activations);
    return wasVisible ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND hwnd) {
    // As in ShowWindow: the other process tells the window it takes the
    // front from, which may be one of this process's.
    if (!FindEntry(hwnd) && IsRemoteHandle(hwnd)) return RemoteSetForeground(hwnd) ? TRUE : FALSE;
    std::vector<Activation> activations;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        auto it = table.windows.find(reinterpret_cast<uintptr_t>(hwnd));
        if (it == table.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Does nothing when the window is already in front, and neither shows nor restores a
        // hidden or minimized one.
        ActivateLocked(table, *it->second, activations);
    }
    Deliver(activations);
    return TRUE;
}

HWND GetForegroundWindow() {
    ForegroundOwner owner;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        // With no shared record to read, the table's own note is the best answer.
        if (!ReadForeground(&owner)) return table.foreground;
        HWND own = nullptr;
        // A record that names this process is checked against the table, so a window already
        // destroyed is reported as null.
        if (IsOwnForeground(owner, &own))
            return table.windows.count(reinterpret_cast<uintptr_t>(own)) ? own : nullptr;
    }
    if (!owner.processId) return nullptr;
    // A process that ended holding the foreground left its record behind.
    const HWND remote = RemoteHandleFor(owner.processId, owner.instance, owner.hwnd);
    return IsWindow(remote) ? remote : nullptr;
}

// Gives the mouse capture to a window of this process and returns the previous holder. Any other
// handle, null included, returns null and changes nothing.
HWND SetCapture(HWND hwnd) {
    HWND previous = nullptr;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        if (!table.windows.count(reinterpret_cast<uintptr_t>(hwnd))) return nullptr;
        previous = table.capture;
        table.capture = hwnd;
    }
    // Capturing again with the same window tells neither the window nor the hook.
    if (previous == hwnd) return previous;
    // The table is updated before this message, so a handler calling GetCapture sees the new
    // holder. lParam names that window.
    if (previous) SendNotifyMessage(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    TellCaptureHook(hwnd, previous);
    return previous;
}

BOOL ReleaseCapture() {
    HWND previous = nullptr;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        previous = std::exchange(table.capture, nullptr);
    }
    // Releasing when nothing is captured succeeds silently.
    if (!previous) return TRUE;
    SendNotifyMessage(previous, WM_CAPTURECHANGED, 0, 0);
    TellCaptureHook(nullptr, previous);
    return TRUE;
}

HWND GetCapture() {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> lock(table.lock);
    return table.capture;
}

LONG GetWindowLong(HWND hwnd, int index) {
    // The result is cut to 32 bits; pointer-sized values need GetWindowLongPtr.
    return static_cast<LONG>(AccessSlot(hwnd, index, sizeof(LONG), 0, false));
}

LONG SetWindowLong(HWND hwnd, int index, LONG value) {
    return static_cast<LONG>(AccessSlot(hwnd, index, sizeof(LONG), value, true));
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
    return AccessSlot(hwnd, index, sizeof(LONG_PTR), 0, false);
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
    return AccessSlot(hwnd, index, sizeof(LONG_PTR), value, true);
}

int GetWindowText(HWND hwnd, LPWSTR text, int maxCount) {
    if (!text || maxCount <= 0) return 0;
    std::u16string title;
    RemoteWindow remote;
    if (std::shared_ptr<WindowEntry> entry = FindEntry(hwnd)) {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        // Copied under the lock because WM_SETTEXT can replace the string from another thread.
        title = entry->title;
    } else if (QueryRemote(hwnd, &remote)) {
        title = remote.title;
    } else {
        return 0;
    }
    const size_t count = std::min(title.size(), static_cast<size_t>(maxCount - 1));
    std::copy_n(title.data(), count, text);
    text[count] = 0;
    return static_cast<int>(count);
}

BOOL SetWindowText(HWND hwnd, LPCWSTR text) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The text goes through a message rather than straight into the entry, so the window's
    // procedure can see, change or refuse it. DefWindowProc does the storing.
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    std::shared_ptr<WindowEntry> entry = FindEntry(hwnd);
    RemoteWindow remote;
    if (!entry && rect && QueryRemote(hwnd, &remote)) {
        *rect = remote.rect;
        return TRUE;
    }
    if (!entry || !rect) {
        // The handle is judged first: a bad handle is reported as such even when `rect` is null
        // too.
        SetLastError(entry ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> lock(table.lock);
    *rect = entry->rect;
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    // The client area is the whole window moved to the origin, with no frame taken off: (10, 20,
    // 110, 70) becomes (0, 0, 100, 50).
    if (!GetWindowRect(hwnd, rect)) return FALSE;
    *rect = {0, 0, rect->right - rect->left, rect->bottom - rect->top};
    return TRUE;
}

// Stores the new rectangle under the lock, then compares it with the old one to send WM_MOVE and
// WM_SIZE only for what really changed.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    std::shared_ptr<WindowEntry> entry = FindEntry(hwnd);
    if (!entry) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    width = std::max(width, 0);
    height = std::max(height, 0);
    RECT previous;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        previous = entry->rect;
        entry->rect = {x, y, x + width, y + height};
    }
    if (previous.left != x || previous.top != y) SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
    if (previous.right - previous.left != width || previous.bottom - previous.top != height) {
        // The width goes in the low 16 bits and the height in the high 16: 480 by 640 gives
        // 0x028001E0.
        SendMessage(hwnd, WM_SIZE, 0, MAKELPARAM(width, height));
    }
    if (repaint) InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

// Changes layer, activation, position and size in that order. Activation messages are held back to
// the end, so the window hears of its new place and size before WM_ACTIVATE.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    std::shared_ptr<WindowEntry> entry = FindEntry(hwnd);
    if (!entry) {
        SetLastError(IsRemoteHandle(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool keepLayer = (flags & SWP_NOZORDER) != 0;
    // Only these three placements are accepted; placing a window behind a given other window is
    // refused. HWND_TOP is valid but leaves the topmost bit as it is.
    if (!keepLayer && insertAfter != HWND_TOP && insertAfter != HWND_TOPMOST &&
        insertAfter != HWND_NOTOPMOST) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT rect;
    std::vector<Activation> activations;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        if (!keepLayer && insertAfter == HWND_TOPMOST) entry->exStyle |= WS_EX_TOPMOST;
        if (!keepLayer && insertAfter == HWND_NOTOPMOST) entry->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
        rect = entry->rect;
        if (!(flags & SWP_NOACTIVATE) && !(entry->style & WS_CHILD))
            ActivateLocked(table, *entry, activations);
    }
    if (!(flags & SWP_NOMOVE)) {
        // Moves the origin and keeps the size: (10, 20, 110, 70) moved to 0, 0 becomes (0, 0, 100,
        // 50).
        rect = {x, y, x + (rect.right - rect.left), y + (rect.bottom - rect.top)};
    }
    if (!(flags & SWP_NOSIZE)) {
        // Measured from the left edge as it stands after the move above, so the two steps must
        // stay in this order.
        rect.right = rect.left + width;
        rect.bottom = rect.top + height;
    }
    // With both flags set the rectangle is unchanged, so MoveWindow is not called at all.
    if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) {
        MoveWindow(hwnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, FALSE);
    }
    Deliver(activations);
    return TRUE;
}

// Marks the whole window for repainting; the rectangle and the erase flag are ignored.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    std::shared_ptr<WindowEntry> entry = FindEntry(hwnd);
    if (!entry) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    ThreadQueue& queue = *entry->queue;
    std::lock_guard<std::mutex> lock(queue.lock);
    // A window is listed at most once however often it is invalidated, and the queue is woken only
    // when the mark is new.
    if (std::find(queue.invalid.begin(), queue.invalid.end(), hwnd) == queue.invalid.end()) {
        queue.invalid.push_back(hwnd);
        queue.wake.notify_all();
    }
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
    std::shared_ptr<WindowEntry> entry = FindEntry(hwnd);
    if (!entry) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Validate(entry);
    return TRUE;
}

// Invalidity is kept per window, so the update area is either the full client rectangle or empty.
// A null `rect` just asks whether a repaint is due.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
    std::shared_ptr<WindowEntry> entry = FindEntry(hwnd);
    if (!entry) return FALSE;
    const bool invalid = IsInvalid(entry);
    if (rect) {
        if (invalid) {
            GetClientRect(hwnd, rect);
        } else {
            *rect = RECT{};
        }
    }
    return invalid ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
    std::shared_ptr<WindowEntry> entry = FindEntry(hwnd);
    if (!entry) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Sends WM_PAINT at once instead of leaving it to the message loop, and only if a repaint is
    // due. IsInvalid has released the queue lock by now, so the handler can validate the window.
    if (IsInvalid(entry)) SendMessage(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

// Reports a fixed screen of 480 by 640; an index not handled here gives 0.
int GetSystemMetrics(int index) {
    constexpr int kScreenWidth = 480;
    constexpr int kScreenHeight = 640;
    if (index == SM_CXICON || index == SM_CYICON) return platform::kIconSide;
    return index == SM_CXSCREEN ? kScreenWidth : index == SM_CYSCREEN ? kScreenHeight : 0;
}

BOOL SystemParametersInfo(UINT action, UINT, LPVOID pvParam, UINT) {
    // Taken off both the top and the bottom of the screen. The work area is (0, 52, 480, 588),
    // since 640 - 52 = 588, leaving 536 rows.
    constexpr LONG kBarHeight = 52;
    if (action != SPI_GETWORKAREA || !pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *static_cast<RECT*>(pvParam) =
        RECT{0, kBarHeight, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) - kBarHeight};
    return TRUE;
}

namespace platform {

// Installs the one capture hook, replacing any earlier one; null turns the reports off.
void SetCaptureHook(CaptureHook hook) {
    window::g_captureHook.store(hook);
}

// Tries three sources in turn: the module name for this process, what a process with windows
// reports of itself, and the executable link under /proc. `name` must not be null.
bool GetProcessImageName(DWORD processId, std::u16string* name) {
    if (!name) return false;
    if (processId == GetCurrentProcessId()) {
        char16_t path[MAX_PATH] = {};
        const DWORD units = GetModuleFileName(nullptr, path, MAX_PATH);
        // A count equal to the buffer size means the path was cut off, so it is refused rather
        // than returned incomplete.
        if (units == 0 || units >= MAX_PATH) return false;
        name->assign(path, units);
        return true;
    }
    if (RemoteImageName(processId, name)) return true;
    // A process without windows: named by its executable, as it names itself,
    // when it is this user's.
    const std::string proc = "/proc/" + std::to_string(processId);
    struct stat info {};
    // Fails when the process has gone, and refuses one that belongs to a different user.
    if (stat(proc.c_str(), &info) != 0 || info.st_uid != getuid()) return false;
    char target[4096];
    const ssize_t length = readlink((proc + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    // readlink writes no terminator, so the string is built from the returned length. Only the
    // part after the last slash is used below: "/usr/bin/app" becomes "\Windows\app".
    const std::string path(target, static_cast<size_t>(length));
    *name = u"\\Windows\\" + platform::Utf8ToUtf16(path.substr(path.find_last_of('/') + 1));
    return true;
}

}  // namespace platform
