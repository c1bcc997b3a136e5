// What the contact store's COM objects share: a reference count with the
// interfaces each answers, and a store operation's failure answered as an
// HRESULT.
#pragma once

#include <atomic>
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

template <class Interface>
class Counted : public Interface {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~Counted() = default;

    HRESULT Answer(REFIID iid, REFIID own, void** object) {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != own) return E_NOINTERFACE;
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

}  // namespace platform::poom
