#include "icon_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "icon_owners.h"
#include "platform/device.h"

namespace platform::icons {

namespace {

// Ids a process takes from the counter at a time.
constexpr uint32_t kIdBlock = 1024;
constexpr uint32_t kLargestSide = 0x8000;

// One device root's icon store as this process uses it, with the icons this
// process made there and no other process has asked for.
struct Realm {
    std::string folder;
    uint32_t next = 0;  // the next id of the block taken
    uint32_t left = 0;  // ids left in it
    bool askedToServe = false;
    bool served = false;  // other processes can ask this one for its icons
    std::unordered_map<uint32_t, Pixels> held;
};

// This process's icons, by device root.
struct State {
    explicit State(State* inherited) : inherited(inherited) {}
    // What a forked child inherited: the parent's, never used.
    State* const inherited;
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Realm>> realms;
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

uint32_t IdOf(HICON icon) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(icon);
    return value > 0 && value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
}

HICON HandleOf(uint32_t id) {
    return reinterpret_cast<HICON>(static_cast<uintptr_t>(id));
}

bool IsWhole(const IconPixels& icon) {
    return icon.width > 0 && icon.height > 0 &&
           icon.pixels.size() == static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height);
}

std::string IconFile(const std::string& folder, uint32_t id) {
    return folder + "/" + std::to_string(id) + ".icon";
}

// The realm of the device root; the state's lock held.
std::shared_ptr<Realm> RealmOf(State& state, const std::string& root) {
    std::shared_ptr<Realm>& realm = state.realms[root];
    if (!realm) {
        realm = std::make_shared<Realm>();
        realm->folder = DeviceSystemPath("icons");
    }
    return realm;
}

// Made again by whoever writes to it when it has gone.
void MakeFolder(const std::string& folder) {
    mkdir(folder.c_str(), 0700);
}

// The counter holds the last id taken by any process of the device.
bool TakeBlock(Realm& realm) {
    MakeFolder(realm.folder);
    const int fd = open((realm.folder + "/next").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool taken = false;
    if (flock(fd, LOCK_EX) == 0) {
        uint32_t last = 0;
        if (pread(fd, &last, sizeof last, 0) != static_cast<ssize_t>(sizeof last)) last = 0;
        const uint32_t end = last + kIdBlock;
        if (pwrite(fd, &end, sizeof end, 0) == static_cast<ssize_t>(sizeof end)) {
            realm.next = last + 1;
            realm.left = kIdBlock;
            taken = true;
        }
    }
    close(fd);  // drops the lock
    return taken;
}

// The realm's next id (never 0, which names no icon); 0 when the counter
// cannot be had. The state's lock held.
uint32_t TakeId(Realm& realm) {
    for (;;) {
        if (realm.left == 0 && !TakeBlock(realm)) return 0;
        --realm.left;
        const uint32_t id = realm.next++;
        if (id != 0) return id;
    }
}

// Written aside and renamed, so that a reader never sees half an icon.
bool WriteIconFile(const std::string& folder, uint32_t id, const IconPixels& icon) {
    MakeFolder(folder);
    const std::string file = IconFile(folder, id);
    const std::string partial = file + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        const uint32_t size[2] = {static_cast<uint32_t>(icon.width), static_cast<uint32_t>(icon.height)};
        out.write(reinterpret_cast<const char*>(size), sizeof size);
        out.write(reinterpret_cast<const char*>(icon.pixels.data()),
                  static_cast<std::streamsize>(icon.pixels.size() * sizeof(uint32_t)));
        if (!out) {
            std::remove(partial.c_str());
            return false;
        }
    }
    if (std::rename(partial.c_str(), file.c_str()) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

Pixels ReadIconFile(const std::string& folder, uint32_t id) {
    std::ifstream in(IconFile(folder, id), std::ios::binary);
    uint32_t size[2] = {0, 0};
    if (!in.read(reinterpret_cast<char*>(size), sizeof size)) return nullptr;
    if (size[0] == 0 || size[1] == 0 || size[0] > kLargestSide || size[1] > kLargestSide) return nullptr;
    auto read = std::make_shared<IconPixels>();
    read->width = static_cast<int>(size[0]);
    read->height = static_cast<int>(size[1]);
    read->pixels.resize(static_cast<size_t>(size[0]) * size[1]);
    if (!in.read(reinterpret_cast<char*>(read->pixels.data()),
                 static_cast<std::streamsize>(read->pixels.size() * sizeof(uint32_t))))
        return nullptr;
    return read;
}

// Another process asked for the icon: from now on it is the store's.
bool Publish(const std::shared_ptr<Realm>& realm, uint32_t id) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.lock);
    auto found = realm->held.find(id);
    if (found == realm->held.end() || !WriteIconFile(realm->folder, id, *found->second)) return false;
    realm->held.erase(found);
    return true;
}

// An icon outlives a process that ends normally: what it still holds goes to
// the store, and nobody need ask for it any more.
void LeaveTheStores() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.lock);
    for (const auto& [root, realm] : state.realms) {
        for (const auto& [id, pixels] : realm->held) WriteIconFile(realm->folder, id, *pixels);
        realm->held.clear();
        if (realm->served) StopServingOwnIcons(realm->folder);
        realm->served = false;
    }
}

// Lets other processes ask for the realm's icons (tried once); the state's
// lock held.
bool Serve(const std::shared_ptr<Realm>& realm) {
    if (!realm->askedToServe) {
        realm->askedToServe = true;
        realm->served = ServeOwnIcons(realm->folder, [realm](uint32_t id) { return Publish(realm, id); });
    }
    return realm->served;
}

// Calls use(realm) for the realm of this process's device root, under the
// state's lock, and answers what it answers.
template <class Use>
auto WithRealm(Use use) {
    State& state = TheState();
    const std::string root = DeviceRoot();
    std::lock_guard<std::mutex> lock(state.lock);
    return use(RealmOf(state, root));
}

// A new icon of the pixels. With hold given (the pixels themselves), this
// process holds them until another process asks for the icon, when it can
// answer such requests; otherwise, or without hold, they go to the store at
// once.
HICON NewIcon(const IconPixels& pixels, IconPixels* hold) {
    if (!IsWhole(pixels)) return nullptr;
    std::string folder;
    uint32_t id = 0;
    const bool held = WithRealm([&](const std::shared_ptr<Realm>& realm) {
        folder = realm->folder;
        id = TakeId(*realm);
        if (id == 0 || !hold) return false;
        static const bool storesAtExit = std::atexit(&LeaveTheStores) == 0;
        if (!storesAtExit || !Serve(realm)) return false;
        realm->held.emplace(id, std::make_shared<const IconPixels>(std::move(*hold)));
        return true;
    });
    if (id == 0) return nullptr;
    if (held) return HandleOf(id);
    // Nobody could ask this process for it: it goes to the store at once.
    return WriteIconFile(folder, id, pixels) ? HandleOf(id) : nullptr;
}

}  // namespace

HICON Keep(IconPixels pixels) {
    return NewIcon(pixels, &pixels);
}

HICON Store(const IconPixels& pixels) {
    return NewIcon(pixels, nullptr);
}

Pixels Find(HICON icon) {
    const uint32_t id = IdOf(icon);
    if (id == 0) return nullptr;
    std::string folder;
    if (Pixels held = WithRealm([&](const std::shared_ptr<Realm>& realm) {
            folder = realm->folder;
            const auto found = realm->held.find(id);
            return found != realm->held.end() ? found->second : nullptr;
        }))
        return held;
    if (Pixels stored = ReadIconFile(folder, id)) return stored;
    return AskOwners(folder, id) ? ReadIconFile(folder, id) : nullptr;
}

bool Remove(HICON icon) {
    const uint32_t id = IdOf(icon);
    if (id == 0) return false;
    std::string folder;
    if (WithRealm([&](const std::shared_ptr<Realm>& realm) {
            folder = realm->folder;
            return realm->held.erase(id) != 0;
        }))
        return true;
    const std::string file = IconFile(folder, id);
    if (std::remove(file.c_str()) == 0) return true;
    return AskOwners(folder, id) && std::remove(file.c_str()) == 0;
}

}  // namespace platform::icons
