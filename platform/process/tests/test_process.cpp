/*
 * Checks starting programs through the launch table, using real host processes. A typical test
 * registers a device path with a host command, starts it with CreateProcess, waits for it to exit,
 * and then compares its exit code, the words it wrote to a file and the record of starts. The wait
 * has to come before the file is read, because the peer may still be writing until it ends. Other
 * tests look only at the table: how names resolve and which entries are refused.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/device.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace {

// The longest wait for a started program to end: it only ends a test that
// hangs, and holds on a machine loaded to five times its cores.
constexpr DWORD kProgramWaitMs = 120000;

class ProcessTest : public ::testing::Test {
protected:
    // gtest makes a new fixture for each test, and the exact counts of recorded starts below rely
    // on no start being left over from another test.
    platform::ScopedDeviceRoot root;

    std::string OutputFile() const { return root.Path() + "/peer-output"; }

    // The words a "write" peer was started with.
    std::vector<std::string> WrittenWords() const {
        std::ifstream in(OutputFile(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> words;
        size_t start = 0;
        // A word counts only once its NUL is found: the bytes "a", NUL, NUL give "a" and an empty
        // word, while bytes after the last NUL are dropped.
        for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
            words.push_back(bytes.substr(start, end - start));
        }
        return words;
    }

    static BOOL Start(LPCWSTR image, LPCWSTR line, DWORD flags = 0, PROCESS_INFORMATION* info = nullptr) {
        return CreateProcess(image, line, nullptr, nullptr, FALSE, flags, nullptr, nullptr, nullptr, info);
    }
};

TEST_F(ProcessTest, StartsTheTablesCommandWithTheSplitLineAndRecordsIt) {
    ASSERT_TRUE(
        platform::RegisterProgram(u"\\Windows\\ctlpnl.exe", {PROCESS_PEER_PATH, "write", OutputFile()}));

    // Words a shell would act on arrive as they are: nothing runs through one.
    const std::u16string line = u"cplmain.cpl,16,0 \"two words\" $(touch\\ x) ;echo a\\\"b";
    PROCESS_INFORMATION info{};
    // The image is a bare name, while the table holds the full path; the record below must keep
    // both.
    ASSERT_TRUE(Start(u"ctlpnl.exe", line.c_str(), CREATE_NEW_CONSOLE, &info));
    DWORD exitCode = 0;
    ASSERT_TRUE(platform::WaitForProcessExit(info.hProcess, kProgramWaitMs, &exitCode));
    EXPECT_EQ(exitCode, 7u);
    // The exit code stays available after the wait has reported it, for as long as the handle is
    // open.
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &exitCode));
    EXPECT_EQ(exitCode, 7u);
    EXPECT_EQ(WrittenWords(), (std::vector<std::string>{"cplmain.cpl,16,0", "two words", "$(touch\\", "x)",
                                                        ";echo", "a\"b"}));

    const auto starts = platform::ProcessStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].image, u"ctlpnl.exe");
    EXPECT_EQ(starts[0].program, u"\\Windows\\ctlpnl.exe");
    // The record holds the line as it was passed, before splitting, with its quotes and
    // backslashes.
    EXPECT_EQ(starts[0].commandLine, line);
    EXPECT_EQ(starts[0].creationFlags, CREATE_NEW_CONSOLE);
    EXPECT_EQ(starts[0].processId, info.dwProcessId);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_TRUE(CloseHandle(info.hThread));
    // Once closed, the handle no longer names the process, so even the known exit code is refused.
    EXPECT_FALSE(GetExitCodeProcess(info.hProcess, &exitCode));
}

TEST_F(ProcessTest, TheChildInheritsNoDescriptor) {
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\sleeper.exe", {"sleep", "1"}));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // not closed on exec
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(Start(u"sleeper.exe", u"", 0, &info));
    ::close(fds[1]);
    // With no other writer left the pipe ends at once, long before the child.
    pollfd read{fds[0], POLLIN, 0};
    // The child sleeps for one second and the poll waits for half of that. Had the child inherited
    // the write end, the pipe would still be open and the poll would answer 0.
    EXPECT_EQ(::poll(&read, 1, 500), 1);
    EXPECT_TRUE(read.revents & POLLHUP);
    DWORD exitCode = 1;
    EXPECT_TRUE(platform::WaitForProcessExit(info.hProcess, kProgramWaitMs, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    ::close(fds[0]);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
}

TEST_F(ProcessTest, ImageNamesResolveLikeThePlatform) {
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\ctlpnl.exe", {"true"}));
    // Registered with forward slashes, yet found and reported below with backslashes.
    ASSERT_TRUE(platform::RegisterProgram(u"/Program Files/Tool/tool.exe", {"true"}));
    struct Case {
        std::u16string image;
        std::u16string program;  // empty: not found
    };
    // Case and slash direction do not matter, and a missing extension is taken as .exe, but
    // "ctlpnl.ex" already has one and is not completed. The bare "tool.exe" is not found although
    // the table has it under \Program Files, while the bare "ctlpnl.exe" is found under \Windows.
    const Case cases[] = {
        {u"ctlpnl.exe", u"\\Windows\\ctlpnl.exe"},
        {u"CTLPNL.EXE", u"\\Windows\\ctlpnl.exe"},
        {u"ctlpnl", u"\\Windows\\ctlpnl.exe"},
        {u"\\windows\\ctlpnl.exe", u"\\Windows\\ctlpnl.exe"},
        {u"/Windows/ctlpnl.exe", u"\\Windows\\ctlpnl.exe"},
        {u"\\Program Files\\Tool\\TOOL.exe", u"\\Program Files\\Tool\\tool.exe"},
        {u"tool.exe", u""},
        {u"\\Temp\\ctlpnl.exe", u""},
        {u"ctlpnl.ex", u""},
        {u"", u""},
    };
    for (const Case& c : cases) {
        std::u16string program;
        std::vector<std::string> command;
        EXPECT_EQ(platform::FindProgram(c.image, program, command), !c.program.empty())
            << platform::Utf16ToUtf8(c.image);
        if (!c.program.empty()) {
            EXPECT_EQ(program, c.program) << platform::Utf16ToUtf8(c.image);
        }
    }
}

TEST_F(ProcessTest, AHandWrittenTableIsRead) {
    {
        // The inner scope closes the stream, so the table is written out before the start below
        // reads it.
        std::ofstream table(platform::LaunchTablePath(), std::ios::binary);
        // Tabs separate the device path, the host program and its words, so paths may hold spaces.
        // The CR before the line end must not stick to the last word, or "-v" would arrive as
        // "-v\r".
        table << "# programs of the phone\r\n\n"
              << "\\Windows\\calendar.exe\t" << PROCESS_PEER_PATH << "\twrite\t" << OutputFile()
              << "\t-v\r\n";
    }
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(Start(u"Calendar.exe", u"-va", 0, &info));
    DWORD exitCode = 0;
    ASSERT_TRUE(platform::WaitForProcessExit(info.hProcess, kProgramWaitMs, &exitCode));
    // The table's own words come first, followed by those of the command line.
    EXPECT_EQ(WrittenWords(), (std::vector<std::string>{"-v", "-va"}));
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);

    // Registering keeps the other entries and the file's form.
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\tmail.exe", {"true"}));
    // The table holds one entry per line, so a word with a line break would cut its entry in two.
    EXPECT_FALSE(platform::RegisterProgram(u"\\Windows\\bad.exe", {"true", "two\nlines"}));
    // A lone surrogate has no form in the table: refused, so no entry is left
    // that could be neither found nor removed.
    for (const std::u16string lone : {u"\\d\\" + std::u16string(1, char16_t(0xD800)),
                                      u"\\d\\" + std::u16string(1, char16_t(0xDC00)) + u"x.exe"}) {
        EXPECT_FALSE(platform::RegisterProgram(lone, {"true"}));
        EXPECT_FALSE(platform::UnregisterProgram(lone));
    }
    std::u16string program;
    std::vector<std::string> command;
    ASSERT_TRUE(platform::FindProgram(u"calendar.exe", program, command));
    // The entry written by hand must still end in a clean "-v" after the registration above
    // changed the table.
    EXPECT_EQ(command.back(), "-v");
    EXPECT_TRUE(platform::FindProgram(u"tmail.exe", program, command));
    EXPECT_FALSE(platform::FindProgram(u"bad.exe", program, command));
}

TEST_F(ProcessTest, UnknownOrUnstartableProgramsFailAndAreNotRecorded) {
    // Cleared first, so that the error read afterwards comes from the failing start and not from
    // an earlier call.
    SetLastError(0);
    EXPECT_FALSE(Start(u"LINE_SW.exe", u""));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Registering does not check that the host program exists; the start finds out, and reports
    // the same error as for a name the table lacks.
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\broken.exe", {"/nonexistent/program"}));
    SetLastError(0);
    EXPECT_FALSE(Start(u"broken.exe", u"x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\gone.exe", {"true"}));
    // Removal ignores case too; the second attempt fails because the entry is already gone.
    EXPECT_TRUE(platform::UnregisterProgram(u"\\WINDOWS\\gone.exe"));
    EXPECT_FALSE(platform::UnregisterProgram(u"\\Windows\\gone.exe"));
    EXPECT_FALSE(Start(u"gone.exe", u""));

    EXPECT_FALSE(Start(nullptr, nullptr));
    EXPECT_FALSE(platform::RegisterProgram(u"\\Windows\\empty.exe", {}));
    // None of the four failed starts above may leave a record.
    EXPECT_TRUE(platform::ProcessStarts().empty());
}

TEST_F(ProcessTest, WithoutAnImageTheFirstWordNamesTheProgram) {
    ASSERT_TRUE(
        platform::RegisterProgram(u"\\Windows\\tmail.exe", {PROCESS_PEER_PATH, "write", OutputFile()}));
    PROCESS_INFORMATION info{};
    // The first word picks the program and is not passed on to it: the peer receives -service and
    // SMS, without the quotes.
    ASSERT_TRUE(Start(nullptr, u"tmail.exe -service \"SMS\"", 0, &info));
    DWORD exitCode = 0;
    ASSERT_TRUE(platform::WaitForProcessExit(info.hProcess, kProgramWaitMs, &exitCode));
    EXPECT_EQ(WrittenWords(), (std::vector<std::string>{"-service", "SMS"}));
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
}

TEST_F(ProcessTest, StartsByOtherProcessesReachTheRecord) {
    // The entry has no words of its own, so the peer's arguments all come from the line: its own
    // name, start, calendar.exe and -va make the four it requires.
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\starter.exe", {PROCESS_PEER_PATH}));
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\calendar.exe", {"true"}));
    PROCESS_INFORMATION info{};
    // The started program starts another one through the same table.
    ASSERT_TRUE(Start(u"starter.exe", u"start calendar.exe -va", 0, &info));
    // Neither 0 nor 1, the peer's two answers to "start", so a code that was never filled in shows
    // up.
    DWORD exitCode = 99;
    // The starter exits only after its own CreateProcess has returned, so both starts are expected
    // in the record once it has ended.
    ASSERT_TRUE(platform::WaitForProcessExit(info.hProcess, kProgramWaitMs, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);

    // Each process records its own start; the two may land in either order.
    auto starts = platform::ProcessStarts();
    ASSERT_EQ(starts.size(), 2u);
    if (starts[0].image != u"starter.exe") std::swap(starts[0], starts[1]);
    EXPECT_EQ(starts[0].image, u"starter.exe");
    EXPECT_EQ(starts[0].processId, info.dwProcessId);
    EXPECT_EQ(starts[1].image, u"calendar.exe");
    EXPECT_EQ(starts[1].commandLine, u"-va");
    EXPECT_NE(starts[1].processId, info.dwProcessId);
}

}  // namespace
