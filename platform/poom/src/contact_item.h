// One contact as an item: its stored values read, what is set on it kept
// until it is saved, and its pictures opened as streams.
#pragma once

#include <memory>

#include "platform/poom.h"
#include "store.h"

namespace platform::poom {

// The item of the contact (0: a new one, stored when it is saved); throws
// std::bad_alloc.
IItem* NewContactItem(std::shared_ptr<Store> store, CEOID oid);

}  // namespace platform::poom
