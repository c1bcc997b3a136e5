/*
 * Checks which files of a start menu tree the program folder manager turns into launch items, and
 * in what order. One test copies a tree of 14 files to the device, hides parts of it, adds a link
 * loop and expects 8 items; the other reads with no tree laid out and expects an empty list.
 */
#include <filesystem>
#include <fstream>

#include "support/LauncherTest.h"
#include "veltra/services/launcher/Managers.h"

namespace {

using namespace Veltra::Services::Launcher;
using namespace launcher_test;

using StartMenu = LauncherTest;

// The start menu of the fixture, laid out on the host and copied in.
void LayOutStartMenu() {
    namespace fs = std::filesystem;
    // Sits beside the device root, so a root /tmp/dev1 gives /tmp/start-menu-dev1 and differently
    // named roots don't share a folder.
    const fs::path host = fs::path(platform::DeviceRoot()).parent_path() /
                          ("start-menu-" + fs::path(platform::DeviceRoot()).filename().string());
    const char* files[] = {
        "Zeta.lnk",
        "ICON.LNK",
        "Programs/alpha.lnk",
        "Programs/Notes",
        "Programs/Mail.LNK",
        "Programs/x.lnk",
        "Programs/Games/Chess.lnk",
        "Programs/Games/icon.lnk",
        "Programs/Games/Readme.txt",
        "Programs/Games/\xF0\x9F\x98\x80.lnk",
        "Programs/Secret.lnk",
        "Programs/Hidden/Inside.lnk",
        "Programs/ntq debug tools/Registry.lnk",
        "Programs/ntq debug tools/More/Deeper.lnk",
    };
    for (const char* file : files) {
        fs::create_directories((host / file).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the copy.
        std::ofstream(host / file) << "\\Windows\\tool.exe";
    }
    ASSERT_TRUE(platform::CopyHostFolderToDevice(host.string(), u"\\Windows\\Start Menu"));
    fs::remove_all(host);
    ASSERT_TRUE(SetFileAttributes(u"\\Windows\\Start Menu\\Programs\\Secret.lnk", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributes(u"\\Windows\\Start Menu\\Programs\\Hidden", FILE_ATTRIBUTE_HIDDEN));
    // A folder that leads back to the start menu.
    std::string games;
    ASSERT_TRUE(platform::DevicePathToHost(u"\\Windows\\Start Menu\\Programs\\Games", games));
    // The target is relative to Games, so two steps up is Start Menu itself; following it would
    // list the same shortcuts again.
    fs::create_directory_symlink("../..", fs::path(games) / "Loop");
}

TEST_F(StartMenu, ListsEveryShortcutOnceByNameInCodeUnitOrder) {
    LayOutStartMenu();
    auto items = ProgramFolderManager::Instance()->GetLaunchItems();
    struct Expected {
        const char16_t* name;
        const char16_t* path;
    };
    // Capitals sort before small letters (Z is 0x5A, a is 0x61), and the emoji comes last because
    // its first UTF-16 unit is 0xD83D. The .lnk ending goes in either case, while .txt stays.
    const Expected expected[] = {
        {u"Chess", u"\\Windows\\Start Menu\\Programs\\Games\\Chess.lnk"},
        {u"Mail", u"\\Windows\\Start Menu\\Programs\\Mail.LNK"},
        {u"Notes", u"\\Windows\\Start Menu\\Programs\\Notes"},
        {u"Readme.txt", u"\\Windows\\Start Menu\\Programs\\Games\\Readme.txt"},
        {u"Zeta", u"\\Windows\\Start Menu\\Zeta.lnk"},
        {u"alpha", u"\\Windows\\Start Menu\\Programs\\alpha.lnk"},
        {u"x", u"\\Windows\\Start Menu\\Programs\\x.lnk"},
        {u"\U0001F600", u"\\Windows\\Start Menu\\Programs\\Games\\\U0001F600.lnk"},
    };
    // Must stop the test on a mismatch, since the loop indexes expected by the item count.
    ASSERT_EQ(items->GetCount(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < items->GetCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items->GetItem(i)->GetName(), Bstrlib::BString(expected[i].name));
        EXPECT_EQ(items->GetItem(i)->GetPath(), Bstrlib::BString(expected[i].path));
        EXPECT_EQ(items->GetItem(i)->GetIndex(), i);
    }
    // A second read lists the same.
    EXPECT_EQ(ProgramFolderManager::Instance()->GetLaunchItems()->GetCount(), items->GetCount());
}

TEST_F(StartMenu, NoStartMenuGivesNoItems) {
    EXPECT_EQ(ProgramFolderManager::Instance()->GetLaunchItems()->GetCount(), 0);
}

}  // namespace
