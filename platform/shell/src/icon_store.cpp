#include "icon_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/device.h"
#include "platform/window.h"

namespace platform::icons {

namespace {

// Ids a process takes from the counter at a time: the icons of one block file.
constexpr uint32_t kIdBlock = 1024;

// An icon's state in its block's index, where 0 is one not made yet (a new
// index is zeroed).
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

// The head of a block file. `live` counts the block's shown icons, and one
// more while its maker may still add icons to it: whoever takes it to 0
// removes the file.
struct BlockHead {
    uint32_t live;
    Entry entries[kIdBlock];
};

// A block of the largest icons still places each by a 32-bit offset.
static_assert(sizeof(BlockHead) + uint64_t{kIdBlock} * kIconSide * kIconSide * sizeof(uint32_t) <=
              UINT32_MAX);

// A block file open, its head mapped shared.
struct Block {
    Block(std::string path, int fd, BlockHead* head) : path(std::move(path)), fd(fd), head(head) {}
    ~Block() {
        munmap(head, sizeof(BlockHead));
        close(fd);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    const std::string path;
    const int fd;
    BlockHead* const head;
};

// An icon this process made, kept for its own use while it is shown.
struct Own {
    Pixels pixels;
    std::shared_ptr<Block> block;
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

std::atomic_ref<uint32_t> Word(uint32_t& word) {
    return std::atomic_ref<uint32_t>(word);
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

// The block file with its head mapped, for writing too when asked; null, and
// the file closed, when it holds no whole head.
std::shared_ptr<Block> MapBlock(std::string path, int fd, bool writing) {
    void* head = MAP_FAILED;
    if (FileSize(fd) >= sizeof(BlockHead))
        head =
            mmap(nullptr, sizeof(BlockHead), writing ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (head == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    return std::make_shared<Block>(std::move(path), fd, static_cast<BlockHead*>(head));
}

// The block file of the id; null when there is none.
std::shared_ptr<Block> OpenBlock(const std::string& folder, uint32_t id, bool writing) {
    std::string path = BlockFile(folder, (id - 1) / kIdBlock);
    const int fd = open(path.c_str(), (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    return fd < 0 ? nullptr : MapBlock(std::move(path), fd, writing);
}

// A new block file with the maker's hold on it; null when one is there
// already (`occupied` then) or it cannot be made.
std::shared_ptr<Block> MakeBlock(const std::string& folder, uint32_t block, bool* occupied) {
    std::string path = BlockFile(folder, block);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    *occupied = fd < 0 && errno == EEXIST;
    if (fd < 0) return nullptr;
    std::shared_ptr<Block> made;
    if (ftruncate(fd, sizeof(BlockHead)) == 0)
        made = MapBlock(path, fd, true);
    else
        close(fd);
    if (!made) {
        unlink(path.c_str());
        return nullptr;
    }
    Word(made->head->live).store(1, std::memory_order_relaxed);
    return made;
}

// A shown icon of the block.
Pixels ReadFromBlock(const Block& block, uint32_t index) {
    Entry& entry = block.head->entries[index];
    if (Word(entry.state).load(std::memory_order_acquire) != kShown) return nullptr;
    const uint32_t offset = entry.offset, width = entry.width, height = entry.height;
    if (offset < sizeof(BlockHead) || !Fits(width, height, offset, FileSize(block.fd))) return nullptr;
    Pixels read = ReadPixels(block.fd, width, height, offset);
    // Destroyed meanwhile, its place may hold another icon's pixels.
    std::atomic_thread_fence(std::memory_order_acquire);
    return Word(entry.state).load(std::memory_order_relaxed) == kShown ? read : nullptr;
}

// An icon file the build before wrote.
Pixels ReadOldIconFile(const std::string& folder, uint32_t id) {
    const int fd = open(OldIconFile(folder, id).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    uint32_t size[2] = {0, 0};
    Pixels read;
    if (pread(fd, size, sizeof size, 0) == static_cast<ssize_t>(sizeof size) &&
        Fits(size[0], size[1], sizeof size, FileSize(fd)))
        read = ReadPixels(fd, size[0], size[1], sizeof size);
    close(fd);
    return read;
}

// Lets go of one of the block's holds; the last removes its file, while its
// name is still this file's (a store emptied and filled anew may have
// another there).
void LetGo(const Block& block) {
    if (Word(block.head->live).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    struct stat opened {};
    struct stat named {};
    if (fstat(block.fd, &opened) == 0 && stat(block.path.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        unlink(block.path.c_str());
}

// Destroys a shown icon of the block. Its pixels' place stays in the file
// until the block goes (or its maker writes another icon's there): giving it
// back to the file system would have that write the pixels to the disk first.
bool RemoveFromBlock(const Block& block, uint32_t index) {
    uint32_t shown = kShown;
    if (!Word(block.head->entries[index].state)
             .compare_exchange_strong(shown, kDestroyed, std::memory_order_acq_rel))
        return false;
    LetGo(block);
    return true;
}

// This process no longer adds icons to its block.
void StopFilling(Realm& realm) {
    if (realm.filling) LetGo(*realm.filling);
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

// Takes the ids of a new block and makes its file. The counter holds the last
// id taken by any process of the device; the block starts past it, at a
// multiple of the block's size, so that an id names its block's file. A block
// file already at a place (the counter made anew) is passed by.
bool TakeBlock(Realm& realm) {
    mkdir(realm.folder.c_str(), 0700);
    const int counter = open((realm.folder + "/next").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (counter < 0) return false;
    std::shared_ptr<Block> made;
    uint32_t first = 0;
    if (flock(counter, LOCK_EX) == 0) {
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
        const Block& block = *realm.filling;
        const auto bytes = static_cast<uint32_t>(pixels.pixels.size() * sizeof(uint32_t));
        uint32_t at = realm.end;
        if (const auto spare = realm.spare.lower_bound(bytes); spare != realm.spare.end()) {
            at = spare->second;
            realm.spare.erase(spare);
        } else {
            realm.end += bytes;
        }
        if (pwrite(block.fd, pixels.pixels.data(), bytes, at) != static_cast<ssize_t>(bytes)) return nullptr;
        Entry& entry = block.head->entries[IndexOf(id)];
        entry.offset = at;
        entry.width = static_cast<uint32_t>(pixels.width);
        entry.height = static_cast<uint32_t>(pixels.height);
        Word(block.head->live).fetch_add(1, std::memory_order_relaxed);
        // Every process's from here: the pixels were written first.
        Word(entry.state).store(kShown, std::memory_order_release);
        realm.own.emplace(id, Own{std::make_shared<const IconPixels>(std::move(pixels)), realm.filling});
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
        if (Word(own.block->head->entries[IndexOf(id)].state).load(std::memory_order_acquire) == kShown)
            return own.pixels;
        realm.own.erase(found);  // another process destroyed it
        return nullptr;
    });
    if (pixels || made) return pixels;
    if (const std::shared_ptr<Block> block = OpenBlock(folder, id, false))
        return ReadFromBlock(*block, IndexOf(id));
    return ReadOldIconFile(folder, id);
}

bool Remove(HICON icon) {
    const uint32_t id = IdOf(icon);
    if (id == 0) return false;
    std::string folder;
    const std::optional<bool> own = WithRealm([&](Realm& realm) -> std::optional<bool> {
        folder = realm.folder;
        const auto found = realm.own.find(id);
        if (found == realm.own.end()) return std::nullopt;
        const std::shared_ptr<Block> block = std::move(found->second.block);
        realm.own.erase(found);
        if (!RemoveFromBlock(*block, IndexOf(id))) return false;
        if (block == realm.filling) {
            const Entry& entry = block->head->entries[IndexOf(id)];
            realm.spare.emplace(entry.width * entry.height * sizeof(uint32_t), entry.offset);
        }
        return true;
    });
    if (own) return *own;
    if (const std::shared_ptr<Block> block = OpenBlock(folder, id, true))
        return RemoveFromBlock(*block, IndexOf(id));
    return unlink(OldIconFile(folder, id).c_str()) == 0;
}

}  // namespace platform::icons
