// The system shell's calls other than menu bars and sound: each keeps what it
// was asked in this process's state, where later calls and tests read it.
#include "platform/system_shell.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "platform/case_fold.h"
#include "platform/device.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "shortcut.h"

namespace platform {
namespace {

// One mutex guards every field. The query functions return copies, so their callers can go through
// the results without the lock.
struct ShellState {
    std::mutex mutex;
    std::set<HWND> taskBarHidden;
    std::map<HWND, long long> settingChanges;
    std::vector<AppNotifyRegistration> registrations;
    std::vector<AppNotifyReply> replies;
    DWORD visibility = 0;
    std::set<HWND> dialogs;
    std::vector<Ordinal372Call> ordinal372;
    std::vector<DWORD> closeApps;
    size_t newContacts = 0;
    size_t extraControls = 0;
    // Kept apart from pickerPath so that a cancelled picker differs from one answering with an
    // empty path.
    bool pickerAnswers = false;
    std::u16string pickerPath;
    std::vector<PickerRequest> pickerRequests;
};

ShellState& State() {
    // Never deleted, so calls made from static destructors at exit still find it.
    static ShellState* state = new ShellState;
    return *state;
}

std::u16string Text(LPCWSTR text) {
    return text ? std::u16string(text) : std::u16string();
}

}  // namespace

bool IsTaskBarHidden(HWND window) {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.taskBarHidden.count(window) != 0;
}

long long LastSettingChange(HWND window) {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.settingChanges.find(window);
    // -1 stands for a window with no change recorded.
    return found == state.settingChanges.end() ? -1 : found->second;
}

std::vector<AppNotifyRegistration> AppNotifyRegistrations() {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.registrations;
}

std::vector<AppNotifyReply> AppNotifyReplies() {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.replies;
}

void SetShellVisibility(DWORD value) {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.visibility = value;
}

void SetShellDialog(HWND window, bool isDialog) {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (isDialog) {
        state.dialogs.insert(window);
    } else {
        state.dialogs.erase(window);
    }
}

std::vector<Ordinal372Call> Ordinal372Calls() {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.ordinal372;
}

std::vector<DWORD> CloseAppsRequests() {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.closeApps;
}

size_t ExtraControlsInitialisations() {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.extraControls;
}

size_t NewContactRequests() {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.newContacts;
}

// The answer is not used up: each later GetOpenFileNameEx gets it until it is replaced, cancelled
// or reset.
void SetPickerAnswer(std::u16string path) {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.pickerAnswers = true;
    state.pickerPath = std::move(path);
}

void SetPickerCancels() {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.pickerAnswers = false;
    state.pickerPath.clear();
}

std::vector<PickerRequest> PickerRequests() {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.pickerRequests;
}

// The fields are cleared one by one because a struct holding a mutex cannot be assigned afresh. A
// field added to ShellState needs its line here too, or its value carries over a reset.
void ResetSystemShell() {
    ShellState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.taskBarHidden.clear();
    state.settingChanges.clear();
    state.registrations.clear();
    state.replies.clear();
    state.visibility = 0;
    state.dialogs.clear();
    state.ordinal372.clear();
    state.closeApps.clear();
    state.newContacts = 0;
    state.extraControls = 0;
    state.pickerAnswers = false;
    state.pickerPath.clear();
    state.pickerRequests.clear();
}

}  // namespace platform

using platform::State;

BOOL SHFullScreen(HWND window, DWORD flags) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (flags & SHFS_HIDETASKBAR) state.taskBarHidden.insert(window);
    // Runs after the hiding step, so with both flags given the task bar ends up shown.
    if (flags & SHFS_SHOWTASKBAR) state.taskBarHidden.erase(window);
    return TRUE;
}

BOOL SHHandleWMActivate(HWND window, WPARAM wParam, LPARAM, SHACTIVATEINFO* info, DWORD) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The low word tells the kind of activation and the high word whether the window is minimized.
    // A minimized window counts as inactive even when activated: 0x00010001 gives false.
    const bool active = LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0;
    info->fActive = active ? 1u : 0u;
    // On deactivation the field keeps its earlier value.
    if (active) info->hwndLastFocus = window;
    return TRUE;
}

BOOL SHHandleWMSettingChange(HWND window, WPARAM wParam, LPARAM, SHACTIVATEINFO* info) {
    // The info is required but neither read nor written; only the window's latest wParam is kept.
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.settingChanges[window] = static_cast<long long>(wParam);
    return TRUE;
}

HRESULT SHAppNotifyRegister(LPCWSTR name, DWORD flags, const SHAPPNOTIFYINFO* info, LPCWSTR programFile) {
    if (!name || !*name) return E_INVALIDARG;
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Only the name is required. A missing info is recorded as zero flags with empty title and
    // program, the same as an info holding those values. Registering a name again adds a second
    // entry.
    state.registrations.push_back(
        {name, flags, info ? info->dwFlags : 0u, info ? platform::Text(info->pszTitle) : u"",
         info ? platform::Text(info->pszProgram) : u"", platform::Text(programFile)});
    return S_OK;
}

BOOL SHInitExtraControls() {
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.extraControls;
    return TRUE;
}

HRESULT SHAppNotifyReply(LPARAM notification, BOOL flag, LPCWSTR name) {
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.replies.push_back({notification, flag != FALSE, platform::Text(name)});
    return S_OK;
}

DWORD SHGetShellVisibility() {
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.visibility;
}

BOOL SHIsShellDialog(HWND window) {
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The window must still exist, so a handle left in the set after its window is destroyed does
    // not count.
    return IsWindow(window) && state.dialogs.count(window) ? TRUE : FALSE;
}

// The four values are recorded as they come, and the caller is told of failure every time.
HRESULT SHOrdinal372(DWORD_PTR a, DWORD_PTR b, DWORD_PTR c, DWORD_PTR d) {
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.ordinal372.push_back({{a, b, c, d}});
    return E_FAIL;
}

BOOL SHCloseApps(DWORD bytes) {
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The request is only noted; no application is closed, though the caller gets success.
    state.closeApps.push_back(bytes);
    return TRUE;
}

HRESULT SHNewContact() {
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Counted even though the call reports failure.
    ++state.newContacts;
    return E_FAIL;
}

namespace platform {
namespace {

constexpr std::u16string_view kShortcutExtension = u".lnk";
// A shortcut is one line; anything longer is no shortcut.
constexpr size_t kMaxShortcutBytes = 4096;

}  // namespace

// Target and arguments are written only on success, so a caller can go on using its own path after
// false. The extension matches in either case, and a path of just ".lnk" is too short to be a
// shortcut.
bool ReadShortcut(std::u16string_view path, std::u16string& target, std::u16string& arguments) {
    if (path.size() <= kShortcutExtension.size() ||
        !FoldedEqual(path.substr(path.size() - kShortcutExtension.size()), kShortcutExtension))
        return false;
    std::string bytes;
    if (!ReadDeviceFile(path, bytes) || bytes.size() > kMaxShortcutBytes) return false;
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // Starts after the two mark bytes and joins pairs low byte first: 0x41 0x00 gives "A". An
        // odd byte at the end is dropped.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
    } else {
        text = Utf8ToUtf16(bytes);
    }
    // Without a line break the search gives npos, the largest size_t, so the minimum keeps the
    // whole text.
    text.resize(std::min(text.size(), text.find_first_of(u"\r\n")));
    const size_t first = text.find_first_not_of(u" \t");
    if (first == std::u16string::npos) return false;
    // A non-blank was found above, so the second search cannot fail. For "  ab " first is 2 and
    // the last non-blank 3, giving 2 characters.
    text = text.substr(first, text.find_last_not_of(u" \t") + 1 - first);
    // Unquoted, the whole line is the path: folders and programs have blanks
    // in their names.
    if (text[0] != u'"') {
        target = text;
        arguments.clear();
        return true;
    }
    std::vector<std::u16string> words = SplitCommandLine(text);
    // An empty pair of quotes names no target and is refused.
    if (words.empty() || words[0].empty()) return false;
    target = words[0];
    words.erase(words.begin());
    arguments = JoinCommandLine(words);
    return true;
}

}  // namespace platform

BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) {
    if (!info || !info->lpFile || !*info->lpFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Cleared ahead of the later failures, so none of them leaves an old handle for the caller to
    // close.
    info->hProcess = nullptr;
    // A missing or empty verb means open; any other verb is refused before a program is looked
    // for.
    if (info->lpVerb && *info->lpVerb && !platform::FoldedEqual(info->lpVerb, u"Open")) {
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_NOASSOC));
        SetLastError(ERROR_NO_ASSOCIATION);
        return FALSE;
    }
    std::u16string program = info->lpFile;
    std::u16string commandLine = platform::Text(info->lpParameters);
    std::u16string devicePath;
    std::vector<std::string> hostCommand;
    std::u16string target, arguments;
    // A shortcut is read only when the name is not itself a program. FindProgram serves here as a
    // test, its outputs unused, and the shortcut's target is not looked up as a further shortcut.
    if (!platform::FindProgram(program, devicePath, hostCommand) &&
        platform::ReadShortcut(program, target, arguments)) {
        program = target;
        if (!arguments.empty())
            commandLine = commandLine.empty() ? arguments : arguments + u" " + commandLine;
    }
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcess(program.c_str(), commandLine.c_str(), nullptr, nullptr, FALSE, 0,
                                       nullptr, nullptr, nullptr, &process);
    // Whatever stopped the start, the caller sees file not found, replacing any error set before.
    if (!started) {
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_FNF));
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // An instance value above 32 means success.
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(33));
    // The thread handle is never handed out. The process handle goes to the caller, who must close
    // it, only when the mask asks for it; otherwise it is closed here, which does not end the
    // process.
    CloseHandle(process.hThread);
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
        info->hProcess = process.hProcess;
    } else {
        CloseHandle(process.hProcess);
    }
    return TRUE;
}

BOOL SHGetSpecialFolderPath(HWND, LPWSTR path, int folder, BOOL create) {
    // Only these two folders are known; any other number is an invalid parameter.
    const char16_t* folderPath = folder == CSIDL_STARTMENU  ? u"\\Windows\\Start Menu"
                                 : folder == CSIDL_PROGRAMS ? u"\\Windows\\Start Menu\\Programs"
                                                            : nullptr;
    if (!path || !folderPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (create) {
        // Each folder on the way, as the phone makes a missing special folder.
        std::u16string_view full(folderPath);
        // The search starts at 1 to skip the leading backslash. For "\Windows\Start Menu" end is
        // first 8, making "\Windows", then npos, making the whole path before the loop ends.
        // Results are ignored, since a folder may already exist.
        for (size_t end = full.find(u'\\', 1);; end = full.find(u'\\', end + 1)) {
            CreateDirectory(std::u16string(full.substr(0, end)).c_str(), nullptr);
            if (end == std::u16string_view::npos) break;
        }
    }
    // The copy includes the closing zero. No buffer size is passed in, so the caller must provide
    // room for at least 29 characters, the longer path with its zero.
    std::char_traits<char16_t>::copy(path, folderPath, std::char_traits<char16_t>::length(folderPath) + 1);
    return TRUE;
}

BOOL GetOpenFileNameEx(OPENFILENAMEEX* info) {
    if (!info || !info->lpstrFile || info->nMaxFile == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Recorded before the outcome is known, so cancelled calls and those with too small a buffer
    // are listed too.
    state.pickerRequests.push_back({info->hwndOwner, platform::Text(info->lpstrInitialDir), info->ExFlags});
    if (!state.pickerAnswers) {
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    const std::u16string& path = state.pickerPath;
    // The closing zero needs a place as well: a path of 10 characters takes a buffer of 11. On
    // failure the caller's buffer is left as it was.
    if (path.size() + 1 > info->nMaxFile) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // This copy adds no closing zero, hence the next step.
    path.copy(info->lpstrFile, path.size());
    info->lpstrFile[path.size()] = 0;
    const size_t leaf = path.find_last_of(u"\\/");
    // Both offsets count characters from the start of the path. In "\My Documents\a.wav" the last
    // backslash is at 13, so the name is at 14 and the extension at 16.
    info->nFileOffset = static_cast<WORD>(leaf == std::u16string::npos ? 0 : leaf + 1);
    const size_t dot = path.find_last_of(u'.');
    // A dot before the file name belongs to a folder: "\a.b\c" has no extension and gives 0.
    info->nFileExtension =
        static_cast<WORD>(dot == std::u16string::npos || dot < info->nFileOffset ? 0 : dot + 1);
    return TRUE;
}
