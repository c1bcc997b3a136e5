// Menu bars: a window per bar that keeps its buttons, and with an X11 display
// a strip below the owner that shows them and turns clicks and F1/F2 into the
// owner's soft-key commands.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/display.h"
#include "platform/system_shell.h"
#include "platform/utf.h"

namespace platform {
namespace {

// RegisterMenuBarClass registers this class name and SHCreateMenuBar makes each bar's window with
// it, so both must use the same constant.
constexpr char16_t kMenuBarClass[] = u"menu_worker";
constexpr int kStripHeight = 26;
// The soft keys' virtual keys (F1 and F2 on the host's keyboard).
constexpr WPARAM kSoftKey1 = 0x70;
constexpr WPARAM kSoftKey2 = 0x71;
// In a key message's lParam, bit 30 is set when the key was already down before the message, which
// marks the repeats of a held key.
constexpr LPARAM kRepeatBit = 1 << 30;

// Declared ahead because MenuBar holds one by pointer. The full class is needed only where a
// MenuBar is made or destroyed, which comes after Strip's definition.
class Strip;

// One bar's data. The owner is set before the bar is put in the map and does not change
// afterwards; the buttons change under the state's mutex.
struct MenuBar {
    HWND owner = nullptr;
    // A button's position is its index: 0 answers F1 and 1 answers F2. Lookups by command take the
    // first match, so a later button with the same command is not reached that way.
    std::vector<MenuBarButton> buttons;
    // Null for a bar made with SHCMBF_HIDDEN, and when Strip::Open fails, as it does without a
    // display.
    std::unique_ptr<Strip> strip;
};

// The state that window procedures, API callers and strip threads share.
struct MenuBarState {
    // Guards the maps and the buttons of the bars in them. It is not recursive, so it must be
    // released before sending a message, changing a window's procedure or joining a strip's
    // thread, since each of these can lead back to code here that locks it.
    std::mutex mutex;
    std::map<UINT, std::vector<MenuBarButton>> resources;
    // Shared pointers, so that a bar looked up under the lock stays alive for its user after the
    // lock is released, even if its window is destroyed meanwhile.
    std::map<HWND, std::shared_ptr<MenuBar>> bars;
    // Owners whose soft keys a bar takes, with the procedure each had before.
    // An entry outlives its bar when the owner's procedure was replaced on
    // top of the bar's, so that the chain still reaches the owner's own.
    std::map<HWND, WNDPROC> ownerProcs;
};

// The state is never freed, so a thread or window procedure still running while the process exits
// finds it intact.
MenuBarState& State() {
    static MenuBarState* state = new MenuBarState;
    return *state;
}

std::shared_ptr<MenuBar> FindBar(HWND window) {
    MenuBarState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.bars.find(window);
    return found == state.bars.end() ? nullptr : found->second;
}

// The button texts as the strip draws them.
std::vector<std::u16string> Texts(HWND bar) {
    // Copies the texts, so that drawing, which talks to the X server, does not hold the lock. A
    // bar already taken out of the map gives an empty list, and the strip then draws no buttons.
    MenuBarState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::vector<std::u16string> texts;
    auto found = state.bars.find(bar);
    if (found != state.bars.end()) {
        for (const MenuBarButton& button : found->second->buttons) texts.push_back(button.text);
    }
    return texts;
}

// Sends the owner the command of a button, from any thread: posted, so that a
// strip's thread never waits for the owner's.
bool Press(HWND bar, size_t index, bool post) {
    // The owner and command are copied under the lock and used after it is released: a sent
    // command runs the owner's handler, which may change this very bar's buttons and would
    // otherwise wait for the mutex forever.
    HWND owner = nullptr;
    UINT command = 0;
    {
        MenuBarState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        auto found = state.bars.find(bar);
        // Covers F2 on a bar with a single button: index 1 is not below size 1, so nothing is
        // sent.
        if (found == state.bars.end() || index >= found->second->buttons.size()) return false;
        owner = found->second->owner;
        command = found->second->buttons[index].command;
    }
    const WPARAM wParam = MAKEWPARAM(command, 0);
    // A posted press reports whether it was queued; a sent one returns true once the owner has
    // handled it, whatever the handler answered.
    if (post) return PostMessage(owner, WM_COMMAND, wParam, reinterpret_cast<LPARAM>(bar)) != FALSE;
    SendMessage(owner, WM_COMMAND, wParam, reinterpret_cast<LPARAM>(bar));
    return true;
}

// The X11 strip of one bar: its own connection, read by its own thread, which
// draws the texts and posts the presses. Text changes wake it through an
// event descriptor.
class Strip {
public:
    // Null when there is no display or no event descriptor. In the second case the half-made
    // strip's destructor closes the connection, which is why it must cope with a thread that was
    // never started.
    static std::unique_ptr<Strip> Open(HWND bar, const RECT& ownerRect) {
        Display* display = static_cast<Display*>(platform::OpenX11Connection());
        if (!display) return nullptr;
        std::unique_ptr<Strip> strip(new Strip(bar, display, ownerRect));
        if (strip->m_wake < 0) return nullptr;
        // Started only after the constructor has finished, so the thread sees every field set. The
        // plain pointer it gets stays valid because the destructor joins the thread before
        // anything is released.
        strip->m_thread = std::thread([s = strip.get()] { s->Run(); });
        return strip;
    }

    // The order matters: the thread uses the display, the font and the descriptor until it ends,
    // so it is told to close and joined first. The caller must not hold the state's mutex, which
    // the thread may need before it can see the close.
    ~Strip() {
        Wake(kClose);
        if (m_thread.joinable()) m_thread.join();
        XDestroyWindow(m_display, m_window);
        if (m_font) XFreeFont(m_display, m_font);
        XCloseDisplay(m_display);
        if (m_wake >= 0) ::close(m_wake);
    }

    // Set once in the constructor, before the thread starts, so other threads may read it without
    // a lock.
    unsigned long Window() const { return m_window; }
    void Changed() { Wake(1); }

private:
    // The event descriptor adds up what it is woken with: changes count by
    // one, so that however many come before the thread reads them, only the
    // close reaches this.
    static constexpr uint64_t kClose = uint64_t{1} << 40;

    // Runs on the thread that creates the bar. It makes and maps the strip's window, with its top
    // edge at the owner's bottom edge; the first drawing waits for the Expose event that the new
    // thread reads.
    Strip(HWND bar, Display* display, const RECT& ownerRect)
        : m_bar(bar), m_display(display), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        // X refuses a window of width 0, so an owner with an empty rectangle gets a strip one
        // pixel wide.
        const int width = std::max<int>(1, ownerRect.right - ownerRect.left);
        m_width = width;
        const int screen = DefaultScreen(display);
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display, screen);
        // StructureNotifyMask brings the ConfigureNotify events from which Handle learns a new
        // width.
        attributes.event_mask = ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask;
        m_window = XCreateWindow(display, RootWindow(display, screen), ownerRect.left, ownerRect.bottom,
                                 static_cast<unsigned>(width), kStripHeight, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWBackPixel | CWEventMask, &attributes);
        // A window manager may place new windows where it likes; the hint tells it that the
        // program chose this position.
        XSizeHints hints{};
        hints.flags = PPosition;
        hints.x = ownerRect.left;
        hints.y = ownerRect.bottom;
        XSetWMNormalHints(display, m_window, &hints);
        m_font = XLoadQueryFont(display, "fixed");
        XMapWindow(display, m_window);
        XFlush(display);
    }

    // The descriptor does not block, so this may be called from any thread without waiting for the
    // strip's.
    void Wake(uint64_t what) {
        if (m_wake >= 0) {
            ssize_t written = ::write(m_wake, &what, sizeof what);
            (void)written;
        }
    }

    void Run() {
        pthread_setname_np(pthread_self(), "MenuBar");
        pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake, POLLIN, 0}};
        for (;;) {
            // Xlib may already have read events from the connection into its own queue, where poll
            // cannot see them. The queue is emptied before each wait, or such events would sit
            // there until the server sent more.
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                Handle(event);
            }
            // A signal can end the wait with an error; the loop then starts over without looking
            // at the results.
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) {
                uint64_t value = 0;
                // Reading returns the sum of all wakes and sets it back to zero. Three changes
                // give 3 and one redraw; three changes and a close give kClose + 3, which still
                // ends the thread.
                if (::read(m_wake, &value, sizeof value) == sizeof value && value >= kClose) return;
                Draw();
            }
        }
    }

    void Handle(const XEvent& event) {
        switch (event.type) {
            case Expose:
                // The count tells how many Expose events of the same series follow. Draw repaints
                // the whole strip, so only the last one needs it.
                if (event.xexpose.count == 0) Draw();
                break;
            case ConfigureNotify:
                // Clicks and drawing divide this width among the buttons, so it must follow the
                // window's real size, which may differ from the one asked for.
                m_width = event.xconfigure.width;
                Draw();
                break;
            case ButtonPress:
                if (event.xbutton.button == Button1 && m_width > 0) {
                    const size_t count = Texts(m_bar).size();
                    if (count) {
                        // The strip is split evenly by the number of buttons. With 2 buttons on
                        // 240 pixels, x = 130 gives 130 * 2 / 240 = 1, the second button. A
                        // negative x counts as 0, and the min below keeps an x at or past the
                        // right edge on the last button.
                        const size_t index = static_cast<size_t>(std::max(0, event.xbutton.x)) * count /
                                             static_cast<size_t>(m_width);
                        Press(m_bar, std::min(index, count - 1), true);
                    }
                }
                break;
            case KeyPress: {
                XKeyEvent key = event.xkey;
                // Index 0 asks for the key's unshifted symbol, so F1 and F2 are recognised with
                // modifiers held too.
                const KeySym sym = XLookupKeysym(&key, 0);
                if (sym == XK_F1) Press(m_bar, 0, true);
                if (sym == XK_F2) Press(m_bar, 1, true);
                break;
            }
            default:
                break;
        }
    }

    // Repaints everything from the bar's current texts, keeping nothing between calls. It runs
    // only on the strip's thread, through Run and Handle.
    void Draw() {
        const std::vector<std::u16string> texts = Texts(m_bar);
        const int screen = DefaultScreen(m_display);
        GC gc = XCreateGC(m_display, m_window, 0, nullptr);
        XSetForeground(m_display, gc, BlackPixel(m_display, screen));
        XFillRectangle(m_display, m_window, gc, 0, 0, static_cast<unsigned>(std::max(1, m_width)),
                       kStripHeight);
        XSetForeground(m_display, gc, WhitePixel(m_display, screen));
        if (m_font) XSetFont(m_display, gc, m_font->fid);
        const int count = static_cast<int>(texts.size());
        for (int i = 0; i < count; ++i) {
            std::vector<XChar2b> chars;
            for (char16_t unit : texts[static_cast<size_t>(i)]) {
                // The core font calls take 16-bit characters as two bytes, high byte first: U+0416
                // becomes 0x04, 0x16.
                chars.push_back(
                    {static_cast<unsigned char>(unit >> 8), static_cast<unsigned char>(unit & 0xFF)});
            }
            // No division by zero: the loop body runs only when there is at least one text.
            const int cell = m_width / count;
            const int textWidth =
                m_font ? XTextWidth16(m_font, chars.data(), static_cast<int>(chars.size())) : 0;
            // Centres the text in its cell. With 2 buttons on 240 pixels a cell is 120, so a
            // second text 30 wide starts at 120 + (120 - 30) / 2 = 165. A text wider than its cell
            // starts at the cell's left edge.
            const int x = i * cell + std::max(0, (cell - textWidth) / 2);
            XDrawString16(m_display, m_window, gc, x, kStripHeight * 2 / 3, chars.data(),
                          static_cast<int>(chars.size()));
            if (i > 0) XDrawLine(m_display, m_window, gc, i * cell, 4, i * cell, kStripHeight - 4);
        }
        XFreeGC(m_display, gc);
        // The title carries the texts too, for whoever reads the screen by its windows.
        std::u16string title;
        // Texts "OK" and "Menu" give "OK | Menu".
        for (const std::u16string& text : texts) title += (title.empty() ? u"" : u" | ") + text;
        XStoreName(m_display, m_window, Utf16ToUtf8(title).c_str());
        XFlush(m_display);
    }

    HWND m_bar;
    Display* m_display;
    ::Window m_window = 0;
    XFontStruct* m_font = nullptr;
    int m_width = 0;
    int m_wake;
    std::thread m_thread;
};

// Looks a bar up by its owner, where FindBar goes by the bar's window. SHCreateMenuBar refuses an
// owner a second bar, so the first match will do. The bar parameter is written only when one is
// found.
std::shared_ptr<MenuBar> FindBarOf(HWND owner, HWND* bar) {
    MenuBarState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& [window, menuBar] : state.bars) {
        if (menuBar->owner != owner) continue;
        *bar = window;
        return menuBar;
    }
    return nullptr;
}

// Null means that the owner has no entry, which TakeSoftKeys reads as its procedure not being
// hooked.
WNDPROC OwnProcOf(HWND owner) {
    MenuBarState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.ownerProcs.find(owner);
    return found == state.ownerProcs.end() ? nullptr : found->second;
}

void ForgetOwner(HWND owner) {
    MenuBarState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.ownerProcs.erase(owner);
}

// The owner's procedure while it has a bar: the soft keys F1 and F2 press the
// bar's buttons, as the phone's soft keys do, and go no further; everything
// else reaches the owner's own procedure.
LRESULT OwnerProc(HWND owner, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND bar = nullptr;
    const bool softKey = wParam == kSoftKey1 || wParam == kSoftKey2;
    // The key's release is swallowed along with its press, so the owner's own procedure does not
    // see half a keystroke. With no bar, both go on to it.
    if (softKey && (message == WM_KEYDOWN || message == WM_KEYUP) && FindBarOf(owner, &bar)) {
        // Only the first WM_KEYDOWN of a held key presses the button. The command is sent, not
        // posted, as this already runs on the owner's thread.
        if (message == WM_KEYDOWN && !(lParam & kRepeatBit)) Press(bar, wParam == kSoftKey1 ? 0 : 1, false);
        return 0;
    }
    const WNDPROC own = OwnProcOf(owner);
    const LRESULT result = own ? CallWindowProc(own, owner, message, wParam, lParam)
                               : DefWindowProc(owner, message, wParam, lParam);
    // Dropped only after the owner's own procedure has had WM_DESTROY, and so that a later window
    // with the same handle value does not inherit the entry.
    if (message == WM_DESTROY) ForgetOwner(owner);
    return result;
}

// Puts the bar's procedure in front of the owner's, once an owner.
void TakeSoftKeys(HWND owner) {
    // An entry may remain from an earlier bar whose hook is still in the chain beneath another
    // procedure. Hooking again would record that other procedure as the owner's own; it calls
    // OwnerProc, which would call it back without end.
    if (OwnProcOf(owner)) return;
    const WNDPROC own = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(owner, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(OwnerProc)));
    MenuBarState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.ownerProcs[owner] = own;
}

// Gives the owner its own procedure back, unless another was put in front of
// the bar's since; then the bar's stays in the chain and passes everything on.
void ReturnSoftKeys(HWND owner) {
    const WNDPROC own = OwnProcOf(owner);
    // Leaving here keeps an existing entry, so OwnerProc can still pass messages on and a later
    // bar of this owner does not hook it twice.
    if (!own || !IsWindow(owner) ||
        GetWindowLongPtr(owner, GWL_WNDPROC) != reinterpret_cast<LONG_PTR>(OwnerProc)) {
        return;
    }
    SetWindowLongPtr(owner, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(own));
    ForgetOwner(owner);
}

// The result tells only whether the bar exists. Whether a button matched shows in index, which the
// caller sets to -1 beforehand.
bool SetButtonInfo(HWND bar, UINT command, const TBBUTTONINFO* info, int* index) {
    std::shared_ptr<MenuBar> menuBar;
    {
        MenuBarState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        auto found = state.bars.find(bar);
        if (found == state.bars.end()) return false;
        menuBar = found->second;
        auto& buttons = menuBar->buttons;
        for (size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i].command != command) continue;
            *index = static_cast<int>(i);
            // Only the fields named in the mask change; a null text with TBIF_TEXT clears the
            // label. After a TBIF_COMMAND change the button answers to its new command only.
            if (info->dwMask & TBIF_TEXT) buttons[i].text = info->pszText ? info->pszText : u"";
            if (info->dwMask & TBIF_COMMAND) buttons[i].command = static_cast<UINT>(info->idCommand);
            break;
        }
    }
    // The wake comes after the new text is stored, because the strip's thread redraws from the
    // stored texts.
    if (*index >= 0 && menuBar->strip) menuBar->strip->Changed();
    return true;
}

// Leaves info and index untouched when the bar or the command is unknown.
void GetButtonInfo(HWND bar, UINT command, TBBUTTONINFO* info, int* index) {
    MenuBarState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.bars.find(bar);
    if (found == state.bars.end()) return;
    const auto& buttons = found->second->buttons;
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i].command != command) continue;
        *index = static_cast<int>(i);
        if (info->dwMask & TBIF_COMMAND) info->idCommand = static_cast<int>(buttons[i].command);
        if ((info->dwMask & TBIF_TEXT) && info->pszText && info->cchText > 0) {
            const std::u16string& text = buttons[i].text;
            // cchText counts the closing zero: with room for 4, "Close" is cut to "Clo" and the
            // zero.
            const size_t n = std::min(text.size(), static_cast<size_t>(info->cchText - 1));
            text.copy(info->pszText, n);
            info->pszText[n] = 0;
        }
        return;
    }
}

// Both button messages answer with the button's index, or -1 for a null info or an unknown
// command.
LRESULT MenuBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case TB_SETBUTTONINFO:
        case TB_GETBUTTONINFO: {
            auto* info = reinterpret_cast<TBBUTTONINFO*>(lParam);
            int index = -1;
            if (!info) return -1;
            if (message == TB_SETBUTTONINFO) {
                SetButtonInfo(window, static_cast<UINT>(wParam), info, &index);
            } else {
                GetButtonInfo(window, static_cast<UINT>(wParam), info, &index);
            }
            return index;
        }
        // The bar leaves the map first, so that from then on its strip's presses fail and the
        // owner counts as having none. The lock ends before ReturnSoftKeys, which takes it again.
        case WM_DESTROY: {
            std::shared_ptr<MenuBar> bar;
            {
                MenuBarState& state = State();
                std::lock_guard<std::mutex> lock(state.mutex);
                auto found = state.bars.find(window);
                if (found != state.bars.end()) {
                    bar = found->second;
                    state.bars.erase(found);
                }
            }
            if (bar) {
                ReturnSoftKeys(bar->owner);
                // The strip's thread is joined outside the lock it reads under.
                bar->strip.reset();
            }
            break;
        }
        default:
            break;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

bool RegisterMenuBarClass() {
    // Registered once per process, even when several threads come first together; a failure is
    // remembered as well and not tried again.
    static const bool registered = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = MenuBarProc;
        wc.lpszClassName = kMenuBarClass;
        return RegisterClass(&wc) != 0;
    }();
    return registered;
}

}  // namespace

// Replaces an earlier list of the same id. Bars already made keep the copy they took.
void SetMenuBarResource(UINT toolBarId, std::vector<MenuBarButton> buttons) {
    MenuBarState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.resources[toolBarId] = std::move(buttons);
}

// Returns a copy; an empty list can mean an unknown bar as well as one without buttons.
std::vector<MenuBarButton> GetMenuBarButtons(HWND menuBar) {
    MenuBarState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.bars.find(menuBar);
    return found == state.bars.end() ? std::vector<MenuBarButton>{} : found->second->buttons;
}

// Returns only after the owner has handled the command; false when the bar or the index does not
// exist.
bool PressMenuBarButton(HWND menuBar, size_t index) {
    return Press(menuBar, index, false);
}

// 0 when the bar is unknown or has no strip.
unsigned long GetMenuBarX11Window(HWND menuBar) {
    std::shared_ptr<MenuBar> bar = FindBar(menuBar);
    return bar && bar->strip ? bar->strip->Window() : 0;
}

}  // namespace platform

BOOL SHCreateMenuBar(SHMENUBARINFO* info) {
    using namespace platform;
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Cleared before the other checks, so a caller sees a null bar after any later failure.
    info->hwndMB = nullptr;
    if (!IsWindow(info->hwndParent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto bar = std::make_shared<MenuBar>();
    bar->owner = info->hwndParent;
    // An empty bar needs no resource. Otherwise the buttons are copied from the list set for the
    // id, so the bar can change its own freely.
    if (!(info->dwFlags & SHCMBF_EMPTYBAR)) {
        MenuBarState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        auto found = state.resources.find(info->nToolBarId);
        if (found == state.resources.end()) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return FALSE;
        }
        bar->buttons = found->second;
    }
    if (!RegisterMenuBarClass()) return FALSE;
    if (SHFindMenuBar(info->hwndParent)) {
        SetLastError(ERROR_ALREADY_EXISTS);  // one bar an owner: it takes the owner's soft keys
        return FALSE;
    }
    RECT ownerRect{};
    GetWindowRect(info->hwndParent, &ownerRect);
    // A child of its owner, so that it goes when the owner goes.
    HWND window = CreateWindow(kMenuBarClass, u"", WS_CHILD, ownerRect.left, ownerRect.bottom,
                               ownerRect.right - ownerRect.left, kStripHeight, info->hwndParent, nullptr,
                               nullptr, nullptr);
    if (!window) return FALSE;
    // Until the bar is in the map below, OwnerProc finds no bar and passes F1 and F2 on to the
    // owner's own procedure.
    TakeSoftKeys(info->hwndParent);
    {
        MenuBarState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        // Must come before the strip opens: its thread may draw at once and gets its texts through
        // this map.
        state.bars[window] = bar;
    }
    if (!(info->dwFlags & SHCMBF_HIDDEN)) {
        // Opened outside the lock, which the new thread needs in order to draw. A null strip is no
        // failure: the bar still works through its messages and soft keys.
        std::unique_ptr<Strip> strip = Strip::Open(window, ownerRect);
        MenuBarState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        bar->strip = std::move(strip);
    }
    info->hwndMB = window;
    return TRUE;
}

HWND SHFindMenuBar(HWND owner) {
    HWND bar = nullptr;
    return platform::FindBarOf(owner, &bar) ? bar : nullptr;
}
