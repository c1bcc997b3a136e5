// The Application's input side: keys for the root movie, the navigation
// hardware and swipes, the menu bar's soft keys with their saved levels,
// visibility, the display's orientation, the radio's broadcast text and the
// command lines.
#include <atomic>
#include <string>

#include "corvane/LogListeners.h"
#include "platform/clock.h"
#include "platform/display_settings.h"
#include "platform/system_shell.h"
#include "veltra/Application.h"
#include "veltra/Navigation.h"

namespace Veltra {
namespace {

using Veltra::Services::MachineStatus::Lifetime;
namespace Palmora = Services::Palmora;

// Menu-bar commands of the two soft keys.
constexpr int kLeftSoftkeyCommand = 40000;
constexpr int kRightSoftkeyCommand = 40001;

// The Application the radio's notifications go to: set while a radio handle
// is open. Closing the handle waits for a running notification, so the
// pointer never outlives the Application.
std::atomic<Application*> g_RadioTarget{nullptr};

// Accepts a null log and writes the parts from left to right into one message, so (u"keydown ",
// 13) gives "keydown 13". The caller's arguments are evaluated even when the level is off.
template <class... Parts>
void Write(Log::IScopedLog* log, int level, const Parts&... parts) {
    if (!log || !log->IsEnabled(level)) return;
    const boost::intrusive_ptr<Log::LogMessage> message = log->BeginMessage(level);
    if (message) (*message << ... << parts);
}

// The setting is kept as text, so a value such as "1" does not enable it; both orientation methods
// then do nothing with the display.
bool LandscapeEnabled(Application& app) {
    return app.GetStore()->GetStringValue(Lifetime::Permanent, u"EnableLandscape") == BString(u"true");
}

// "  hi  " has its first other unit at 2 and its last at 3, so two units are kept. Tabs and line
// breaks are not trimmed, and a text of spaces gives an empty string.
std::u16string TrimSpaces(std::u16string text) {
    const size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string::npos) return {};
    const size_t last = text.find_last_not_of(u' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

// Both the navigator and m_Palmora feed the same slide handlers, so a vertical swipe acts alike
// from either source.
void Application::ConnectInputEvents() {
    m_Navigator.OnSwipeUp.Connect(this, &Application::OnSlideUp);
    m_Navigator.OnSwipeDown.Connect(this, &Application::OnSlideDown);
    m_Navigator.OnButtonDown.Connect(this, &Application::OnNavigatorButtonDown);
    m_Navigator.OnButtonUp.Connect(this, &Application::OnNavigatorButtonUp);
    m_Palmora.OnUp.Connect(this, &Application::OnSlideUp);
    m_Palmora.OnDown.Connect(this, &Application::OnSlideDown);
    // The finger moved right: the page moves on to the left.
    m_Palmora.OnLeft.Connect(this, &Application::OnSwipeRightKey);
    m_Palmora.OnRight.Connect(this, &Application::OnSwipeLeftKey);
    m_Palmora.OnSwipeComplete.Connect(this, &Application::OnSwipeComplete);
}

// Keys ------------------------------------------------------------------

void Application::EnableInput(bool enabled) {
    if (m_Navigation) Write(m_Navigation->GetLog(), 0, enabled ? u"Enabling input" : u"Disabling input");
    // Tested by PressKey, OnNavigatorButton, OnSwipeComplete and OnSoftkeyPressed. ProcessKey does
    // not look at it, so a new caller of that method has to test it itself.
    m_bInputEnabled = enabled;
}

// Four codes are renamed for the movie, such as 0x72 to kKeyButtonTalk; the rest pass unchanged,
// so 0x41 stays 0x41.
unsigned int Application::MapKey(unsigned int code) {
    switch (code) {
        case 0x5B:
            return kKeyButtonLeftBracket;
        case 0x5C:
            return kKeyButtonBackslash;
        case 0x72:
            return kKeyButtonTalk;
        case 0x73:
            return kKeyButtonEnd;
        default:
            return code;
    }
}

bool Application::ProcessKey(int kind, unsigned int key, bool extra) {
    if (!m_Movie) return false;
    // Kind 2 is a release and any other value a press. The result tells whether the movie took the
    // key; with no movie it is false.
    return m_Movie->ProcessKeyEvent(kind == 2 ? nuvex::KeyboardEvent::Up : nuvex::KeyboardEvent::Down,
                                    MapKey(key), extra);
}

void Application::PressKey(unsigned int key, bool* handled) {
    if (!handled || *handled || !m_bInputEnabled) return;
    // Both halves are sent before the results are joined: with the calls inside the "or", a
    // handled press would skip the release and leave the key down for the movie.
    const bool down = ProcessKey(1, key);
    const bool up = ProcessKey(2, key);
    *handled = down || up;
}

void Application::OnNavigatorButton(int kind, unsigned int code, bool* handled) {
    Write(m_Log.get(), 0, kind == 1 ? u"keydown " : u"keyup ", code);
    if (!handled || *handled || !m_bInputEnabled) return;
    // The flag is set on success and otherwise left alone, so a key the movie does not take stays
    // open to other handlers.
    if (ProcessKey(kind, code)) *handled = true;
}

void Application::OnSwipeComplete(int code, int x, int y) {
    if (m_bInputEnabled && m_Movie) m_Movie->ProcessSwipeCompleteEvent(code, x, y);
}

void Application::OnWMWheel(WPARAM wParam, LPARAM lParam) {
    m_Navigator.OnWMWheel(wParam, lParam);
}

void Application::OnWMWheelEnd(WPARAM wParam, LPARAM lParam) {
    m_Navigator.OnWMWheelEnd(wParam, lParam);
}

bool Application::OnWMButton(WPARAM kind, LPARAM code) {
    return m_Navigator.OnWMButton(kind, code);
}

void Application::OnNavigationEvent() {
    // Puts swiping back to one known state, so a mode or a disabled axis set for the page before
    // does not carry over.
    m_Navigator.SetMode(Services::Navigator::NavigatorMode_VerticalSwipe);
    m_Palmora.SetVerticalEnabled(true);
    m_Palmora.SetHorizontalEnabled(true);
}

// Soft keys -------------------------------------------------------------

void Application::ShowSoftkeyText(int side, const BString& text) {
    // With no window or menu bar the text is not shown, but SetSoftkey has already stored the
    // entry, so pressing the key still works.
    const HWND bar = m_hWnd ? SHFindMenuBar(m_hWnd) : nullptr;
    if (!bar) return;
    // The button structure wants a writable pointer, hence the copy; it outlives the SendMessage
    // call, which returns once the bar has handled it.
    std::u16string label(text.View());
    TBBUTTONINFO info{};
    info.cbSize = sizeof info;
    info.dwMask = TBIF_TEXT;
    info.pszText = label.data();
    SendMessage(bar, TB_SETBUTTONINFO, side == SoftkeySide_Left ? kLeftSoftkeyCommand : kRightSoftkeyCommand,
                reinterpret_cast<LPARAM>(&info));
}

// While the keys are locked an entry goes to the top saved level instead of the screen and appears
// on unlocking. Unlocked, it becomes current and is shown at once.
void Application::SetSoftkey(int side, const Softkey& entry) {
    std::vector<Softkey>& saved = side == SoftkeySide_Left ? m_SavedLeftSoftkeys : m_SavedRightSoftkeys;
    if (m_bSoftkeysLocked) {
        // A navigation may have emptied the saved levels: there is nothing the
        // entry could replace then.
        if (saved.empty()) return;
        saved.back() = entry;
        return;
    }
    (side == SoftkeySide_Left ? m_LeftSoftkey : m_RightSoftkey) = entry;
    ShowSoftkeyText(side, entry.GetText());
    // Forgets the entries kept for a hidden window, so showing it again does not put older soft
    // keys over this one.
    m_SavedTitle = BString();
}

// Pushes both sides together, so one level stands for one pair of keys.
void Application::SaveSoftkeyState() {
    m_SavedLeftSoftkeys.push_back(m_LeftSoftkey);
    m_SavedRightSoftkeys.push_back(m_RightSoftkey);
}

// Must run with the lock off: under a lock SetSoftkey would write the entry back into the saved
// level, which is then popped, and the entry would be lost. The sides are handled separately, so
// an empty one is traced and does not hold back the other.
void Application::RestoreSoftkeys() {
    const struct {
        int side;
        std::vector<Softkey>& saved;
        const char16_t* missing;
    } sides[] = {
        {SoftkeySide_Left, m_SavedLeftSoftkeys, u"Attempted to restore a LSK that isn't in the stack!"},
        {SoftkeySide_Right, m_SavedRightSoftkeys, u"Attempted to restore a RSK that isn't in the stack!"}};
    for (const auto& side : sides) {
        if (side.saved.empty()) {
            Write(m_Log.get(), 0, side.missing);
            continue;
        }
        // A copy stays valid if the stack changes while SetSoftkey sends its message to the menu
        // bar; the test before the pop covers the same case.
        const Softkey top = side.saved.back();
        SetSoftkey(side.side, top);
        if (!side.saved.empty()) side.saved.pop_back();
    }
}

void Application::LockSoftkeyState(const Softkey& left, const Softkey& right) {
    // A lock over a lock first undoes the earlier one, so the levels do not pile up. With page
    // keys A, locking B saves A; locking C brings A back, saves it again and shows C; unlocking
    // then returns to A.
    if (m_bSoftkeysLocked) {
        m_bSoftkeysLocked = false;
        RestoreSoftkeys();
    }
    SaveSoftkeyState();
    SetSoftkey(SoftkeySide_Left, left);
    SetSoftkey(SoftkeySide_Right, right);
    // Set last, since SetSoftkey under a lock would overwrite the level just saved instead of
    // showing the new keys.
    m_bSoftkeysLocked = true;
}

void Application::UnlockSoftkeyState() {
    // Cleared first so that the restored entries become current and reach the menu bar.
    m_bSoftkeysLocked = false;
    RestoreSoftkeys();
}

void Application::ClearSavedSoftkeys() {
    // The current keys and the lock stay as they are. If a lock is held, new entries are dropped
    // from now on, and unlocking leaves the shown keys in place.
    m_SavedLeftSoftkeys.clear();
    m_SavedRightSoftkeys.clear();
}

void Application::OnSoftkeyPressed(int side) {
    if (!m_bInputEnabled) return;
    const HWND foreground = GetForegroundWindow();
    DWORD process = 0;
    if (foreground) GetWindowThreadProcessId(foreground, &process);
    // The window comes forward when another process is in front and the shell is not visible. The
    // soft key's action runs in either case.
    if (foreground && process != GetCurrentProcessId() && !GetVisibility() && m_hWnd) {
        ShowWindow(m_hWnd, SW_SHOW);
        SetForegroundWindow(m_hWnd);
    }
    // A copy: the callback may set another soft key on this side.
    const Softkey entry = GetSoftkey(side);
    entry.Press();
}

// Visibility and orientation -------------------------------------------

bool Application::GetVisibility() const {
    // Either source is enough, so while the system reports its shell visible, SetVisibility(true)
    // returns without effect.
    return m_bVisible || SHGetShellVisibility() != 0;
}

void Application::SetVisibility(bool visible) {
    if (visible == GetVisibility()) return;
    BString title;
    // Locked keys are not remembered, nor are those of a shell that has not navigated yet.
    // Otherwise hiding keeps the title with both keys, and showing puts them back if the title is
    // still the same.
    if (!m_bSoftkeysLocked && CurrentPageTitle(title)) {
        if (!visible) {
            m_SavedTitle = title;
            m_HiddenLeftSoftkey = m_LeftSoftkey;
            m_HiddenRightSoftkey = m_RightSoftkey;
        } else if (m_SavedTitle.length() != 0 && m_SavedTitle == title) {
            // SetSoftkey empties the saved title; both entries go back first.
            const Softkey left = m_HiddenLeftSoftkey, right = m_HiddenRightSoftkey;
            SetSoftkey(SoftkeySide_Left, left);
            SetSoftkey(SoftkeySide_Right, right);
        }
    }
    // Changed before the event fires, so listeners that ask see the new state.
    m_bVisible = visible;
    Write(m_Log.get(), 0, u"[Veltra][Application][", static_cast<unsigned>(GetTickCount()),
          u"] Window visibility status changed: ", visible ? 1 : 0);
    OnVisibilityChanged.Fire();
    // Carried out later by UpdateAndRender, once the movie has nothing more to draw.
    m_bCompactionPending = true;
}

int Application::GetOrientation() {
    if (!LandscapeEnabled(*this)) return 0;
    DEVMODE mode{};
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_DISPLAYORIENTATION;
    // CDS_TEST changes nothing on the display; the orientation is read from the structure
    // afterwards. Quarter turns either way give 1, while upright, upside down and a failed query
    // give 0.
    if (ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr) != DISP_CHANGE_SUCCESSFUL)
        return 0;
    return mode.dmDisplayOrientation == DMDO_90 || mode.dmDisplayOrientation == DMDO_270 ? 1 : 0;
}

void Application::SetOrientation(int orientation) {
    if (!LandscapeEnabled(*this)) return;
    DEVMODE mode{};
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_DISPLAYORIENTATION;
    // 1 turns the display to DMDO_270, which GetOrientation reports as 1 again; any other value
    // means upright.
    mode.dmDisplayOrientation = orientation == 1 ? DMDO_270 : DMDO_0;
    ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_RESET, nullptr);
}

// Broadcast messages ----------------------------------------------------

namespace {
// Fills the result callback of RIL_Initialize; the shell uses the radio for notifications here, so
// there are no results to act on.
void IgnoreRadioResult(DWORD, HRESULT, const void*, DWORD, DWORD) {}
}  // namespace

void Application::StartBroadcastMessages() {
    if (m_hRil || m_Store->GetIntValue(Lifetime::Permanent, u"EnableBroadcastMsg") != 1) return;
    // The job id and the target are set before the radio opens, because a notification can arrive
    // on its thread before RIL_Initialize returns.
    m_RadioJobs = m_Dispatcher.ReserveJobId();
    g_RadioTarget = this;
    HRIL ril = nullptr;
    if (RIL_Initialize(1, &IgnoreRadioResult, &Application::OnRadioNotification, RIL_NCLASS_DEVSPECIFIC, 0,
                       &ril) != S_OK) {
        g_RadioTarget = nullptr;
        return;
    }
    m_hRil = ril;
}

void Application::StopBroadcastMessages() {
    if (!m_hRil) return;
    // The order matters: after this call no notification can post another job, so the Cancel below
    // catches those still queued, which hold a plain pointer to this Application.
    RIL_Deinitialize(m_hRil);
    m_hRil = nullptr;
    g_RadioTarget = nullptr;
    m_Dispatcher.Cancel(m_RadioJobs);
}

void Application::OnRadioNotification(DWORD code, const void* data, DWORD size, DWORD) {
    // The radio's thread: the text is copied and handed to the UI thread.
    Application* app = g_RadioTarget.load();
    // The size is in bytes, so less than one whole character is refused along with null data.
    if (!app || code != RIL_NOTIFY_BROADCASTMESSAGE || !data || size < sizeof(char16_t)) return;
    const auto* text = static_cast<const char16_t*>(data);
    // The text need not end in a zero: 7 bytes give 3 units, and reading stops at the first zero
    // or after the third.
    const size_t units = size / sizeof(char16_t);
    size_t length = 0;
    while (length < units && text[length] != 0) ++length;
    std::u16string copy(text, length);
    // The copy travels with the job because the radio's buffer cannot be relied on after the
    // callback returns. The job id lets StopBroadcastMessages withdraw it.
    app->m_Dispatcher.Post(app->m_RadioJobs, [app, copy] { app->SetBroadcastMessage(copy); });
}

void Application::SetBroadcastMessage(const std::u16string& text) {
    const std::u16string trimmed = TrimSpaces(text);
    // A blank message leaves the previous one standing and fires no event.
    if (trimmed.empty()) return;
    m_BroadcastMessage = BString(trimmed.c_str(), static_cast<int>(trimmed.size()));
    m_nBroadcastMessageLength = static_cast<int>(trimmed.size());
    OnBroadcastMessageChanged.Fire();
}

// Command lines ---------------------------------------------------------

void Application::RunCommandLine(const BString& line, CommandLineSource source) {
    const ParsedCommandLine parsed = ParseCommandLine(line.View(), source, GetScopedLog(u"veltramain"));
    // A line that was not accepted changes nothing.
    if (parsed.accepted) ApplyCommandLine(parsed, *this);
}

void Application::SetStringValue(const BString& name, const BString& value) {
    // Stored under Lifetime::Application, not the Permanent lifetime that EnableLandscape and
    // EnableBroadcastMsg are read from.
    m_Store->SetStringValue(Lifetime::Application, name, value);
}

void Application::ConnectTraceSocket() {
    // The old listener is taken off before it is replaced, as in SetTraceFile. With tracing off,
    // the new one waits for EnableTrace.
    if (m_DesktopListener) m_LogManager.RemoveListener(m_DesktopListener.get());
    m_DesktopListener = std::make_unique<Log::DesktopLogListener>(Log::DesktopLogListener::kDefaultAddress);
    if (m_bTraceEnabled) m_LogManager.AddListener(m_DesktopListener.get(), 0, BString());
}

// Navigation ------------------------------------------------------------

bool Application::CurrentPageTitle(BString& title) const {
    // Before the first navigation there is no request, and the caller's title is left untouched.
    if (!m_Navigation || !m_Navigation->GetCurrentRequest()) return false;
    title = m_Navigation->GetTitle();
    return true;
}

void Application::SwitchToPage(const BString& url) {
    // Requests made before the configuration has supplied a navigation are dropped silently, here
    // and in the three methods below.
    if (m_Navigation) m_Navigation->Navigate(corvane::URL(url));
}

void Application::PushOntoHistory(const BString& url) {
    if (m_Navigation) m_Navigation->PushOntoHistory(corvane::URL(url));
}

void Application::NavigateBack() {
    if (m_Navigation) m_Navigation->NavigateBack();
}

void Application::NavigateHome() {
    if (m_Navigation) m_Navigation->NavigateHome();
}

}  // namespace Veltra
