#include "writer_turns.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "kept_descriptors.h"
#include "platform/debug_output.h"
#include "platform/store_file.h"

namespace platform::detail {

namespace {

constexpr uint64_t kSlots = 1024;
constexpr size_t kStorePathBytes = 4096;
// The mark of an object that this layer made, which its maker writes before
// any other process can see the object: what lies at the name without it
// (another's file, or one left by an earlier layout) is not the turns.
constexpr uint64_t kMark = 0x31762d736e727574;  // "turns-v1"

}  // namespace

// A turn's slot: the turn that last took it; the time its writer last said
// that it waits (steady time in microseconds, which every process of the
// machine shares); the turn (its low bits) plus one once the turn ended, and
// once its writer took the write lock; and the word its successor sleeps on,
// which changes at each of those.
struct WriterTurns::Slot {
    std::atomic<uint64_t> turn;
    std::atomic<int64_t> said;
    std::atomic<uint32_t> over;
    std::atomic<uint32_t> sleepers;
    std::atomic<uint32_t> writing;
    std::atomic<uint32_t> stage;
    std::atomic<int32_t> writingOn;  // the processor the writer took the lock on
    uint32_t unused;
};

// The object: how often a writer let go of the write lock (the word that
// writers waiting for the lock sleep on), the next turn to give out, and the
// turns that ended in order; the mark of this layer; then a slot for each
// turn, turn n in slot n modulo kSlots, far more than ever wait at once; then
// the store's path as its maker found it, by which objects that nobody uses
// and whose store is gone are found and removed. A new object is all zeros
// but for its mark and its store.
struct WriterTurns::Shared {
    std::atomic<uint32_t> releases;
    std::atomic<uint32_t> releaseSleepers;
    std::atomic<uint64_t> next;
    std::atomic<uint64_t> ended;
    uint64_t mark;
    uint64_t unused[4];
    Slot slots[kSlots];
    char store[kStorePathBytes];
};

static_assert(sizeof(WriterTurns::Slot) == 40 && offsetof(WriterTurns::Slot, said) == 8);
static_assert(offsetof(WriterTurns::Shared, mark) == 24 && offsetof(WriterTurns::Shared, slots) == 64);

namespace {

static_assert(sizeof(WriterTurns::Clock::rep) == 8);
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);

// Where the machine keeps shared memory, and what the turns' objects are
// named there: by the user (another's store is no concern of this one's
// writers) and the store file.
constexpr char kSharedMemoryFolder[] = "/dev/shm/";
constexpr char kNamePrefix[] = "store-turns-";

// The byte-range locks on the object: each user's shared one at its head
// (the last user is the one whose exclusive lock is granted), then one a
// turn's slot, held by the turn's writer.
constexpr off_t kUsersAt = 0;
constexpr off_t kSlotLocksAt = 64;

// How often a waiting writer wakes to say that it waits, and to look
// whether the writer before it is gone; how long its silence is borne: a
// writer that waits says so this often, and one that is silent this long is
// not running (or not waiting) at all. A writer that took its number a
// moment ago and has not yet said so is looked at again within moments.
constexpr auto kSayEvery = std::chrono::milliseconds(20);
constexpr auto kLongestSilence = std::chrono::milliseconds(200);
constexpr auto kTakingPause = std::chrono::microseconds(50);
// How long a writer whose turn is next stays awake for the writer before it
// once that one took the lock: a commit takes some tens of microseconds, and
// a writer that sleeps until it is woken takes the lock that much later. A
// writer that holds the lock longer is slept through.
constexpr auto kAwakeForTheWriterBefore = std::chrono::microseconds(300);
// A store's turns that could not be had are tried again only this much
// later; a user that finds the object being removed tries again this soon,
// this often.
constexpr auto kTryAgainAfter = std::chrono::seconds(1);
constexpr auto kRemovedPause = std::chrono::microseconds(50);
constexpr int kAttachTries = 100;

int64_t Ticks(WriterTurns::Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

uint32_t Low(uint64_t turn) {
    return static_cast<uint32_t>(turn);
}

off_t SlotLockAt(uint64_t turn) {
    return kSlotLocksAt + static_cast<off_t>(turn % kSlots);
}

// Whether a writer that said it waits at `said` has been silent for long at
// `now`. A time that is no time (damage: before any, after now) is silence.
bool Silent(int64_t said, WriterTurns::Clock::time_point now) {
    const int64_t ticks = Ticks(now);
    const int64_t longest = std::chrono::duration_cast<std::chrono::microseconds>(kLongestSilence).count();
    return said > ticks || said < ticks - longest;
}

// Sets (or with F_UNLCK ends) a lock of one byte at `at` without waiting;
// an OFD lock is the open object's, and goes with its last descriptor.
bool SetLock(int fd, short type, off_t at) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = 1;
    int done = 0;
    do {
        done = fcntl(fd, F_OFD_SETLK, &range);
    } while (done != 0 && errno == EINTR);
    return done == 0;
}

// Whether another open of the object holds a lock of the byte at `at`;
// where that cannot be told, it is taken for held.
bool HeldElsewhere(int fd, off_t at) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = at;
    probe.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

// Sleeps while the word is `expected`, at most `longest`; another process's
// wake reaches it through the shared mapping.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, WriterTurns::Clock::duration longest) {
    if (longest <= WriterTurns::Clock::duration::zero()) return;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(longest).count();
    timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                     static_cast<long>(nanoseconds % 1000000000)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Whether the object open at `fd` is still the one at `path`.
bool StillNamed(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Lets go of this open's users' lock, and removes the object open at `fd`
// where no other open holds one then: this was its last user (and holds no
// lock of a turn any more). It lets go before it asks for the exclusive
// lock: two last users that let go at once, each asking to turn its shared
// lock into the exclusive one, would each be refused for the other's and
// leave the object behind.
void RemoveIfLast(int fd, const std::string& path) {
    SetLock(fd, F_UNLCK, kUsersAt);
    if (!SetLock(fd, F_WRLCK, kUsersAt)) return;
    if (StillNamed(fd, path)) unlink(path.c_str());
    // Whoever opened it meanwhile finds it no longer named, and makes anew.
    SetLock(fd, F_UNLCK, kUsersAt);
}

std::string NamePrefix() {
    return std::string(kNamePrefix) + std::to_string(geteuid()) + "-";
}

// Why a file of status `st` cannot be turns that this layer made for this
// user; null where it can (its mark is still to be read). Nothing else at
// the name is used or removed: a file of another user's would let that user
// hold back every write of the store, and a process of root's could open,
// lock and remove anything.
const char* NotTurns(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_uid != geteuid()) return "belongs to another user";
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return "is open to other users";
    if (st.st_size != static_cast<off_t>(sizeof(WriterTurns::Shared))) return "is not of the turns' size";
    return nullptr;
}

// Opens the turns at `path` where what lies there is turns that this layer
// made for this user: the descriptor, which holds no lock yet. Otherwise -1,
// and `why` tells what lies there instead, or is null (errno set) where
// nothing could be opened (ENOENT: nothing is there). What cannot be the
// turns is looked at without being opened (the open of a FIFO or a device
// is not without effects), and a file that can be is read, not written,
// until its mark is found.
int OpenTurns(const std::string& path, const char** why) {
    *why = nullptr;
    const int probe = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (probe < 0) return -1;
    struct stat st {};
    const int looked = fstat(probe, &st);
    const int error = errno;
    close(probe);
    if (looked != 0) {
        errno = error;
        return -1;
    }
    if ((*why = NotTurns(st))) return -1;
    const int fd = OpenKept(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    // Looked at again: it may have been replaced since.
    uint64_t mark = 0;
    if (fstat(fd, &st) != 0) {
        *why = "cannot be looked at";
    } else if (!(*why = NotTurns(st)) &&
               (pread(fd, &mark, sizeof mark, offsetof(WriterTurns::Shared, mark)) !=
                    static_cast<ssize_t>(sizeof mark) ||
                mark != kMark)) {
        *why = "is not marked as turns of this layer";
    }
    if (*why) {
        CloseKept(fd);
        return -1;
    }
    return fd;
}

// Objects whose writers all ended without closing the store (killed, or
// never closing it), and whose store has gone since by other means than
// the file calls (a folder removed with all in it), would be left for good:
// a maker of a new object removes those that nobody uses and whose store
// is no longer at the path their maker found it at.
void RemoveThoseOfStoresGone() {
    DIR* dir = opendir(kSharedMemoryFolder);
    if (!dir) return;
    const std::string prefix = NamePrefix();
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        if (name.rfind(prefix, 0) != 0 ||
            std::sscanf(name.c_str() + prefix.size(), "%llu-%llu", &device, &inode) != 2)
            continue;
        const std::string path = kSharedMemoryFolder + name;
        const char* foreign = nullptr;
        const int fd = OpenTurns(path, &foreign);
        if (fd < 0) continue;
        char store[kStorePathBytes] = {};
        struct stat st {};
        if (SetLock(fd, F_WRLCK, kUsersAt) &&
            pread(fd, store, sizeof store - 1, offsetof(WriterTurns::Shared, store)) >= 0 &&
            (stat(store, &st) != 0 || st.st_dev != device || st.st_ino != inode) && StillNamed(fd, path))
            unlink(path.c_str());
        CloseKept(fd);
    }
    closedir(dir);
}

// Reserves the memory of a new object open at `fd`, writes its store and
// its mark, and takes this process's users' lock of it. The memory is
// reserved because a full /dev/shm sizes a file all the same, and the first
// touch of a page that the system then cannot give kills the process that
// touches it. The error where any of it fails.
int Prepare(int fd, const std::string& storePath) {
    int reserved = 0;
    do {
        reserved = posix_fallocate(fd, 0, sizeof(WriterTurns::Shared));
    } while (reserved == EINTR);
    if (reserved != 0) return reserved;
    const size_t length = std::min(storePath.size(), kStorePathBytes - 1);
    const uint64_t mark = kMark;
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0 ||
        pwrite(fd, storePath.data(), length, offsetof(WriterTurns::Shared, store)) !=
            static_cast<ssize_t>(length) ||
        pwrite(fd, &mark, sizeof mark, offsetof(WriterTurns::Shared, mark)) !=
            static_cast<ssize_t>(sizeof mark) ||
        !SetLock(fd, F_RDLCK, kUsersAt))
        return errno != 0 ? errno : EIO;
    return 0;
}

// Makes the store's turns at `path`: reserved, marked and locked by this
// process before they take the name, so that no process ever finds turns
// half made there, and the name is taken only where nothing is there: a
// file of no name in the folder is given the name. The descriptor; -1 where
// another made the turns first (`failure` empty: theirs are used), or where
// they cannot be made (`failure` says why).
int Make(const std::string& path, const std::string& storePath, std::string* failure) {
    failure->clear();
    const auto failed = [failure](int error) {
        *failure = std::string("cannot be made (") + std::strerror(error) + ")";
        return -1;
    };
    const int fd = OpenKept(kSharedMemoryFolder, O_TMPFILE | O_RDWR, S_IRUSR | S_IWUSR);
    if (fd < 0) return failed(errno);
    if (const int error = Prepare(fd, storePath)) {
        CloseKept(fd);
        return failed(error);
    }
    // The link of a file of no name through /proc; without /proc, by the
    // descriptor, which takes a privilege.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
    if (errno != EEXIST && linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return fd;
    const int error = errno;
    CloseKept(fd);
    return error == EEXIST ? -1 : failed(error);
}

// What this process keeps of the turns for all its connections: the turns
// they map, which it lets go of at its exit, and the turns it said it goes
// without (said once).
struct Mapped {
    const WriterTurns* owner;
    int fd;
    std::string name;
    uint64_t generation;
};

struct ProcessTurns {
    std::vector<Mapped> mapped;
    std::vector<std::pair<pid_t, std::string>> said;
    // The process lets go of its turns as it ends: none are had after.
    bool exiting = false;
};

// The process's turns, under the lock that a fork holds (kept_descriptors.h).
// They are never destroyed: a connection that a static destructor closes
// after the exit handlers still lets go of its own.
class LockedProcessTurns {
public:
    ProcessTurns* operator->() const {
        static ProcessTurns* const turns = new ProcessTurns;
        return turns;
    }

private:
    ForkLock m_lock;
};

// Most of the system's processes end without closing their stores: as one
// ends normally it lets go of the turns its connections map, and removes
// those it was the last user of, which would otherwise stay until the
// store's next close. Nothing is unmapped or closed, as other threads may
// still use the turns while the process ends.
void LetGoAtExit() {
    const LockedProcessTurns process;
    process->exiting = true;
    const uint64_t generation = ForkGeneration();
    for (const Mapped& mapped : process->mapped) {
        if (mapped.generation == generation) RemoveIfLast(mapped.fd, mapped.name);
    }
}

// Notes the turns that `owner` maps through `fd`, to be let go of at the
// process's exit; false when the process is ending already.
bool NoteMapped(const WriterTurns* owner, int fd, const std::string& name) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&LetGoAtExit); });
    const LockedProcessTurns process;
    if (process->exiting) return false;
    const uint64_t generation = ForkGeneration();
    // What a parent mapped is none of this process's.
    std::vector<Mapped>& mapped = process->mapped;
    mapped.erase(std::remove_if(mapped.begin(), mapped.end(),
                                [generation](const Mapped& m) { return m.generation != generation; }),
                 mapped.end());
    mapped.push_back({owner, fd, name, generation});
    return true;
}

void ForgetMapped(const WriterTurns* owner) {
    const LockedProcessTurns process;
    std::vector<Mapped>& mapped = process->mapped;
    mapped.erase(
        std::remove_if(mapped.begin(), mapped.end(), [owner](const Mapped& m) { return m.owner == owner; }),
        mapped.end());
}

// Says, once a process for each store's turns, that its writers go without
// them, and why.
void SayWithoutTurns(const std::string& storePath, const std::string& name, const std::string& why) {
    {
        const LockedProcessTurns process;
        std::pair<pid_t, std::string> said{getpid(), name};
        if (std::find(process->said.begin(), process->said.end(), said) != process->said.end()) return;
        process->said.push_back(std::move(said));
    }
    const std::string line = "Store file " + storePath + ": " + name + " " + why +
                             "; the store's writers wait for the lock without turns\n";
    OutputDebugStringA(line.c_str());
}

}  // namespace

std::string WriterTurnsName(const std::string& storePath) {
    struct stat st {};
    if (stat(storePath.c_str(), &st) != 0) return {};
    return kSharedMemoryFolder + NamePrefix() + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
}

void RemoveWriterTurns(const std::string& storePath) {
    const std::string path = WriterTurnsName(storePath);
    if (path.empty()) return;
    const char* foreign = nullptr;
    const int fd = OpenTurns(path, &foreign);
    if (fd < 0) return;
    RemoveIfLast(fd, path);
    CloseKept(fd);
}

WriterTurns::~WriterTurns() {
    Detach();
}

bool WriterTurns::Usable() const {
    return m_shared && m_generation == ForkGeneration();
}

namespace {

// Maps the object open at `fd` (named `path`) through an open of its own:
// the mapping keeps its open file as long as it lasts, in a child forked
// meanwhile too, and that open holds no lock.
void* Map(int fd, const std::string& path) {
    const int mapped = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (mapped < 0) return MAP_FAILED;
    struct stat a {};
    struct stat b {};
    void* memory =
        fstat(fd, &a) == 0 && fstat(mapped, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino
            ? mmap(nullptr, sizeof(WriterTurns::Shared), PROT_READ | PROT_WRITE, MAP_SHARED, mapped, 0)
            : MAP_FAILED;
    close(mapped);
    return memory;
}

}  // namespace

bool WriterTurns::Attach(bool make) {
    if (Usable()) return true;
    // What a parent mapped is left to the parent; its descriptor went with
    // the fork.
    Detach();
    const Clock::time_point now = Clock::now();
    if (m_failed && now - m_failedAt < kTryAgainAfter) return false;
    // None to be made and none made: no writer waits in turn. The name
    // found for the store when it was first looked for serves the looks.
    if (!make) {
        if (m_name.empty()) m_name = WriterTurnsName(m_storePath);
        struct stat there {};
        if (!m_name.empty() && lstat(m_name.c_str(), &there) != 0 && errno == ENOENT) return false;
    }
    m_failed = true;
    m_failedAt = now;
    m_name = WriterTurnsName(m_storePath);
    if (m_name.empty()) return false;
    for (int tries = 0; tries < kAttachTries; ++tries) {
        const char* foreign = nullptr;
        int fd = OpenTurns(m_name, &foreign);
        const int error = errno;
        if (fd < 0 && (foreign || error != ENOENT || !make)) {
            if (foreign)
                SayWithoutTurns(m_storePath, m_name, std::string(foreign) + ", and is left as it is");
            else if (error != ENOENT)
                SayWithoutTurns(m_storePath, m_name,
                                std::string("cannot be opened (") + std::strerror(error) + ")");
            return false;
        }
        const bool made = fd < 0;
        if (made) {
            std::string failure;
            fd = Make(m_name, m_storePath, &failure);
            if (fd < 0) {
                // Another made them first: theirs are used.
                if (failure.empty()) continue;
                SayWithoutTurns(m_storePath, m_name, failure);
                return false;
            }
        } else {
            // Refused while the last user removes the object: a new one is
            // made once it is gone. One removed between the open and the
            // lock is another's no more.
            if (!SetLock(fd, F_RDLCK, kUsersAt)) {
                const int refusal = errno;
                CloseKept(fd);
                if (refusal != EAGAIN && refusal != EACCES) return false;
                std::this_thread::sleep_for(kRemovedPause);
                continue;
            }
            if (!StillNamed(fd, m_name)) {
                CloseKept(fd);
                continue;
            }
        }
        void* mapped = Map(fd, m_name);
        if (mapped == MAP_FAILED || !NoteMapped(this, fd, m_name)) {
            if (mapped != MAP_FAILED) munmap(mapped, sizeof(Shared));
            RemoveIfLast(fd, m_name);
            CloseKept(fd);
            return false;
        }
        if (made) RemoveThoseOfStoresGone();
        m_fd = fd;
        m_shared = static_cast<Shared*>(mapped);
        m_generation = ForkGeneration();
        m_failed = false;
        return true;
    }
    return false;
}

void WriterTurns::Detach() {
    if (!m_shared) return;
    ForgetMapped(this);
    if (m_generation == ForkGeneration()) {
        Leave();
        RemoveIfLast(m_fd, m_name);
        CloseKept(m_fd);
    }
    munmap(m_shared, sizeof(Shared));
    m_shared = nullptr;
    m_fd = -1;
    m_holds = false;
}

void WriterTurns::LetGo() {
    const bool mapped = Usable();
    Detach();
    if (!mapped) RemoveWriterTurns(m_storePath);
}

uint32_t WriterTurns::Releases() const {
    return Usable() ? m_shared->releases.load() : 0;
}

void WriterTurns::Released() {
    if (!Usable()) return;
    m_shared->releases.fetch_add(1);
    if (m_shared->releaseSleepers.load() > 0) FutexWakeAll(m_shared->releases);
}

void WriterTurns::WaitForRelease(uint32_t seen, Clock::time_point until) {
    if (!Usable()) return;
    const Clock::time_point now = Clock::now();
    m_shared->releaseSleepers.fetch_add(1);
    FutexWait(m_shared->releases, seen, std::min<Clock::duration>(until - now, kSayEvery));
    m_shared->releaseSleepers.fetch_sub(1);
    StillWaiting();
}

bool WriterTurns::OthersHoldTurns() const {
    if (!Usable()) return false;
    const uint64_t ended = m_shared->ended.load();
    const uint64_t next = m_shared->next.load();
    return next > ended + (m_holds ? 1 : 0);
}

bool WriterTurns::Take() {
    if (m_holds) return true;
    if (!Usable()) return false;
    const uint64_t turn = m_shared->next.fetch_add(1);
    Slot& slot = m_shared->slots[turn % kSlots];
    // The slot is locked, and the writer says it waits, before the turn is
    // the slot's: a writer that finds its turn there and the slot unlocked
    // finds its writer gone.
    m_slotLocked = SetLock(m_fd, F_WRLCK, SlotLockAt(turn));
    const Clock::time_point now = Clock::now();
    slot.said.store(Ticks(now));
    slot.turn.store(turn);
    m_said = now;
    m_turn = turn;
    m_holds = true;
    return true;
}

void WriterTurns::Say(Clock::time_point now) {
    Slot& slot = m_shared->slots[m_turn % kSlots];
    if (slot.turn.load() == m_turn) slot.said.store(Ticks(now));
    m_said = now;
}

void WriterTurns::StillWaiting() {
    if (!m_holds || !Usable()) return;
    const Clock::time_point now = Clock::now();
    if (now - m_said >= kSayEvery / 2) Say(now);
}

bool WriterTurns::SlotHeldElsewhere(uint64_t turn) const {
    return HeldElsewhere(m_fd, SlotLockAt(turn));
}

bool WriterTurns::WaitForTurnBefore(Clock::time_point until) {
    if (!m_holds || !Usable() || m_turn == 0) return true;
    const uint64_t before = m_turn - 1;
    Slot& slot = m_shared->slots[before % kSlots];
    bool sawTaking = false;
    Clock::time_point takingSince;
    bool stayedAwake = false;
    const auto done = [&] {
        const uint64_t turn = slot.turn.load();
        // Its writer let go of it, or it was passed; or the slot has gone to
        // a later turn since.
        return m_shared->ended.load() > before || turn > before ||
               (turn == before && slot.over.load() == Low(before + 1));
    };
    for (;;) {
        const uint32_t stage = slot.stage.load();
        if (done()) return true;
        const uint64_t turn = slot.turn.load();
        Clock::time_point now = Clock::now();
        if (now >= until) return false;
        // Where it runs on the same processor as this, it is left to run.
        if (turn == before && !stayedAwake && slot.writing.load() == Low(before + 1) &&
            slot.writingOn.load() != sched_getcpu()) {
            stayedAwake = true;
            const Clock::time_point awakeUntil = std::min(until, now + kAwakeForTheWriterBefore);
            while (!done() && (now = Clock::now()) < awakeUntil) __builtin_ia32_pause();
            continue;
        }
        if (turn == before) {
            if (!SlotHeldElsewhere(before) || Silent(slot.said.load(), now)) {
                Pass(before);
                return true;
            }
        } else {
            // Its writer took the number a moment ago, or died taking it:
            // looked at again within moments, then less and less often.
            if (!sawTaking) {
                sawTaking = true;
                takingSince = now;
            } else if (now - takingSince >= kLongestSilence) {
                Pass(before);
                return true;
            }
            std::this_thread::sleep_for(
                std::clamp<Clock::duration>((now - takingSince) / 8, kTakingPause, kSayEvery / 4));
            continue;
        }
        StillWaiting();
        slot.sleepers.fetch_add(1);
        FutexWait(slot.stage, stage, std::min<Clock::duration>(until - now, kSayEvery));
        slot.sleepers.fetch_sub(1);
    }
}

void WriterTurns::Pass(uint64_t turn) {
    Slot& slot = m_shared->slots[turn % kSlots];
    if (slot.turn.load() == turn) {
        slot.over.store(Low(turn + 1));
        slot.stage.fetch_add(1);
        if (slot.sleepers.load() > 0) FutexWakeAll(slot.stage);
    }
    AdvanceEnded();
}

void WriterTurns::Writing() {
    if (!m_holds || !Usable()) return;
    Slot& slot = m_shared->slots[m_turn % kSlots];
    if (slot.turn.load() != m_turn) return;
    slot.writingOn.store(sched_getcpu());
    slot.writing.store(Low(m_turn + 1));
    slot.stage.fetch_add(1);
    if (slot.sleepers.load() > 0) FutexWakeAll(slot.stage);
}

void WriterTurns::AdvanceEnded() {
    uint64_t ended = m_shared->ended.load();
    for (uint64_t steps = 0; steps < kSlots; ++steps) {
        if (ended >= m_shared->next.load()) return;
        const Slot& slot = m_shared->slots[ended % kSlots];
        const uint64_t turn = slot.turn.load();
        if (!(turn > ended || (turn == ended && slot.over.load() == Low(ended + 1)))) return;
        // Another advancing at once moves it on from where it found it.
        if (m_shared->ended.compare_exchange_strong(ended, ended + 1)) ++ended;
    }
}

void WriterTurns::Leave() {
    if (!m_holds) return;
    m_holds = false;
    if (!Usable()) return;
    Pass(m_turn);
    if (m_slotLocked) SetLock(m_fd, F_UNLCK, SlotLockAt(m_turn));
    m_slotLocked = false;
}

}  // namespace platform::detail

namespace platform {

std::string WriterTurnsFile(const std::string& storePath) {
    return detail::WriterTurnsName(storePath);
}

size_t WritersInTurn(const std::string& storePath) {
    const std::string name = detail::WriterTurnsName(storePath);
    if (name.empty()) return 0;
    const char* foreign = nullptr;
    const int fd = detail::OpenTurns(name, &foreign);
    if (fd < 0) return 0;
    size_t writers = 0;
    for (uint64_t slot = 0; slot < detail::kSlots; ++slot) {
        if (detail::HeldElsewhere(fd, detail::SlotLockAt(slot))) ++writers;
    }
    detail::CloseKept(fd);
    return writers;
}

}  // namespace platform
