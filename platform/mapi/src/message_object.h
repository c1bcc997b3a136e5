// A message of a store as the mail interface hands it out: its values,
// recipients and streams read from the store, and its changes written as
// the store's writes.
#pragma once

#include <cstdint>

#include "platform/mapi_store.h"

namespace platform::mapi::detail {

// The message whose row is `id`.
IMessage* NewMessage(int64_t id);

}  // namespace platform::mapi::detail
