/*
 * Drives the shell through its public functions on a simulated device and checks what reached the
 * platform: program starts, window messages, log lines, and requests to the picker, the rights
 * check, the mail composer and the phone. The ShellLocations fixture gives each test its own
 * device root, host and event handler. Programs that only need to receive a message are windows in
 * the test's thread (ProgramWindows); those that must hang, appear late or answer from outside are
 * processes (Peer). The platform's records grow during a test, so looped cases note the sizes
 * first and judge only what was added.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/intrusive_ptr.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/Log.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/drm.h"
#include "platform/mapi.h"
#include "platform/phone.h"
#include "platform/process.h"
#include "platform/system_shell.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/utf.h"
#include "support/RegistrySeed.h"
#include "veltra/services/host/ServiceHost.h"
#include "veltra/services/shell/Shell.h"

namespace {

namespace Shell = Veltra::Services::Shell;
using Bstrlib::BString;
using platform::Utf16ToUtf8;
using shell_test::SetExchangePartner;
using shell_test::SetMmsClient;

// The phone's programs the locations start; each is a host program that
// ends at once.
constexpr const char16_t* kPrograms[] = {
    u"ctlpnl.exe",   u"calendar.exe", u"tmail.exe",    u"Wlanora.exe",  u"cprog.exe",
    u"poutlook.exe", u"OperaL.exe",   u"Pixendo.exe",  u"LINE_SW.exe",  u"Boomlet.exe",
    u"Quivvel.exe",  u"Smsflock.exe", u"iexplore.exe", u"NTQAlbum.exe", u"Notes.exe",
};

// Registration belongs to a device root: SetUp does it for the fixture's root, and the account
// test again for each root it nests. A failed ASSERT ends only this function and marks the test as
// failed.
void RegisterPrograms() {
    for (const char16_t* program : kPrograms)
        ASSERT_TRUE(platform::RegisterProgram(std::u16string(u"\\Windows\\") + program, {"true"}));
}

// "image|command line|flags" of each start since `from`.
std::vector<std::string> StartsSince(size_t from) {
    // The flags are printed in decimal, so CREATE_NEW_CONSOLE, 0x10, reads 16, as in
    // "calendar.exe|-va|16". If nothing has started since `from`, the list is empty.
    std::vector<std::string> lines;
    const auto starts = platform::ProcessStarts();
    for (size_t i = from; i < starts.size(); ++i) {
        lines.push_back(Utf16ToUtf8(starts[i].image) + "|" + Utf16ToUtf8(starts[i].commandLine) + "|" +
                        std::to_string(starts[i].creationFlags));
    }
    return lines;
}

// Windows of the phone's programs that live in the test's own thread: each
// records what reaches it as "class send|post message wParam lParam" (the
// album's WM_COPYDATA as "class copydata wParam size text").
std::vector<std::string> g_messages;
// True only while Messages() empties the queue. A send within one thread calls the window
// procedure directly, so a message that arrives while this is false was sent and one that arrives
// while it is true was posted.
bool g_draining = false;

LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Creating, showing and activating windows brings system messages of its own; recording those
    // would upset the exact comparisons. The task bar and foreground messages, 1146 and 1125, pass
    // because they lie above WM_USER, which is 1024.
    if (message == WM_COMMAND || message == WM_COPYDATA || message >= WM_USER) {
        char16_t name[64] = {};
        GetClassName(hwnd, name, 64);
        std::string line = Utf16ToUtf8(name);
        if (message == WM_COPYDATA) {
            const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            // The text is read up to its null, which relies on the sender terminating it. The size
            // is that of the whole record, so "arg" is listed with 520 bytes.
            line += " copydata " + std::to_string(wParam) + " " + std::to_string(copy->cbData) + " " +
                    Utf16ToUtf8(static_cast<const char16_t*>(copy->lpData));
        } else {
            line += std::string(g_draining ? " post " : " send ") + std::to_string(message) + " " +
                    std::to_string(wParam) + " " + std::to_string(lParam);
        }
        g_messages.push_back(line);
        return TRUE;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Owns one window for each class and title, in the order given, and destroys them at the end. All
// instances share g_messages, so only one should be in use at a time.
class ProgramWindows {
public:
    explicit ProgramWindows(std::vector<std::pair<const char16_t*, const char16_t*>> windows) {
        for (const auto& [className, title] : windows) {
            WNDCLASS cls{};
            cls.lpfnWndProc = RecordingProc;
            cls.lpszClassName = className;
            // The result is not looked at: a class left registered by an earlier test has the same
            // procedure and serves as well.
            RegisterClass(&cls);
            m_windows.push_back(
                CreateWindow(className, title, WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
        }
        // Drops whatever was recorded while the windows were being created, so a test starts from
        // an empty list.
        g_messages.clear();
    }
    ~ProgramWindows() {
        for (HWND window : m_windows) DestroyWindow(window);
    }
    HWND operator[](size_t index) const { return m_windows[index]; }

    // Sends were recorded as they came; posts wait in the queue.
    std::vector<std::string> Messages() {
        g_draining = true;
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        g_draining = false;
        // The swap empties the shared list, so each call returns only what has come since the one
        // before, and no post is left over for the next case.
        std::vector<std::string> messages;
        messages.swap(g_messages);
        return messages;
    }

private:
    std::vector<HWND> m_windows;
};

// What the system had done when OnNavigateTo fired.
struct Firing {
    unsigned int location;
    // These three are sizes of the records at that moment. Compared with the sizes a test took
    // before navigating, they show what had and had not happened when the event fired.
    size_t closes;
    size_t starts;
    size_t messages;
};
std::vector<Firing> g_firings;

// A plain function, so that TearDown can disconnect by the same address that SetUp connected.
void RecordFiring(unsigned int location) {
    g_firings.push_back({location, platform::CloseAppsRequests().size(), platform::ProcessStarts().size(),
                         g_messages.size()});
}

// The shell as the service sees it: a main window of its own, and a log
// manager whose "Shell" log records the lines.
class ShellHost : public Veltra::Services::Host::IServiceHost, public Veltra::Log::ILogListener {
public:
    // The window comes first, then the listener, then the registration as host; the destructor
    // undoes them in reverse. While the host is registered, its window and log are therefore
    // usable.
    ShellHost() {
        WNDCLASS cls{};
        cls.lpfnWndProc = DefWindowProc;
        cls.lpszClassName = u"ShellHostMain";
        RegisterClass(&cls);
        m_window =
            CreateWindow(cls.lpszClassName, u"Veltra", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        m_manager.AddListener(this, 0, u"");
        Veltra::Services::Host::ServiceHost::Set(this);
    }
    ~ShellHost() override {
        Veltra::Services::Host::ServiceHost::Set(nullptr);
        m_manager.RemoveListener(this);
        DestroyWindow(m_window);
    }
    HWND GetMainWindow() override { return m_window; }
    bool GetVisibility() override { return true; }
    nuvex::Movie* GetRootMovie() override { return nullptr; }
    // Logs come from this object's own manager, to which it also listens, so a line the shell
    // writes comes back through Write.
    boost::intrusive_ptr<Veltra::Log::IScopedLog> GetScopedLog(const BString& category) override {
        return m_manager.CreateScopedLog(category);
    }

    void Write(const boost::posix_time::ptime&, int, const BString&, const BString& text) override {
        lines.push_back(Utf16ToUtf8(text.View()));
    }
    // The lines without the tick count.
    std::string Text() const {
        std::string all;
        for (const std::string& line : lines) {
            const size_t tick = line.find("[Veltra][Shell][");
            // The 16 skips the length of "[Veltra][Shell][", so the search starts at the tick
            // count. "[Veltra][Shell][1234] Opening" becomes "[Veltra][Shell][] Opening", while
            // lines without a tick count, such as the picker's failures, stay as they are.
            const size_t close = tick == std::string::npos ? tick : line.find("] ", tick + 16);
            all += close == std::string::npos ? line : "[Veltra][Shell][] " + line.substr(close + 2);
            all += '\n';
        }
        return all;
    }

    std::vector<std::string> lines;

private:
    Veltra::Log::LogManager m_manager;
    HWND m_window = nullptr;
};

class ShellLocations : public ::testing::Test {
protected:
    // The platform's records and the global lists outlive a fixture, so they are cleared here to
    // keep one test's traces out of the next.
    void SetUp() override {
        platform::ResetSystemShell();
        platform::ResetDrm();
        platform::ClearPhoneRequests();
        RegisterPrograms();
        g_firings.clear();
        g_messages.clear();
        Shell::OnNavigateTo().Connect(&RecordFiring);
    }
    // The event lives as long as the process. A handler left connected would be joined by another
    // in the next test, and each firing would be counted twice.
    void TearDown() override { Shell::OnNavigateTo().Disconnect(&RecordFiring); }

    // Declared before the host, so it is destroyed after it and the device root still stands while
    // the host takes down its window and log.
    platform::ScopedDeviceRoot root;
    ShellHost host;
};

// What one navigation with the command line "arg" must start and send. Effects that are neither a
// start nor a message are counted separately in the test.
struct LocationCase {
    unsigned int location;
    std::vector<std::string> starts;
    std::vector<std::string> messages;
};

std::vector<LocationCase> LocationCases() {
    const std::string console = "|16";
    // The locations are written as numbers, so a reordered enum fails here instead of passing
    // unnoticed. In the messages 273 is WM_COMMAND and 32767 is 0x7FFF. Number 13 ignores "arg"
    // and names the mail account that was set up, and 37 lies beyond the last location.
    return {
        {0, {}, {}},
        {1, {"ctlpnl.exe|cplmain.cpl,16,0" + console}, {}},
        {2, {"ctlpnl.exe|cplmain.cpl,16,1" + console}, {}},
        {3, {"calendar.exe|" + console}, {}},
        {4, {"calendar.exe|-va" + console}, {}},
        {5, {"calendar.exe|-vd" + console}, {}},
        {6, {"calendar.exe|-vw" + console}, {}},
        {7, {"calendar.exe|-vm" + console}, {}},
        {8, {"calendar.exe|-vy" + console}, {}},
        {9, {}, {"MSCprog post 273 32767 0"}},
        {10, {"tmail.exe|-service \"arg\"" + console}, {}},
        {11, {"tmail.exe|-service \"arg\" -to \"\"" + console}, {}},
        {12, {"tmail.exe|-launchnewaccountwizard" + console}, {}},
        {13, {"tmail.exe|-service \"Work\" -to \"\"|0"}, {}},
        {14, {}, {}},
        {15, {"tmail.exe|-service \"SMS\"" + console}, {}},
        {16, {"tmail.exe|-service \"SMS\" -to \"\"" + console}, {}},
        {17, {}, {}},
        {18, {}, {}},
        {19, {}, {}},
        {20, {"Wlanora.exe||0"}, {}},
        {21, {"cprog.exe||0"}, {}},
        {22, {"ctlpnl.exe|cplmain.cpl,20|0"}, {}},
        {23, {"ctlpnl.exe|cplmain.cpl,23|0"}, {}},
        {24, {"ctlpnl.exe|cplmain.cpl,9|0"}, {}},
        {25, {}, {"HHTaskBar send 1146 0 0", "Foreground send 1125 1 0"}},
        {26, {}, {}},
        {27, {"poutlook.exe|contacts|0"}, {}},
        {28, {"OperaL.exe|arg|0"}, {}},
        {29, {}, {"NTQAlbumClass copydata 4026 520 arg"}},
        {30, {"Pixendo.exe|arg|0"}, {}},
        {31, {"LINE_SW.exe|arg|0"}, {}},
        {32, {"Boomlet.exe|arg|0"}, {}},
        {33, {"Quivvel.exe|arg|0"}, {}},
        {34, {"\\Windows\\Smsflock.exe||0"}, {}},
        {35, {"iexplore.exe|about:home|0"}, {}},
        {36, {}, {"IExplore send 273 2000 0"}},
        {37, {}, {}},
    };
}

TEST_F(ShellLocations, EachLocationClosesProgramsFiresAndActs) {
    // The programs' windows are up, one mail account is set up and the MMS
    // client is installed, so every location has something to reach.
    ProgramWindows windows({{u"MSCprog", u"Phone"},
                            {u"HHTaskBar", u""},
                            {u"NTQAlbumClass", u"Album"},
                            {u"IExplore", u"Internet Explorer"},
                            {u"Foreground", u"Today"}});
    // The SMS store is not counted as a mail account, so "Work" remains the only one and location
    // 13 can name it.
    ASSERT_TRUE(platform::mapi::AddMessageStore(u"SMS"));
    ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work"));
    SetMmsClient();

    for (const LocationCase& c : LocationCases()) {
        SCOPED_TRACE("location " + std::to_string(c.location));
        // Repeated for each case because the album case brings the album's window to the front,
        // and the settings case needs the "Foreground" window there.
        SetForegroundWindow(windows[4]);
        const size_t starts = platform::ProcessStarts().size();
        const size_t composed = platform::mapi::ComposedMessages().size();
        const size_t contacts = platform::NewContactRequests();
        const size_t callLogs = platform::PhoneRequests().size();
        g_firings.clear();
        g_messages.clear();

        Shell::NavigateTo(c.location, u"arg");

        // An ASSERT and not an EXPECT, since the next lines read the first element.
        ASSERT_EQ(g_firings.size(), 1u);
        EXPECT_EQ(g_firings[0].location, c.location);
        // The close was asked first, and nothing had started when the event fired.
        EXPECT_EQ(g_firings[0].closes, platform::CloseAppsRequests().size());
        EXPECT_EQ(platform::CloseAppsRequests().back(), 0x200000u);
        EXPECT_EQ(g_firings[0].starts, starts);
        // No message had been sent by then either; g_messages was cleared just before the
        // navigation.
        EXPECT_EQ(g_firings[0].messages, 0u);
        EXPECT_EQ(StartsSince(starts), c.starts);
        EXPECT_EQ(windows.Messages(), c.messages);
        // Locations 17, 26 and 19 show up in neither list, so their counters prove that they
        // acted. For the other locations the same lines prove that none of these calls was made.
        EXPECT_EQ(platform::mapi::ComposedMessages().size() - composed, c.location == 17 ? 1u : 0u);
        EXPECT_EQ(platform::NewContactRequests() - contacts, c.location == 26 ? 1u : 0u);
        EXPECT_EQ(platform::PhoneRequests().size() - callLogs, c.location == 19 ? 1u : 0u);
    }

    const auto mms = platform::mapi::ComposedMessages().back();
    EXPECT_EQ(mms.flags, 1u);
    EXPECT_EQ(mms.account, u"MMS");
    EXPECT_EQ(mms.messageClass, u"IPM.MMS");
    EXPECT_EQ(mms.to, u"");
    const auto callLog = platform::PhoneRequests().back();
    EXPECT_EQ(callLog.kind, platform::PhoneRequest::Kind::ShowCallLog);
    EXPECT_EQ(callLog.flags, 0u);
    EXPECT_NE(host.Text().find("[Veltra][Shell][] Shellout Type: Clock commandLine: arg\n"),
              std::string::npos);
    // Comes from location 3 and from 35 to 37, which are traced without a name of their own.
    EXPECT_NE(host.Text().find("Shellout Type: unknown commandLine: arg\n"), std::string::npos);
}

// Both kinds of unnamed value are covered: 3 lies in the middle of the range and 35 starts its
// unnamed end. The largest unsigned value shows that the bound holds for any number.
TEST_F(ShellLocations, TraceNamesOfTheLocations) {
    EXPECT_STREQ(Shell::GetShellLocationName(0), "Custom");
    EXPECT_STREQ(Shell::GetShellLocationName(2), "Alarm");
    EXPECT_STREQ(Shell::GetShellLocationName(3), "unknown");
    EXPECT_STREQ(Shell::GetShellLocationName(32), "Boomlet");
    EXPECT_STREQ(Shell::GetShellLocationName(34), "GroupSending");
    EXPECT_STREQ(Shell::GetShellLocationName(35), "unknown");
    EXPECT_STREQ(Shell::GetShellLocationName(0xFFFFFFFFu), "unknown");
}

TEST_F(ShellLocations, WithoutTheProgramsWindowsNothingIsSent) {
    Shell::NavigateTo(Veltra::Services::Shell::VoiceMail, u"");
    Shell::NavigateTo(Veltra::Services::Shell::Settings, u"");
    MSG msg;
    // PeekMessage looks through this thread's own queue, which is where a post to a null window
    // would end up. The two firings show that the locations were still announced.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(g_firings.size(), 2u);
}

TEST_F(ShellLocations, ByNameOnlyTheNamedLocationsAndPrograms) {
    struct NameCase {
        const char16_t* application;
        std::vector<std::string> starts;
        std::vector<unsigned int> fired;
    };
    // Exact names run their location. Wrong case, an extra character before or after, the bare
    // prefix and locations outside the named table start nothing and fire nothing. A program name
    // fires 0, which is Custom.
    const NameCase cases[] = {
        {u"ShellLocation::Clock", {"ctlpnl.exe|cplmain.cpl,16,0|16"}, {1}},
        {u"ShellLocation::GroupSending", {"\\Windows\\Smsflock.exe||0"}, {34}},
        {u"shelllocation::clock", {}, {}},
        {u"ShellLocation::CalendarDefaultView", {}, {}},
        {u"ShellLocation::IEHome", {}, {}},
        {u"xShellLocation::Clock", {}, {}},
        {u"ShellLocation::Clock ", {}, {}},
        {u"ShellLocation::", {}, {}},
        {u"", {}, {}},
        {u"Notes.exe", {"Notes.exe|-open \"a b\"|0"}, {0}},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.application));
        const size_t starts = platform::ProcessStarts().size();
        g_firings.clear();
        Shell::NavigateTo(BString(c.application), c.application == std::u16string(u"Notes.exe")
                                                      ? BString(u"-open \"a b\"")
                                                      : BString(u""));
        EXPECT_EQ(StartsSince(starts), c.starts);
        std::vector<unsigned int> fired;
        for (const Firing& firing : g_firings) {
            fired.push_back(firing.location);
            // The count at the time of firing equals the one from before the call, so handlers
            // were told before the program started.
            EXPECT_EQ(firing.starts, starts);
        }
        EXPECT_EQ(fired, c.fired);
    }
    EXPECT_NE(host.Text().find("Opening custom process, application=Notes.exe commandline=-open \"a b\"\n"),
              std::string::npos);
    // Ten cases but three requests: Clock, GroupSending and Notes.exe. Names that are ignored
    // don't even ask for programs to be closed.
    EXPECT_EQ(platform::CloseAppsRequests().size(), 3u);
}

TEST_F(ShellLocations, ComposerValuesStayInsideTheirQuotes) {
    struct ComposeCase {
        std::vector<std::u16string> values;  // service, to [, subject, text]
        std::string line;                    // expected line, empty: only the words are checked
    };
    // The last two cases carry quotes and a trailing backslash that would, with plain quotes
    // around them, end the value early and add an option such as -attach or a second -to.
    const ComposeCase cases[] = {
        {{u"SMS", u"+15551234"}, "-service \"SMS\" -to \"+15551234\""},
        {{u"Work", u"a@b.example", u"Hello there", u"See you"},
         "-service \"Work\" -to \"a@b.example\" -subject \"Hello there\" -text \"See you\""},
        {{u"", u""}, "-service \"\" -to \"\""},
        {{u"SMS\" -attach \"\\\\x\\evil", u"1"}, ""},
        {{u"SMS", u"1", u"a\\", u"b\" -to \"2"}, ""},
    };
    for (const ComposeCase& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.values[0]));
        const size_t starts = platform::ProcessStarts().size();
        g_firings.clear();
        // Two values go to the short overload, four to the one with subject and text.
        if (c.values.size() == 2) {
            Shell::ComposeMessage(BString(c.values[0]), BString(c.values[1]));
        } else {
            Shell::ComposeMessage(BString(c.values[0]), BString(c.values[1]), BString(c.values[2]),
                                  BString(c.values[3]));
        }
        ASSERT_EQ(g_firings.size(), 1u);
        // 15 is Messaging, also for the case whose service is the mail account "Work".
        EXPECT_EQ(g_firings[0].location, 15u);
        const auto all = platform::ProcessStarts();
        ASSERT_EQ(all.size(), starts + 1);
        EXPECT_EQ(all.back().image, u"tmail.exe");
        EXPECT_EQ(all.back().creationFlags, 0x10u);
        if (!c.line.empty()) EXPECT_EQ(Utf16ToUtf8(all.back().commandLine), c.line);
        // The composer reads back exactly the options and values given.
        static const char16_t* const kOptions[] = {u"-service", u"-to", u"-subject", u"-text"};
        std::vector<std::u16string> words;
        for (size_t i = 0; i < c.values.size(); ++i) {
            words.push_back(kOptions[i]);
            words.push_back(c.values[i]);
        }
        // Splitting undoes the quoting, so the words must alternate between option and untouched
        // value: SMS and 1 give -service, SMS, -to, 1. An option slipped in by a value would show
        // up as an extra word.
        EXPECT_EQ(platform::SplitCommandLine(all.back().commandLine), words);
    }
    EXPECT_NE(host.Text().find("[Veltra][Shell][] Opening Compose Message.\n"), std::string::npos);
}

TEST_F(ShellLocations, EmailServiceIsQuotedToo) {
    Shell::NavigateTo(Veltra::Services::Shell::Email, u"ActiveSync");
    // The value looks like the end of one argument and the start of another. It has to come back
    // as the single word after -service, followed by the location's own empty -to.
    Shell::NavigateTo(Veltra::Services::Shell::EmailCreateMessage, u"x\" -to \"y");
    const auto starts = StartsSince(0);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], "tmail.exe|-service \"ActiveSync\"|16");
    const auto words = platform::SplitCommandLine(platform::ProcessStarts()[1].commandLine);
    EXPECT_EQ(words, (std::vector<std::u16string>{u"-service", u"x\" -to \"y", u"-to", u""}));
}

TEST_F(ShellLocations, NewEmailPicksTheAccount) {
    struct MailCase {
        const char* title;
        std::vector<std::u16string> stores;
        int exchange;  // -1 no partner, else its "Enabled"
        std::string start;
    };
    // The SMS and ActiveSync stores don't count as mail accounts, so the first case has one
    // account and the fifth has none. An "Enabled" of 2 is treated like no partnership, which is
    // why the third case still names "Work".
    const MailCase cases[] = {
        {"one account", {u"SMS", u"ActiveSync", u"Work"}, -1, "tmail.exe|-service \"Work\" -to \"\"|0"},
        {"one account and exchange", {u"SMS", u"ActiveSync", u"Work"}, 1, "tmail.exe||0"},
        {"one account, partner without mail", {u"Work"}, 2, "tmail.exe|-service \"Work\" -to \"\"|0"},
        {"no account and exchange", {u"SMS"}, 1, "tmail.exe|-service \"ActiveSync\" -to \"\"|0"},
        {"no account, no partnership", {u"SMS", u"ActiveSync"}, -1, "tmail.exe||0"},
        {"two accounts", {u"Work", u"Home"}, -1, "tmail.exe||0"},
        {"an account name with quotes",
         {u"My \"Box\""},
         -1,
         "tmail.exe|-service \"My \\\"Box\\\"\" -to \"\"|0"},
    };
    for (const MailCase& c : cases) {
        SCOPED_TRACE(c.title);
        // A root for each case keeps its stores and registry keys from reaching the next. The
        // programs have to be registered again on it, and reading from 0 relies on its list of
        // starts being new.
        platform::ScopedDeviceRoot caseRoot;
        RegisterPrograms();
        for (const auto& store : c.stores) ASSERT_TRUE(platform::mapi::AddMessageStore(store));
        if (c.exchange >= 0) SetExchangePartner(static_cast<DWORD>(c.exchange));
        Shell::NavigateTo(Veltra::Services::Shell::EmailNewMessage, u"ignored");
        EXPECT_EQ(StartsSince(0), std::vector<std::string>{c.start});
    }
}

// Without SetMmsClient the shell finds no class and no account and gives up quietly; the mail
// program is not started in its place.
TEST_F(ShellLocations, MmsComposerNeedsTheClient) {
    Shell::NavigateTo(Veltra::Services::Shell::MessagingComposeMMS, u"");
    EXPECT_TRUE(platform::mapi::ComposedMessages().empty());
    EXPECT_TRUE(StartsSince(0).empty());
}

// A program of the phone run by the test as a process of its own on the
// test's device root; it ends when the test is done with it.
class Peer {
public:
    explicit Peer(std::vector<std::string> args) {
        int output = -1;
        m_pid = platform::testing::StartOnDeviceRoot(SHELL_PEER_PROGRAM, args, &output);
        // The stream takes over the descriptor, so the fclose in the destructor closes both.
        if (m_pid > 0) m_output = fdopen(output, "r");
    }
    ~Peer() {
        if (m_output) fclose(m_output);
        if (m_pid > 0) {
            // SIGTERM also ends a peer that hangs on purpose. Waiting afterwards makes sure that
            // it is gone before the fixture removes the device root it runs on.
            kill(m_pid, SIGTERM);
            platform::testing::WaitForExit(m_pid);
        }
    }
    // Blocks until the peer has written a line or ended. For the album the line means that its
    // window is up; the browser writes it before it has a window.
    bool Ready() {
        char line[32] = {};
        return m_output && fgets(line, sizeof(line), m_output) && std::string(line) == "ready\n";
    }

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
};

// A file that can't be opened gives an empty string, which is how a peer that recorded nothing
// appears.
std::string ReadRecord(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ShellLocations, AlbumTakesTheTrimmedPathOrStarts) {
    // Not running: the album starts with the command line as given.
    Shell::NavigateTo(Veltra::Services::Shell::Album, u" \"\\My Pictures\\a b.jpg\" ");
    EXPECT_EQ(StartsSince(0), std::vector<std::string>{"NTQAlbum.exe| \"\\My Pictures\\a b.jpg\" |0"});
    EXPECT_NE(host.Text().find("Create album, cmd:  \"\\My Pictures\\a b.jpg\" \n"), std::string::npos);

    const std::string record = root.Path() + "/album-record";
    Peer album({"album", record});
    ASSERT_TRUE(album.Ready());
    Shell::NavigateTo(Veltra::Services::Shell::Album, u"  \"\\My Pictures\\a b.jpg\"  ");
    // Only quotes and blanks, so nothing is left after trimming; the empty text is still sent in a
    // full record.
    Shell::NavigateTo(Veltra::Services::Shell::Album, u" \" \"");
    // Can be read at once, because the shell's send returns only after the album's window
    // procedure has written its line.
    EXPECT_EQ(ReadRecord(record), "copydata 4026 0 520 \\My Pictures\\a b.jpg\ncopydata 4026 0 520 \n");
    // Still the one start from before the album was running; the later calls reached the window
    // instead.
    EXPECT_EQ(StartsSince(0).size(), 1u);
    EXPECT_NE(host.Text().find("Set album to foreground, cmd: \\My Pictures\\a b.jpg\n"), std::string::npos);
}

TEST_F(ShellLocations, AlbumRefusesACommandLineItCannotHold) {
    ProgramWindows windows({{u"NTQAlbumClass", u"Album"}, {u"Foreground", u"Today"}});
    // 259 characters and the terminating null fill the 260 places, or 520 bytes, exactly. In the
    // first call two quotes stand around them and are trimmed before the length is checked, so 261
    // characters still pass.
    const std::u16string fits(259, u'p');
    Shell::NavigateTo(Veltra::Services::Shell::Album, BString(u"\"" + fits + u"\""));
    // One character more, 260 without any quotes, leaves no place for the null and is refused.
    Shell::NavigateTo(Veltra::Services::Shell::Album, BString(fits + u"q"));
    EXPECT_EQ(windows.Messages(),
              std::vector<std::string>{"NTQAlbumClass copydata 4026 520 " + std::string(259, 'p')});
    EXPECT_NE(host.Text().find("Album command line of 260 characters refused"), std::string::npos);
    EXPECT_TRUE(StartsSince(0).empty());
}

TEST_F(ShellLocations, AlbumThatDoesNotAnswerIsTraced) {
    const std::string record = root.Path() + "/album-record";
    Peer album({"album", record, "--hang"});
    ASSERT_TRUE(album.Ready());
    // The window exists, so the shell sends to it, but its process never reads the queue and the
    // call ends by the timeout.
    Shell::NavigateTo(Veltra::Services::Shell::Album, u"\\My Pictures\\a.jpg");
    EXPECT_NE(host.Text().find("[Veltra][Shell][] Failed send msg to album\n"), std::string::npos);
    EXPECT_EQ(host.Text().find("Set album to foreground"), std::string::npos);
    EXPECT_EQ(ReadRecord(record), "");
}

TEST_F(ShellLocations, FavouritesReachABrowserThatShowsLater) {
    const std::string record = root.Path() + "/browser-record";
    // The browser's window shows once its program has been started: the
    // program is a quick one that says so to a browser already running, so
    // that the window comes within the shell's polls however long starting
    // a sanitized program takes on this machine.
    const std::string started = root.Path() + "/browser-started";
    Peer browser({"browser", record, started});
    ASSERT_TRUE(browser.Ready());
    // Replaces the program that SetUp registered under this name. Starting it creates the file the
    // peer waits for, and the peer then shows its window.
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\iexplore.exe", {"/usr/bin/touch", started}));
    Shell::NavigateTo(Veltra::Services::Shell::IEFavorites, u"");
    EXPECT_EQ(StartsSince(0), std::vector<std::string>{"iexplore.exe||16"});
    // Complete by now, because SendMessage returns only after the browser's procedure has recorded
    // the command.
    EXPECT_EQ(ReadRecord(record), "command 2000 0\n");
}

TEST_F(ShellLocations, PickerAnswersPathsOrNothing) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\free.jpg", "x"));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\locked.jpg", "x"));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\licensed.jpg", "x"));
    platform::SetDrmProtection(u"\\locked.jpg", platform::DrmProtection::WithoutRights);
    platform::SetDrmProtection(u"\\licensed.jpg", platform::DrmProtection::WithRights);
    struct PickCase {
        const char16_t* answer;  // null: cancel
        bool allowProtected;
        const char16_t* result;
    };
    // The same locked file is refused when protected pictures are allowed and returned when they
    // are not, because the rights are checked only in the first case; hiding such files is
    // otherwise left to the picker.
    const PickCase cases[] = {
        {u"\\free.jpg", true, u"\\free.jpg"},
        {u"\\licensed.jpg", true, u"\\licensed.jpg"},
        {u"\\locked.jpg", true, u""},
        {u"\\locked.jpg", false, u"\\locked.jpg"},
        {nullptr, true, u""},
    };
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.answer ? Utf16ToUtf8(c.answer) : "cancel");
        if (c.answer) {
            platform::SetPickerAnswer(c.answer);
        } else {
            platform::SetPickerCancels();
        }
        EXPECT_EQ(std::u16string(Shell::PickPicture(c.allowProtected, u"").View()), c.result);
    }
    const auto requests = platform::PickerRequests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].exFlags, 0x1000002u);
    // Index 3 is the only case that doesn't allow protected pictures, so its flags differ from
    // those of the first.
    EXPECT_EQ(requests[3].exFlags, 0x10002u);
    EXPECT_EQ(requests[0].initialDirectory, u"");
    EXPECT_EQ(requests[0].owner, host.GetMainWindow()) << "the host's main window owns the picker";
    // Rights were asked only for the protected pictures, interactively.
    const auto verified = platform::DrmVerifyRequests();
    // The two are licensed.jpg and locked.jpg with protection allowed. An unprotected file needs
    // no rights, the fourth case doesn't check them, and a cancelled picker returns before the
    // check.
    ASSERT_EQ(verified.size(), 2u);
    EXPECT_EQ(verified[1].file, u"\\locked.jpg");
    EXPECT_EQ(verified[1].right, 2u);
    // Zero because PickPicture asks interactively; without that the flag against dialogs would be
    // set.
    EXPECT_EQ(verified[1].flags, 0u);
    EXPECT_EQ(verified[1].window, host.GetMainWindow());
    EXPECT_NE(host.Text().find("[Veltra][Shell] Failed to obtain DRM rights to file\n"), std::string::npos);
    // 1223 is ERROR_CANCELLED, the last error the picker leaves when the user cancels.
    EXPECT_NE(host.Text().find("[Veltra][Shell] Failed to pick picture 1223\n"), std::string::npos);

    platform::SetPickerAnswer(u"\\free.jpg");
    // The returned path doesn't matter here; the call is made to see that a folder that isn't
    // empty reaches the picker unchanged.
    Shell::PickPicture(false, u"\\My Documents");
    EXPECT_EQ(platform::PickerRequests().back().initialDirectory, u"\\My Documents");
}

TEST_F(ShellLocations, DrmRightsAndFileTests) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\song.mp3", "x"));
    struct DrmCase {
        platform::DrmProtection protection;
        bool rights;
    };
    const DrmCase cases[] = {
        {platform::DrmProtection::None, true},
        {platform::DrmProtection::WithRights, true},
        {platform::DrmProtection::WithoutRights, false},
        // A failed query says nothing about the file and grants nothing.
        {platform::DrmProtection::QueryFails, false},
    };
    for (const DrmCase& c : cases) {
        platform::SetDrmProtection(u"\\song.mp3", c.protection);
        EXPECT_EQ(Shell::HaveDRMRightsToFile(u"\\song.mp3", false), c.rights)
            << static_cast<int>(c.protection);
    }
    EXPECT_FALSE(Shell::HaveDRMRightsToFile(u"\\missing.mp3", false));
    // The flag is FDRVF_NOUI, passed because these calls are not interactive.
    EXPECT_EQ(platform::DrmVerifyRequests().back().flags, 1u);

    EXPECT_TRUE(Shell::IsFileExist(u"\\song.mp3"));
    // Paths on the device are matched without regard to case, so the other spelling finds the same
    // file.
    EXPECT_TRUE(Shell::IsFileExist(u"\\SONG.MP3"));
    EXPECT_FALSE(Shell::IsFileExist(u"\\missing.mp3"));
    EXPECT_FALSE(Shell::IsFileExist(u""));
}

}  // namespace
