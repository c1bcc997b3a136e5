// The change messages of logged-on sessions, posted from one thread per
// process that runs while some session watches.
#pragma once

#include <cstdint>
#include <memory>

#include "session.h"
#include "store.h"

namespace platform::poom {

// Posts the store's changes after `after` to the session's window, those
// the session's notifications ask for; the watch's identifier, 0 when the
// thread cannot follow one more store.
uint64_t WatchChanges(std::shared_ptr<Session> session, std::shared_ptr<Store> store, int64_t after);
// Ends the watch, and the thread with the last one.
void EndWatch(uint64_t id);

}  // namespace platform::poom
