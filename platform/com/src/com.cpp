/*
 * Makes objects of registered classes and streams over growing memory. RegisterComClass puts a
 * class identifier and its factory into one process-wide table where CoCreateInstance looks it up,
 * so a class must be registered before it is asked for. Both stream makers hand out a MemoryStream
 * with one reference, which the caller releases; its bytes and position sit behind a mutex of its
 * own. StreamBytes recognises such a stream by a private identifier and shows its memory in place.
 * Seek and Stat rest on helpers that work from plain sizes and positions, without a stream object.
 */
#include "platform/com.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

// The identifiers are this stand-in's own: nothing outside the process sees them.
const IID IID_IUnknown = {0x5E1D0001, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const IID IID_ISequentialStream = {
    0x5E1D0002, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};
const IID IID_IStream = {0x5E1D0003, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}};

namespace {

// Answered only by the memory streams made here, so StreamBytes knows one.
const IID kMemoryStreamIid = {0x5E1D0004, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}};

struct ComClass {
    CLSID clsid;
    platform::ComClassFactory create;
};

// The mutex guards the vector; RegisterComClass keeps at most one entry per clsid.
struct ClassTable {
    std::mutex mutex;
    std::vector<ComClass> classes;
};

ClassTable& Classes() {
    static ClassTable* table = new ClassTable;  // outlives static destructors
    return *table;
}

// An allocator whose vectors leave the elements they grow by as they are,
// where a vector zeroes them: a stream's memory is zeroed only where nothing
// is written over it next.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    // Keeps a container that rebinds on this allocator; a rebind inherited from std::allocator
    // would lead back to the plain one, which zeroes.
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    // Without parentheses after U this is default initialisation, which leaves an unsigned char
    // unset; U() would zero it.
    template <class U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    // Construction from a value, as when elements are copied into a larger block, works as usual.
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Memory that grows as it is written; the position may lie beyond its end,
// and a write there fills the gap with zeros.
class MemoryStream final : public platform::ComObject<IStream, IID_IStream, IID_ISequentialStream> {
public:
    MemoryStream() = default;
    // `size` bytes that are not zeroed: the maker writes them all.
    explicit MemoryStream(size_t size) : m_bytes(size) {}

    // Takes no lock, so it is for the time before the stream is handed to anyone.
    unsigned char* Bytes() { return m_bytes.data(); }

    // Adds the private identifier to those ComObject answers. A null object goes to the base class
    // too, which returns E_POINTER.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object || iid != kMemoryStreamIid) return ComObject::QueryInterface(iid, object);
        *object = this;
        AddRef();
        return S_OK;
    }

    void View(const BYTE** bytes, size_t* size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        *bytes = m_bytes.data();
        *size = m_bytes.size();
    }

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
        if (read) *read = 0;
        if (!buffer && size > 0) return STG_E_INVALIDFUNCTION;
        std::lock_guard<std::mutex> lock(m_mutex);
        // A position at or past the end leaves nothing to read; testing first keeps the unsigned
        // subtraction from wrapping.
        const size_t available = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        const size_t count = std::min<size_t>(size, available);
        if (count) std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        if (read) *read = static_cast<ULONG>(count);
        // A short read is S_FALSE, a success code, so callers that need every byte must look at
        // the count. Asking for 0 bytes gives S_OK.
        return count == size ? S_OK : S_FALSE;
    }

    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
        if (written) *written = 0;
        if (!buffer && size > 0) return STG_E_INVALIDFUNCTION;
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t end = m_position + size;
        // Only the gap up to the position is zeroed, as the copy below fills the rest. With 5
        // bytes, position 7 and 1 byte to write, end is 8: bytes 5 and 6 become zero and byte 7 is
        // written.
        if (end > m_bytes.size() && !Resize(end, m_position)) return STG_E_MEDIUMFULL;
        if (size) std::memcpy(m_bytes.data() + m_position, buffer, size);
        m_position = end;
        if (written) *written = size;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // SeekPosition writes its result only on success, so a refused seek leaves m_position as
        // it was.
        const HRESULT result = platform::SeekPosition(move, origin, m_position, m_bytes.size(), &m_position);
        if (SUCCEEDED(result) && position) position->QuadPart = m_position;
        return result;
    }

    HRESULT SetSize(ULARGE_INTEGER size) override {
        // Checked at 64 bits, before the cast to size_t could cut the value on a 32-bit build.
        if (size.QuadPart > INT32_MAX) return STG_E_MEDIUMFULL;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto bytes = static_cast<size_t>(size.QuadPart);
        // Nobody writes the new bytes next, so all of them are zeroed. The position stays put and
        // may end up beyond a shortened stream.
        return Resize(bytes, bytes) ? S_OK : STG_E_MEDIUMFULL;
    }

    // Memory has nothing to flush.
    HRESULT Commit(DWORD) override { return S_OK; }

    // A memory stream has no name to give.
    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return platform::StatUnnamedStream(stat, flags, m_bytes.size());
    }

private:
    // Private, so that a stream ends through Release and cannot be put on the stack or deleted
    // directly by its users.
    ~MemoryStream() = default;

    // Makes the memory `size` bytes long; the new bytes before `zeroedTo` are
    // zeroed, those after it are the caller's to write. False when there is no
    // memory for it.
    bool Resize(size_t size, size_t zeroedTo) {
        // The caller holds m_mutex. When shrinking, zeroedTo is not above the old size and nothing
        // is zeroed.
        const size_t old = m_bytes.size();
        try {
            m_bytes.resize(size);
        } catch (const std::bad_alloc&) {
            // A resize that throws leaves the vector as it was, so the stream keeps its old
            // contents.
            return false;
        }
        if (zeroedTo > old) std::memset(m_bytes.data() + old, 0, std::min(zeroedTo, size) - old);
        return true;
    }

    // Guards m_bytes and m_position together, so a read or write moves the position in one step
    // with its copy.
    std::mutex m_mutex;
    std::vector<unsigned char, UninitialisedAllocator<unsigned char>> m_bytes;
    size_t m_position = 0;
};

}  // namespace

void* CoTaskMemAlloc(size_t size) {
    // malloc(0) may return null, which a caller would take for a failure; asking for 1 byte avoids
    // that.
    return std::malloc(size ? size : 1);
}

void CoTaskMemFree(void* memory) {
    std::free(memory);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    platform::ComClassFactory create = nullptr;
    {
        // The lock ends with this block, before the factory runs, so a factory may itself create
        // or register classes without deadlock.
        ClassTable& table = Classes();
        std::lock_guard<std::mutex> lock(table.mutex);
        for (const ComClass& c : table.classes) {
            if (c.clsid == clsid) create = c.create;
        }
    }
    return create ? create(iid, object) : REGDB_E_CLASSNOTREG;
}

// The BOOL changes nothing: the memory is the stream's own and goes with it.
HRESULT CreateStreamOnHGlobal(void* memory, BOOL, IStream** stream) {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    if (memory) return E_INVALIDARG;
    *stream = new (std::nothrow) MemoryStream;
    return *stream ? S_OK : E_OUTOFMEMORY;
}

namespace platform {

HRESULT CreateStreamFilledBy(size_t size, const std::function<HRESULT(BYTE* bytes)>& fill, IStream** stream) {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    if (size > INT32_MAX) return STG_E_MEDIUMFULL;
    MemoryStream* made = nullptr;
    // The vector inside may throw as well as new itself, so nothrow new would not be enough here.
    try {
        made = new MemoryStream(size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const HRESULT filled = fill(made->Bytes());
    if (FAILED(filled)) {
        // Drops the only reference, which deletes the stream and its memory.
        made->Release();
        return filled;
    }
    *stream = made;
    return S_OK;
}

HRESULT SeekPosition(LARGE_INTEGER move, DWORD origin, size_t position, size_t size, size_t* moved) {
    // The base is 0 for STREAM_SEEK_SET. From the end of 5 bytes, a move of 2 gives 7, which is
    // allowed although it lies past the end.
    int64_t base = 0;
    if (origin == STREAM_SEEK_CUR) {
        base = static_cast<int64_t>(position);
    } else if (origin == STREAM_SEEK_END) {
        base = static_cast<int64_t>(size);
    } else if (origin != STREAM_SEEK_SET) {
        return STG_E_INVALIDFUNCTION;
    }
    const int64_t offset = move.QuadPart;
    // The upper limit is compared by subtraction, because base + offset could overflow 64 bits for
    // a huge offset. A move of 0 passes both tests.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT32_MAX - offset))
        return STG_E_INVALIDFUNCTION;
    *moved = static_cast<size_t>(base + offset);
    return S_OK;
}

HRESULT StatUnnamedStream(STATSTG* stat, DWORD flags, size_t size) {
    if (!stat) return STG_E_INVALIDPOINTER;
    if (flags != STATFLAG_NONAME && flags != STATFLAG_DEFAULT) return STG_E_INVALIDFLAG;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = size;
    return S_OK;
}

HRESULT StreamBytes(IStream* stream, const BYTE** bytes, size_t* size) {
    if (!stream || !bytes || !size) return E_POINTER;
    void* object = nullptr;
    const HRESULT hr = stream->QueryInterface(kMemoryStreamIid, &object);
    if (FAILED(hr)) return hr;
    // Correct because QueryInterface stored a MemoryStream pointer for this identifier; the cast
    // must name the same type.
    auto* memory = static_cast<MemoryStream*>(object);
    memory->View(bytes, size);
    // Gives back the reference QueryInterface added; the bytes then live on by the caller's own
    // reference.
    memory->Release();
    return S_OK;
}

void RegisterComClass(REFCLSID clsid, ComClassFactory create) {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (ComClass& c : table.classes) {
        if (c.clsid == clsid) {
            // Registering a class again replaces its factory instead of adding a second entry.
            c.create = create;
            return;
        }
    }
    table.classes.push_back({clsid, create});
}

}  // namespace platform
