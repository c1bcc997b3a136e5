// Streams over a stored value, read from the store as far as they are read.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "platform/com.h"
#include "store_database.h"

namespace platform::mapi::detail {

// The blob of a message_props row, opened for reading.
HRESULT OpenBlob(Database& database, int64_t row, sqlite3_blob** blob);

// A stream over the open blob, which takes the connection (and the read
// transaction the blob holds) until it is released; null when it cannot be
// made, the blob and the connection still the caller's.
IStream* NewBlobStream(DatabaseLease& database, sqlite3_blob* blob);

}  // namespace platform::mapi::detail
