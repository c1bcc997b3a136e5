#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device.h"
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
    bool tracing = true;
};

using Calls = std::vector<std::string>;

class CommandLineTest : public ::testing::Test {
protected:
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
    EXPECT_EQ(Run("--home --switchtopage Veltra://b --pushontohistory Veltra://a"),
              (Calls{"push Veltra://a", "switchtopage Veltra://b", "home"}));
    EXPECT_EQ(Run("--close --back --uimode Fullscreen --settracesocket 1.2.3.4:5 --setrootpath \\R"),
              (Calls{"root \\R", "tracesocket", "uimode 2", "back", "close"}));

    EXPECT_EQ(Run("--disabletrace --enabletrace"), (Calls{"trace on", "trace off"}));
    EXPECT_FALSE(m_tracing) << "enabling and disabling in one line leaves tracing off";
}

TEST_F(CommandLineTest, ValuesAndPrefixes) {
    EXPECT_EQ(Run("--setting a=1 b=2 c --setting x=y=z \"g=hello world\""),
              (Calls{"set a=1", "set b=2", "set x=y=z", "set g=hello world"}));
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
    for (const auto& row : modes) EXPECT_EQ(Run(row.line), Calls{row.call}) << row.line;

    EXPECT_TRUE(Run("--hide Veltra://a --show Veltra://b").empty());
    EXPECT_TRUE(m_parsed.accepted);
    ASSERT_EQ(m_parsed.options.size(), 2u);
    EXPECT_EQ(Utf8(m_parsed.options["hide"].at(0)), "Veltra://a");
}

TEST_F(CommandLineTest, ARefusedLineIsLoggedAndChangesNothing) {
    const char* refused[] = {
        "--set a=1",                                            // ambiguous prefix
        "--home --nosuchoption",                                // unknown
        "--switchtopage",                                       // missing value
        "--switchtopage Veltra://a --switchtopage Veltra://b",  // a second value
        "--home=1",                                             // a value for a switch
    };
    for (const char* line : refused) {
        m_log.lines.clear();
        EXPECT_TRUE(Run(line).empty()) << line;
        EXPECT_FALSE(m_parsed.accepted) << line;
        EXPECT_TRUE(m_parsed.options.empty()) << line;
        ASSERT_EQ(m_log.lines.size(), 1u) << line;
        EXPECT_EQ(m_log.lines[0], "3 ParseCommandLine: " + m_parsed.error) << line;
    }
    Run("--set a=1");
    EXPECT_NE(m_parsed.error.find("ambiguous"), std::string::npos) << m_parsed.error;
}

// Another program's line may not move the shell's folders or write its trace
// outside the device; what the launcher asks for still works.
TEST_F(CommandLineTest, AnotherProgramsLineKeepsToTheDevice) {
    platform::ScopedDeviceRoot root;
    EXPECT_EQ(Run("--setrootpath \\Evil --switchtopage Veltra://a", CommandLineSource::Other),
              Calls{"switchtopage Veltra://a"});
    EXPECT_EQ(m_log.lines.size(), 1u);

    EXPECT_EQ(Run("--settracefile \\Temp\\trace.txt", CommandLineSource::Other),
              Calls{"tracefile \\Temp\\trace.txt"});
    const char* outside[] = {"--settracefile ..\\..\\..\\tmp\\trace.txt", "--settracefile \"\""};
    for (const char* line : outside) {
        m_log.lines.clear();
        EXPECT_TRUE(Run(line, CommandLineSource::Other).empty()) << line;
        EXPECT_TRUE(m_parsed.accepted);
        EXPECT_EQ(m_log.lines.size(), 1u) << line;
    }

    EXPECT_EQ(Run("--setrootpath \\Other", CommandLineSource::Own), Calls{"root \\Other"});
}

}  // namespace
