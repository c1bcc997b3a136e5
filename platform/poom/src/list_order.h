// The contacts list's order: each contact's FileAs kept on its row of
// contacts by triggers, with the index that the list's order and its search
// read.
#pragma once

#include <string>

namespace platform::poom {

// Gives a store the keys, their triggers and their index (the column first,
// when `addColumn`).
std::string FileAsKeySql(bool addColumn);

}  // namespace platform::poom
