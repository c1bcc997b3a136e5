/*
 * Tests the command line from its sources to the calls it causes. The fixture's Run parses a line,
 * applies it to a fresh RecordingTarget and returns the calls as text, so one comparison covers
 * both which effects ran and their order. The parsed result and the trace state stay in the
 * fixture for further checks. The CommandLineSources tests cover reading a line from a message
 * record and from the registry, and the last test covers the limits on another program's line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/registry.h"
#include "platform/utf.h"
#include "support/RecordingLog.h"
#include "veltra/CommandLine.h"

namespace {

using Veltra::CommandLineSource;

std::string Utf8(const Bstrlib::BString& text) {
    return platform::Utf16ToUtf8(text.View());
}

// Notes each call as one line and keeps the trace switch as the Application
// would.
class RecordingTarget : public Veltra::ICommandLineTarget {
public:
    void SwitchToPage(const Bstrlib::BString& url) override { calls.push_back("switchtopage " + Utf8(url)); }
    void PushOntoHistory(const Bstrlib::BString& url) override { calls.push_back("push " + Utf8(url)); }
    void NavigateBack() override { calls.push_back("back"); }
    void NavigateHome() override { calls.push_back("home"); }
    void SetUiMode(int mode) override { calls.push_back("uimode " + std::to_string(mode)); }
    void SetApplicationFolder(const Bstrlib::BString& path) override {
        calls.push_back("root " + Utf8(path));
    }
    void SetStringValue(const Bstrlib::BString& name, const Bstrlib::BString& value) override {
        calls.push_back("set " + Utf8(name) + "=" + Utf8(value));
    }
    void EnableTrace(bool enable) override {
        tracing = enable;
        calls.push_back(enable ? "trace on" : "trace off");
    }
    void SetTraceFile(const Bstrlib::BString& path) override { calls.push_back("tracefile " + Utf8(path)); }
    void ConnectTraceSocket() override { calls.push_back("tracesocket"); }
    void RequestClose() override { calls.push_back("close"); }

    std::vector<std::string> calls;
    // Starts on, so that a final false can only come from a call to EnableTrace.
    bool tracing = true;
};

using Calls = std::vector<std::string>;

class CommandLineTest : public ::testing::Test {
protected:
    // m_parsed and m_tracing describe the latest line only, while m_log gathers lines over all
    // runs of a test until it is cleared.
    Calls Run(const char* line, CommandLineSource source = CommandLineSource::Own) {
        const std::u16string text = platform::Utf8ToUtf16(line);
        m_parsed = Veltra::ParseCommandLine(text, source, m_log.Log());
        RecordingTarget target;
        Veltra::ApplyCommandLine(m_parsed, target);
        m_tracing = target.tracing;
        return target.calls;
    }

    input_test::RecordingLog m_log{u"application"};
    Veltra::ParsedCommandLine m_parsed;
    bool m_tracing = true;
};

TEST_F(CommandLineTest, EffectsRunInTheirFixedOrder) {
    // Value options run in the order of their names, not of the line: p comes before s, and home
    // follows as a switch.
    EXPECT_EQ(Run("--home --switchtopage Veltra://b --pushontohistory Veltra://a"),
              (Calls{"push Veltra://a", "switchtopage Veltra://b", "home"}));
    // By name setrootpath, settracesocket and uimode come first; then back and close in the order
    // of the switch table.
    EXPECT_EQ(Run("--close --back --uimode Fullscreen --settracesocket 1.2.3.4:5 --setrootpath \\R"),
              (Calls{"root \\R", "tracesocket", "uimode 2", "back", "close"}));

    EXPECT_EQ(Run("--disabletrace --enabletrace"), (Calls{"trace on", "trace off"}));
    EXPECT_FALSE(m_tracing) << "enabling and disabling in one line leaves tracing off";
}

TEST_F(CommandLineTest, ValuesAndPrefixes) {
    // The bare "c" has no equals sign and sets nothing, "x=y=z" splits at its first one, and the
    // quotes keep "g=hello world" a single word.
    EXPECT_EQ(Run("--setting a=1 b=2 c --setting x=y=z \"g=hello world\""),
              (Calls{"set a=1", "set b=2", "set x=y=z", "set g=hello world"}));
    // No other option begins with "sw", so the prefix is enough.
    EXPECT_EQ(Run("--sw Veltra://page"), Calls{"switchtopage Veltra://page"});
    EXPECT_EQ(Run("--switchtopage=Veltra://page --home --home"),
              (Calls{"switchtopage Veltra://page", "home"}))
        << "a switch given twice counts once";
    EXPECT_EQ(Run("stray --home"), Calls{"home"})
        << "the option library passes over a word that is no option";

    const struct {
        const char* line;
        const char* call;
    } modes[] = {{"--uimode Fullscreen", "uimode 2"},
                 {"--uimode FULLSCREEN", "uimode 2"},
                 {"--uimode noFrameworkUI", "uimode 1"},
                 {"--uimode normal", "uimode 0"},
                 {"--uimode other", "uimode 0"}};
    // Case does not matter, and an unknown mode falls back to 0 instead of refusing the line.
    for (const auto& row : modes) EXPECT_EQ(Run(row.line), Calls{row.call}) << row.line;

    // hide and show are accepted and keep their values in options, but cause no call on the
    // target.
    EXPECT_TRUE(Run("--hide Veltra://a --show Veltra://b").empty());
    EXPECT_TRUE(m_parsed.accepted);
    ASSERT_EQ(m_parsed.options.size(), 2u);
    EXPECT_EQ(Utf8(m_parsed.options["hide"].at(0)), "Veltra://a");
}

// The refusal names the option in the shell's own words, also when the
// caller's text holds the option library's placeholders (whose own texts
// would replace them for ever).
TEST_F(CommandLineTest, ARefusedLineIsLoggedAndChangesNothing) {
    struct Case {
        const char* line;
        const char* error;
    } refused[] = {
        {"--set a=1", "ambiguous option '--set'"},
        {"--home --nosuchoption", "unrecognised option '--nosuchoption'"},
        {"--switchtopage", "missing value for option '--switchtopage'"},
        {"--switchtopage Veltra://a --switchtopage Veltra://b",
         "option '--switchtopage' given more than once"},
        {"--home=1", "option '--home' takes no value"},
        {"--%original_token%", "unrecognised option '--%original_token%'"},
        {"--%canonical_option%=%canonical_option%",
         "unrecognised option '--%canonical_option%=%canonical_option%'"},
        {"--sw%option% --set%prefix%", "unrecognised option '--sw%option%'"},
    };
    // Each row must leave nothing behind but its error: no calls, even for the valid --home in the
    // second row, no options, and a single log line, whose leading 3 is the level.
    for (const Case& c : refused) {
        // Cleared for each row so that the count below belongs to this line alone.
        m_log.lines.clear();
        EXPECT_TRUE(Run(c.line).empty()) << c.line;
        EXPECT_FALSE(m_parsed.accepted) << c.line;
        EXPECT_TRUE(m_parsed.options.empty()) << c.line;
        EXPECT_EQ(m_parsed.error, c.error);
        ASSERT_EQ(m_log.lines.size(), 1u) << c.line;
        EXPECT_EQ(m_log.lines[0], "3 ParseCommandLine: " + m_parsed.error) << c.line;
    }
}

TEST(CommandLineSources, ACopyDataRecordGivesItsUnitsUpToTheFirstZero) {
    // The zero inside the literal is part of the array, so the first case passes "--close" as well
    // and shows that reading stops at the zero.
    const char16_t text[] = u"--home\0--close";
    struct Case {
        const void* data;
        DWORD bytes;
        const char16_t* line;
    } cases[] = {
        {text, sizeof text, u"--home"},
        {text, 6, u"--h"},  // no terminator inside the record
        {text, 7, u"--h"},  // an odd last byte is no unit
        {text, 0, u""},
        {nullptr, 8, u""},
    };
    for (const Case& c : cases) {
        // lpData is not const, hence the cast; the function only reads through it.
        const COPYDATASTRUCT record{1, c.bytes, const_cast<void*>(c.data)};
        EXPECT_EQ(Veltra::CommandLineFromCopyData(record), Bstrlib::BString(c.line)) << c.bytes;
    }
}

TEST(CommandLineSources, TheRegistryTestLineIsAStringValue) {
    platform::ScopedDeviceRoot root;
    Bstrlib::BString line;
    // The value has not been written yet, so the read must fail.
    EXPECT_FALSE(Veltra::ReadTestCommandLine(line));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\NTQ", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr),
              ERROR_SUCCESS);
    // Writes the units of the text without a terminating zero.
    const auto set = [key](DWORD type, const std::u16string& text) {
        return RegSetValueEx(key, u"VeltraTestCommandLine", 0, type,
                             reinterpret_cast<const BYTE*>(text.data()),
                             static_cast<DWORD>(text.size() * sizeof(char16_t)));
    };
    ASSERT_EQ(set(REG_SZ, u"--home"), ERROR_SUCCESS);
    EXPECT_TRUE(Veltra::ReadTestCommandLine(line));
    EXPECT_EQ(line, Bstrlib::BString(u"--home"));
    // The same kind of bytes under another type is refused, so the type decides and not the
    // content.
    ASSERT_EQ(set(REG_BINARY, u"--close"), ERROR_SUCCESS);
    EXPECT_FALSE(Veltra::ReadTestCommandLine(line));
    // The limit from both sides: a string of kTestCommandLineUnits units is refused, and one a
    // unit shorter is read whole.
    ASSERT_EQ(set(REG_SZ, std::u16string(Veltra::kTestCommandLineUnits, u'x')), ERROR_SUCCESS);
    EXPECT_FALSE(Veltra::ReadTestCommandLine(line));
    ASSERT_EQ(set(REG_SZ, std::u16string(Veltra::kTestCommandLineUnits - 1, u'x')), ERROR_SUCCESS);
    EXPECT_TRUE(Veltra::ReadTestCommandLine(line));
    EXPECT_EQ(line.length(), static_cast<int>(Veltra::kTestCommandLineUnits - 1));
    RegCloseKey(key);
}

// Another program's line may not move the shell's folders or write its trace
// outside the device; what the launcher asks for still works.
TEST_F(CommandLineTest, AnotherProgramsLineKeepsToTheDevice) {
    platform::ScopedDeviceRoot root;
    EXPECT_EQ(Run("--setrootpath \\Evil --switchtopage Veltra://a", CommandLineSource::Other),
              Calls{"switchtopage Veltra://a"});
    // The one line is the refusal of setrootpath; the page switch beside it goes through.
    EXPECT_EQ(m_log.lines.size(), 1u);

    EXPECT_EQ(Run("--settracefile \\Temp\\trace.txt", CommandLineSource::Other),
              Calls{"tracefile \\Temp\\trace.txt"});
    // The first path climbs out of the device and the second is empty. Both lose their effect, yet
    // the line itself counts as accepted.
    const char* outside[] = {"--settracefile ..\\..\\..\\tmp\\trace.txt", "--settracefile \"\""};
    for (const char* line : outside) {
        m_log.lines.clear();
        EXPECT_TRUE(Run(line, CommandLineSource::Other).empty()) << line;
        EXPECT_TRUE(m_parsed.accepted);
        EXPECT_EQ(m_log.lines.size(), 1u) << line;
    }

    // The same option works from the shell's own line, so the source alone made the difference.
    EXPECT_EQ(Run("--setrootpath \\Other", CommandLineSource::Own), Calls{"root \\Other"});
}

}  // namespace
