#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/broker.h"
#include "platform/process.h"
#include "platform/testing/AlbumPrograms.h"
#include "platform/window.h"
#include "support/album_test.h"
#include "veltra/services/camera_album/CameraAlbum.h"
#include "veltra/testing/Wait.h"

namespace {

using namespace Veltra::Services::CameraAlbum;

std::vector<unsigned int> g_updates;
std::thread::id g_updateThread;
void OnUpdate(unsigned int n) {
    g_updates.push_back(n);
    g_updateThread = std::this_thread::get_id();
}

// The album with its programs' stand-in registered; every program a test
// started is ended after it.
class Album : public album_test::AlbumTest {
protected:
    void SetUp() override {
        AlbumTest::SetUp();
        g_updates.clear();
        ASSERT_TRUE(
            platform::testing::RegisterAlbumPrograms({"--exit-after", "30000"}, {"--exit-after", "30000"}));
    }
    void TearDown() override {
        for (const platform::ProcessStart& start : platform::ProcessStarts()) {
            // A process that can no longer be opened, such as one that has ended, gives a null
            // handle and is skipped.
            if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, start.processId)) {
                TerminateProcess(process, 0);
                CloseHandle(process);
            }
        }
        AlbumTest::TearDown();
    }

    // Writes pica.jpg, picb.jpg and so on. A later call with a higher count writes the earlier
    // names again and adds the new ones, so AddPictures(3) after AddPictures(2) adds just
    // picc.jpg.
    void AddPictures(int count) {
        for (int i = 0; i < count; ++i)
            album_test::WriteFile(
                std::u16string(album_test::kPictures) + u"\\pic" + char16_t(u'a' + i) + u".jpg",
                album_test::MakeJpeg(64, 48));
    }

    // The process of the last start of the program.
    static DWORD LastStart(const char16_t* program) {
        // The loop runs on after a match so that the latest start wins; 0 means the program was
        // never started.
        DWORD id = 0;
        for (const platform::ProcessStart& start : platform::ProcessStarts())
            if (platform::FoldCase(std::u16string_view(start.program)) ==
                platform::FoldCase(std::u16string_view(program)))
                id = start.processId;
        return id;
    }

    bool WaitForWindow(const char16_t* windowClass, bool present) {
        return RunUntil([&] { return (FindWindow(windowClass, nullptr) != nullptr) == present; });
    }
};

TEST_F(Album, InitStartsTheProgramOfItsModeWhenItsWindowIsAbsent) {
    album_test::WriteMediaList(u"");
    const struct {
        int mode;
        bool result;
        const char16_t* started;
        const char16_t* commandLine;
    } cases[] = {
        {0, true, nullptr, nullptr},     {1, true, kAlbumProgram, u"-mode:gizmo -show:mini"},
        {1, true, nullptr, nullptr},  // its window is there now
        {2, true, kIndexerProgram, u""}, {2, true, nullptr, nullptr},
        {3, false, nullptr, nullptr},
    };
    // Every album lives to the end: one collected in mode 2 would close the
    // indexer that the next case expects to find.
    std::vector<std::unique_ptr<NTQCameraAlbum>> albums;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The list of starts grows over the whole test, so each case compares it with its length
        // just before Init.
        const size_t before = platform::ProcessStarts().size();
        NTQCameraAlbum& album = *albums.emplace_back(std::make_unique<NTQCameraAlbum>());
        EXPECT_EQ(album.Init(c.mode), c.result);
        const auto starts = platform::ProcessStarts();
        ASSERT_EQ(starts.size(), before + (c.started ? 1 : 0));
        if (c.started) {
            EXPECT_EQ(starts.back().program, std::u16string(c.started));
            EXPECT_EQ(starts.back().commandLine, std::u16string(c.commandLine));
            // The next case of the same mode expects no start, which holds only once this window
            // is there.
            ASSERT_TRUE(WaitForWindow(c.mode == 1 ? kAlbumWindowClass : kIndexerWindowClass, true));
        }
        album.DeInit();
    }
}

TEST_F(Album, AChangeTheAlbumProgramReportsReloadsOnTheUiThreadUntilDeInit) {
    AddPictures(2);
    NTQCameraAlbum album;
    album.OnDBUpdate.Connect(&OnUpdate);
    ASSERT_TRUE(album.Init(1));
    // The program lists the folder and raises "tickcount".
    ASSERT_TRUE(RunUntil([&] { return album.GetImageCount() == 2 && !g_updates.empty(); }));
    EXPECT_EQ(g_updates.front(), 1u);
    EXPECT_EQ(g_updateThread, std::this_thread::get_id());
    EXPECT_TRUE(album.IsDBExists());

    // A later listing reloads again.
    AddPictures(3);
    // Taken before the message is posted, so that an update from the first listing cannot pass for
    // the new one.
    const size_t fired = g_updates.size();
    PostMessage(FindWindow(kAlbumWindowClass, nullptr), WM_USER + 1, 0, 0);
    ASSERT_TRUE(RunUntil([&] { return album.GetImageCount() == 3 && g_updates.size() > fired; }));

    // After DeInit nothing reloads, Init or not.
    album.DeInit();
    // Mode 3 fails but still reads the list, so it has to run before the fourth picture is added:
    // the count then stays at 3 unless a reload happens.
    ASSERT_TRUE(album.Init(3) == false);
    AddPictures(4);
    const size_t afterDeInit = g_updates.size();
    PostMessage(FindWindow(kAlbumWindowClass, nullptr), WM_USER + 1, 0, 0);
    // Reads the file directly, since the album no longer tells when the program has listed
    // picd.jpg.
    ASSERT_TRUE(RunUntil([&] {
        std::string list;
        platform::ReadDeviceFile(kMediaListPath, list);
        return list.find(album_test::Utf16Le(u"picd.jpg")) != std::string::npos;
    }));
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    // Gives a reload that was wrongly queued the time to run before the counts are checked.
    RunFor(200);
    EXPECT_EQ(album.GetImageCount(), 3);
    EXPECT_EQ(g_updates.size(), afterDeInit);
}

TEST_F(Album, AnAlbumInitialisedAgainHearsAChangeOnce) {
    album_test::WriteMediaList(u"");
    NTQCameraAlbum album;
    album.OnDBUpdate.Connect(&OnUpdate);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(album.Init(0));
    // Mode 0 starts no program, so the test writes the value itself and exactly one change is
    // made.
    ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, kAlbumRegistryKey, u"tickcount", 7), S_OK);
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    ASSERT_TRUE(RunUntil([] { return !g_updates.empty(); }));
    // If each Init had left its own registration, the second and third updates would arrive here.
    RunFor(200);
    EXPECT_EQ(g_updates, std::vector<unsigned int>{1u});
}

TEST_F(Album, CollectingAnAlbumOfModeTwoClosesTheIndexer) {
    auto album = std::make_unique<NTQCameraAlbum>();
    ASSERT_TRUE(album->Init(2));
    ASSERT_TRUE(WaitForWindow(kIndexerWindowClass, true));
    // Opened before the album goes: the handle stays good after the process ends, whereas its id
    // may not.
    HANDLE indexer = OpenProcess(SYNCHRONIZE, FALSE, LastStart(kIndexerProgram));
    ASSERT_NE(indexer, nullptr);
    album.reset();
    EXPECT_EQ(WaitForSingleObject(indexer, veltra::testing::kHangBoundMilliseconds), WAIT_OBJECT_0);
    CloseHandle(indexer);
}

TEST_F(Album, AReloadQueuedForAnAlbumThatWentNeverRuns) {
    auto album = std::make_unique<NTQCameraAlbum>();
    album->OnDBUpdate.Connect(&OnUpdate);
    ASSERT_TRUE(album->Init(0));
    ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, kAlbumRegistryKey, u"tickcount", 7), S_OK);
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    // The message loop must not run between the registry write and this line, or the reload would
    // rightly run and the test would fail.
    album.reset();
    RunFor(50);
    EXPECT_TRUE(g_updates.empty());
}

TEST_F(Album, AnIndexerHoldingTheMutexPastFiveSecondsLeavesTheOldList) {
    AddPictures(1);
    album_test::WriteMediaList(u"\\My Documents\\My Pictures\\pica.jpg\r\n");
    NTQCameraAlbum album;
    ASSERT_TRUE(album.Init(0));
    ASSERT_EQ(album.GetImageCount(), 1);

    // The indexer lists two pictures and keeps the mutex for 7 s.
    AddPictures(2);
    // The 7 s outlast the five the load waits, with about two to spare for the polling below to
    // notice the new file.
    ASSERT_TRUE(
        platform::testing::RegisterAlbumPrograms({}, {"--hold-mutex", "7000", "--exit-after", "30000"}));
    ASSERT_TRUE(CreateProcess(kIndexerProgram, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                              nullptr));
    ASSERT_TRUE(RunUntil([&] {
        std::string list;
        platform::ReadDeviceFile(kMediaListPath, list);
        return list.find(album_test::Utf16Le(u"picb.jpg")) != std::string::npos;
    }));
    // The file already names two pictures here, so a count of 1 shows that the load gave up
    // without reading it.
    EXPECT_FALSE(album.GetModule().LoadMediaList());
    EXPECT_EQ(album.GetImageCount(), 1);
    // Once it lets go, the new list is read.
    ASSERT_TRUE(RunUntil([&] { return album.GetModule().LoadMediaList(); }));
    EXPECT_EQ(album.GetImageCount(), 2);
}

}  // namespace
