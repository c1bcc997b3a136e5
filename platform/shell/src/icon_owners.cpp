/*
 * Lets processes of one user ask each other for icons over Unix-domain sockets in a shared folder.
 * ServeOwnIcons binds a socket named by process id and hands it to a detached thread, which
 * answers connections one after another through the publisher. AskOwners tries the other sockets
 * in the folder in turn until one reports success. An exchange is one fixed-size request and one
 * answer byte, on a connection of its own.
 */
#include "icon_owners.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/socket_io.h"

namespace platform::icons {

namespace {

// Opens each request; Answer calls the publisher only when it matches.
constexpr uint32_t kMagic = 0x49434F4E;
// An owner answers at once; this bounds a peer that stopped halfway.
constexpr int kAnswerLimitMs = 5000;
// A listening thread that cannot accept waits this long before it tries again.
constexpr int kAcceptRetryMs = 5;
constexpr std::string_view kSocketSuffix = ".sock";
constexpr uint8_t kPublished = 1;

// Sent as raw memory: two 32-bit words without padding, in the byte order of the machine both ends
// run on.
struct Request {
    uint32_t magic = kMagic;
    uint32_t id = 0;
};

std::string SocketPath(const std::string& folder, pid_t process) {
    return folder + "/" + std::to_string(process) + std::string(kSocketSuffix);
}

bool Address(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // The path needs room for its terminator: with Linux's 108-byte sun_path, 107 characters fit
    // and 108 are refused.
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

void LimitWaits(int fd) {
    // 5000 ms splits into 5 s and 0 µs. The limit is for each blocking receive or send, not for
    // the exchange as a whole.
    const timeval limit{kAnswerLimitMs / 1000, (kAnswerLimitMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// One request on its own connection; only a process of this user is served.
void Answer(int connection, const Publisher& publish) {
    ucred peer{};
    socklen_t size = sizeof peer;
    Request request;
    uint8_t answer = 0;
    // The order matters: the peer's user, as the kernel reports it, is checked before a byte is
    // read, and publish runs last. If a step fails, the answer stays 0 and is still sent, so the
    // asker need not wait out its limit.
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid() &&
        ReceiveAll(connection, &request, sizeof request) && request.magic == kMagic && publish(request.id))
        answer = kPublished;
    SendAll(connection, &answer, sizeof answer);
}

void Listen(int fd, const Publisher& publish) {
    pthread_setname_np(pthread_self(), "IconOwner");
    for (;;) {
        const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // These concern one call or one connection, so the next accept can follow at once.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The waiting connection stays queued when descriptors or memory run out, so
                // accepting again without a pause would spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs));
                continue;
            }
            return;
        }
        LimitWaits(connection);
        // Runs on this thread, so the publisher must tolerate the process's other threads, and a
        // slow peer delays those queued behind it.
        Answer(connection, publish);
        close(connection);
    }
}

bool AskOwner(const std::string& path, uint32_t id) {
    sockaddr_un address;
    if (!Address(path, &address)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    LimitWaits(fd);
    bool published = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const Request request{kMagic, id};
        uint8_t answer = 0;
        // A failed send, a timeout and a refusal all count as not published.
        published = SendAll(fd, &request, sizeof request) && ReceiveAll(fd, &answer, sizeof answer) &&
                    answer == kPublished;
    } else if (errno == ECONNREFUSED) {
        unlink(path.c_str());  // nobody listens: its process has ended
    }
    close(fd);
    return published;
}

}  // namespace

bool ServeOwnIcons(const std::string& folder, Publisher publish) {
    const std::string path = SocketPath(folder, getpid());
    sockaddr_un address;
    if (!Address(path, &address)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // bind fails on a name that exists, even when nobody listens there.
    unlink(path.c_str());  // left by an ended process of the same id
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return false;
    }
    try {
        // The thread keeps its own copy of the publisher, so Listen's reference outlives this
        // call. The socket already listens, so requests can queue before the thread runs.
        std::thread(Listen, fd, std::move(publish)).detach();
    } catch (const std::system_error&) {
        close(fd);
        // Without a thread nobody would answer, so the name goes as well.
        unlink(path.c_str());
        return false;
    }
    return true;
}

void StopServingOwnIcons(const std::string& folder) {
    // Only the name goes: new askers no longer find the socket, but connections already made can
    // still be answered.
    unlink(SocketPath(folder, getpid()).c_str());
}

bool AskOwners(const std::string& folder, uint32_t id) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    const std::string own = std::to_string(getpid()) + std::string(kSocketSuffix);
    // Names are gathered first because AskOwner may wait for seconds and may unlink entries of
    // this very folder.
    std::vector<std::string> owners;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Leaves out this process's own socket and a file named just ".sock". The view is into
        // readdir's entry, so the name is copied before the next read.
        if (name != own && name.size() > kSocketSuffix.size() && name.ends_with(kSocketSuffix))
            owners.push_back(folder + "/" + std::string(name));
    }
    closedir(dir);
    for (const std::string& owner : owners) {
        if (AskOwner(owner, id)) return true;
    }
    return false;
}

}  // namespace platform::icons
