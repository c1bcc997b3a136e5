/*
 * Turns a location number, a location name or a program name into a started program or a window
 * message, and also opens the message composer and the picture picker. Navigation keeps one order:
 * background programs are asked to close, the navigation event fires, and only then does anything
 * start, so handlers run before the new program exists. RunAction looks in two start tables first
 * and falls to a switch for the locations that need logic. Values from callers enter the
 * composer's command line through ComposerLine, which quotes them. The event behind OnNavigateTo
 * is shared by the whole process.
 */
#include "veltra/services/shell/Shell.h"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "SystemShellCalls.h"
#include "corvane/RegistryKey.h"
#include "platform/case_fold.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/drm.h"
#include "platform/mapi.h"
#include "platform/phone.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "veltra/services/host/ServiceHost.h"
#include "veltra/services/shell/MailAccounts.h"

namespace Veltra::Services::Shell {

namespace {

constexpr char16_t kLocationPrefix[] = u"ShellLocation::";
constexpr char16_t kMmsSettingsKey[] = u"SOFTWARE\\ArcSoft\\ArcSoft MMS UA\\Config\\UI";

// Messages the phone's programs take; their meaning is the programs' own.
constexpr WPARAM kDialerVoiceMailCommand = 0x7FFF;
constexpr UINT kTaskBarShowSettings = 1146;
constexpr UINT kForegroundSettings = 1125;
constexpr WPARAM kBrowserFavoritesCommand = 2000;
constexpr DWORD kDrmDisplayRight = FDRRF_DISPLAY;

// Location names in value order (index = value).
constexpr const char* kLocationNames[] = {
    "Custom",
    "Clock",
    "Alarm",
    "CalendarDefaultView",
    "CalendarAgendaView",
    "CalendarDayView",
    "CalendarWeekView",
    "CalendarMonthView",
    "CalendarYearView",
    "VoiceMail",
    "Email",
    "EmailCreateMessage",
    "EmailAddAccount",
    "EmailNewMessage",
    "EmailReadMessage",
    "Messaging",
    "MessagingComposeSMS",
    "MessagingComposeMMS",
    "MessagingReadMessage",
    "MissedCallLog",
    "WiFi",
    "Dialer",
    "PhoneSettings",
    "Bluetooth",
    "Sound",
    "Settings",
    "NewContact",
    "ContactList",
    "Opera",
    "Album",
    "Camera",
    "SIMManager",
    "Boomlet",
    "MuteExe",
    "GroupSending",
    "IEHome",
    "IEFavorites",
};
// IEFavorites is the last value, so a name added or dropped without its enum value stops the
// build. Only the count is checked: two names in the wrong order would still compile.
static_assert(std::size(kLocationNames) == IEFavorites + 1);

// The locations a script may name, in table order.
constexpr ShellLocation kNamedLocations[] = {
    Clock,
    Alarm,
    CalendarAgendaView,
    CalendarDayView,
    CalendarWeekView,
    CalendarMonthView,
    CalendarYearView,
    VoiceMail,
    Email,
    EmailCreateMessage,
    EmailAddAccount,
    Messaging,
    MessagingComposeSMS,
    MessagingComposeMMS,
    MissedCallLog,
    WiFi,
    Dialer,
    PhoneSettings,
    Bluetooth,
    Sound,
    Settings,
    NewContact,
    ContactList,
    Opera,
    Album,
    Camera,
    SIMManager,
    Boomlet,
    MuteExe,
    GroupSending,
};
// Seven locations are left out and so can't be reached by name: Custom, CalendarDefaultView,
// EmailNewMessage, EmailReadMessage, MessagingReadMessage, IEHome and IEFavorites. They still work
// by number as far as RunAction knows them.
static_assert(std::size(kNamedLocations) == 30);

// A program start with an image, a command line and creation flags.
struct Start {
    const char16_t* image;
    // Must not be null, because RunAction turns it into a std::u16string. A program without
    // arguments has the empty string here.
    const char16_t* commandLine;
    DWORD flags;
};

// The locations that only start a program with a fixed command line.
struct FixedStart {
    ShellLocation location;
    Start start;
};
constexpr FixedStart kFixedStarts[] = {
    {Clock, {u"ctlpnl.exe", u"cplmain.cpl,16,0", CREATE_NEW_CONSOLE}},
    {Alarm, {u"ctlpnl.exe", u"cplmain.cpl,16,1", CREATE_NEW_CONSOLE}},
    {CalendarDefaultView, {u"calendar.exe", u"", CREATE_NEW_CONSOLE}},
    {CalendarAgendaView, {u"calendar.exe", u"-va", CREATE_NEW_CONSOLE}},
    {CalendarDayView, {u"calendar.exe", u"-vd", CREATE_NEW_CONSOLE}},
    {CalendarWeekView, {u"calendar.exe", u"-vw", CREATE_NEW_CONSOLE}},
    {CalendarMonthView, {u"calendar.exe", u"-vm", CREATE_NEW_CONSOLE}},
    {CalendarYearView, {u"calendar.exe", u"-vy", CREATE_NEW_CONSOLE}},
    {EmailAddAccount, {u"tmail.exe", u"-launchnewaccountwizard", CREATE_NEW_CONSOLE}},
    {Messaging, {u"tmail.exe", u"-service \"SMS\"", CREATE_NEW_CONSOLE}},
    {MessagingComposeSMS, {u"tmail.exe", u"-service \"SMS\" -to \"\"", CREATE_NEW_CONSOLE}},
    {WiFi, {u"Wlanora.exe", u"", 0}},
    {Dialer, {u"cprog.exe", u"", 0}},
    {PhoneSettings, {u"ctlpnl.exe", u"cplmain.cpl,20", 0}},
    {Bluetooth, {u"ctlpnl.exe", u"cplmain.cpl,23", 0}},
    {Sound, {u"ctlpnl.exe", u"cplmain.cpl,9", 0}},
    {ContactList, {u"poutlook.exe", u"contacts", 0}},
    {GroupSending, {u"\\Windows\\Smsflock.exe", u"", 0}},
    {IEHome, {u"iexplore.exe", u"about:home", 0}},
};

// The locations that start a program with the caller's command line.
struct PassStart {
    ShellLocation location;
    const char16_t* image;
};
// Searched after kFixedStarts, so a location entered in both tables would get the fixed command
// line and lose the caller's.
constexpr PassStart kPassStarts[] = {
    {Opera, u"OperaL.exe"},    {Camera, u"Pixendo.exe"},  {SIMManager, u"LINE_SW.exe"},
    {Boomlet, u"Boomlet.exe"}, {MuteExe, u"Quivvel.exe"},
};

// One line of the "Shell" log, written only when its detail level is on.
template <class... Parts>
void WriteLog(const Parts&... parts) {
    // Looked up again for each line instead of being kept between calls; a null log means there is
    // nowhere to write and the line is dropped.
    const boost::intrusive_ptr<Log::IScopedLog> log = Host::ServiceHost::GetScopedLog(u"Shell");
    if (!log || !log->IsEnabled(0)) return;
    const boost::intrusive_ptr<Log::LogMessage> message = log->BeginMessage(0);
    // The fold streams the parts from left to right into a single message, so one call gives one
    // log line.
    if (message) (*message << ... << parts);
}

// A line with the service's prefix and the tick count.
template <class... Parts>
void Trace(const Parts&... parts) {
    // GetTickCount counts milliseconds in 32 bits and wraps after about 49.7 days, so the number
    // places lines relative to each other and is no time of day.
    WriteLog("[Veltra][Shell][", static_cast<unsigned long>(GetTickCount()), "] ", parts...);
}

std::u16string Text(const BString& text) {
    return std::u16string(text.View());
}

// The start's result is not examined: a missing program shows nothing.
void StartProgram(const char16_t* image, const std::u16string* commandLine, DWORD flags) {
    // No PROCESS_INFORMATION is passed, so no process or thread handle comes back that would have
    // to be closed. A null commandLine is handed on as null, which differs from an empty string.
    CreateProcess(image, commandLine ? commandLine->c_str() : nullptr, nullptr, nullptr, FALSE, flags,
                  nullptr, nullptr, nullptr, nullptr);
}

// String literals convert to std::u16string and land here, while a literal nullptr picks the
// pointer overload above. That is how NewEmail starts a program with no command line at all.
void StartProgram(const char16_t* image, const std::u16string& commandLine, DWORD flags) {
    StartProgram(image, &commandLine, flags);
}

// A value inside the composer's command line: quoted by the platform's
// rules, so that quotes and backslashes in it stay part of it. An ordinary
// value gives the same text as plain quotes around it.
std::u16string Quoted(std::u16string_view value) {
    // For example, My "Box" becomes "My \"Box\"". Quotes are written even around a value without
    // blanks, and an empty value gives a bare pair of quotes, so the option before it still has a
    // value.
    return platform::QuoteCommandLineArgument(value, true);
}

// The composer's options, each value quoted.
std::u16string ComposerLine(std::initializer_list<std::pair<const char16_t*, std::u16string_view>> options) {
    // The options keep the order of the list: {-service, Work} and {-to, empty} give -service
    // "Work" -to "". Only the values are quoted; option names are written as they stand, which is
    // why callers pass literals there.
    std::u16string line;
    for (const auto& [option, value] : options) {
        if (!line.empty()) line += u' ';
        line += option;
        line += u' ';
        line += Quoted(value);
    }
    return line;
}

// The one place that chooses the amount, so that each navigation and each composer asks for the
// same kFreeMemoryBytes.
void CloseBackgroundPrograms() {
    detail::CloseBackgroundPrograms(kFreeMemoryBytes);
}

// Names an account only when there is no choice to make: a single mail account without an Exchange
// partnership, or a partnership without any mail account. With two accounts, with one account plus
// Exchange, or with nothing set up, the mail program starts without being told an account.
void NewEmail() {
    // Filled with nulls, then read as one string up to its first null. That is enough because the
    // buffer is used only when the count is 1, when its start is the single name.
    std::vector<char16_t> accounts(kMailAccountNamesLength, u'\0');
    const int count = GetMailAccountNames(accounts.data(), kMailAccountNamesLength);
    const bool exchange = IsExchangePartnershipEnabled();
    if (count == 1 && !exchange) {
        StartProgram(u"tmail.exe", ComposerLine({{u"-service", accounts.data()}, {u"-to", u""}}), 0);
    } else if (count == 0 && exchange) {
        StartProgram(u"tmail.exe", ComposerLine({{u"-service", u"ActiveSync"}, {u"-to", u""}}), 0);
    } else {
        StartProgram(u"tmail.exe", nullptr, 0);
    }
}

// Takes the composer's class and account from the registry. The lengths decide, not the results of
// the reads: if both strings are empty nothing is opened, while one of them alone is enough to go
// on.
void ComposeMms() {
    RegistryKey key(HKEY_LOCAL_MACHINE, BString(kMmsSettingsKey));
    BString messageClass, account;
    key.ReadString(u"MMSClassName", messageClass);
    key.ReadString(u"MMSAccountName", account);
    if (messageClass.length() == 0 && account.length() == 0) return;
    // The strings put into the fields are declared earlier and live until the function returns, so
    // they stay valid throughout the call below, whether the fields copy them or point to them.
    MailComposeFields fields;
    fields.flags = 1;
    fields.account = account;
    fields.messageClass = messageClass;
    fields.to = u"";
    fields.subject = u"";
    if (MailComposeMessage(&fields) != S_OK)
        OutputDebugString(u"[Veltra][Messaging] Fail to invoke MMS composer.\r\n");
}

// The text the album gets: the command line without the quotes and blanks
// around it.
std::u16string AlbumText(std::u16string_view cmd) {
    // Applies to the ends only, so blanks and quotes inside a path survive, and a quote needs no
    // partner to be removed. A command line of "\My Pictures\a b.jpg" with blanks around the
    // quotes gives \My Pictures\a b.jpg.
    const auto isEdge = [](char16_t c) { return c == u'"' || c == u' ' || c == u'\t'; };
    size_t end = cmd.size();
    while (end > 0 && isEdge(cmd[end - 1])) --end;
    // The end is trimmed first and bounds this scan. Text made only of quotes and blanks has end
    // at 0 by now, so begin stays 0 and the result is empty.
    size_t begin = 0;
    while (begin < end && isEdge(cmd[begin])) ++begin;
    return std::u16string(cmd.substr(begin, end - begin));
}

// An album that is not running gets the command line untouched at its start. A running one gets
// the trimmed text by WM_COPYDATA and comes to the front only once it has taken the message.
void OpenAlbum(const BString& cmd) {
    HWND album = FindWindow(u"NTQAlbumClass", nullptr);
    if (!album) {
        StartProgram(u"NTQAlbum.exe", Text(cmd), 0);
        Trace("Create album, cmd: ", cmd);
        return;
    }
    const std::u16string text = AlbumText(cmd.View());
    // Equality is refused as well, because the record needs one place for the terminating null:
    // with 260 places, 259 characters fit and 260 do not.
    if (text.size() >= kAlbumCommandLength) {
        // The album's record would cut the path; a cut path names another file.
        Trace("Album command line of ", static_cast<unsigned long>(text.size()),
              " characters refused, cmd: ", cmd);
        return;
    }
    // Zeroed, so the copied text is always terminated and the unused rest goes out as nulls. The
    // record is sent at its full size, however short the text is.
    char16_t record[kAlbumCommandLength] = {};
    text.copy(record, text.size());
    COPYDATASTRUCT copy{0, static_cast<DWORD>(sizeof(record)), record};
    DWORD_PTR result = 0;
    // WM_COPYDATA has to be sent and not posted, since its data is valid only while the call lasts
    // and the record lies on this stack. The timeout keeps an album that has stopped reading its
    // messages from blocking the shell for good; a zero return covers both failure and timeout.
    if (SendMessageTimeout(album, WM_COPYDATA, kAlbumCopyDataTag, reinterpret_cast<LPARAM>(&copy),
                           SMTO_NORMAL, kAlbumSendTimeoutMs, &result)) {
        SetForegroundWindow(album);
        Trace("Set album to foreground, cmd: ", text.c_str());
    } else {
        Trace("Failed send msg to album");
    }
}

void OpenBrowserFavorites() {
    HWND browser = FindWindow(u"IExplore", nullptr);
    if (!browser) {
        StartProgram(u"iexplore.exe", u"", CREATE_NEW_CONSOLE);
        // Blocks the calling thread for up to kBrowserPolls sleeps of kBrowserPollMs each and
        // stops early once the window is found.
        for (int poll = 0; poll < kBrowserPolls && !browser; ++poll) {
            Sleep(kBrowserPollMs);
            // The first search accepted any title, but a browser just started counts only when its
            // window also bears this title.
            browser = FindWindow(u"IExplore", u"Internet Explorer");
        }
    }
    // Still null if the window did not come in time; the browser then stays open without the
    // favourites command.
    if (browser) SendMessage(browser, WM_COMMAND, kBrowserFavoritesCommand, 0);
}

// The location is a plain number here, so a value outside the enum matches no table entry and ends
// in the default case, as Custom does. The fixed starts ignore cmd; elsewhere its meaning depends
// on the location.
void RunAction(unsigned int location, const BString& cmd) {
    for (const FixedStart& fixed : kFixedStarts) {
        if (fixed.location != location) continue;
        StartProgram(fixed.start.image, fixed.start.commandLine, fixed.start.flags);
        return;
    }
    for (const PassStart& pass : kPassStarts) {
        if (pass.location != location) continue;
        StartProgram(pass.image, Text(cmd), 0);
        return;
    }
    switch (location) {
        case VoiceMail:
            // A null window would post to this thread's own queue.
            if (HWND dialer = FindWindow(u"MSCprog", nullptr))
                PostMessage(dialer, WM_COMMAND, kDialerVoiceMailCommand, 0);
            break;
        case Email:
            // For the two e-mail locations cmd is the name of a mail service, not a command line,
            // so it is quoted as a single value.
            StartProgram(u"tmail.exe", ComposerLine({{u"-service", cmd.View()}}), CREATE_NEW_CONSOLE);
            break;
        case EmailCreateMessage:
            StartProgram(u"tmail.exe", ComposerLine({{u"-service", cmd.View()}, {u"-to", u""}}),
                         CREATE_NEW_CONSOLE);
            break;
        case EmailNewMessage:
            NewEmail();
            break;
        case MessagingComposeMMS:
            ComposeMms();
            break;
        case MissedCallLog:
            PhoneShowCallLog(0);
            break;
        case Settings:
            if (HWND taskBar = FindWindow(u"HHTaskBar", nullptr))
                SendMessage(taskBar, kTaskBarShowSettings, 0, 0);
            // Asked for only after the task bar's SendMessage has returned, so this is the window
            // in front by then. The system can have no foreground window for a moment, hence the
            // check.
            if (HWND foreground = GetForegroundWindow()) SendMessage(foreground, kForegroundSettings, 1, 0);
            break;
        case NewContact:
            detail::ShowNewContact();
            break;
        case Album:
            OpenAlbum(cmd);
            break;
        case IEFavorites:
            OpenBrowserFavorites();
            break;
        default:
            // EmailReadMessage, MessagingReadMessage and unknown values.
            break;
    }
}

}  // namespace

// CalendarDefaultView and everything from IEHome upward give "unknown", even where the table has
// an entry. The upper bound also keeps the index inside the table. The result is a literal that
// the caller must not free.
const char* GetShellLocationName(unsigned int location) {
    if (location == CalendarDefaultView || location >= IEHome) return "unknown";
    return kLocationNames[location];
}

// A value without an action still gets its trace line, the request to close programs and the
// event; only RunAction then does nothing.
void NavigateTo(unsigned int location, const BString& cmd) {
    Trace("Shellout Type: ", GetShellLocationName(location), " commandLine: ", cmd);
    CloseBackgroundPrograms();
    OnNavigateTo().Fire(location);
    RunAction(location, cmd);
}

void NavigateTo(const BString& application, const BString& cmd) {
    const std::u16string_view name = application.View();
    if (name.empty()) return;
    // Text that names a location in any case is never taken for a program;
    // only the exact spelling runs the location.
    if (platform::FoldCase(name).find(platform::FoldCase(kLocationPrefix)) == std::u16string::npos) {
        // The same order as for a location: programs are closed and handlers are told, here with
        // Custom, before the program is started.
        CloseBackgroundPrograms();
        OnNavigateTo().Fire(Custom);
        Trace("Opening custom process, application=", application, " commandline=", cmd);
        detail::ShellExecuteProgram(Host::ServiceHost::GetMainWindow(), application, cmd);
        return;
    }
    for (ShellLocation location : kNamedLocations) {
        if (name == std::u16string(kLocationPrefix) + platform::Utf8ToUtf16(kLocationNames[location])) {
            // The enum value converts to unsigned int and picks the numeric overload, which
            // traces, closes programs and fires the event itself. Doing any of that here too would
            // do it twice.
            NavigateTo(location, cmd);
            return;
        }
    }
}

// The event reports Messaging whatever the service is, so a handler can't tell a mail service from
// SMS by the number.
void ComposeMessage(const BString& service, const BString& to) {
    Trace("Opening Compose Message.");
    CloseBackgroundPrograms();
    OnNavigateTo().Fire(Messaging);
    StartProgram(u"tmail.exe", ComposerLine({{u"-service", service.View()}, {u"-to", to.View()}}),
                 CREATE_NEW_CONSOLE);
}

// All four options are written even if their values are empty, so the composer sees the same
// options each time.
void ComposeMessage(const BString& service, const BString& to, const BString& subject, const BString& text) {
    Trace("Opening Compose Message.");
    CloseBackgroundPrograms();
    OnNavigateTo().Fire(Messaging);
    StartProgram(u"tmail.exe",
                 ComposerLine({{u"-service", service.View()},
                               {u"-to", to.View()},
                               {u"-subject", subject.View()},
                               {u"-text", text.View()}}),
                 CREATE_NEW_CONSOLE);
}

// Cancelling, a picker error and missing rights all give an empty string; only the log tells them
// apart. Without allowProtected the picker is asked to hide protected files and no rights are
// checked afterwards.
BString PickPicture(bool allowProtected, const BString& initialDirectory) {
    Trace("Opening Picture Picker");
    std::u16string picked;
    DWORD error = 0;
    if (!detail::PickFile(Host::ServiceHost::GetMainWindow(), initialDirectory, allowProtected, picked,
                          error)) {
        // WriteLog and not Trace, because this line brings its own prefix and goes out without a
        // tick count.
        WriteLog("[Veltra][Shell] Failed to pick picture ", static_cast<unsigned long>(error), "\n");
        return BString();
    }
    const BString path(picked);
    if (allowProtected && !HaveDRMRightsToFile(path, true)) {
        WriteLog("[Veltra][Shell] Failed to obtain DRM rights to file\n");
        return BString();
    }
    return path;
}

bool HaveDRMRightsToFile(const BString& path, bool interactive) {
    BOOL isDrm = FALSE;
    // A failed query says nothing about the file: it grants nothing.
    if (FAILED(FileDrmIsDRM(path, &isDrm))) return false;
    if (!isDrm) return true;
    DWORD status = 0;
    // The return code alone decides; status is there because the call takes it and is not looked
    // at. Without interactive, FDRVF_NOUI keeps the check from showing any dialog.
    return SUCCEEDED(FileDrmVerifyRights(Host::ServiceHost::GetMainWindow(), path, kDrmDisplayRight,
                                         interactive ? 0 : FDRVF_NOUI, &status));
}

bool IsFileExist(const BString& path) {
    if (path.length() == 0) return false;
    // Any attributes count, so a directory exists in this sense as well.
    return GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

// Created on the first call, so a handler can connect before any navigation, even while other
// static objects are still being set up.
corvane::event<void(unsigned int)>& OnNavigateTo() {
    // Lives until the process ends, so that a late handler never meets a
    // destroyed event.
    static auto* event = new corvane::event<void(unsigned int)>;
    return *event;
}

}  // namespace Veltra::Services::Shell
