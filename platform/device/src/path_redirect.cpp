/*
 * Keeps one process-wide callback that can put another device path in place of the one asked for.
 * SetPathRedirector swaps it under a lock, and an empty one turns redirection off.
 * RedirectDevicePath takes its own reference, runs the callback outside the lock and reports
 * whether the answer is to be used.
 */
#include "platform/path_redirect.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/device.h"

namespace platform {

namespace {

// Opens on every thread read the redirector; the flag spares them the lock
// while redirection is off.
struct RedirectorState {
    std::mutex mutex;
    std::shared_ptr<const PathRedirector> redirector;
    std::atomic<bool> installed{false};
};

RedirectorState& State() {
    static RedirectorState* state = new RedirectorState;  // outlives static destructors
    return *state;
}

std::shared_ptr<const PathRedirector> CurrentRedirector() {
    RedirectorState& s = State();
    if (!s.installed.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.redirector;
}

}  // namespace

void SetPathRedirector(PathRedirector redirector) {
    RedirectorState& s = State();
    std::shared_ptr<const PathRedirector> next;
    if (redirector) next = std::make_shared<const PathRedirector>(std::move(redirector));
    std::lock_guard<std::mutex> lock(s.mutex);
    // A reader that sees the flag set still waits for the lock, so it gets the new pointer, or
    // null after a removal.
    s.installed.store(next != nullptr, std::memory_order_release);
    s.redirector = std::move(next);
}

bool RedirectDevicePath(std::u16string_view devicePath, std::u16string& redirected) {
    const std::shared_ptr<const PathRedirector> redirector = CurrentRedirector();
    if (!redirector) return false;
    // The callback and the host lookups may change the caller's last error, so it is put back
    // afterwards.
    const DWORD lastError = GetLastError();
    std::u16string candidate;
    bool use = false;
    // An unchanged path or one with no host file counts as no redirection, and `redirected` stays
    // untouched.
    if ((*redirector)(devicePath, candidate) && candidate != devicePath) {
        std::string host;
        struct stat st {};
        use = DevicePathToHost(candidate, host) && stat(host.c_str(), &st) == 0;
    }
    SetLastError(lastError);
    if (use) redirected = std::move(candidate);
    return use;
}

}  // namespace platform
