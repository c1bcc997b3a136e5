// The notifications of the store's changes: one delivery thread per process
// hands each advised sink the changes that any process journals.
#pragma once

#include <cstdint>

#include "platform/mapi_store.h"

namespace platform::mapi::detail {

// The connection of a sink that hears the store's changes of the mask's
// kinds, made after this call, one batch a write; 0 when the delivery thread
// cannot follow one more database.
ULONG AdviseChanges(int64_t store, ULONG mask, IMAPIAdviseSink* sink);
// Ends the connection once a delivery under way (unless it is this thread's)
// is done; false for no such connection.
bool UnadviseChanges(ULONG connection);

}  // namespace platform::mapi::detail
