#include "writer_turns.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/store_file.h"

namespace platform::detail {

namespace {

// The file: the counter of the turns given out at its head, then for each
// slot the time its writer last said it waits (steady time, which every
// process of the machine shares). The slots' locks lie past any byte of
// it: the turn n holds the slot n modulo kSlots, far more than ever wait at
// once. The counter's lock, held while a turn is taken, is at byte 0.
constexpr off_t kCounterAt = 0;
constexpr off_t kSaidAt = 64;
constexpr off_t kCounterLockAt = 0;
constexpr off_t kSlotsAt = off_t{1} << 20;
constexpr uint64_t kSlots = 4096;
// The counter is held only while a turn is taken; a writer that cannot have
// it this long (its holder is stopped) waits without a turn.
constexpr auto kLongestCounterWait = std::chrono::milliseconds(100);
constexpr auto kCounterPause = std::chrono::microseconds(50);
// How often a waiting writer says it waits, and how long its silence is
// borne: a writer that waits looks at its lock every millisecond at most,
// and one that is silent this long is not running (or not waiting) at all.
constexpr auto kSayEvery = std::chrono::milliseconds(1);
constexpr auto kLongestSilence = std::chrono::milliseconds(200);
// How often a writer that found no file of turns looks for one again before
// it takes the write lock: until then it may take the lock ahead of the first
// writer that ever waited for this store, once it has waited this long.
constexpr auto kLookForTheFileEvery = std::chrono::milliseconds(5);

off_t SlotOf(uint64_t turn) {
    return kSlotsAt + static_cast<off_t>(turn % kSlots);
}

off_t SaidAtOf(uint64_t turn) {
    return kSaidAt + static_cast<off_t>(turn % kSlots * sizeof(int64_t));
}

int64_t Ticks(WriterTurns::Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

// Sets (or with F_UNLCK ends) a lock of `length` bytes from `at` without
// waiting; an OFD lock is the open file's, and goes with its last descriptor.
bool SetLock(int fd, short type, off_t at, off_t length = 1) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = length;
    int done = 0;
    do {
        done = fcntl(fd, F_OFD_SETLK, &range);
    } while (done != 0 && errno == EINTR);
    return done == 0;
}

// The first lock that another open of the file holds within the range: its
// start, or -1 when there is none. When that cannot be told, the range's
// start is taken for held.
off_t HeldElsewhere(int fd, off_t at, off_t length) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = at;
    probe.l_len = length;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return at;
    return probe.l_type == F_UNLCK ? -1 : std::max(probe.l_start, at);
}

}  // namespace

WriterTurns::~WriterTurns() {
    if (m_fd >= 0) close(m_fd);
}

bool WriterTurns::Open(bool make) {
    if (m_fd >= 0) return true;
    const Clock::time_point now = Clock::now();
    if (!make && m_missing && now - m_missingAt < kLookForTheFileEvery) return false;
    m_fd = open(m_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (make ? O_CREAT : 0), 0644);
    m_missing = m_fd < 0;
    m_missingAt = now;
    return m_fd >= 0;
}

bool WriterTurns::OthersHoldTurns() {
    return Open(false) && HeldElsewhere(m_fd, kSlotsAt, static_cast<off_t>(kSlots)) >= 0;
}

bool WriterTurns::Take(Clock::time_point until) {
    if (m_holds) return true;
    if (!Open(true)) return false;
    const Clock::time_point counterUntil = std::min(until, Clock::now() + kLongestCounterWait);
    while (!SetLock(m_fd, F_WRLCK, kCounterLockAt)) {
        if ((errno != EAGAIN && errno != EACCES) || Clock::now() >= counterUntil) return false;
        std::this_thread::sleep_for(kCounterPause);
    }
    // A counter the file has not (or not wholly) yet is at 0: its first turn.
    uint64_t next = 0;
    if (pread(m_fd, &next, sizeof next, kCounterAt) != static_cast<ssize_t>(sizeof next)) next = 0;
    const uint64_t following = next + 1;
    // The slot is taken, and the writer says it waits, before the counter
    // is let go: the writer of the next turn finds this one waiting.
    m_turn = next;
    m_holds =
        pwrite(m_fd, &following, sizeof following, kCounterAt) == static_cast<ssize_t>(sizeof following) &&
        SetLock(m_fd, F_WRLCK, SlotOf(next));
    if (m_holds) Say(Clock::now());
    SetLock(m_fd, F_UNLCK, kCounterLockAt);
    return m_holds;
}

void WriterTurns::Say(Clock::time_point now) {
    const int64_t ticks = Ticks(now);
    // Said or not, the writer waits on; only a writer that says nothing for
    // long is passed by, and one whose disk is full is passed by sooner.
    if (pwrite(m_fd, &ticks, sizeof ticks, SaidAtOf(m_turn)) == static_cast<ssize_t>(sizeof ticks))
        m_said = now;
}

void WriterTurns::StillWaiting() {
    const Clock::time_point now = Clock::now();
    if (m_holds && now - m_said >= kSayEvery) Say(now);
}

bool WriterTurns::BeforeIsDone() {
    if (!m_holds || m_turn == 0 || HeldElsewhere(m_fd, SlotOf(m_turn - 1), 1) < 0) return true;
    int64_t said = 0;
    if (pread(m_fd, &said, sizeof said, SaidAtOf(m_turn - 1)) != static_cast<ssize_t>(sizeof said)) said = 0;
    return Ticks(Clock::now()) - said >=
           std::chrono::duration_cast<std::chrono::microseconds>(kLongestSilence).count();
}

void WriterTurns::Leave() {
    if (!m_holds) return;
    SetLock(m_fd, F_UNLCK, SlotOf(m_turn));
    m_holds = false;
}

}  // namespace platform::detail

namespace platform {

size_t WritersInTurn(const std::string& storePath) {
    using namespace detail;
    const int fd = open((storePath + WriterTurns::kSuffix).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    size_t writers = 0;
    const off_t end = kSlotsAt + static_cast<off_t>(kSlots);
    for (off_t at = kSlotsAt; at < end;) {
        const off_t held = HeldElsewhere(fd, at, end - at);
        if (held < 0) break;
        ++writers;
        at = held + 1;
    }
    close(fd);
    return writers;
}

}  // namespace platform
