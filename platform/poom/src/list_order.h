// The contacts list's order: each contact's FileAs kept on its row of
// contacts by triggers, with the index that the list's order and its search
// read.
#pragma once

#include <string>

#include "platform/poom.h"

namespace platform::poom {

// Gives a store the keys, their triggers and their index (the column first,
// when `addColumn`).
std::string FileAsKeySql(bool addColumn);

// The contact's key of the property on its row of contacts, aliased `c`
// (empty for a property without one).
std::string RowKeySql(CEPROPID id);

}  // namespace platform::poom
