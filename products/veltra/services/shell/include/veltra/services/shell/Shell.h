// Leaving the shell for the phone's own programs: the shell locations, any
// program by file name, the message composer, the picture picker and the DRM
// and file tests. Every departure first asks the system to close background
// programs and announces itself through OnNavigateTo, so that pages can
// react before the program starts. The service host's main window owns the
// picker, the DRM dialogs and shell-execute, and its "Shell" log gets the
// service's traces. UI thread only; nothing is reported back, a program that
// is missing simply does nothing visible.
#pragma once

#include <string>
#include <string_view>

#include "corvane/BString.h"
#include "corvane/event.h"
#include "platform/window.h"

namespace Veltra::Services::Shell {

// Scripts see these as ShellLocation_<name>; Custom (a program started by
// file name) is only ever an event value.
enum ShellLocation : unsigned int {
    Custom = 0,
    Clock = 1,
    Alarm = 2,
    CalendarDefaultView = 3,
    CalendarAgendaView = 4,
    CalendarDayView = 5,
    CalendarWeekView = 6,
    CalendarMonthView = 7,
    CalendarYearView = 8,
    VoiceMail = 9,
    Email = 10,
    EmailCreateMessage = 11,
    EmailAddAccount = 12,
    EmailNewMessage = 13,
    EmailReadMessage = 14,
    Messaging = 15,
    MessagingComposeSMS = 16,
    MessagingComposeMMS = 17,
    MessagingReadMessage = 18,
    MissedCallLog = 19,
    WiFi = 20,
    Dialer = 21,
    PhoneSettings = 22,
    Bluetooth = 23,
    Sound = 24,
    Settings = 25,
    NewContact = 26,
    ContactList = 27,
    Opera = 28,
    Album = 29,
    Camera = 30,
    SIMManager = 31,
    Boomlet = 32,
    MuteExe = 33,
    GroupSending = 34,
    IEHome = 35,
    IEFavorites = 36,
};

using Bstrlib::BString;

// Memory asked of the background-program close before each departure.
constexpr DWORD kFreeMemoryBytes = 0x200000;
// The album takes its command line in a record of this many characters,
// terminator included; a longer one is refused rather than cut.
constexpr size_t kAlbumCommandLength = 260;
constexpr UINT kAlbumSendTimeoutMs = 10000;
constexpr WPARAM kAlbumCopyDataTag = 4026;
// The browser gets this many looks, this far apart, to show its window.
constexpr int kBrowserPolls = 10;
constexpr DWORD kBrowserPollMs = 300;

// The name of a location in trace lines.
const char* GetShellLocationName(unsigned int location);

// Runs the location's action with the command line `cmd` (used by the
// locations that take one). A value outside 1 to 36 still closes programs and
// fires the event, and does nothing more.
void NavigateTo(unsigned int location, const BString& cmd);
// "ShellLocation::<name>" runs a location that may be named (compared
// exactly); any other text containing "ShellLocation::" does nothing. Any
// other non-empty text is a program, shell-executed with `cmd` after the
// event fired with Custom.
void NavigateTo(const BString& application, const BString& cmd);

// Opens the messaging program's composer for the service.
void ComposeMessage(const BString& service, const BString& to);
void ComposeMessage(const BString& service, const BString& to, const BString& subject, const BString& text);

// The picture the user picks, or "" when the picker was cancelled or the
// picture is protected and no rights could be had (when protected pictures
// are offered at all).
BString PickPicture(bool allowProtected, const BString& initialDirectory);
// Whether the file may be displayed; a protected file asks for rights, with
// the platform's dialogs when interactive. A failed query grants nothing.
bool HaveDRMRightsToFile(const BString& path, bool interactive);
// False for an empty path, without asking the file system.
bool IsFileExist(const BString& path);

// Fired with the location before any program starts; 0 for a program
// started by name. Lives as long as the process.
corvane::event<void(unsigned int)>& OnNavigateTo();

}  // namespace Veltra::Services::Shell
