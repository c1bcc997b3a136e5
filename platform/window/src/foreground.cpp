// The device's foreground window. There is one for the whole device root, not
// one per process: a record in the windows folder ("foreground") names the
// process that holds it, that process's instance and its own handle for the
// window. A process writes it when one of its windows comes to the front and
// clears it when that window hides, minimises or goes; a process that died
// holding it leaves a record that names nothing live, which readers check.
//
// The record is read and written under an advisory lock on the file, so that
// a process clearing its own entry never clears another's that replaced it.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "window_internal.h"

namespace platform::window {

namespace {

constexpr uint32_t kRecordMagic = 0x46475731;

struct Record {
    uint32_t magic = kRecordMagic;
    uint32_t processId = 0;
    uint64_t instance = 0;
    uint64_t hwnd = 0;
};

// The record file, open and locked for the lifetime of the object.
class LockedRecord {
public:
    LockedRecord(int flags, int mode) {
        const std::string folder = WindowsFolder();
        if (folder.empty()) return;
        const std::string path = folder + "/foreground";
        m_fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
        if (m_fd < 0) return;
        while (flock(m_fd, mode) != 0) {
            if (errno != EINTR) {
                close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~LockedRecord() {
        if (m_fd >= 0) close(m_fd);  // closing releases the lock
    }
    LockedRecord(const LockedRecord&) = delete;
    LockedRecord& operator=(const LockedRecord&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    // An empty or unreadable record names no window.
    ForegroundOwner Read() const {
        Record record;
        ForegroundOwner owner;
        if (pread(m_fd, &record, sizeof record, 0) == static_cast<ssize_t>(sizeof record) &&
            record.magic == kRecordMagic) {
            owner = {record.processId, record.instance, record.hwnd};
        }
        return owner;
    }

    void Write(const ForegroundOwner& owner) const {
        Record record;
        record.processId = owner.processId;
        record.instance = owner.instance;
        record.hwnd = owner.hwnd;
        if (pwrite(m_fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) {
            // A torn record would name a wrong window: leave none.
            if (ftruncate(m_fd, 0) != 0) return;
        }
    }

private:
    int m_fd = -1;
};

ForegroundOwner Own(HWND hwnd, uint64_t instance) {
    return {GetCurrentProcessId(), instance, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd))};
}

bool Same(const ForegroundOwner& a, const ForegroundOwner& b) {
    return a.processId == b.processId && a.instance == b.instance && a.hwnd == b.hwnd;
}

}  // namespace

bool ReadForeground(ForegroundOwner* owner) {
    const LockedRecord record(O_RDONLY, LOCK_SH);
    if (!record.IsOpen()) return false;
    *owner = record.Read();
    return true;
}

bool IsOwnForeground(const ForegroundOwner& owner, HWND* hwnd) {
    const uint64_t instance = PublishedInstance();
    if (owner.processId != GetCurrentProcessId() || !instance || owner.instance != instance) return false;
    *hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(owner.hwnd));
    return true;
}

ForegroundOwner ClaimForeground(HWND hwnd) {
    const uint64_t instance = PublishedInstance();
    if (!instance) return {};
    const LockedRecord record(O_RDWR | O_CREAT, LOCK_EX);
    if (!record.IsOpen()) return {};
    const ForegroundOwner previous = record.Read();
    record.Write(Own(hwnd, instance));
    return previous;
}

void ReleaseForeground(HWND hwnd) {
    const uint64_t instance = PublishedInstance();
    if (!instance) return;
    const LockedRecord record(O_RDWR, LOCK_EX);
    if (record.IsOpen() && Same(record.Read(), Own(hwnd, instance))) record.Write({});
}

}  // namespace platform::window
