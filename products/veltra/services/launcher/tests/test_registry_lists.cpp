/*
 * Seeds the registry lists, has the managers read them, and compares the resulting records and the
 * values written back. A read turns numbered subkeys into slots, and the records it makes are
 * shared with views taken earlier. Updates go the other way, from an item to its subkey and to the
 * matching record, and end with a call to the listeners whether or not anything was written. The
 * managers are reached through Instance(), so listeners connected here are taken off again within
 * the same test. The last test covers paths that a read itself corrects, in the registry for the
 * launcher list and in memory for the operator list.
 */
#include <functional>

#include "nuvex/Debug.h"
#include "platform/debug_output.h"
#include "platform/registry.h"
#include "support/ComponentPackages.h"
#include "support/LauncherTest.h"
#include "veltra/services/launcher/Managers.h"

namespace {

using namespace Veltra::Services::Launcher;
using namespace launcher_test;
using Bstrlib::BString;

constexpr char16_t kProgram[] = u"Software\\NTQ\\Zandel\\Program";
constexpr char16_t kOperator[] = u"Software\\NTQ\\Zandel\\Operator";
constexpr char16_t kLauncher[] = u"Software\\NTQ\\Veltra\\ProgramLauncher";

// Each list's entries as "index:name", in list order.
template <class Manager>
std::vector<std::string> Entries() {
    // This call reads the registry again, so using Entries also changes what views taken earlier
    // show. A record no subkey filled appears as "-1:", with index -1 and an empty name.
    auto items = Manager::Instance()->GetLaunchItems();
    std::vector<std::string> entries;
    for (int i = 0; i < items->GetCount(); ++i)
        entries.push_back(std::to_string(items->GetItem(i)->GetIndex()) + ":" +
                          items->GetItem(i)->GetName().ToUtf8());
    return entries;
}

using RegistryLists = LauncherTest;

// The expected lengths follow one pattern: the larger of the number of subkeys and the highest
// accepted slot plus one. Subkeys 0, 1 and "word" give three records, the third unfilled; subkeys
// 0 and 5 give six, with slots 1 to 4 unfilled.
TEST_F(RegistryLists, SlotsComeFromPlainDecimalSubkeysWithinEachList) {
    struct Case {
        const char* what;
        std::vector<Slot> slots;
        std::vector<std::string> program, operators, launcher;
    };
    std::vector<Slot> ten;
    for (int i = 0; i < 10; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'0' + i));
        ten.push_back({n, u"p" + n, u""});
    }
    // With ten subkeys every list has ten records. The program list accepts slots 0 to 8, so its
    // tenth record stays unfilled, while the other two lists show "9:p9" there.
    const std::vector<std::string> nine = {"0:p0", "1:p1", "2:p2", "3:p3", "4:p4",
                                           "5:p5", "6:p6", "7:p7", "8:p8"};
    auto plus = [](std::vector<std::string> v, const char* last) {
        v.push_back(last);
        return v;
    };
    // In the last case 4294967297 is 2^32 + 1, which would become slot 1 if it wrapped to 32 bits.
    // It must fill nothing, like "01", "+1", " 1" and "-1", yet each of these subkeys still adds a
    // record.
    const Case cases[] = {
        {"two numbers and a word",
         {{u"0", u"A", u""}, {u"1", u"B", u""}, {u"word", u"W", u""}},
         {"0:A", "1:B", "-1:"},
         {"0:A", "1:B", "-1:"},
         {"0:A", "1:B", "-1:"}},
        {"slot 9 is beyond the program list only", ten, plus(nine, "-1:"), plus(nine, "9:p9"),
         plus(nine, "9:p9")},
        {"a gap grows the list to the slot",
         {{u"0", u"A", u""}, {u"5", u"F", u""}},
         {"0:A", "-1:", "-1:", "-1:", "-1:", "5:F"},
         {"0:A", "-1:", "-1:", "-1:", "-1:", "5:F"},
         {"0:A", "-1:", "-1:", "-1:", "-1:", "5:F"}},
        {"only plain numbers name slots",
         {{u"0", u"A", u""},
          {u"01", u"x", u""},
          {u"+1", u"x", u""},
          {u" 1", u"x", u""},
          {u"4294967297", u"x", u""},
          {u"-1", u"x", u""}},
         {"0:A", "-1:", "-1:", "-1:", "-1:", "-1:"},
         {"0:A", "-1:", "-1:", "-1:", "-1:", "-1:"},
         {"0:A", "-1:", "-1:", "-1:", "-1:", "-1:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a device root of its own, or subkeys seeded by the case before would add
        // to its lists.
        platform::ScopedDeviceRoot fresh;
        for (const char16_t* list : {kProgram, kOperator, kLauncher}) SeedList(list, c.slots);
        EXPECT_EQ(Entries<ProgramManager>(), c.program);
        EXPECT_EQ(Entries<OperatorManager>(), c.operators);
        EXPECT_EQ(Entries<CompositeManager>(), c.launcher);
    }
}

TEST_F(RegistryLists, EachReadStartsEmpty) {
    SeedList(kProgram, {{u"0", u"A", u""}, {u"1", u"B", u""}, {u"2", u"C", u""}});
    auto held = ProgramManager::Instance()->GetLaunchItems();
    ASSERT_EQ(held->GetCount(), 3);

    DeleteSubkey(kProgram, u"1");
    // The gap left by subkey 1 stays as an unfilled record because slot 2 still needs its place;
    // once subkey 2 goes too, the list shrinks to one record.
    EXPECT_EQ(Entries<ProgramManager>(), (std::vector<std::string>{"0:A", "-1:", "2:C"}));
    DeleteSubkey(kProgram, u"2");
    EXPECT_EQ(Entries<ProgramManager>(), std::vector<std::string>{"0:A"});
    // A view taken earlier shows the records of the latest read.
    EXPECT_EQ(held->GetCount(), 1);

    RegDeleteKey(HKEY_LOCAL_MACHINE, kProgram);
    EXPECT_EQ(Entries<ProgramManager>(), std::vector<std::string>{});
}

TEST_F(RegistryLists, UpdateWritesTheSlotAndTellsListeners) {
    std::vector<int> fired;
    struct Listener {
        std::vector<int>* fired;
        void On(int index) { fired->push_back(index); }
    } listener{&fired};
    ProgramManager* manager = ProgramManager::Instance();
    manager->OnUpdate.Connect(&listener, &Listener::On);

    // Without the list's key nothing is written, and listeners still hear.
    ProgramItem item;
    item.SetIndex(3);
    item.SetName(u"Three");
    // Index 3 is within the list's range, so the refusal comes from the missing key alone.
    EXPECT_FALSE(manager->Update(item));
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, std::u16string(kProgram) + u"\\3", u"DispName"), u"<missing>");

    SeedList(kProgram, {{u"0", u"A", u"\\a.exe"}, {u"2", u"C", u""}});
    auto items = manager->GetLaunchItems();
    // Two records of one slot: the first in list order takes the update.
    items->GetItem(1)->SetIndex(0);
    item.SetIndex(0);
    item.SetName(u"Renamed");
    item.SetPath(u"\\r.exe");
    item.SetIconPath(u"\\r.png");
    EXPECT_TRUE(manager->Update(item));
    EXPECT_EQ(items->GetItem(0)->GetName(), BString(u"Renamed"));
    EXPECT_EQ(items->GetItem(0)->GetIconPath(), BString(u"\\r.png"));
    // This record was the unfilled one for slot 1 and was given index 0 by hand. Its name is still
    // empty, so the update stopped at the first match.
    EXPECT_EQ(items->GetItem(1)->GetName(), BString(u""));
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, std::u16string(kProgram) + u"\\0", u"Path"), u"\\r.exe");
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, std::u16string(kProgram) + u"\\0", u"IconPath"), u"\\r.png");

    // A slot no record has is still written under its subkey.
    item.SetIndex(7);
    item.SetName(u"Seven");
    EXPECT_TRUE(manager->Update(item));
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, std::u16string(kProgram) + u"\\7", u"DispName"), u"Seven");

    // A new item takes the first slot without a subkey; one beyond the list
    // is refused.
    item.SetIndex(-1);
    item.SetName(u"New");
    EXPECT_TRUE(manager->Update(item));
    // Slots 0, 2 and 7 have subkeys by now, so the first free one is 1. The index -1 must not be
    // used as a subkey name, which the next check confirms.
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, std::u16string(kProgram) + u"\\1", u"DispName"), u"New");
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, std::u16string(kProgram) + u"\\-1", u"DispName"), u"<missing>");
    item.SetIndex(9);
    // The program list's last slot is 8, so 9 is refused even though its key exists.
    EXPECT_FALSE(manager->Update(item));
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, std::u16string(kProgram) + u"\\9", u"DispName"), u"<missing>");

    // One call for each update, in order, including the refused 3 and 9. The new item is reported
    // as 1, the slot it was given, and not as the -1 it came with.
    EXPECT_EQ(fired, (std::vector<int>{3, 0, 7, 1, 9}));
    // The listener is a local of this test while the manager is reached through a shared instance,
    // so the connection must end before the listener does.
    manager->OnUpdate.Disconnect(&listener, &Listener::On);

    // The launcher list never writes the read-only flag.
    SeedList(kLauncher, {});
    CompositeItem slot;
    slot.SetIndex(17);
    slot.SetName(u"Last");
    slot.SetReadOnly(true);
    EXPECT_TRUE(CompositeManager::Instance()->Update(slot));
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, std::u16string(kLauncher) + u"\\17", u"DispName"), u"Last");
    // Slot 17 is accepted here, well past the program list's limit. Being the highest slot, it is
    // the last record of the list.
    EXPECT_EQ(Entries<CompositeManager>().back(), "17:Last");
    // The flag was set on the item before the update, so reading false here shows it was not
    // stored.
    EXPECT_FALSE(CompositeManager::Instance()->GetLaunchItems()->GetItem(17)->GetReadOnly());
}

TEST_F(RegistryLists, ReadOnlySourcesRefuseUpdates) {
    SeedList(kOperator, {{u"0", u"A", u""}});
    nuvex::testing::TraceLog trace;
    std::vector<int> fired;
    struct Listener {
        std::vector<int>* fired;
        void On(int index) { fired->push_back(index); }
    } listener{&fired};
    // The item is taken by value so that a temporary of any item type can be given index 0. The
    // listener is connected for the one call only, which makes each manager add exactly one entry
    // to fired.
    auto refuse = [&](auto* manager, auto item) {
        item.SetIndex(0);
        manager->OnUpdate.Connect(&listener, &Listener::On);
        EXPECT_FALSE(manager->Update(item));
        manager->OnUpdate.Disconnect(&listener, &Listener::On);
    };
    refuse(OperatorManager::Instance(), OperatorItem());
    refuse(ProgramFolderManager::Instance(), ProgramFolderItem());
    refuse(VeltraManager::Instance(), VeltraItem());
    refuse(PhoneManager::Instance(), PhoneItem());
    // Four refusals, four calls: listeners hear of an update that wrote nothing.
    EXPECT_EQ(fired, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_TRUE(trace.Contains(u"!\"it should never happened.\" in SourceAccess at line 82"));
    // The refused item had no name, so a write that slipped through would have replaced "A".
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, std::u16string(kOperator) + u"\\0", u"DispName"), u"A");
    EXPECT_EQ(PhoneManager::Instance()->GetLaunchItems()->GetCount(), 0);
}

TEST_F(RegistryLists, MovedShortcutsAreFoundAndOperatorPathsRepairedInMemory) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Start Menu\\Programs\\Games\\Chess.lnk",
                                          "\\Windows\\chess.exe"));
    SeedList(kLauncher, {{u"0", u"Chess", u"\\Windows\\Start Menu\\Programs\\Chess.lnk"},
                         {u"1", u"", u"\\Windows\\Start Menu\\Chess.lnk"},
                         {u"2", u"Gone", u"\\Windows\\Start Menu\\Nowhere.lnk"}});
    SeedList(kOperator, {{u"0", u"Tool", u"\\Program Files\\Op\\tool.exe"},
                         {u"1", u"Bare", u"bare.exe"},
                         {u"2", u"Empty", u""}});

    // The capture has to begin before the list is read, since the search and its messages are part
    // of the read.
    platform::DebugCapture debug;
    auto launcher = CompositeManager::Instance()->GetLaunchItems();
    EXPECT_EQ(launcher->GetItem(0)->GetPath(), BString(u"\\Windows\\Start Menu\\Programs\\Games\\Chess.lnk"));
    // The path found for a named slot is written back to the registry, not just kept in the
    // record.
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, std::u16string(kLauncher) + u"\\0", u"Path"),
              u"\\Windows\\Start Menu\\Programs\\Games\\Chess.lnk");
    // Without a name the slot is left as stored; a shortcut found nowhere too.
    EXPECT_EQ(launcher->GetItem(1)->GetPath(), BString(u"\\Windows\\Start Menu\\Chess.lnk"));
    EXPECT_EQ(launcher->GetItem(2)->GetPath(), BString(u"\\Windows\\Start Menu\\Nowhere.lnk"));
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, std::u16string(kLauncher) + u"\\2", u"Path"),
              u"\\Windows\\Start Menu\\Nowhere.lnk");
    const std::string lines = debug.Text();
    EXPECT_NE(lines.find("[ProgramLauncher Read] - Link Chess does not exist\r\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("[ProgramLauncher Read] Search Link Success, Link = "
                         "\\Windows\\Start Menu\\Programs\\Games\\Chess.lnk\r\n"),
              std::string::npos);
    EXPECT_NE(
        lines.find(
            "[ProgramLauncher Read] Write Link = \\Windows\\Start Menu\\Programs\\Games\\Chess.lnk\r\n"),
        std::string::npos);
    EXPECT_NE(lines.find("[ProgramLauncher Read] - Link Gone does not exist\r\n"), std::string::npos);
    // Nothing was found for this shortcut, so no write may be reported for it.
    EXPECT_EQ(lines.find("Write Link = \\Windows\\Start Menu\\Nowhere.lnk"), std::string::npos);

    auto operators = OperatorManager::Instance()->GetLaunchItems();
    // Only the file name survives the repair: "\Program Files\Op\tool.exe" is cut to "tool.exe"
    // and placed under the Programs folder. "bare.exe" has no folder to cut, and an empty path
    // leaves the Programs folder itself, without a trailing backslash.
    EXPECT_EQ(operators->GetItem(0)->GetPath(), BString(u"\\Windows\\Start Menu\\Programs\\tool.exe"));
    EXPECT_EQ(operators->GetItem(1)->GetPath(), BString(u"\\Windows\\Start Menu\\Programs\\bare.exe"));
    EXPECT_EQ(operators->GetItem(2)->GetPath(), BString(u"\\Windows\\Start Menu\\Programs"))
        << "an empty path names no file";
    // Unlike the launcher list's paths, the repaired operator path is not written back, so the
    // registry still holds the text that was seeded.
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, std::u16string(kOperator) + u"\\0", u"Path"),
              u"\\Program Files\\Op\\tool.exe");
}

}  // namespace
