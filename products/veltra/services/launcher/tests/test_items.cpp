/*
 * Launches items of several kinds and looks at what each launch leaves behind. A page item writes
 * a command line under HKEY_CURRENT_USER, which is read back both in this process and from a
 * second one; a program item leaves a record in the platform's list of process starts. The last
 * test launches nothing: it takes items from the program list, empties the list with another read,
 * and then uses the items and views it still holds.
 */
#include <unistd.h>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/utf.h"
#include "support/LauncherTest.h"
#include "veltra/services/launcher/Managers.h"

namespace {

using namespace Veltra::Services::Launcher;
using namespace launcher_test;
using Bstrlib::BString;

constexpr char16_t kProgram[] = u"Software\\NTQ\\Zandel\\Program";

// The shell's command-line value as another process of the device reads it.
std::string CommandLineSeenByAnotherProcess() {
    int output = -1;
    const pid_t pid = platform::testing::StartOnDeviceRoot(
        REGISTRY_PEER_PATH, {"get", "Software\\NTQ", "VeltraTestCommandLine"}, &output);
    if (pid < 0) return "<no process>";
    std::string text;
    char buffer[256];
    // The output is read to its end before the exit is waited for, since a child blocked on a full
    // pipe would never exit. A read error ends the loop as well, because the result is then
    // negative.
    for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(output);
    return platform::testing::WaitForExit(pid) == 0 ? text : "<no value>";
}

using LaunchItems = LauncherTest;

TEST_F(LaunchItems, PageItemsAskTheShellForPlainPageNamesOnly) {
    struct Case {
        std::u16string page;
        bool written;
    };
    // The two long names sit on either side of the limit: kMaxPageName units are accepted, one
    // more is refused. The other refused names hold a blank, a tab, a quote or a leading dash.
    const Case cases[] = {
        {u"Home.Mail", true},
        {u"", true},
        {std::u16string(VeltraItem::kMaxPageName, u'p'), true},
        {std::u16string(VeltraItem::kMaxPageName + 1, u'p'), false},
        {u"Home --exit", false},
        {u"Home\t2", false},
        {u"\"Home", false},
        {u"-settracefile", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.page));
        // Without this, a refused page would read back the command line the case before it wrote,
        // and "<missing>" could not be told from a stale value.
        RegDeleteKey(HKEY_CURRENT_USER, u"Software\\NTQ");
        VeltraItem item;
        item.SetPageName(BString(c.page));
        EXPECT_EQ(item.Launch(), c.written);
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"Software\\NTQ", u"VeltraTestCommandLine"),
                  c.written ? u"--switchtopage Veltra://" + c.page : u"<missing>");
    }
    VeltraItem item;
    item.SetPageName(u"Home.Music");
    ASSERT_TRUE(item.Launch());
    EXPECT_EQ(CommandLineSeenByAnotherProcess(), "--switchtopage Veltra://Home.Music");
}

TEST_F(LaunchItems, ProgramItemsStartThroughTheLaunchTable) {
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\tool.exe", {"true"}));
    // A quoted target may carry arguments; unquoted, the line is the path.
    ASSERT_TRUE(
        platform::WriteDeviceFile(u"\\Windows\\Start Menu\\Tool.lnk", "\"\\Windows\\tool.exe\" --fast"));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Start Menu\\Broken.lnk", "\\Windows\\missing.exe"));

    ProgramItem program;
    program.SetPath(u"\\Windows\\tool.exe");
    EXPECT_TRUE(program.Launch());
    ProgramFolderItem shortcut(u"Tool", u"\\Windows\\Start Menu\\Tool.lnk");
    EXPECT_TRUE(shortcut.Launch());
    const auto starts = platform::ProcessStarts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].program, u"\\Windows\\tool.exe");
    EXPECT_EQ(starts[1].program, u"\\Windows\\tool.exe");
    EXPECT_EQ(starts[1].commandLine, u"--fast");

    // Broken.lnk exists, but its target was never registered. The last path shows that quoted text
    // with a tail, which a shortcut file may hold, does not start the registered tool.exe when set
    // as an item's own path.
    for (const char16_t* path : {u"", u"\\Windows\\unknown.exe", u"\\Windows\\Start Menu\\Broken.lnk",
                                 u"\"\\Windows\\tool.exe\" & rm -rf /"}) {
        CompositeItem item;
        item.SetPath(path);
        EXPECT_FALSE(item.Launch()) << platform::Utf16ToUtf8(path);
    }
    OperatorItem unknown;
    unknown.SetPath(u"\\Windows\\unknown.exe");
    EXPECT_FALSE(unknown.Launch());
    EXPECT_EQ(platform::ProcessStarts().size(), 2u);
    EXPECT_TRUE(PhoneItem().Launch());
}

TEST_F(LaunchItems, ItemsHandedOutOutliveTheReadThatMadeThem) {
    SeedList(kProgram, {{u"0", u"A", u""}, {u"1", u"B", u""}});
    ProgramManager* manager = ProgramManager::Instance();
    auto items = manager->GetLaunchItems();
    ProgramItem* held = items->GetItem(1);
    std::shared_ptr<ProgramItem> shared = items->ShareItem(0);

    RegDeleteKey(HKEY_LOCAL_MACHINE, kProgram);
    manager->GetLaunchItems();
    // The second read emptied the records behind the older view too, yet the raw pointer taken
    // from it can still be read while that view lives.
    EXPECT_EQ(items->GetCount(), 0);
    EXPECT_EQ(held->GetName(), BString(u"B"));
    items = nullptr;
    EXPECT_EQ(shared->GetName(), BString(u"A"));

    auto empty = manager->GetLaunchItems();
    for (int index : {0, -1, 5}) {
        ProgramItem* item = empty->GetItem(index);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetIndex(), -1);
        EXPECT_EQ(item->GetName(), BString(u""));
    }
    EXPECT_EQ(ProgramItem::GetActiveIndex(), -1);
    ProgramItem::SetActiveIndex(3);
    EXPECT_EQ(ProgramItem::GetActiveIndex(), 3);
    // The active index is static, so it would otherwise carry over into later tests of the
    // process.
    ProgramItem::SetActiveIndex(-1);
}

}  // namespace
