#include "icon_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/device.h"
#include "platform/window.h"

namespace platform::icons {

namespace {

// Ids a process takes from the counter at a time: the icons of one block file.
constexpr uint32_t kIdBlock = 1024;

// An icon's state in its block's index. The states differ in their lowest
// byte alone, so a read that meets a write of the word sees the one or the
// other whole, however the system copies the bytes.
constexpr uint32_t kNotMade = 0;  // a new index is zeroed
constexpr uint32_t kShown = 1;
constexpr uint32_t kDestroyed = 2;

// An icon in its block's index: width x height pixels at `offset` of the
// block file.
struct Entry {
    uint32_t state;
    uint32_t offset;
    uint32_t width;
    uint32_t height;
};

// The head of a block file.
struct BlockHead {
    // The build before counted the block's holds here; a block's shown icons
    // are counted from its index now, and the word keeps the layout.
    uint32_t unused;
    Entry entries[kIdBlock];
};

// A block of the largest icons still places each by a 32-bit offset.
static_assert(sizeof(BlockHead) + uint64_t{kIdBlock} * kIconSide * kIconSide * sizeof(uint32_t) <=
              UINT32_MAX);

// Byte-range locks of a block file, past any byte it can hold: the maker's
// hold, a read lock it keeps while it may add icons to the block (and which
// goes with it however it ends), and the index's lock, taken around each
// change of a shown icon's state and each look at whether the block is empty.
// Words read and written by pread and pwrite have no compare-and-swap: under
// the index's lock a destroy's look at the state and its change are one
// step, so that of two processes destroying one icon only one succeeds.
constexpr off_t kMakersHoldAt = off_t{1} << 32;
constexpr off_t kIndexLockAt = kMakersHoldAt + 1;

// How long a call waits for a lock of the store that another process holds,
// as the device's store files wait for a store in use: a holder keeps a lock
// for a few system calls, and one that keeps it longer was stopped (by a
// debugger, say) and is waited for no longer.
constexpr auto kLockWait = std::chrono::milliseconds(2000);
// Linux waits for an fcntl or flock lock without end or not at all: a call
// waiting for one tries again after pauses, the first about as long as a
// holder's few system calls, each twice the one before up to the longest.
constexpr auto kFirstPause = std::chrono::microseconds(20);
constexpr auto kLongestPause = std::chrono::microseconds(2000);

using Clock = std::chrono::steady_clock;

// The end of one call's wait for the store's locks, all of them together;
// read from the clock only once the call meets a lock held.
class Deadline {
public:
    Clock::time_point End() {
        if (!m_end) m_end = Clock::now() + kLockWait;
        return *m_end;
    }

private:
    std::optional<Clock::time_point> m_end;
};

// What one try at a lock came to.
enum class Try { kTaken, kHeld, kFailed };

// Tries `attempt` (a lock taken without waiting) again after pauses while
// another holds the lock, until the deadline; without one, once. A lock
// nobody holds costs one try.
template <class Attempt>
Try TryUntil(Deadline* deadline, Attempt attempt) {
    Try tried = attempt();
    for (auto pause = kFirstPause; tried == Try::kHeld && deadline;
         pause = std::min(pause * 2, kLongestPause)) {
        const Clock::duration left = deadline->End() - Clock::now();
        if (left <= Clock::duration::zero()) break;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
        tried = attempt();
    }
    return tried;
}

off_t EntryAt(uint32_t index) {
    return static_cast<off_t>(offsetof(BlockHead, entries) + index * sizeof(Entry));
}

// A block file open.
struct Block {
    Block(std::string path, int fd) : path(std::move(path)), fd(fd) {}
    ~Block() { close(fd); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    const std::string path;
    const int fd;
    // This process's turn at the index's lock through this open file: the
    // lock of an open file excludes nobody who shares the file, as this
    // process's threads share it.
    std::timed_mutex turn;
    // Set when this process, having made the block, no longer adds to it.
    std::atomic<bool> letGo{false};
};

// An icon this process made, kept for its own use while it is shown, and
// where its pixels are.
struct Own {
    Pixels pixels;
    std::shared_ptr<Block> block;
    uint32_t at = 0;
};

// One device root's icon store as this process uses it.
struct Realm {
    std::string folder;
    // The block this process adds its icons to, while it does.
    std::shared_ptr<Block> filling;
    uint32_t next = 0;  // the block's next id
    uint32_t left = 0;  // ids left in it
    uint32_t end = 0;   // its end, where new pixels go
    // The places of the pixels of icons this process destroyed in its block,
    // by their size, for the pixels of its later icons: a place written
    // again costs less than a new one.
    std::multimap<uint32_t, uint32_t> spare;
    std::unordered_map<uint32_t, Own> own;
};

// This process's icons, by device root.
struct State {
    explicit State(State* inherited) : inherited(inherited) {}
    // What a forked child inherited: the parent's, never used.
    State* const inherited;
    std::mutex lock;
    std::map<std::string, Realm> realms;
};

std::atomic<State*> g_State{nullptr};

// A forked child starts afresh: what it inherited is the parent's, and a
// thread of the parent may have held the lock. Runs in the child alone.
void StartAfreshInChild() {
    g_State.store(new State(g_State.load()));
}

State& TheState() {
    State* state = g_State.load();
    if (state) return *state;
    static const bool forksWatched = pthread_atfork(nullptr, nullptr, &StartAfreshInChild) == 0;
    (void)forksWatched;
    auto* fresh = new State(nullptr);
    if (g_State.compare_exchange_strong(state, fresh)) return *fresh;
    delete fresh;
    return *state;
}

// Calls use(realm) for the realm of this process's device root, under the
// state's lock, and answers what it answers.
template <class Use>
auto WithRealm(Use use) {
    State& state = TheState();
    const std::string root = DeviceRoot();
    std::lock_guard<std::mutex> lock(state.lock);
    Realm& realm = state.realms[root];
    if (realm.folder.empty()) realm.folder = DeviceSystemPath("icons");
    return use(realm);
}

uint32_t IdOf(HICON icon) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(icon);
    return value > 0 && value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
}

HICON HandleOf(uint32_t id) {
    return reinterpret_cast<HICON>(static_cast<uintptr_t>(id));
}

uint32_t IndexOf(uint32_t id) {
    return (id - 1) % kIdBlock;
}

// Named by its first id.
std::string BlockFile(const std::string& folder, uint32_t block) {
    return folder + "/" + std::to_string(block * kIdBlock + 1) + ".icons";
}

std::string OldIconFile(const std::string& folder, uint32_t id) {
    return folder + "/" + std::to_string(id) + ".icon";
}

uint64_t FileSize(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Sets (or with F_UNLCK ends) one of a block file's locks, without waiting,
// with an OFD lock command: such a lock is the open file's, and goes when its
// last descriptor closes, with the process that held it too.
Try SetLock(int fd, short type, off_t at) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = 1;
    int done = 0;
    do {
        done = fcntl(fd, F_OFD_SETLK, &range);
    } while (done != 0 && errno == EINTR);
    if (done == 0) return Try::kTaken;
    return errno == EAGAIN || errno == EACCES ? Try::kHeld : Try::kFailed;
}

// The index's lock, held while it lives (when it could be taken by the
// deadline; without one, at once).
class IndexLock {
public:
    IndexLock(Block& block, Deadline* deadline)
        : m_block(block), m_turn(block.turn, std::try_to_lock), m_held(Take(deadline)) {}
    ~IndexLock() {
        if (m_held) SetLock(m_block.fd, F_UNLCK, kIndexLockAt);
    }
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;

    explicit operator bool() const { return m_held; }

private:
    bool Take(Deadline* deadline) {
        if (!m_turn && !(deadline && m_turn.try_lock_until(deadline->End()))) return false;
        const int fd = m_block.fd;
        return TryUntil(deadline, [fd] { return SetLock(fd, F_WRLCK, kIndexLockAt); }) == Try::kTaken;
    }

    Block& m_block;
    std::unique_lock<std::timed_mutex> m_turn;
    const bool m_held;
};

// The counter's lock, taken by the deadline.
Try LockCounter(int counter, Deadline& deadline) {
    return TryUntil(&deadline, [counter] {
        int done = 0;
        do {
            done = flock(counter, LOCK_EX | LOCK_NB);
        } while (done != 0 && errno == EINTR);
        if (done == 0) return Try::kTaken;
        return errno == EWOULDBLOCK ? Try::kHeld : Try::kFailed;
    });
}

// Whether another open of the block file holds the maker's hold: its maker
// may still add icons to it. When that cannot be told, it may.
bool MakerHolds(const Block& block) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kMakersHoldAt;
    probe.l_len = 1;
    return fcntl(block.fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

// The icon's state; kNotMade where the index was cut short.
uint32_t StateOf(const Block& block, uint32_t index) {
    uint32_t state = kNotMade;
    return pread(block.fd, &state, sizeof state, EntryAt(index)) == static_cast<ssize_t>(sizeof state)
               ? state
               : kNotMade;
}

bool SetState(const Block& block, uint32_t index, uint32_t state) {
    return pwrite(block.fd, &state, sizeof state, EntryAt(index)) == static_cast<ssize_t>(sizeof state);
}

// Whether icon data of width x height pixels from `at` on is whole in `size`
// bytes, and no larger than a system icon, the largest the shell draws: what
// damaged data claims is checked so before anything is allocated for it.
bool Fits(uint64_t width, uint64_t height, uint64_t at, uint64_t size) {
    constexpr uint64_t kLargest = kIconSide;
    return width > 0 && height > 0 && width <= kLargest && height <= kLargest && at <= size &&
           width * height * sizeof(uint32_t) <= size - at;
}

// The pixels from `at` on; null when they cannot all be read.
Pixels ReadPixels(int fd, uint32_t width, uint32_t height, uint64_t at) {
    auto read = std::make_shared<IconPixels>();
    read->width = static_cast<int>(width);
    read->height = static_cast<int>(height);
    read->pixels.resize(static_cast<size_t>(width) * height);
    const size_t bytes = read->pixels.size() * sizeof(uint32_t);
    if (pread(fd, read->pixels.data(), bytes, static_cast<off_t>(at)) != static_cast<ssize_t>(bytes))
        return nullptr;
    return read;
}

// The block file of the id, for writing too when asked; null when there is
// none, or none that holds a whole index. Only a regular file is opened: a
// FIFO or a device at its name is refused at once.
std::shared_ptr<Block> OpenBlock(const std::string& folder, uint32_t id, bool writing) {
    std::string path = BlockFile(folder, (id - 1) / kIdBlock);
    const int fd = OpenRegularHostFile(path, writing ? O_RDWR : O_RDONLY);
    if (fd < 0) return nullptr;
    if (FileSize(fd) < sizeof(BlockHead)) {
        close(fd);
        return nullptr;
    }
    return std::make_shared<Block>(std::move(path), fd);
}

// A new block file with the maker's hold on it; null when one is there
// already (`occupied` then) or it cannot be made. Its index takes its room
// on the disk at once: an icon's state written later never needs room, so
// that an icon whose pixels were written is shown, and one shown can be
// destroyed, on a full disk too.
std::shared_ptr<Block> MakeBlock(const std::string& folder, uint32_t block, bool* occupied) {
    std::string path = BlockFile(folder, block);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    *occupied = fd < 0 && errno == EEXIST;
    if (fd < 0) return nullptr;
    auto made = std::make_shared<Block>(path, fd);
    if (posix_fallocate(fd, 0, sizeof(BlockHead)) != 0 ||
        SetLock(fd, F_RDLCK, kMakersHoldAt) != Try::kTaken) {
        unlink(path.c_str());
        return nullptr;
    }
    return made;
}

// A shown icon of the block.
Pixels ReadFromBlock(const Block& block, uint32_t index) {
    Entry entry{};
    if (pread(block.fd, &entry, sizeof entry, EntryAt(index)) != static_cast<ssize_t>(sizeof entry) ||
        entry.state != kShown || entry.offset < sizeof(BlockHead) ||
        !Fits(entry.width, entry.height, entry.offset, FileSize(block.fd)))
        return nullptr;
    Pixels read = ReadPixels(block.fd, entry.width, entry.height, entry.offset);
    // Destroyed meanwhile, its place may hold another icon's pixels.
    return read && StateOf(block, index) == kShown ? read : nullptr;
}

// An icon file the build before wrote.
Pixels ReadOldIconFile(const std::string& folder, uint32_t id) {
    const int fd = OpenRegularHostFile(OldIconFile(folder, id), O_RDONLY);
    if (fd < 0) return nullptr;
    uint32_t size[2] = {0, 0};
    Pixels read;
    if (pread(fd, size, sizeof size, 0) == static_cast<ssize_t>(sizeof size) &&
        Fits(size[0], size[1], sizeof size, FileSize(fd)))
        read = ReadPixels(fd, size[0], size[1], sizeof size);
    close(fd);
    return read;
}

// Removes the block's file when its index is whole and shows no icon, while
// its name is still this file's (a store emptied and filled anew may have
// another there). Under the index's lock.
void RemoveIfEmpty(const Block& block) {
    const std::unique_ptr<BlockHead> head(new BlockHead);
    if (pread(block.fd, head.get(), sizeof(BlockHead), 0) != static_cast<ssize_t>(sizeof(BlockHead))) return;
    for (const Entry& entry : head->entries) {
        if (entry.state == kShown) return;
    }
    struct stat opened {};
    struct stat named {};
    if (fstat(block.fd, &opened) == 0 && stat(block.path.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        unlink(block.path.c_str());
}

// Who made a block, as the process destroying one of its icons knows it.
enum class Maker {
    kThis,          // this process, which may add to it until it lets go
    kLookAtTheHold  // another process, which may while it holds the maker's hold
};

// Destroys a shown icon of the block, and the block with it when that was
// its last and no maker may add to it. Its pixels' place stays in the file
// until the block goes (or its maker writes another icon's there): giving it
// back to the file system would have that write the pixels to the disk
// first. kInUse, the icon left as it was, when the index's lock is not taken
// by the deadline.
Removed RemoveFromBlock(Block& block, uint32_t index, Maker maker, Deadline& deadline) {
    const IndexLock lock(block, &deadline);
    if (!lock) return Removed::kInUse;
    if (StateOf(block, index) != kShown || !SetState(block, index, kDestroyed)) return Removed::kNone;
    if (maker == Maker::kThis ? block.letGo.load() : !MakerHolds(block)) RemoveIfEmpty(block);
    return Removed::kRemoved;
}

// This process no longer adds icons to its block: it lets go of its hold,
// and the block goes when none of its icons is left. Whether it has none is
// housekeeping, not the caller's business: a block whose index is held right
// now is left to the next process that takes a block.
void StopFilling(Realm& realm) {
    if (realm.filling) {
        Block& block = *realm.filling;
        // Set before the hold goes, for a destroy of this process that holds
        // the index's lock meanwhile: it removes the block itself when that
        // was its last icon.
        block.letGo = true;
        SetLock(block.fd, F_UNLCK, kMakersHoldAt);
        const IndexLock lock(block, nullptr);
        if (lock) RemoveIfEmpty(block);
    }
    realm.filling.reset();
    realm.left = 0;
    realm.spare.clear();
}

// A process that ends normally lets go of the blocks it was adding to, so
// that each goes with the last of its icons.
void StopFillingAtExit() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.lock);
    for (auto& [root, realm] : state.realms) StopFilling(realm);
}

// Removes the files of the blocks that no maker holds and that show no icon:
// a maker killed after its last icon was destroyed leaves its block so, with
// nobody to destroy an icon of it later, and so may a maker that ended while
// another process held its index. Under the counter's lock, which a maker
// holds from making its block's file until it holds the block. A block whose
// index is held right now is left to a later maker: the add that takes a
// block waits for no block but its own.
void RemoveLeftBlocks(const std::string& folder) {
    constexpr std::string_view kSuffix = ".icons";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) continue;
        std::string path = folder + "/" + std::string(name);
        const int fd = OpenRegularHostFile(path, O_RDWR);
        if (fd < 0) continue;
        Block block(std::move(path), fd);
        if (MakerHolds(block)) continue;
        const IndexLock lock(block, nullptr);
        if (lock) RemoveIfEmpty(block);
    }
    closedir(dir);
}

// Takes the ids of a new block and makes its file. The counter holds the last
// id taken by any process of the device; the block starts past it, at a
// multiple of the block's size, so that an id names its block's file. A block
// file already at a place (the counter made anew) is passed by. False when
// another process holds the counter longer than the store waits.
bool TakeBlock(Realm& realm) {
    mkdir(realm.folder.c_str(), 0700);
    const int counter = OpenRegularHostFile(realm.folder + "/next", O_RDWR | O_CREAT, 0600);
    if (counter < 0) return false;
    std::shared_ptr<Block> made;
    uint32_t first = 0;
    Deadline deadline;
    if (LockCounter(counter, deadline) == Try::kTaken) {
        RemoveLeftBlocks(realm.folder);
        uint32_t last = 0;
        if (pread(counter, &last, sizeof last, 0) != static_cast<ssize_t>(sizeof last)) last = 0;
        bool occupied = true;
        for (uint64_t block = (uint64_t{last} + kIdBlock - 1) / kIdBlock;
             !made && occupied && (block + 1) * kIdBlock <= UINT32_MAX; ++block) {
            made = MakeBlock(realm.folder, static_cast<uint32_t>(block), &occupied);
            first = static_cast<uint32_t>(block * kIdBlock + 1);
        }
        const uint32_t end = first + kIdBlock - 1;
        if (made && pwrite(counter, &end, sizeof end, 0) != static_cast<ssize_t>(sizeof end)) {
            unlink(made->path.c_str());
            made.reset();
        }
    }
    close(counter);  // drops the lock
    if (!made) return false;
    realm.filling = std::move(made);
    realm.next = first;
    realm.left = kIdBlock;
    realm.end = sizeof(BlockHead);
    return true;
}

// Whether this process can go on adding to its block: it has ids left, and
// its file was not removed with the store (the device root emptied).
bool CanFill(const Realm& realm) {
    struct stat info {};
    return realm.filling && realm.left > 0 && fstat(realm.filling->fd, &info) == 0 && info.st_nlink > 0;
}

// Writes the pixels of the id's icon at `at` of the block, then its entry,
// which shows it to every process. The entry goes in one write: no other
// process has the handle to look at it before it is written, and a maker
// killed meanwhile leaves it whole or not made.
bool WriteIcon(const Block& block, uint32_t id, const IconPixels& pixels, uint32_t at) {
    const auto bytes = static_cast<ssize_t>(pixels.pixels.size() * sizeof(uint32_t));
    const Entry entry{kShown, at, static_cast<uint32_t>(pixels.width), static_cast<uint32_t>(pixels.height)};
    return pwrite(block.fd, pixels.pixels.data(), static_cast<size_t>(bytes), at) == bytes &&
           pwrite(block.fd, &entry, sizeof entry, EntryAt(IndexOf(id))) == static_cast<ssize_t>(sizeof entry);
}

}  // namespace

HICON Add(IconPixels pixels) {
    if (!Fits(static_cast<uint32_t>(pixels.width), static_cast<uint32_t>(pixels.height), 0, UINT32_MAX) ||
        pixels.pixels.size() != static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height))
        return nullptr;
    return WithRealm([&](Realm& realm) -> HICON {
        static const bool stopsAtExit = std::atexit(&StopFillingAtExit) == 0;
        (void)stopsAtExit;
        if (!CanFill(realm)) {
            StopFilling(realm);
            if (!TakeBlock(realm)) return nullptr;
        }
        const uint32_t id = realm.next++;
        --realm.left;
        const auto bytes = static_cast<uint32_t>(pixels.pixels.size() * sizeof(uint32_t));
        uint32_t at = realm.end;
        if (const auto spare = realm.spare.lower_bound(bytes); spare != realm.spare.end()) {
            at = spare->second;
            realm.spare.erase(spare);
        } else {
            realm.end += bytes;
        }
        if (!WriteIcon(*realm.filling, id, pixels, at)) {
            // A disk without room: the place may take a later icon's pixels.
            realm.spare.emplace(bytes, at);
            return nullptr;
        }
        realm.own.emplace(id, Own{std::make_shared<const IconPixels>(std::move(pixels)), realm.filling, at});
        return HandleOf(id);
    });
}

Pixels Find(HICON icon) {
    const uint32_t id = IdOf(icon);
    if (id == 0) return nullptr;
    std::string folder;
    bool made = false;
    Pixels pixels = WithRealm([&](Realm& realm) -> Pixels {
        folder = realm.folder;
        const auto found = realm.own.find(id);
        if (found == realm.own.end()) return nullptr;
        made = true;
        const Own& own = found->second;
        if (StateOf(*own.block, IndexOf(id)) == kShown) return own.pixels;
        realm.own.erase(found);  // another process destroyed it, or its block was cut short
        return nullptr;
    });
    if (pixels || made) return pixels;
    if (const std::shared_ptr<Block> block = OpenBlock(folder, id, false))
        return ReadFromBlock(*block, IndexOf(id));
    return ReadOldIconFile(folder, id);
}

Removed Remove(HICON icon) {
    const uint32_t id = IdOf(icon);
    if (id == 0) return Removed::kNone;
    std::string folder;
    std::optional<Own> own = WithRealm([&](Realm& realm) -> std::optional<Own> {
        folder = realm.folder;
        const auto found = realm.own.find(id);
        return found == realm.own.end() ? std::nullopt : std::optional<Own>(found->second);
    });
    // The index's lock is waited for outside the realm's: this process's
    // other calls, its reads above all, go on meanwhile.
    Deadline deadline;
    if (own) {
        const Removed removed = RemoveFromBlock(*own->block, IndexOf(id), Maker::kThis, deadline);
        // An icon whose destroy was refused is this process's still, as it was.
        if (removed == Removed::kInUse) return removed;
        WithRealm([&](Realm& realm) {
            realm.own.erase(id);
            if (removed == Removed::kRemoved && own->block == realm.filling)
                realm.spare.emplace(own->pixels->pixels.size() * sizeof(uint32_t), own->at);
        });
        return removed;
    }
    if (const std::shared_ptr<Block> block = OpenBlock(folder, id, true))
        return RemoveFromBlock(*block, IndexOf(id), Maker::kLookAtTheHold, deadline);
    // Only a regular file is an icon's: a FIFO or a device at the name stays.
    const std::string old = OldIconFile(folder, id);
    struct stat info {};
    return lstat(old.c_str(), &info) == 0 && S_ISREG(info.st_mode) && unlink(old.c_str()) == 0
               ? Removed::kRemoved
               : Removed::kNone;
}

}  // namespace platform::icons
