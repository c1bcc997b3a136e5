// A store operation's failure answered as an HRESULT, as the contact store's
// COM calls answer it.
#pragma once

#include <new>

#include "platform/poom.h"
#include "store.h"

namespace platform::poom {

// Runs a store operation, answering its failure as an HRESULT.
template <class Body>
HRESULT Guarded(Body body) {
    try {
        return body();
    } catch (const StoreFailure& failure) {
        return failure.hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace platform::poom
