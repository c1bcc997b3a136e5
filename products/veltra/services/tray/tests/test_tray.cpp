// The tray icons mirrored from a tray hook running as another process, as
// the shell's scripts see them through "shellnotifyicon_svc".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <lua.hpp>
#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/testing/LuaChunks.h"
#include "platform/broker.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/fast_alloc.h"
#include "platform/sync.h"
#include "platform/testing/DeviceProcess.h"
#include "veltra/services/tray/ShellNotifyIcon.h"
#include "veltra/services/tray/shellnotifyiconluabindings.h"

namespace {

using namespace Veltra::Services::Tray;

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;

int g_fired = 0;
void CountFiring() {
    ++g_fired;
}

class Tray : public nuvex::testing::LuaChunks<> {
protected:
    Tray() { CThreadDispatcher::RegisterMain(&m_ui); }
    ~Tray() override { CThreadDispatcher::UnregisterMain(); }

    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_nuvex(L);
        luaopen_shellnotifyicon_svc(L);
        Ok("updates = 0 t = CShellNotifyIcon() t.OnUpdate:connect(function() updates = updates + 1 end)");
    }
    void TearDown() override {
        lua_close(L);
        L = nullptr;
    }

    // Runs the hook with the arguments and answers its output.
    static std::string Hook(const std::vector<std::string>& arguments) {
        int output = -1;
        const pid_t pid = platform::testing::StartOnDeviceRoot(TRAY_HOOK_PATH, arguments, &output);
        EXPECT_GT(pid, 0);
        std::string text;
        char buffer[256];
        ssize_t got;
        while ((got = read(output, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
        close(output);
        EXPECT_EQ(platform::testing::WaitForExit(pid), 0) << arguments[0];
        return text;
    }

    // The reports of the hook's changes reach the UI thread's jobs.
    void Settle() {
        ASSERT_TRUE(platform::WaitForRegistryNotifications());
        m_ui.RunAll();
    }

    int Updates() { return std::stoi(Eval("updates")); }

    platform::ScopedDeviceRoot m_root;
    CThreadDispatcher m_ui;
};

TEST_F(Tray, AFreshMappingMirrorsNothing) {
    platform::DebugCapture capture;
    Ok("t:Initialize()");
    m_ui.RunAll();
    EXPECT_EQ(Updates(), 1);
    int scanned = 0;
    for (const std::u16string& line : capture.Lines())
        scanned += line.find(u"- dwMessage(0), hIcon(0x0)") != std::u16string::npos;
    EXPECT_EQ(scanned, 4) << capture.Text();
    EXPECT_EQ(Eval("t:GetIconImage(0)"), "nil");
}

TEST_F(Tray, MirrorsShownIconsInSlotOrder) {
    Ok("t:Initialize() t:Initialize()");
    m_ui.RunAll();
    // Each change under the key gives one re-read, however often the object
    // was initialised.
    const struct {
        std::vector<std::string> command;
    } steps[] = {
        {{"set", "0", "0", "2", "7", "0x8001", "0", "0xFFFF0000"}},
        {{"empty", "1"}},
        {{"set", "2", "1", "3", "9", "0x8002", "0", "0xFF0000FF"}},
        {{"set", "3", "2", "2", "11", "0x8003", "0", "0xFF00FF00"}},
    };
    int updates = Updates();
    for (const auto& step : steps) {
        Hook(step.command);
        Settle();
        EXPECT_EQ(Updates(), ++updates) << step.command[0];
    }
    EXPECT_EQ(Eval("t:GetIconImage(0):GetWidth()"), std::to_string(GetSystemMetrics(SM_CXICON)));
    EXPECT_EQ(Eval("t:GetIconImage(1) ~= nil"), "true");
    for (const char* index : {"2", "3", "-1", "4", "'x'"})
        EXPECT_EQ(Eval(std::string("t:GetIconImage(") + index + ")"), "nil") << index;

    // A shown slot without its icon flag is not mirrored either.
    Hook({"set", "3", "0", "1", "11", "0x8003", "0", "0xFF00FF00"});
    Settle();
    EXPECT_EQ(Eval("t:GetIconImage(2)"), "nil");
    Ok("t:SendEvent(7) t:SendEvent(-1)");
    EXPECT_NE(Run("t.OnUpdate = nil").find("immutable"), std::string::npos);
}

TEST_F(Tray, TheMirroredIconHasTheHooksPixels) {
    CShellNotifyIcon tray;
    tray.InitializeShareMemory();
    Hook({"set", "1", "0", "2", "7", "0x8001", "0", std::to_string(kRed)});
    Hook({"set", "2", "0", "2", "8", "0x8001", "0", std::to_string(kBlue)});
    Settle();
    for (const auto& [index, colour] : {std::pair{0, kRed}, std::pair{1, kBlue}}) {
        auto image = tray.GetIconImage(index);
        ASSERT_TRUE(image) << index;
        unsigned char* data = nullptr;
        unsigned long size = 0;
        ASSERT_TRUE(image->SaveMemory(&data, &size, 0 /* BMP */));
        uint32_t offset = 0, pixel = 0;
        std::memcpy(&offset, data + 10, 4);
        std::memcpy(&pixel, data + offset, 4);
        fast_free(data);
        EXPECT_EQ(pixel & 0x00FFFFFFu, colour & 0x00FFFFFFu) << index;
    }
}

TEST_F(Tray, ATapReachesTheOwnersWindow) {
    int output = -1;
    const pid_t owner = platform::testing::StartOnDeviceRoot(TRAY_HOOK_PATH, {"window"}, &output);
    ASSERT_GT(owner, 0);
    std::string line;
    char c;
    while (read(output, &c, 1) == 1 && c != '\n') line += c;
    // Window handles do not cross processes here as numbers: the record names
    // the owner's window by the handle this process knows it by.
    HWND window = FindWindow(u"TrayHookWindow", nullptr);
    ASSERT_NE(window, nullptr);
    const std::string hwnd = std::to_string(reinterpret_cast<uintptr_t>(window));
    Ok("t:Initialize()");
    Hook({"set", "0", "0", "2", "7", "0x8001", hwnd, std::to_string(kRed)});
    Hook({"set", "1", "0", "2", "9", "0x8002", hwnd, std::to_string(kBlue)});
    Settle();
    // An index that is no number taps nothing; the first tap seen is entry 1's.
    Ok("t:SendEvent('x') t:SendEvent(1.5)");
    std::string heard;
    while (read(output, &c, 1) == 1 && c != '\n') heard += c;
    close(output);
    EXPECT_EQ(heard, std::to_string(0x8002) + " 9 " + std::to_string(WM_LBUTTONDOWN));
    EXPECT_EQ(platform::testing::WaitForExit(owner), 0);
}

TEST_F(Tray, DestructionCancelsJobsAndLeavesTheLockAlone) {
    // Never initialised, failed or not: nothing to undo.
    Ok("CShellNotifyIcon() collectgarbage() collectgarbage()");
    // The first re-read is posted and must not run once the object is gone.
    Ok("t:Initialize() t = nil");
    Collect();
    m_ui.RunAll();
    EXPECT_EQ(Updates(), 0);
    // A kept event outlives the script's handle of its object safely.
    Ok("u = CShellNotifyIcon() kept = u.OnUpdate u = nil");
    Collect();
    const std::string reused = Run("kept:connect(function() end) kept = nil");
    EXPECT_TRUE(reused.empty() || reused.find("Invalid argument 1") != std::string::npos) << reused;

    // A hook that keeps the lock does not keep a scan waiting: the scan gives
    // up after its time-out while the hook still holds it, and the hook then
    // leaves the lock as it should.
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, u"Tray.ReleaseTheLock");
    ASSERT_NE(release, nullptr);
    int output = -1;
    const pid_t holder =
        platform::testing::StartOnDeviceRoot(TRAY_HOOK_PATH, {"hold", "Tray.ReleaseTheLock"}, &output);
    ASSERT_GT(holder, 0);
    std::string held;
    char c;
    while (read(output, &c, 1) == 1 && c != '\n') held += c;
    ASSERT_EQ(held, "held");
    {
        CShellNotifyIcon tray;
        g_fired = 0;
        tray.OnUpdate.Connect(&CountFiring);
        tray.InitializeShareMemory();
        m_ui.RunAll();
        EXPECT_EQ(g_fired, 1);
    }
    SetEvent(release);
    EXPECT_EQ(platform::testing::WaitForExit(holder), 0);
    CloseHandle(release);
    close(output);
}

TEST_F(Tray, MappingsBelongToTheirUserAlone) {
    Ok("t:Initialize()");
    const std::string folder = platform::DeviceSystemPath("mappings");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder + "/m-DataMapping_Veltra").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Tray, AnotherUsersMappingIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "making a mapping of another user needs the right to give files away";
    Ok("t:Initialize()");
    const std::string path = platform::DeviceSystemPath("mappings") + "/m-Others";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    close(fd);
    EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, u"Others"), nullptr);
}

}  // namespace
