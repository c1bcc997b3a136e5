#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "support/CoreScriptTest.h"

const bool test::CoreScriptTest::kEngineFirst = false;

namespace test {
namespace {

class ShellFunctions : public CoreScriptTest {
protected:
    // The device root is a member, so it exists before SetUp registers programs under it.
    void SetUp() override {
        CoreScriptTest::SetUp();
        for (const char16_t* program : {u"ctlpnl.exe", u"OperaL.exe", u"tmail.exe", u"Notes.exe"})
            ASSERT_TRUE(platform::RegisterProgram(std::u16string(u"\\Windows\\") + program, {"true"}));
    }

    // "image|command line" of each start so far.
    static std::vector<std::string> Starts() {
        // Holds the whole history of starts, so comparing it with a full list also catches an
        // unwanted start or a wrong order.
        std::vector<std::string> lines;
        for (const auto& start : platform::ProcessStarts())
            lines.push_back(platform::Utf16ToUtf8(start.image + u"|" + start.commandLine));
        return lines;
    }

    platform::ScopedDeviceRoot m_root;
};

TEST_F(ShellFunctions, LocationsAreConstantsAndTheTypesHaveNoConstructors) {
    EXPECT_EQ(Eval("ShellLocation_Clock"), "1");
    EXPECT_EQ(Eval("ShellLocation_CalendarDefaultView"), "3");
    EXPECT_EQ(Eval("ShellLocation_Boomlet"), "32");
    EXPECT_EQ(Eval("ShellLocation_IEFavorites"), "36");
    EXPECT_EQ(Eval("ShellLocation_Custom"), "nil");
    // The types leave no global tables behind; scripts see only flat names with a prefix.
    EXPECT_EQ(Eval("Shell"), "nil");
    EXPECT_EQ(Eval("ShellLocation"), "nil");
    for (const char* name : {"Shell_NavigateTo", "Shell_ComposeMessage", "Shell_PickPicture",
                             "Shell_HaveDRMRightsToFile", "Shell_IsFileExist", "Shell_GetOnNavigateTo"})
        EXPECT_EQ(Eval(std::string("type(") + name + ")"), "function") << name;
}

TEST_F(ShellFunctions, NavigateToPicksItsFormByTheArguments) {
    Ok("seen = {} "
       "function record(v) seen[#seen + 1] = v end "
       "Shell_GetOnNavigateTo():connect(record)");
    Ok("Shell_NavigateTo(ShellLocation_Clock)");
    Ok("Shell_NavigateTo(28.75, 'http://example.org/')");
    Ok("Shell_NavigateTo('28', 'numeric')");
    Ok("Shell_NavigateTo('Notes.exe', '-open a')");
    Ok("Shell_NavigateTo('ShellLocation::Alarm', '')");
    // Location 37 reaches the event but starts nothing: six calls so far, five starts below.
    Ok("Shell_NavigateTo(37, nil)");
    EXPECT_EQ(Starts(), (std::vector<std::string>{"ctlpnl.exe|cplmain.cpl,16,0",
                                                  "OperaL.exe|http://example.org/", "OperaL.exe|numeric",
                                                  "Notes.exe|-open a", "ctlpnl.exe|cplmain.cpl,16,1"}));
    // The handler gets the location as a whole number: 28.75 is cut to 28, the text '28' counts as
    // 28, the program name gives 0, and 'ShellLocation::Alarm' resolves to 2.
    EXPECT_EQ(Eval("table.concat(seen, ',')"), "1,28,28,0,2,37");
    Ok("Shell_GetOnNavigateTo():disconnect(record)");
    Ok("Shell_NavigateTo(1)");
    // The call after the disconnect adds nothing, so the six earlier entries remain.
    EXPECT_EQ(Eval("#seen"), "6");

    EXPECT_EQ(Run("Shell_NavigateTo()"), "No matching function for overloaded 'Shell_NavigateTo'");
    EXPECT_EQ(Run("Shell_NavigateTo(1, 'a', 'b')"), "No matching function for overloaded 'Shell_NavigateTo'");
}

TEST_F(ShellFunctions, ComposeAndTheFileTests) {
    Ok("Shell_ComposeMessage('SMS', '+1555')");
    Ok("Shell_ComposeMessage('Work', 'a@b.example', 'Hi', 'There')");
    EXPECT_EQ(Starts(),
              (std::vector<std::string>{
                  "tmail.exe|-service \"SMS\" -to \"+1555\"",
                  "tmail.exe|-service \"Work\" -to \"a@b.example\" -subject \"Hi\" -text \"There\""}));
    // Two and four arguments each have a form; three fall between them and are refused.
    EXPECT_EQ(Run("Shell_ComposeMessage('SMS', '1', 'x')"),
              "No matching function for overloaded 'Shell_ComposeMessage'");

    ASSERT_TRUE(platform::WriteDeviceFile(u"\\a.jpg", "x"));
    // The path is escaped twice, for C++ and for Lua: four backslashes here are one in the final
    // string.
    EXPECT_EQ(Eval("Shell_IsFileExist('\\\\a.jpg')"), "true");
    EXPECT_EQ(Eval("Shell_IsFileExist('')"), "false");
    EXPECT_EQ(Eval("Shell_IsFileExist()"), "false");
    EXPECT_EQ(Eval("Shell_HaveDRMRightsToFile('\\\\a.jpg', false)"), "true");
    EXPECT_EQ(Eval("Shell_HaveDRMRightsToFile('\\\\missing.jpg')"), "false");
    // Nothing is picked unless a picture was chosen.
    EXPECT_EQ(Eval("Shell_PickPicture(true, '')"), "");
    EXPECT_EQ(Eval("Shell_PickPicture()"), "");
}

}  // namespace
}  // namespace test
