/*
 * Passes the Shell service's requests on to the system shell library, filling the library's
 * structures and handing back plain values.
 */
#include "SystemShellCalls.h"

#include <vector>

#include "platform/system_shell.h"

namespace Veltra::Services::Shell::detail {

void CloseBackgroundPrograms(DWORD bytes) {
    SHCloseApps(bytes);
}

void ShellExecuteProgram(HWND owner, const char16_t* file, const char16_t* parameters) {
    SHELLEXECUTEINFO info{};
    info.cbSize = 60;
    info.hwnd = owner;
    info.lpFile = file;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteEx(&info);
}

void ShowNewContact() {
    SHNewContact();
}

bool PickFile(HWND owner, const char16_t* initialDirectory, bool allowProtected, std::u16string& path,
              DWORD& error) {
    std::vector<char16_t> file(MAX_PATH, u'\0');
    OPENFILENAMEEX info{};
    info.lStructSize = 84;
    info.hwndOwner = owner;
    info.lpstrFile = file.data();
    info.nMaxFile = MAX_PATH;
    // Null and the empty string both reach the picker as null, so no starting folder is asked for.
    info.lpstrInitialDir = initialDirectory && *initialDirectory ? initialDirectory : nullptr;
    info.ExFlags =
        OFN_EXFLAG_THUMBNAILVIEW | (allowProtected ? OFN_EXFLAG_EXPLORERVIEW : OFN_EXFLAG_HIDEDRMPROTECTED);
    if (!GetOpenFileNameEx(&info)) {
        // Read before any other call can replace the thread's last error; PickPicture writes it to
        // the log.
        error = GetLastError();
        return false;
    }
    path = file.data();
    return true;
}

}  // namespace Veltra::Services::Shell::detail
