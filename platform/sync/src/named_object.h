// What the named objects of this folder share: one presence file per name in
// the device root's system folder, on which every process that holds a handle
// keeps a shared lock, and a guard that serialises creations across processes
// and threads, so that "is anybody else holding it?" and taking the shared
// lock happen as one step.
#pragma once

#include <mutex>
#include <string>

#include "platform/types.h"

namespace platform::sync_detail {

// The host path of the presence file of `name` for objects of `kind`
// ("mutex", "event"): the folded name, hex-encoded, so that any name makes one
// valid file name and names compare without regard to case.
std::string PresencePath(const char* kind, LPCWSTR name);

// Held while a process creates or opens a named object.
class CreationGuard {
public:
    CreationGuard();
    ~CreationGuard();
    CreationGuard(const CreationGuard&) = delete;
    CreationGuard& operator=(const CreationGuard&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    std::lock_guard<std::mutex> m_local;
    int m_fd;
};

// Opens the presence file under a held guard and takes the shared lock;
// `existed` tells whether another handle (of any process) held it already.
// -1 when the file cannot be opened.
int OpenPresence(const std::string& path, bool& existed);

}  // namespace platform::sync_detail
