/*
 * Checks how a crashing program ends, what it traces and what its dump file holds. Since a crash
 * ends the process, most tests spawn a separate child program with a device root of their own,
 * wait for it, and then judge its exit status, its captured standard error and the files in its
 * dump folder. Two tests work in this process instead: one calls the dump writer where its folder
 * is unusable, the other checks the GUID text form.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "veltra/CrashDump.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// What is left of a finished child. When the spawn itself fails the defaults stay, so the run
// looks like a normal exit with status 0 and no output.
struct ChildRun {
    bool signalled = false;
    int status = 0;  // the exit status, or the signal
    std::string errors;
    std::vector<fs::path> dumps;
};

// Reads to the end of the stream rather than asking for a size, so it also works on /proc files. A
// file that cannot be opened gives an empty string, which simply matches nothing in the callers.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the crashing program on the given device root, its standard error
// (the debug output) kept in a file; `whileRunning` gets the child's process
// before it is waited for.
ChildRun RunChild(const std::string& root, const char* mode, bool dumps,
                  const std::function<void(pid_t)>& whileRunning = {}) {
    // An inherited device root is dropped first, so that the entry added below is the only one the
    // child can find.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind("VELTRA_DEVICE_ROOT=", 0) != 0) environment.emplace_back(*entry);
    environment.push_back("VELTRA_DEVICE_ROOT=" + root);
    // The pointers are taken only once the vector of strings is complete: a later push_back could
    // move the strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string errorsPath = root + "/child-errors.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = CRASH_CHILD_PATH, modeText = mode, dumpsText = dumps ? "1" : "0";
    char* argv[] = {program.data(), modeText.data(), dumpsText.data(), nullptr};
    pid_t pid = 0;
    ChildRun run;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return run;
    // The callback has to come before waitpid, because once the child is reaped its process number
    // may be given to another process.
    if (whileRunning) whileRunning(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    run.signalled = WIFSIGNALED(status);
    run.status = run.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    run.errors = ReadAll(errorsPath);
    // The folder is looked up in exactly this spelling. On a case-sensitive file system a dump in
    // "ntqlog" is not listed here, which is why the test of differing case reads its folder
    // itself.
    const fs::path folder = fs::path(root) / "NTQLog";
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder)) run.dumps.push_back(entry.path());
    return run;
}

// One way to die and what must come of it. The code is compared only when dumps are on, so the
// cases without a dump leave it 0.
struct CrashCase {
    const char* mode;
    bool dumps;
    bool signalled;
    int status;
    const char* trace;  // expected in the debug output
    uint32_t code;      // of the dump's exception line
};

class CrashChild : public ::testing::TestWithParam<CrashCase> {};

// With dumps off the test ends after checking that no file appeared. With dumps on there must be
// exactly one, and its first line must carry the code of the case.
TEST_P(CrashChild, EndsTracesAndDumpsAsAsked) {
    const CrashCase& c = GetParam();
    platform::ScopedDeviceRoot root;
    const ChildRun run = RunChild(root.Path(), c.mode, c.dumps);

    EXPECT_EQ(run.signalled, c.signalled);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.errors.find(c.trace), std::string::npos) << run.errors;
    if (!c.dumps) {
        EXPECT_TRUE(run.dumps.empty());
        return;
    }
    ASSERT_EQ(run.dumps.size(), 1u);
    EXPECT_TRUE(std::regex_match(run.dumps[0].filename().string(), std::regex(R"(Veltra_\d{8}_\d{6}\.dmp)")));
    const std::string dump = ReadAll(run.dumps[0]);
    // Only the start of the line is fixed, since the address varies from run to run. For SIGSEGV,
    // signal 11, the prefix reads "ExceptionInfo,0x0000000B,0x".
    char expected[40];
    std::snprintf(expected, sizeof(expected), "ExceptionInfo,0x%08X,0x", c.code);
    EXPECT_EQ(dump.rfind(expected, 0), 0u) << dump.substr(0, 80);
}

// A C++ exception is caught by the guard and becomes exit status 0x63, while a fault or abort must
// still end the child by its own signal, so that whoever waits for it sees the real cause.
INSTANTIATE_TEST_SUITE_P(
    Modes, CrashChild,
    ::testing::Values(
        CrashCase{"throw", true, false, 0x63, "veltramain - child failed\n", 0xE06D7363},
        CrashCase{"throw", false, false, 0x63, "veltramain - child failed\n", 0},
        CrashCase{"unknown", false, false, 0x63, "veltramain - an unknown c++ exception was thrown\n", 0},
        CrashCase{"fault", true, true, SIGSEGV, "veltramain - Win32 exception thrown\n", SIGSEGV},
        CrashCase{"fault", false, true, SIGSEGV, "veltramain - Win32 exception thrown\n", 0},
        CrashCase{"abort", true, true, SIGABRT, "veltramain - Win32 exception thrown\n", SIGABRT}),
    [](const ::testing::TestParamInfo<CrashCase>& info) {
        // The mode alone would name two tests "throw" and two "fault", and the names in a suite
        // must be unique.
        return std::string(info.param.mode) + (info.param.dumps ? "_dumps_on" : "_dumps_off");
    });

// The thread of a process that bears the name, or 0 when it has none yet.
pid_t ThreadNamed(pid_t process, const std::string& name) {
    // A process that has already gone sets the error and gives an empty listing instead of
    // throwing. The kernel ends the comm text with a newline, hence the one added to the name.
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(process) + "/task", error))
        if (ReadAll(task.path() / "comm") == name + "\n") return std::stoi(task.path().filename().string());
    return 0;
}

// A fatal signal that reaches the guard's trace thread waits there until the
// process ends: the one sent to the process is handled on another thread,
// whose trace line the trace thread writes.
TEST(CrashChildSignalled, TracesOnceWhenASignalAlsoReachesTheTraceThread) {
    platform::ScopedDeviceRoot root;
    const ChildRun run = RunChild(root.Path(), "wait", true, [](pid_t child) {
        pid_t traceThread = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The child needs time to start its trace thread, so its thread list is polled, for at
        // most 60 seconds.
        while (!(traceThread = ThreadNamed(child, "CrashTrace")) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The trace thread is signalled first and by its own thread number, so that it is already
        // held when the second signal arrives for the process as a whole.
        const bool sent = traceThread != 0 && syscall(SYS_tgkill, child, traceThread, SIGSEGV) == 0 &&
                          kill(child, SIGSEGV) == 0;
        // Without a signal the child would pause for ever and the waitpid in RunChild would never
        // return. The failure is therefore recorded without leaving the callback, and the child is
        // killed.
        if (!sent) {
            ADD_FAILURE() << "no trace thread to signal";
            kill(child, SIGKILL);
        }
    });
    EXPECT_TRUE(run.signalled);
    EXPECT_EQ(run.status, SIGSEGV);
    EXPECT_NE(run.errors.find("veltramain - Win32 exception thrown\n"), std::string::npos) << run.errors;
    // Two fatal signals were sent, yet only one dump may result.
    EXPECT_EQ(run.dumps.size(), 1u);
}

TEST(CrashChildOutOfMemory, WritesOnlyBadAllocToTheDebugOutput) {
    platform::ScopedDeviceRoot root;
    const ChildRun run = RunChild(root.Path(), "badalloc", false);
    EXPECT_EQ(run.status, 0x63);
    // The whole output is compared, so an added log category or even a trailing newline would fail
    // the test.
    EXPECT_EQ(run.errors, "BadAlloc");
    EXPECT_TRUE(run.dumps.empty());
}

// A parsed Process or Module line. The load address and size become numbers for range checks; the
// identity fields stay text, so their exact spelling is compared.
struct ImageLine {
    std::string kind, name;
    uint64_t load = 0, size = 0;
    std::string signature, age, guid, path;
};

// Groups 1 to 8 are the kind, name, load address, size, signature, age, GUID and path. The strict
// fields in the middle let the name and the path contain commas themselves.
const std::regex kImageLine(R"(^(Process|Module),(.*),0x([0-9A-F]{8,}),(\d+),(0x[0-9A-F]{8}),(\d+),)"
                            R"((\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\}),(.*)$)");
const char kZeroGuid[] = "{00000000-0000-0000-0000-000000000000}";

TEST(CrashDumpFile, HoldsEveryLineGroupInOrder) {
    platform::ScopedDeviceRoot root;
    const ChildRun run = RunChild(root.Path(), "fault", true);
    ASSERT_EQ(run.dumps.size(), 1u);
    std::istringstream dump(ReadAll(run.dumps[0]));
    // Symbolic links are resolved because the dump is expected to give the real path of the
    // program.
    const std::string childPath = fs::canonical(CRASH_CHILD_PATH).string();
    const std::string childName = fs::path(childPath).filename().string();

    std::string line;
    ASSERT_TRUE(std::getline(dump, line));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(ExceptionInfo,0x0000000B,0x([0-9A-F]{8,}))")))
        << line;
    const uint64_t faultAt = std::stoull(match[1], nullptr, 16);

    // Groups come in file order: processes, modules, the call stack, memory.
    std::vector<ImageLine> processes, modules;
    // The group may only grow: 0 processes, 1 modules, 2 call stack, 3 memory. The frame count of
    // -1 cannot equal the frames seen, so a dump without a stack header fails.
    int group = 0, frames = -1, framesSeen = 0, memoryLines = 0;
    bool childMemory = false, stackEnded = false;
    const std::regex memoryLine(R"(^Memory,(.*),(\d+),(\d+),(\d+),(\d+)$)");
    while (std::getline(dump, line)) {
        if (std::regex_match(line, match, kImageLine)) {
            const int lineGroup = match[1] == "Process" ? 0 : 1;
            // A Process line after a Module line gives 0 against 1 and fails, as does an image
            // line once the stack has begun.
            ASSERT_GE(lineGroup, group) << line;
            group = lineGroup;
            ImageLine image{match[1],
                            match[2],
                            std::stoull(match[3], nullptr, 16),
                            std::stoull(match[4]),
                            match[5],
                            match[6],
                            match[7],
                            match[8]};
            (lineGroup == 0 ? processes : modules).push_back(image);
        } else if (std::regex_match(line, match, std::regex(R"(CallStack,Begin,(\d+))"))) {
            // Exactly 1 means that at least one module came before and that the stack begins only
            // once.
            ASSERT_EQ(group, 1);
            group = 2;
            frames = std::stoi(match[1]);
        } else if (std::regex_match(line, std::regex(R"(CallStack,0x[0-9A-F]{8,})"))) {
            ASSERT_EQ(group, 2);
            ++framesSeen;
        } else if (line == "CallStack,End") {
            ASSERT_EQ(group, 2);
            stackEnded = true;
        } else if (std::regex_match(line, match, memoryLine)) {
            ASSERT_TRUE(stackEnded);
            group = 3;
            ++memoryLines;
            // Other processes may bear the same name, so it is enough that one of their lines has
            // a second number above zero.
            if (match[1] == childName) childMemory = childMemory || std::stoull(match[3]) > 0;
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, 32);
    EXPECT_EQ(framesSeen, frames);
    EXPECT_GE(memoryLines, 1);
    EXPECT_TRUE(childMemory);

    // The result points into the vector, which is no longer changed after the loop above.
    auto find = [](const std::vector<ImageLine>& lines, const std::string& name) -> const ImageLine* {
        for (const auto& image : lines)
            if (image.name == name) return &image;
        return nullptr;
    };
    // The program's own module is identified by its build-id and holds the
    // faulting instruction.
    const ImageLine* program = find(modules, childName);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->signature, "0x00554E47");
    // The age is the length of the build-id in bytes, so the child must be linked with a 20-byte
    // one.
    EXPECT_EQ(program->age, "20");
    EXPECT_NE(program->guid, kZeroGuid);
    EXPECT_EQ(program->path, childPath);
    // The end of the range is exclusive: an address equal to load plus size lies just past the
    // module.
    EXPECT_GE(faultAt, program->load);
    EXPECT_LT(faultAt, program->load + program->size);

    // Its process is listed with the same image (other test programs of the
    // same name may be running too).
    bool processListed = false;
    for (const auto& process : processes) {
        // The load address tells this child from other running instances, which will normally be
        // mapped elsewhere.
        if (process.name != childName || process.load != program->load) continue;
        processListed = true;
        EXPECT_EQ(process.path, childPath);
        EXPECT_EQ(process.signature, program->signature);
        EXPECT_EQ(process.guid, program->guid);
    }
    EXPECT_TRUE(processListed);

    // An image without a build-id has no identity.
    const ImageLine* plain = find(modules, CRASH_FIXTURE_NAME);
    ASSERT_NE(plain, nullptr);
    EXPECT_GT(plain->size, 0u);
    EXPECT_EQ(plain->signature, "0x00000000");
    EXPECT_EQ(plain->age, "0");
    EXPECT_EQ(plain->guid, kZeroGuid);
    EXPECT_EQ(plain->path, "");

    // Memory lines also go to the debug output.
    EXPECT_NE(run.errors.find("Memory," + childName + ","), std::string::npos);
}

TEST(CrashDumpFile, IsWrittenWholeWhenTwoThreadsFaultTogether) {
    platform::ScopedDeviceRoot root;
    const ChildRun run = RunChild(root.Path(), "twofaults", true);
    EXPECT_TRUE(run.signalled);
    EXPECT_EQ(run.status, SIGSEGV);
    ASSERT_EQ(run.dumps.size(), 1u);
    const std::string dump = ReadAll(run.dumps[0]);
    EXPECT_EQ(dump.rfind("ExceptionInfo,0x0000000B,", 0), 0u);
    EXPECT_NE(dump.find("\nCallStack,End\n"), std::string::npos);
    // The search starts before the final newline and so finds the one ahead of the last line. In
    // "a\nMemory,x\n", 11 characters long, it starts at 9, finds 1, and the last line begins at 2.
    const size_t lastLine = dump.rfind('\n', dump.size() - 2);
    EXPECT_EQ(dump.compare(lastLine + 1, 7, "Memory,"), 0) << dump.substr(lastLine + 1);
}

TEST(CrashDumpFile, IsNotWrittenWhereItsFolderIsNoFolderOfTheDevice) {
    // A file in the folder's place, and symbolic links that lead out of the
    // device root under the folder's name in either case.
    for (const char* entry : {"file", "NTQLog", "ntqlog"}) {
        SCOPED_TRACE(entry);
        platform::ScopedDeviceRoot root;
        const fs::path outside =
            fs::path(root.Path()).parent_path() / (fs::path(root.Path()).filename().string() + "-out");
        // The target must exist before the link is made; a dangling link would make the dump fail
        // for a different reason.
        fs::create_directories(outside);
        if (std::string(entry) == "file")
            ASSERT_TRUE(platform::WriteDeviceFile(u"\\NTQLog", "a file, not a folder"));
        else
            fs::create_directory_symlink(outside, fs::path(root.Path()) / entry);
        EXPECT_FALSE(Veltra::WriteCrashDump(Veltra::kNativeExceptionCode, nullptr));
        // A false result alone would not show that nothing was written through the link first.
        EXPECT_TRUE(fs::is_empty(outside));
        fs::remove_all(outside);
    }
}

// The dump's name for a local time, in the case asked for.
std::string DumpName(time_t when, const char* format) {
    tm local{};
    localtime_r(&when, &local);
    char name[64];
    std::strftime(name, sizeof(name), format, &local);
    return name;
}

TEST(CrashDumpFile, ReplacesAFileWhoseNameDiffersOnlyInCase) {
    platform::ScopedDeviceRoot root;
    const fs::path folder = fs::path(root.Path()) / "ntqlog";
    fs::create_directories(folder);
    // The dump is named after the second it is written in: one file for
    // each second it may take.
    const time_t now = time(nullptr);
    // The files cover the current second and the four after it, in lower case with an upper-case
    // extension, so each differs from the dump's name only in case.
    for (int second = 0; second < 5; ++second)
        std::ofstream(folder / DumpName(now + second, "veltra_%Y%m%d_%H%M%S.DMP")) << "old";
    const ChildRun run = RunChild(root.Path(), "fault", true);
    EXPECT_TRUE(run.signalled);

    int replaced = 0, entries = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        ++entries;
        // The lower-case prefix shows that the replaced file keeps its old spelling.
        EXPECT_EQ(entry.path().filename().string().rfind("veltra_", 0), 0u) << entry.path();
        if (ReadAll(entry.path()).rfind("ExceptionInfo,0x0000000B,", 0) == 0) ++replaced;
    }
    // A dump created beside the old file would make six entries; exactly one of the five must hold
    // new content.
    EXPECT_EQ(entries, 5);
    EXPECT_EQ(replaced, 1);
}

// The last row shows the padding and grouping: 0x000F keeps its zeros as "000f", and the first two
// of the eight trailing bytes form the fourth group, "f000".
TEST(FormatGuid, WritesLowerCaseHexInGuidForm) {
    struct Row {
        Veltra::CrashGuid guid;
        const char* text;
    } rows[] = {
        {{}, "{00000000-0000-0000-0000-000000000000}"},
        {{0x12345678u, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
         "{12345678-9abc-def0-0123-456789abcdef}"},
        {{0xFFFFFFFFu, 0xFFFF, 0x000F, {0xF0, 0, 0, 0, 0, 0, 0, 0xFF}},
         "{ffffffff-ffff-000f-f000-0000000000ff}"},
    };
    for (const Row& row : rows) {
        char text[Veltra::kGuidTextSize];
        Veltra::FormatGuid(text, row.guid);
        EXPECT_STREQ(text, row.text);
    }
}

}  // namespace
