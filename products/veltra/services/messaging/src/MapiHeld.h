// Scope guards for what the message store hands out: a counted object is
// released, and a row set freed, when its holder goes.
#pragma once

#include <memory>

#include "platform/mapi.h"

namespace Veltra::Services::Messaging {

struct Releaser {
    template <class T>
    void operator()(T* object) const {
        if (object) object->Release();
    }
};
template <class T>
using Held = std::unique_ptr<T, Releaser>;

struct RowsFreer {
    void operator()(MapiRowSet* rows) const { FreeProws(rows); }
};

}  // namespace Veltra::Services::Messaging
