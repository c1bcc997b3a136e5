// The contacts folder: its item collection, and the folder as an item whose
// one property says which changes are posted to the session's window.
#pragma once

#include <memory>

#include "platform/poom.h"
#include "session.h"
#include "store.h"

namespace platform::poom {

// The contacts folder of the session's store; null without memory.
IFolder* NewFolder(std::shared_ptr<Store> store, std::shared_ptr<Session> session);

}  // namespace platform::poom
