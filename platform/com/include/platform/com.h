// The component object model as far as the system uses it: identifiers,
// IUnknown and IStream, task memory, in-process classes made by their class
// identifier, and streams over memory. Objects count their references with
// interlocked operations, so they may be used and released on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "platform/guid.h"
#include "platform/types.h"

typedef GUID CLSID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return a == b;
}

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    ULONGLONG QuadPart;
};

#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001L)
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005L)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070L)

#define CLSCTX_INPROC_SERVER 0x1u

#define STREAM_SEEK_SET 0u
#define STREAM_SEEK_CUR 1u
#define STREAM_SEEK_END 2u

#define STGC_DEFAULT 0u

#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009L)
#define STG_E_INVALIDFLAG ((HRESULT)0x800300FFL)
#define STATFLAG_DEFAULT 0u
#define STATFLAG_NONAME 1u
#define STGTY_STREAM 2u

// What Stat tells of a stream; pwcsName is never filled (no stream here has
// a name).
struct STATSTG {
    LPWSTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
};

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class ISequentialStream : public IUnknown {
public:
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};

class IStream : public ISequentialStream {
public:
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    // STATFLAG_NONAME or STATFLAG_DEFAULT.
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;

protected:
    ~IStream() = default;
};

extern const IID IID_IUnknown;
extern const IID IID_ISequentialStream;
extern const IID IID_IStream;

namespace platform {

// An object of one interface, which it answers for itself, for IUnknown and
// for the interfaces it derives from (kBases); it counts its references with
// interlocked operations and is deleted with the last one.
template <class Interface, const IID& kInterface, const IID&... kBases>
class ComObject : public Interface {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == kInterface || ((iid == kBases) || ...)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> m_refs{1};
};

}  // namespace platform

void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* memory);

// A new object of the class, by one of its interfaces. Only in-process
// classes exist; aggregation is not supported.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

// A stream over growing memory of its own (the memory block must be null).
HRESULT CreateStreamOnHGlobal(void* memory, BOOL deleteOnRelease, IStream** stream);

namespace platform {

// A memory stream as CreateStreamOnHGlobal makes, of `size` bytes that `fill`
// writes in place, positioned at the start. The memory is not zeroed first:
// fill writes every byte. When fill fails, its answer is returned and no
// stream is made.
HRESULT CreateStreamFilledBy(size_t size, const std::function<HRESULT(BYTE* bytes)>& fill, IStream** stream);

// All the bytes of a memory stream made here, seen where they are, whatever
// its position: a reader of a large stream need not copy them out. They stay
// valid while the caller holds the stream and nothing writes it or sets its
// size. E_NOINTERFACE for a stream of any other kind.
HRESULT StreamBytes(IStream* stream, const BYTE** bytes, size_t* size);

// What a stream of `size` bytes at `position` answers to Seek: the new
// position in *moved, or STG_E_INVALIDFUNCTION for an unknown origin or a
// position before the start or past what 32 bits hold.
HRESULT SeekPosition(LARGE_INTEGER move, DWORD origin, size_t position, size_t size, size_t* moved);

// What a stream of `size` bytes without a name answers to Stat.
HRESULT StatUnnamedStream(STATSTG* stat, DWORD flags, size_t size);

// Holds one reference to an interface and releases it when it goes.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // The slot an out-parameter fills; what was held is released first.
    T** Out() {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

// Makes the class known to CoCreateInstance: create answers a new object
// by the interface asked for, as QueryInterface does. Called by the library
// that implements the class, once, before its first use.
using ComClassFactory = HRESULT (*)(REFIID iid, void** object);
void RegisterComClass(REFCLSID clsid, ComClassFactory create);

}  // namespace platform
