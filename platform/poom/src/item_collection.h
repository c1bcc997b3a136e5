// The contacts that match restrictions, in a sort order, as an item
// collection that looks them up again whenever the store has changed.
#pragma once

#include <memory>

#include "platform/poom.h"
#include "store.h"

namespace platform::poom {

// The collection of the contacts that match every restriction, sorted by the
// property (0: by identifier); null without memory.
IPOutlookItemCollection* NewItemCollection(std::shared_ptr<Store> store, Store::Restrictions restrictions,
                                           CEPROPID sortBy, bool descending);

}  // namespace platform::poom
