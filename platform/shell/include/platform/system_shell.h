// The system shell library's calls that programs make besides sound: the
// menu bar with its two soft keys, task-bar hiding, the activation and
// setting-change routines, application notifications, the visibility and
// dialog queries, shell-execute, closing background programs, the new-contact
// call and the extended picture picker. Each keeps the state later calls and
// tests read; state belongs to this process, as the phone's shell keeps it
// per program.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/window.h"

typedef DWORD COLORREF;
struct HKEY__;
typedef HKEY__* HKEY;  // as the registry stand-in declares it

// Menu bars. A bar is a window of the window stand-in, a child of its owner,
// whose buttons come from a menu-bar resource the program registered
// (platform::SetMenuBarResource); an owner has one bar. A press of a button
// sends the owner WM_COMMAND with the button's command (low word), 0 (high
// word) and the bar (lParam), as a soft key does on the phone. The soft keys
// F1 and F2 that reach the owner press the first and second button and go no
// further (the bar takes them in front of the owner's procedure until it is
// destroyed). With an X11 display the bar is also shown as a strip below its
// owner, its button texts side by side (and in its title, "left | right"); a
// click on a button, or F1 and F2 while the strip has the keyboard, press it.
struct SHMENUBARINFO {
    DWORD cbSize;
    HWND hwndParent;
    DWORD dwFlags;
    UINT nToolBarId;
    HINSTANCE hInstRes;
    int nBmpId;
    int cBmpImages;
    HWND hwndMB;
    COLORREF clrBk;
};
typedef SHMENUBARINFO* PSHMENUBARINFO;

#define SHCMBF_EMPTYBAR 0x0001u
#define SHCMBF_HIDDEN 0x0002u
#define SHCMBF_HIDESIPBUTTON 0x0004u
#define SHCMBF_COLORBK 0x0008u
#define SHCMBF_HMENU 0x0010u

// Button information, changed and read by messages to the bar.
struct TBBUTTONINFO {
    UINT cbSize;
    DWORD dwMask;
    int idCommand;
    int iImage;
    BYTE fsState;
    BYTE fsStyle;
    WORD cx;
    DWORD_PTR lParam;
    LPWSTR pszText;
    int cchText;
};
typedef TBBUTTONINFO* LPTBBUTTONINFO;

#define TBIF_IMAGE 0x00000001u
#define TBIF_TEXT 0x00000002u
#define TBIF_STATE 0x00000004u
#define TBIF_STYLE 0x00000008u
#define TBIF_LPARAM 0x00000010u
#define TBIF_COMMAND 0x00000020u
#define TBIF_SIZE 0x00000040u

// wParam the button's command, lParam the record; the answer is the button's
// index, or -1 (and nothing changes) for a command the bar does not have.
#define TB_GETBUTTONINFO (WM_USER + 63)
#define TB_SETBUTTONINFO (WM_USER + 64)

#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_CANCELLED 1223L

// Creates the bar of resource nToolBarId for hwndParent and stores it in
// hwndMB. FALSE with ERROR_RESOURCE_NAME_NOT_FOUND for a resource nobody
// registered, ERROR_INVALID_WINDOW_HANDLE for an owner that is not a window;
// SHCMBF_EMPTYBAR makes a bar without buttons. DestroyWindow removes it.
BOOL SHCreateMenuBar(SHMENUBARINFO* info);
// The bar of an owner, or null.
HWND SHFindMenuBar(HWND owner);

// Task bar, input-panel button and start icon of a full-screen window.
#define SHFS_SHOWTASKBAR 0x0001u
#define SHFS_HIDETASKBAR 0x0002u
#define SHFS_SHOWSIPBUTTON 0x0004u
#define SHFS_HIDESIPBUTTON 0x0008u
#define SHFS_SHOWSTARTICON 0x0010u
#define SHFS_HIDESTARTICON 0x0020u
BOOL SHFullScreen(HWND window, DWORD state);

// The activation bookkeeping a window keeps for the shell's routines.
struct SHACTIVATEINFO {
    DWORD cbSize;
    HWND hwndLastFocus;
    UINT fSipUp : 1;
    UINT fSipOnDeactivation : 1;
    UINT fActive : 1;
    UINT fReserved : 29;
};
typedef SHACTIVATEINFO* PSHACTIVATEINFO;

// WM_ACTIVATE: the record's active flag follows the message, and the window
// is remembered as the last focus while it is active. FALSE for a null record.
BOOL SHHandleWMActivate(HWND window, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* info, DWORD flags);
// WM_SETTINGCHANGE: remembered for the window; FALSE for a null record.
BOOL SHHandleWMSettingChange(HWND window, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* info);

// Application notifications. A program registers under a name; the shell
// hands notification replies back with a flag and, for some, the name.
struct SHAPPNOTIFYINFO {
    DWORD dwReserved;
    LPCWSTR pszTitle;
    LPCWSTR pszProgram;
    DWORD dwReserved2;
    DWORD dwFlags;
    DWORD dwReserved3;
};
HRESULT SHAppNotifyRegister(LPCWSTR name, DWORD flags, const SHAPPNOTIFYINFO* info, LPCWSTR programFile);
// Prepares the shell's extra controls for the program; counted.
BOOL SHInitExtraControls();
HRESULT SHAppNotifyReply(LPARAM notification, BOOL flag, LPCWSTR name);

// Whether the shell's own screen shows; 0 until a test sets another value.
DWORD SHGetShellVisibility();
// Whether a window is one of the shell's dialogs that take cancel commands;
// false unless a test marked the window.
BOOL SHIsShellDialog(HWND window);

// The shell's routine at ordinal 372 (profile sounds and synchronisation on
// the phone): every call is recorded with its arguments. Nothing plays or
// synchronises here, so it answers E_FAIL.
HRESULT SHOrdinal372(DWORD_PTR a, DWORD_PTR b, DWORD_PTR c, DWORD_PTR d);

// Closes background programs until `bytes` of memory are free. There are no
// background programs of the phone here and the host has the memory: the
// request is recorded and answered TRUE.
BOOL SHCloseApps(DWORD bytes);

// Opens the contacts' new-contact card. The request is recorded; no card
// opens here, so it answers E_FAIL.
HRESULT SHNewContact();

// Shell-execute with the verb "Open" (in any case) or none: the file is a
// program of the launch table, started with the parameters as its command
// line (CreateProcess), or a shortcut, a file whose text is its target's
// path (optionally quoted and followed by arguments), whose target is started
// so, the shortcut's arguments before the parameters. Never through a shell.
// FALSE, with hInstApp SE_ERR_FNF and ERROR_FILE_NOT_FOUND, when nothing can
// be started; FALSE, with SE_ERR_NOASSOC and ERROR_NO_ASSOCIATION, for
// another verb.
struct SHELLEXECUTEINFO {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    LPVOID lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
typedef SHELLEXECUTEINFO* LPSHELLEXECUTEINFO;
#define SEE_MASK_NOCLOSEPROCESS 0x00000040u
#define SE_ERR_FNF 2
#define SE_ERR_NOASSOC 31
#define ERROR_NO_ASSOCIATION 1155L
BOOL ShellExecuteEx(SHELLEXECUTEINFO* info);

// Special folders: CSIDL_PROGRAMS ("\Windows\Start Menu\Programs") and
// CSIDL_STARTMENU ("\Windows\Start Menu"), written to a buffer of at least
// MAX_PATH characters; with `create` the folder is made when missing. FALSE
// with ERROR_INVALID_PARAMETER for another folder or no buffer.
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_STARTMENU 0x000b
BOOL SHGetSpecialFolderPath(HWND owner, LPWSTR path, int folder, BOOL create);

// The extended open-file picker. It answers the path a test chose
// (platform::SetPickerAnswer) or, by default, a cancel: FALSE with
// ERROR_CANCELLED. A path longer than the caller's buffer fails with
// ERROR_INSUFFICIENT_BUFFER.
struct OPENFILENAMEEX {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;
    LPWSTR lpstrFile;
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
    LPARAM lCustData;
    LPVOID lpfnHook;
    LPCWSTR lpTemplateName;
    DWORD dwSortOrder;
    DWORD ExFlags;
};
typedef OPENFILENAMEEX* LPOPENFILENAMEEX;
#define OFN_EXFLAG_DETAILSVIEW 0x00000000u
#define OFN_EXFLAG_THUMBNAILVIEW 0x00000002u
#define OFN_EXFLAG_HIDEDRMPROTECTED 0x00010000u
#define OFN_EXFLAG_HIDEDRMFORWARDLOCKED 0x00020000u
#define OFN_EXFLAG_LOCKDIRECTORY 0x00000100u
#define OFN_EXFLAG_NOFILECREATE 0x00000200u
#define OFN_EXFLAG_EXPLORERVIEW 0x01000000u
BOOL GetOpenFileNameEx(OPENFILENAMEEX* info);

namespace platform {

struct MenuBarButton {
    UINT command;
    std::u16string text;
};
// The buttons of a menu-bar resource, left to right (the program's resource
// script on the phone).
void SetMenuBarResource(UINT toolBarId, std::vector<MenuBarButton> buttons);

// What a bar shows, left to right; empty for a window that is no bar.
std::vector<MenuBarButton> GetMenuBarButtons(HWND menuBar);
// Presses a button as a click does: the owner is sent the button's command.
// False for a window that is no bar or an index it does not have.
bool PressMenuBarButton(HWND menuBar, size_t index);
// The X11 window of a bar's strip; 0 without a display.
unsigned long GetMenuBarX11Window(HWND menuBar);

// Task-bar state of a window after SHFullScreen (true: hidden).
bool IsTaskBarHidden(HWND window);
// The last WM_SETTINGCHANGE wParam a window passed on; -1 when none.
long long LastSettingChange(HWND window);

struct AppNotifyReply {
    LPARAM notification;
    bool flag;
    std::u16string name;  // empty when none was given
};
struct AppNotifyRegistration {
    std::u16string name;
    DWORD flags;
    DWORD recordFlags;  // the record's dwFlags
    std::u16string title;
    std::u16string program;
    std::u16string programFile;
};
std::vector<AppNotifyRegistration> AppNotifyRegistrations();
std::vector<AppNotifyReply> AppNotifyReplies();
size_t ExtraControlsInitialisations();

void SetShellVisibility(DWORD value);
void SetShellDialog(HWND window, bool isDialog);

struct Ordinal372Call {
    DWORD_PTR arguments[4];
};
std::vector<Ordinal372Call> Ordinal372Calls();

// The amounts background-program closes asked for, oldest first.
std::vector<DWORD> CloseAppsRequests();
size_t NewContactRequests();

// The picker's next answers: a path, or a cancel.
void SetPickerAnswer(std::u16string path);
void SetPickerCancels();
struct PickerRequest {
    HWND owner;
    std::u16string initialDirectory;
    DWORD exFlags;
};
std::vector<PickerRequest> PickerRequests();

// Forgets everything above (menu-bar resources and bars stay), for tests.
void ResetSystemShell();

}  // namespace platform
