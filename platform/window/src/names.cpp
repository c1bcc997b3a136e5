// Registered window messages.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/case_fold.h"
#include "platform/device.h"
#include "platform/utf.h"
#include "window_internal.h"

namespace platform::window {

namespace {

constexpr UINT kFirstRegistered = 0xC000;
constexpr UINT kRegisteredCount = 0x4000;

// The names of one table: the device root's shared one, or this process's
// own when the device root cannot hold one.
struct NameTable {
    std::unordered_map<std::string, UINT> byName;
    std::unordered_set<UINT> used;
    off_t read = 0;  // how much of the shared file is in the maps
};

struct MessageNames {
    std::mutex lock;
    std::unordered_map<std::string, NameTable> tables;  // by file; "" is this process's
};

MessageNames& Names() {
    static MessageNames* names = new MessageNames;  // outlives static destructors
    return *names;
}

// FNV-1a over the folded UTF-16 units.
uint32_t HashName(const std::u16string& folded) {
    uint32_t hash = 2166136261u;
    for (char16_t unit : folded) {
        hash ^= static_cast<uint32_t>(unit);
        hash *= 16777619u;
    }
    return hash;
}

// Takes in the lines other processes appended since the last read: each is
// the number, a tab and the folded name's UTF-8 bytes in hexadecimal.
void ReadAppended(int fd, NameTable& table) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= table.read) return;
    std::string text(static_cast<size_t>(info.st_size - table.read), '\0');
    const ssize_t got = pread(fd, text.data(), text.size(), table.read);
    if (got <= 0) return;
    text.resize(static_cast<size_t>(got));
    const size_t complete = text.rfind('\n');
    if (complete == std::string::npos) return;
    size_t at = 0;
    while (at <= complete) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const unsigned long number = std::strtoul(line.c_str(), nullptr, 10);
        if (number < kFirstRegistered || number >= kFirstRegistered + kRegisteredCount) continue;
        table.byName.emplace(line.substr(tab + 1), static_cast<UINT>(number));
        table.used.insert(static_cast<UINT>(number));
    }
    table.read += static_cast<off_t>(complete + 1);
}

UINT Assign(NameTable& table, const std::string& key, uint32_t hash) {
    const UINT start = hash % kRegisteredCount;
    for (UINT step = 0; step < kRegisteredCount; ++step) {
        const UINT message = kFirstRegistered + (start + step) % kRegisteredCount;
        if (table.used.insert(message).second) {
            table.byName.emplace(key, message);
            return message;
        }
    }
    return 0;
}

// Holds an exclusive lock on the shared file while it lives.
class LockedFile {
public:
    explicit LockedFile(const std::string& path) {
        if (path.empty()) return;
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~LockedFile() {
        if (m_fd >= 0) close(m_fd);  // closing releases the lock
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

std::string SharedFile() {
    try {
        return platform::DeviceSystemPath("window-messages");
    } catch (...) {
        return {};
    }
}

}  // namespace

}  // namespace platform::window

using namespace platform::window;

// The number comes from the name itself and is recorded in a table in the
// device root's system folder that every process reads and appends to under a
// file lock, so every process that registers a name arrives at the same
// number, even for two names whose hashes collide (the later one takes the
// next free number, for everybody).
UINT RegisterWindowMessage(LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string folded = platform::FoldCase(std::u16string_view(name, platform::U16Length(name)));
    // Names go to the file in hexadecimal, so that no name can break a line.
    std::string key;
    for (unsigned char byte : platform::Utf16ToUtf8(folded)) {
        static constexpr char kDigits[] = "0123456789abcdef";
        key += kDigits[byte >> 4];
        key += kDigits[byte & 15];
    }
    const LockedFile file(SharedFile());
    MessageNames& names = Names();
    std::lock_guard<std::mutex> lock(names.lock);
    NameTable& table = names.tables[file.Fd() >= 0 ? SharedFile() : std::string()];
    if (file.Fd() >= 0) ReadAppended(file.Fd(), table);
    auto it = table.byName.find(key);
    if (it != table.byName.end()) return it->second;
    const UINT message = Assign(table, key, HashName(folded));
    if (!message) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (file.Fd() >= 0) {
        const std::string line = std::to_string(message) + "\t" + key + "\n";
        struct stat info {};
        if (fstat(file.Fd(), &info) == 0 && info.st_size == table.read &&
            pwrite(file.Fd(), line.data(), line.size(), info.st_size) == static_cast<ssize_t>(line.size()))
            table.read += static_cast<off_t>(line.size());
    }
    return message;
}
