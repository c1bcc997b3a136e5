#include "blob_stream.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "platform/mapi_store.h"
#include "store_rows.h"

namespace platform::mapi::detail {

namespace {

// A stream over the blob of a message_props row that reads the store only as
// far as it is read, each read straight into the reader's memory: the head of
// a source of megabytes costs the pages it lies on, and no copy of the whole
// value is ever made. It keeps the connection and the read transaction it was
// opened in, so all its reads see the value as that snapshot holds it,
// whatever is written meanwhile. A read that finds damage answers as GetProps
// does and is traced once; every later read answers the same. Writes are
// refused: the value is changed through SetProps.
class BlobStream final : public platform::ComObject<IStream, IID_IStream, IID_ISequentialStream> {
public:
    BlobStream(DatabaseLease database, sqlite3_blob* blob)
        : m_database(std::move(database)),
          m_blob(blob),
          m_size(static_cast<size_t>(sqlite3_blob_bytes(blob))) {}

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
        if (read) *read = 0;
        if (!buffer && size > 0) return STG_E_INVALIDFUNCTION;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (FAILED(m_failure)) return m_failure;
        const size_t available = m_position < m_size ? m_size - m_position : 0;
        const size_t count = std::min<size_t>(size, available);
        if (count > 0) {
            const int result =
                sqlite3_blob_read(m_blob, buffer, static_cast<int>(count), static_cast<int>(m_position));
            if (result != SQLITE_OK) {
                m_failure = ReadFailure(*m_database, result);
                return m_failure;
            }
        }
        m_position += count;
        if (read) *read = static_cast<ULONG>(count);
        return count == size ? S_OK : S_FALSE;
    }

    HRESULT Write(const void*, ULONG, ULONG* written) override {
        if (written) *written = 0;
        return STG_E_ACCESSDENIED;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const HRESULT result = platform::SeekPosition(move, origin, m_position, m_size, &m_position);
        if (SUCCEEDED(result) && position) position->QuadPart = m_position;
        return result;
    }

    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }

    // Nothing is written, so nothing is to commit.
    HRESULT Commit(DWORD) override { return S_OK; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        return platform::StatUnnamedStream(stat, flags, m_size);
    }

private:
    // The blob goes before its connection returns to the process's ones.
    ~BlobStream() override { sqlite3_blob_close(m_blob); }

    DatabaseLease m_database;
    sqlite3_blob* m_blob;
    const size_t m_size;
    std::mutex m_mutex;
    size_t m_position = 0;
    HRESULT m_failure = S_OK;
};

}  // namespace

HRESULT OpenBlob(Database& database, int64_t row, sqlite3_blob** blob) {
    const int opened = sqlite3_blob_open(database.Handle(), "main", "message_props", "value", row, 0, blob);
    if (opened == SQLITE_OK) return S_OK;
    sqlite3_blob_close(*blob);
    *blob = nullptr;
    return ReadFailure(database, opened);
}

IStream* NewBlobStream(DatabaseLease& database, sqlite3_blob* blob) {
    return new (std::nothrow) BlobStream(std::move(database), blob);
}

}  // namespace platform::mapi::detail
