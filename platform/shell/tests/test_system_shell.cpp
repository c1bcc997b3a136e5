/*
 * Drives the shell calls and checks what they return against what the platform layer recorded
 * about them. Window state, notification requests, program starts and picker requests are each
 * read back through platform functions. That record outlives a single test, so the fixture resets
 * it first and then makes a fresh window. Programs start through a table that maps a device path
 * to a host command, here one that does nothing and succeeds.
 */
#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/process.h"
#include "platform/system_shell.h"
#include "platform/utf.h"

namespace {

// The longest wait for a started program to end: it only ends a test that
// hangs, and holds on a machine loaded to five times its cores.
constexpr DWORD kProgramWaitMs = 120000;

class SystemShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this, counts such as one registration or one process start would include those
        // of earlier tests.
        platform::ResetSystemShell();
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = u"ShellCallsWindow";
        // The result is not checked: the class is not unregistered, so later tests register the
        // same name again, and CreateWindow needs just that the class exists.
        RegisterClass(&wc);
        window = CreateWindow(u"ShellCallsWindow", u"w", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override { DestroyWindow(window); }

    platform::ScopedDeviceRoot root;
    HWND window = nullptr;
};

TEST_F(SystemShellTest, WindowStateFollowsTheCalls) {
    EXPECT_FALSE(platform::IsTaskBarHidden(window));
    EXPECT_TRUE(SHFullScreen(window, SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON));
    EXPECT_TRUE(platform::IsTaskBarHidden(window));
    EXPECT_TRUE(SHFullScreen(window, SHFS_SHOWTASKBAR));
    EXPECT_FALSE(platform::IsTaskBarHidden(window));
    // A handle that belongs to no window must make the call fail.
    EXPECT_FALSE(SHFullScreen(reinterpret_cast<HWND>(0x99), SHFS_HIDETASKBAR));

    SHACTIVATEINFO info{12, nullptr, 0, 0, 0, 0};
    struct Case {
        WPARAM wParam;
        UINT active;
    };
    // The low word of wParam is the activation state and the high word is nonzero for a minimized
    // window. MAKEWPARAM(WA_ACTIVE, 1) is therefore 0x10001, and a window activated while
    // minimized counts as inactive.
    for (const Case& c : {Case{WA_ACTIVE, 1}, Case{WA_INACTIVE, 0}, Case{WA_CLICKACTIVE, 1},
                          Case{MAKEWPARAM(WA_ACTIVE, 1), 0}}) {
        EXPECT_TRUE(SHHandleWMActivate(window, c.wParam, 0, &info, 0));
        EXPECT_EQ(info.fActive, c.active) << c.wParam;
    }
    EXPECT_EQ(info.hwndLastFocus, window);
    EXPECT_FALSE(SHHandleWMActivate(window, WA_ACTIVE, 0, nullptr, 0));

    // -1 means that no setting change has reached this window yet; afterwards the wParam of the
    // last one is answered.
    EXPECT_EQ(platform::LastSettingChange(window), -1);
    EXPECT_TRUE(SHHandleWMSettingChange(window, 0x3002, 0, &info));
    EXPECT_EQ(platform::LastSettingChange(window), 0x3002);

    EXPECT_FALSE(SHIsShellDialog(window));
    platform::SetShellDialog(window, true);
    EXPECT_TRUE(SHIsShellDialog(window));
    EXPECT_EQ(SHGetShellVisibility(), 0u);
    platform::SetShellVisibility(1);
    EXPECT_EQ(SHGetShellVisibility(), 1u);
}

TEST_F(SystemShellTest, RequestsAreRecordedAsAsked) {
    SHAPPNOTIFYINFO record{0, u"Veltra", u"Veltra.exe", 0, 0x80000000u, 0};
    EXPECT_EQ(SHAppNotifyRegister(u":NTQVELTRA", 15, &record, u"Veltra.exe"), S_OK);
    // An empty name is refused and adds no record, so the count below stays at one.
    EXPECT_EQ(SHAppNotifyRegister(u"", 15, &record, u"Veltra.exe"), E_INVALIDARG);
    ASSERT_EQ(platform::AppNotifyRegistrations().size(), 1u);
    EXPECT_EQ(platform::AppNotifyRegistrations()[0].title, u"Veltra");
    EXPECT_EQ(platform::AppNotifyRegistrations()[0].recordFlags, 0x80000000u);
    EXPECT_TRUE(SHInitExtraControls());
    EXPECT_EQ(platform::ExtraControlsInitialisations(), 1u);

    // Three replies cover both flag values, with and without a name. A null name is recorded as an
    // empty string, and the order of the calls is kept.
    SHAppNotifyReply(0x51, TRUE, nullptr);
    SHAppNotifyReply(0x52, TRUE, u":NTQVELTRA");
    SHAppNotifyReply(0x53, FALSE, nullptr);
    const auto replies = platform::AppNotifyReplies();
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_TRUE(replies[0].flag && replies[0].name.empty());
    EXPECT_EQ(replies[1].name, u":NTQVELTRA");
    EXPECT_EQ(replies[2].notification, 0x53);
    EXPECT_FALSE(replies[2].flag);

    // Recorded, and not reported as done: nothing plays or opens here.
    EXPECT_EQ(SHOrdinal372(1, 2, 3, 4), E_FAIL);
    // The call above failed, yet it is recorded with its arguments in order, so index 3 holds the
    // fourth, 4.
    ASSERT_EQ(platform::Ordinal372Calls().size(), 1u);
    EXPECT_EQ(platform::Ordinal372Calls()[0].arguments[3], 4u);

    EXPECT_TRUE(SHCloseApps(0x200000));
    EXPECT_EQ(platform::CloseAppsRequests(), std::vector<DWORD>{0x200000});
    // Like the ordinal call, this one reports failure but still counts the request.
    EXPECT_EQ(SHNewContact(), E_FAIL);
    EXPECT_EQ(platform::NewContactRequests(), 1u);
}

TEST_F(SystemShellTest, ShellExecuteStartsThroughTheLaunchTable) {
    // The host's true command ignores its arguments and exits with 0. The bare name OperaL.exe
    // used below must be found as this full path.
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\OperaL.exe", {"true"}));
    SHELLEXECUTEINFO info{};
    info.cbSize = 60;
    // Asks for the process handle back in hProcess. The caller then owns it and has to close it.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = window;
    info.lpFile = u"OperaL.exe";
    info.lpParameters = u"http://example.org/ \"a b\"";
    info.nShow = SW_SHOWNORMAL;
    ASSERT_TRUE(ShellExecuteEx(&info));
    ASSERT_NE(info.hProcess, nullptr);
    // Starts at 1 so that a wait that writes no exit code cannot pass for success.
    DWORD exitCode = 1;
    EXPECT_TRUE(platform::WaitForProcessExit(info.hProcess, kProgramWaitMs, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(info.hProcess);
    const auto starts = platform::ProcessStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].commandLine, u"http://example.org/ \"a b\"");

    // The structure is reused, so hProcess still holds the handle closed above; the failed call
    // must set it to null, or a caller could close it twice.
    info.lpFile = u"notthere.exe";
    EXPECT_FALSE(ShellExecuteEx(&info));
    EXPECT_EQ(reinterpret_cast<intptr_t>(info.hInstApp), SE_ERR_FNF);
    EXPECT_EQ(info.hProcess, nullptr);
    EXPECT_EQ(platform::ProcessStarts().size(), 1u);
}

TEST_F(SystemShellTest, ShellExecuteOpensShortcutsThroughTheirTargets) {
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\tool.exe", {"true"}));
    // A quoted target followed by an argument and a line end; the argument has to reach the
    // program ahead of the caller's own.
    ASSERT_TRUE(
        platform::WriteDeviceFile(u"\\Windows\\Start Menu\\Tool.lnk", "\"\\Windows\\tool.exe\" -a\r\n"));
    // UTF-16 little-endian text with a byte order mark: 2 bytes plus 13 characters of 2 bytes make
    // 28. The length is passed because the embedded zeros would otherwise end the string. The
    // target has no extension and must still find tool.exe.
    ASSERT_TRUE(
        platform::WriteDeviceFile(u"\\Windows\\Start Menu\\Wide.LNK",
                                  std::string("\xFF\xFE\\\0W\0i\0n\0d\0o\0w\0s\0\\\0t\0o\0o\0l\0", 28)));
    // Other.lnk names a program that was not registered. Notes.txt names one that was, but its
    // extension does not make it a shortcut.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Start Menu\\Other.lnk", "\\Windows\\other.exe"));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Start Menu\\Notes.txt", "\\Windows\\tool.exe"));
    constexpr char16_t kApp[] = u"\\Program Files\\My App\\app.exe";
    ASSERT_TRUE(platform::RegisterProgram(kApp, {"true"}));
    // The target has spaces but no quotes, and a space and line end follow it. The whole path must
    // be taken as the program, not cut at the first space.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Start Menu\\App.lnk",
                                          "\\Program Files\\My App\\app.exe \r\n"));
    // One call and its outcome. The program defaults to tool.exe; for a call that must fail, the
    // program and command line are not looked at.
    struct Case {
        const char16_t* verb;
        const char16_t* file;
        bool started;
        const char16_t* commandLine;
        const char16_t* program = u"\\Windows\\tool.exe";
    };
    const Case cases[] = {
        {u"Open", u"\\Windows\\tool.exe", true, u"p"},
        {nullptr, u"\\Windows\\tool.exe", true, u"p"},
        {u"open", u"\\Windows\\Start Menu\\Tool.lnk", true, u"-a p"},
        {u"", u"\\Windows\\Start Menu\\Wide.LNK", true, u"p"},
        {u"Open", u"\\Windows\\Start Menu\\App.lnk", true, u"p", kApp},
        {u"Edit", u"\\Windows\\tool.exe", false, nullptr},
        {u"Open", u"\\Windows\\Start Menu\\Other.lnk", false, nullptr},
        {u"Open", u"\\Windows\\Start Menu\\Notes.txt", false, nullptr},
        {u"Open", u"\\Windows\\Start Menu\\Missing.lnk", false, nullptr},
    };
    size_t starts = 0;
    for (const Case& c : cases) {
        SHELLEXECUTEINFO info{};
        info.cbSize = 60;
        info.lpVerb = c.verb;
        info.lpFile = c.file;
        info.lpParameters = u"p";
        EXPECT_EQ(ShellExecuteEx(&info), c.started ? TRUE : FALSE) << platform::Utf16ToUtf8(c.file);
        if (!c.started) continue;
        const auto all = platform::ProcessStarts();
        // The count goes up by one for a successful case, so a start that was missed or made twice
        // is caught at that case.
        ASSERT_EQ(all.size(), ++starts);
        EXPECT_EQ(all.back().program, c.program);
        EXPECT_EQ(all.back().commandLine, c.commandLine);
    }
    // The failing cases come last and skip the check in the loop, so this line shows that none of
    // them started anything.
    EXPECT_EQ(platform::ProcessStarts().size(), starts);
}

TEST_F(SystemShellTest, SpecialFoldersOfTheStartMenu) {
    char16_t path[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_STARTMENU, FALSE));
    EXPECT_EQ(std::u16string(path), u"\\Windows\\Start Menu");
    // With FALSE the path is answered but the folder is not created; the call with TRUE below
    // creates it.
    EXPECT_EQ(GetFileAttributes(path), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_PROGRAMS, TRUE));
    EXPECT_EQ(std::u16string(path), u"\\Windows\\Start Menu\\Programs");
    EXPECT_EQ(GetFileAttributes(path) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, path, 0x26, FALSE));
    // A null buffer is refused even for a folder that was answered above.
    EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, nullptr, CSIDL_PROGRAMS, FALSE));
}

TEST_F(SystemShellTest, PickerAnswersTheChosenPathOrCancels) {
    char16_t file[MAX_PATH] = {};
    OPENFILENAMEEX info{};
    info.lStructSize = 84;
    info.hwndOwner = window;
    info.lpstrFile = file;
    info.nMaxFile = MAX_PATH;
    info.lpstrInitialDir = u"\\My Documents\\My Pictures";
    info.ExFlags = OFN_EXFLAG_THUMBNAILVIEW | OFN_EXFLAG_HIDEDRMPROTECTED;

    // No answer has been set since the reset, and the picker then behaves as if the user
    // cancelled.
    EXPECT_FALSE(GetOpenFileNameEx(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));

    platform::SetPickerAnswer(u"\\My Documents\\My Pictures\\cat.jpg");
    ASSERT_TRUE(GetOpenFileNameEx(&info));
    EXPECT_EQ(std::u16string(file), u"\\My Documents\\My Pictures\\cat.jpg");
    // Both offsets count characters from the start of the path: the name begins at 26 and the
    // extension, after its dot, at 30.
    EXPECT_EQ(std::u16string(file + info.nFileOffset), u"cat.jpg");
    EXPECT_EQ(std::u16string(file + info.nFileExtension), u"jpg");

    info.nMaxFile = 8;  // too short for the answer
    // The earlier answer is still in force. Its 33 characters and the null do not fit in 8, which
    // gives an error distinct from cancelling.
    EXPECT_FALSE(GetOpenFileNameEx(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    platform::SetPickerCancels();
    // The full size is restored so that a short buffer cannot be the reason for this failure.
    info.nMaxFile = MAX_PATH;
    EXPECT_FALSE(GetOpenFileNameEx(&info));

    const auto requests = platform::PickerRequests();
    // All four calls are recorded, including the two that were cancelled and the one with the
    // short buffer.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].owner, window);
    EXPECT_EQ(requests[0].initialDirectory, u"\\My Documents\\My Pictures");
    EXPECT_EQ(requests[0].exFlags, OFN_EXFLAG_THUMBNAILVIEW | OFN_EXFLAG_HIDEDRMPROTECTED);
}

}  // namespace
