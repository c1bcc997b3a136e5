#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/case_fold.h"
#include "platform/utf.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kTableFile = "launch-table";
constexpr const char* kTableLock = "launch-table.lock";
constexpr const char* kStartsFile = "process-starts";

// Fields are separated by tabs and entries by line breaks. The launch table is
// written by hand as well (the build lays one out), so its fields are plain
// text that may hold neither; the start record escapes backslash, tab and
// line breaks inside a field, since command lines may hold anything.
enum class Fields { Plain, Escaped };

std::string Escape(std::string_view field) {
    std::string out;
    for (char c : field) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::vector<std::string> SplitFields(std::string_view line, Fields form) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (form == Fields::Escaped && c == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string JoinFields(const std::vector<std::string>& fields, Fields form) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += '\t';
        line += form == Fields::Escaped ? Escape(fields[i]) : fields[i];
    }
    return line + '\n';
}

bool IsPlainField(std::string_view field) {
    return field.find_first_of("\t\r\n") == std::string_view::npos;
}

// The entries of a file, without blank lines and '#' comments.
std::vector<std::vector<std::string>> ReadEntries(const std::string& hostPath, Fields form) {
    std::vector<std::vector<std::string>> entries;
    std::ifstream in(hostPath, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r' && form == Fields::Plain) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        entries.push_back(SplitFields(line, form));
    }
    return entries;
}

// A device program path in the form the table keys on: '/' as '\', a leading
// '\', compared by folded case.
std::u16string NormalDevicePath(std::u16string_view path) {
    std::u16string out(path);
    for (char16_t& c : out) {
        if (c == u'/') c = u'\\';
    }
    if (out.empty() || out[0] != u'\\') out.insert(0, u"\\");
    return out;
}

// The table's candidates for an image name: a bare name lives in \Windows,
// and a name without an extension may leave out ".exe".
std::vector<std::u16string> Candidates(std::u16string_view imageName) {
    std::u16string path(imageName);
    const bool hasFolder = path.find_first_of(u"\\/") != std::u16string::npos;
    path = hasFolder ? NormalDevicePath(path) : u"\\Windows\\" + path;
    std::vector<std::u16string> candidates{path};
    const size_t leaf = path.find_last_of(u'\\');
    if (path.find(u'.', leaf) == std::u16string::npos) candidates.push_back(path + u".exe");
    return candidates;
}

// Serialises rewrites of the table between processes.
class TableLock {
public:
    TableLock() : m_fd(::open(DeviceSystemPath(kTableLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~TableLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

bool ChangeTable(std::u16string_view devicePath, const std::vector<std::string>* hostCommand) {
    TableLock lock;
    if (!lock.Held()) return false;
    const std::string tablePath = LaunchTablePath();
    const std::u16string key = NormalDevicePath(devicePath);
    bool found = false;
    std::string text;
    for (const auto& entry : ReadEntries(tablePath, Fields::Plain)) {
        if (FoldedEqual(Utf8ToUtf16(entry[0]), key)) {
            found = true;
            continue;
        }
        text += JoinFields(entry, Fields::Plain);
    }
    if (hostCommand) {
        std::vector<std::string> entry{Utf16ToUtf8(key)};
        entry.insert(entry.end(), hostCommand->begin(), hostCommand->end());
        text += JoinFields(entry, Fields::Plain);
    }
    // Readers see the old table or the new one, never half of it.
    const std::string temporary = tablePath + ".new." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    if (std::rename(temporary.c_str(), tablePath.c_str()) != 0) return false;
    return hostCommand || found;
}

void RecordStart(const ProcessStart& start) {
    const std::string line =
        JoinFields({Utf16ToUtf8(start.image), Utf16ToUtf8(start.program), Utf16ToUtf8(start.commandLine),
                    std::to_string(start.creationFlags), std::to_string(start.processId)},
                   Fields::Escaped);
    // One write of an O_APPEND file: lines of several processes never mix.
    const int fd =
        ::open(DeviceSystemPath(kStartsFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

// A started child. A thread of its own waits for it, so that no child is
// left a zombie whether or not anybody keeps its handle.
struct ChildState {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    DWORD exitCode = STILL_ACTIVE;
    // Set by TerminateProcess: the code the end reports.
    bool terminated = false;
    DWORD terminationCode = 0;
};

// A process as a handle names it.
struct ProcessObject : Waitable {
    // Waits at most timeoutMs real milliseconds; true with the exit code when
    // the process has ended (the code is STILL_ACTIVE when it cannot be known).
    virtual bool WaitEnded(DWORD timeoutMs, DWORD* exitCode) = 0;
    virtual bool Terminate(UINT exitCode) = 0;
};

// A child of this process.
struct ChildProcess : ProcessObject {
    ChildProcess(std::shared_ptr<ChildState> state, pid_t pid) : state(std::move(state)), pid(pid) {}
    std::shared_ptr<ChildState> state;
    pid_t pid;

    bool TryWait() override {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->done;
    }

    bool WaitEnded(DWORD timeoutMs, DWORD* exitCode) override {
        std::unique_lock<std::mutex> lock(state->mutex);
        auto isDone = [&] { return state->done; };
        if (timeoutMs == INFINITE) {
            state->ended.wait(lock, isDone);
        } else if (!state->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), isDone)) {
            return false;
        }
        if (exitCode) *exitCode = state->exitCode;
        return true;
    }

    bool Terminate(UINT exitCode) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Until the watcher has reaped it, the pid is still this child's.
        if (state->done) return false;
        state->terminated = true;
        state->terminationCode = exitCode;
        return ::kill(pid, SIGKILL) == 0;
    }
};

// The primary thread's handle: it names the same child.
struct ThreadObject : ChildProcess {
    using ChildProcess::ChildProcess;
};

// A process that another process started, held through a process descriptor,
// which names it alone even after its number is reused.
struct OtherProcess : ProcessObject {
    explicit OtherProcess(int descriptor) : fd(descriptor) {}
    ~OtherProcess() override { ::close(fd); }
    int fd;
    std::mutex mutex;
    bool terminated = false;
    DWORD terminationCode = 0;

    bool TryWait() override { return Poll(0); }
    // Nobody raises the device's wake when it ends.
    bool AddEndWatch(std::vector<int>& descriptors) override {
        descriptors.push_back(fd);
        return true;
    }

    bool Poll(int timeoutMs) {
        pollfd entry{fd, POLLIN, 0};
        int result;
        do {
            result = ::poll(&entry, 1, timeoutMs);
        } while (result < 0 && errno == EINTR);
        return result > 0;
    }

    bool WaitEnded(DWORD timeoutMs, DWORD* exitCode) override {
        if (!Poll(timeoutMs == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(timeoutMs, INT32_MAX))))
            return false;
        std::lock_guard<std::mutex> lock(mutex);
        if (exitCode) *exitCode = terminated ? terminationCode : STILL_ACTIVE;
        return true;
    }

    bool Terminate(UINT exitCode) override {
        if (Poll(0)) return false;
        std::lock_guard<std::mutex> lock(mutex);
        if (::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) != 0) return false;
        terminated = true;
        terminationCode = exitCode;
        return true;
    }
};

// The children of this process that still run, by process number.
struct Children {
    std::mutex mutex;
    std::map<pid_t, std::weak_ptr<ChildState>> running;
};

Children& RunningChildren() {
    static Children* children = new Children;  // outlives static destructors
    return *children;
}

void WatchChild(pid_t pid, std::shared_ptr<ChildState> state) {
    {
        Children& children = RunningChildren();
        std::lock_guard<std::mutex> lock(children.mutex);
        children.running[pid] = state;
    }
    std::thread([pid, state] {
        pthread_setname_np(pthread_self(), "ChildExit");
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        DWORD code = 0;
        if (result == pid && WIFEXITED(status)) code = static_cast<DWORD>(WEXITSTATUS(status));
        if (result == pid && WIFSIGNALED(status)) code = 128u + static_cast<DWORD>(WTERMSIG(status));
        {
            Children& children = RunningChildren();
            std::lock_guard<std::mutex> lock(children.mutex);
            children.running.erase(pid);
        }
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->exitCode = state->terminated ? state->terminationCode : code;
            state->done = true;
            state->ended.notify_all();
        }
        WakeAllWaiters();
    }).detach();
}

// The child runs on this device root and knows the device path it was
// started as, which it reports as its module file name.
pid_t Spawn(std::vector<std::string> arguments, const std::u16string& program) {
    std::vector<std::string> environment{"VELTRA_DEVICE_ROOT=" + DeviceRoot(),
                                         std::string(kModulePathVariable) + "=" + Utf16ToUtf8(program)};
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        if (variable.rfind("VELTRA_DEVICE_ROOT=", 0) != 0 &&
            variable.rfind(std::string(kModulePathVariable) + "=", 0) != 0)
            environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The child inherits no handle of this process: of its descriptors it keeps
    // only standard input, output and error.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    const int error = arguments[0].find('/') == std::string::npos
                          ? ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())
                          : ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

}  // namespace

std::string LaunchTablePath() {
    return DeviceSystemPath(kTableFile);
}

bool RegisterProgram(std::u16string_view devicePath, const std::vector<std::string>& hostCommand) {
    if (devicePath.empty() || hostCommand.empty() || hostCommand[0].empty()) return false;
    // The table is UTF-8: a path with a lone surrogate would be stored as
    // another path, which could then be neither found nor removed.
    if (!IsWellFormedUtf16(devicePath) || !IsPlainField(Utf16ToUtf8(devicePath))) return false;
    for (const std::string& word : hostCommand) {
        if (!IsPlainField(word)) return false;
    }
    return ChangeTable(devicePath, &hostCommand);
}

bool UnregisterProgram(std::u16string_view devicePath) {
    return ChangeTable(devicePath, nullptr);
}

bool FindProgram(std::u16string_view imageName, std::u16string& devicePath,
                 std::vector<std::string>& hostCommand) {
    if (imageName.empty()) return false;
    const auto entries = ReadEntries(LaunchTablePath(), Fields::Plain);
    for (const std::u16string& candidate : Candidates(imageName)) {
        for (const auto& entry : entries) {
            if (entry.size() < 2 || !FoldedEqual(Utf8ToUtf16(entry[0]), candidate)) continue;
            devicePath = Utf8ToUtf16(entry[0]);
            hostCommand.assign(entry.begin() + 1, entry.end());
            return true;
        }
    }
    return false;
}

std::vector<ProcessStart> ProcessStarts() {
    std::vector<ProcessStart> starts;
    for (const auto& fields : ReadEntries(DeviceSystemPath(kStartsFile), Fields::Escaped)) {
        if (fields.size() < 5) continue;
        ProcessStart start;
        start.image = Utf8ToUtf16(fields[0]);
        start.program = Utf8ToUtf16(fields[1]);
        start.commandLine = Utf8ToUtf16(fields[2]);
        start.creationFlags = static_cast<DWORD>(std::strtoul(fields[3].c_str(), nullptr, 10));
        start.processId = static_cast<DWORD>(std::strtoul(fields[4].c_str(), nullptr, 10));
        starts.push_back(std::move(start));
    }
    return starts;
}

bool WaitForProcessExit(HANDLE process, DWORD timeoutMs, DWORD* exitCode) {
    auto object = LookupHandleAs<ProcessObject>(process);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!object->WaitEnded(timeoutMs, exitCode)) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    return true;
}

}  // namespace platform

BOOL CreateProcess(LPCWSTR imageName, LPCWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                   DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFO,
                   LPPROCESS_INFORMATION processInformation) {
    using namespace platform;
    if (environment || (currentDirectory && *currentDirectory) || (!imageName && !commandLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string line = commandLine ? std::u16string(commandLine) : std::u16string();
    std::vector<std::u16string> words = SplitCommandLine(line);
    std::u16string image;
    if (imageName) {
        image = imageName;
    } else if (!words.empty()) {
        image = words.front();
        words.erase(words.begin());
    }

    std::u16string program;
    std::vector<std::string> arguments;
    if (!FindProgram(image, program, arguments)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    for (const std::u16string& word : words) arguments.push_back(Utf16ToUtf8(word));
    const pid_t pid = Spawn(std::move(arguments), program);
    if (pid < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    auto state = std::make_shared<ChildState>();
    WatchChild(pid, state);
    RecordStart({image, program, line, creationFlags, static_cast<DWORD>(pid)});

    if (processInformation) {
        processInformation->hProcess = RegisterHandle(std::make_shared<ChildProcess>(state, pid));
        processInformation->hThread = RegisterHandle(std::make_shared<ThreadObject>(state, pid));
        processInformation->dwProcessId = static_cast<DWORD>(pid);
        processInformation->dwThreadId = static_cast<DWORD>(pid);
    }
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    auto object = platform::LookupHandleAs<platform::ProcessObject>(process);
    if (!object || !exitCode) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD code = STILL_ACTIVE;
    if (object->WaitEnded(0, &code) && code == STILL_ACTIVE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *exitCode = code;
    return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    using namespace platform;
    const auto pid = static_cast<pid_t>(processId);
    if (pid <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    {
        Children& children = RunningChildren();
        std::lock_guard<std::mutex> lock(children.mutex);
        auto found = children.running.find(pid);
        if (found != children.running.end()) {
            if (auto state = found->second.lock())
                return RegisterHandle(std::make_shared<ChildProcess>(std::move(state), pid));
        }
    }
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<OtherProcess>(fd);
    // The descriptor holds the process, so its folder below /proc is still its own.
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0 || object->TryWait()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (info.st_uid != ::getuid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return RegisterHandle(object);
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    auto object = platform::LookupHandleAs<platform::ProcessObject>(process);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!object->Terminate(exitCode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}
