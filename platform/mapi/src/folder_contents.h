// A folder's contents table: its messages listed in the table's order and
// read a few rows at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "store_database.h"

namespace platform::mapi::detail {

// The rows of the folder's messages, for NewTable.
std::unique_ptr<RowSource> NewFolderContents(int64_t folder);

}  // namespace platform::mapi::detail
