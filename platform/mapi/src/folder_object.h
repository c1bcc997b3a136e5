// A folder of a store as the mail interface hands it out: its name and
// counts, its contents table, and the messages made in it and deleted from
// it.
#pragma once

#include <cstdint>

#include "platform/mapi_store.h"

namespace platform::mapi::detail {

// The folder whose row is `id`, of the store's row `store`, of the kind
// (a platform::mapi::FolderKind).
IMAPIFolder* NewFolder(int64_t id, int64_t store, int kind);

}  // namespace platform::mapi::detail
