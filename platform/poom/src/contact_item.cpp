/*
 * Presents one stored contact through the item interface, keeping edits in memory until Save.
 * Reads fetch the stored values and lay the pending ones over them: removals first, then set
 * values, then the bytes of streams opened for writing. Save hands the same three groups to the
 * store in one write and forgets them only when that succeeds. An id of 0 marks a contact not
 * stored yet, for which reads skip the store. Store failures travel as exceptions and become
 * HRESULTs at the public methods.
 */
#include "contact_item.h"

#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "guarded.h"

namespace platform::poom {
namespace {

// Shared by the items of the whole process, hence atomic.
std::atomic<uint64_t> g_itemGetPropsCalls{0};

// All the bytes of a stream, leaving its position where it was.
std::string StreamBytes(IStream* stream) {
    // The caller of OpenProperty may hold this same stream and be halfway through writing it, so
    // its position is noted here and put back after the read.
    ULARGE_INTEGER position{}, end{};
    LARGE_INTEGER zero{};
    if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position)) ||
        FAILED(stream->Seek(zero, STREAM_SEEK_END, &end)))
        throw StoreFailure{E_FAIL};
    std::string bytes(static_cast<size_t>(end.QuadPart), '\0');
    ULONG read = 0;
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (!bytes.empty() && FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)))
        throw StoreFailure{E_FAIL};
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    // Read may deliver fewer bytes than asked for, so the string is cut to what arrived.
    bytes.resize(read);
    return bytes;
}

// On success the caller owns one reference, and the memory behind the stream is freed with the
// last one. On failure the output is null.
HRESULT NewStream(const std::string& bytes, IStream** stream) {
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream);
    if (FAILED(hr)) return hr;
    if (!bytes.empty()) hr = (*stream)->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER zero{};
    // Writing left the position at the end; without the rewind a reader would get no bytes.
    if (SUCCEEDED(hr)) hr = (*stream)->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        (*stream)->Release();
        *stream = nullptr;
    }
    return hr;
}

// Joins the halves into one 64-bit number: high 2 and low 5 give 0x200000005. GetProps splits it
// again the same way.
uint64_t FileTimeCount(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// One contact: what is stored, with what was set on it since.
class ContactItem final : public platform::ComObject<IItem, IID_IItem> {
public:
    ContactItem(std::shared_ptr<Store> store, CEOID oid) : m_store(std::move(store)), m_oid(oid) {}

    HRESULT GetProps(const CEPROPID* ids, ULONG flags, WORD count, CEPROPVAL** values, ULONG* bufferSize,
                     HANDLE heap) override {
        // Counted ahead of the argument check, so refused calls and calls that only ask for the
        // size count too.
        ++g_itemGetPropsCalls;
        if (!ids || !count || !values || !bufferSize || flags || heap) return E_INVALIDARG;
        return Guarded([&]() -> HRESULT {
            const std::vector<CEPROPID> asked(ids, ids + count);
            // A caller learns the size with a first call and reads with a
            // second: the values the first read serve the second, unless the
            // store changed in between.
            std::optional<SizedRead> sized = std::move(m_sized);
            // Moving from an optional leaves it holding a moved-from value, so it has to be
            // emptied explicitly. Kept values thus serve one call at most.
            m_sized.reset();
            std::map<CEPROPID, Property> stored;
            // The version is taken before the values: values kept with it
            // may be newer than it (and are then read again), never older.
            std::pair<int64_t, uint64_t> version{};
            if (m_oid) version = m_store->Version();
            // The ids must match in order and number as well, since the kept values cover just the
            // ids of that earlier call.
            if (sized && sized->ids == asked && sized->version == version)
                stored = std::move(sized->values);
            else
                // A stream's value is read through OpenProperty: here only
                // whether it has one counts.
                StoredValues(asked, Store::Streams::Sizes, &stored);
            // A copy, because the stored values may be kept for the next call without the overlay.
            // The overlay is laid on afresh each time, so a SetProps between the two calls is seen
            // by the second.
            std::map<CEPROPID, Property> current = stored;
            Overlay(Store::Streams::Sizes, &current);
            // The buffer holds the array of values followed by the texts they point to. Two
            // properties, one of them the text "Ann", need two CEPROPVALs plus 8 bytes: three
            // characters and the terminator at 2 bytes each.
            size_t size = sizeof(CEPROPVAL) * count;
            for (WORD i = 0; i < count; ++i) {
                auto it = current.find(ids[i]);
                if (it != current.end() && TypeFromPropID(ids[i]) == CEVT_LPWSTR)
                    size += (it->second.text.size() + 1) * sizeof(char16_t);
            }
            // The size is reported only on this path; a successful call leaves bufferSize as the
            // caller set it.
            if (!*values || *bufferSize < size) {
                *bufferSize = static_cast<ULONG>(size);
                if (m_oid) m_sized = SizedRead{asked, version, std::move(stored)};
                return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
            }
            CEPROPVAL* out = *values;
            // Texts are packed from just past the last array element, in the order of the ids.
            // This walk must add up exactly as the size loop did, or it would run past the buffer.
            auto* text = reinterpret_cast<char16_t*>(reinterpret_cast<unsigned char*>(out) +
                                                     sizeof(CEPROPVAL) * count);
            for (WORD i = 0; i < count; ++i) {
                CEPROPVAL& value = out[i];
                std::memset(&value, 0, sizeof value);
                value.propid = ids[i];
                auto it = current.find(ids[i]);
                const WORD type = TypeFromPropID(ids[i]);
                // For a stream the number is its length, so an empty one is reported as not found,
                // like a property without a value.
                if (it == current.end() || (type == CEVT_STREAM && it->second.number == 0)) {
                    value.wFlags = CEDB_PROPNOTFOUND;
                    continue;
                }
                switch (type) {
                    case CEVT_LPWSTR: {
                        const std::u16string& stored = it->second.text;
                        std::memcpy(text, stored.c_str(), (stored.size() + 1) * sizeof(char16_t));
                        value.val.lpwstr = text;
                        text += stored.size() + 1;
                        break;
                    }
                    case CEVT_FILETIME:
                        // The cast keeps the low 32 bits and the shift brings down the high ones:
                        // 0x200000005 becomes low 5 and high 2.
                        value.val.filetime.dwLowDateTime = static_cast<DWORD>(it->second.number);
                        value.val.filetime.dwHighDateTime = static_cast<DWORD>(it->second.number >> 32);
                        break;
                    case CEVT_BOOL:
                        value.val.boolVal = it->second.number ? TRUE : FALSE;
                        break;
                    case CEVT_STREAM:
                        break;  // read through OpenProperty
                    default:
                        // Keeping the low 32 bits also brings back a signed value: SetProps widens
                        // -1 to 64 one-bits, and the lower 32 of them are -1 again.
                        value.val.ulVal = static_cast<ULONG>(it->second.number);
                }
            }
            return S_OK;
        });
    }

    HRESULT SetProps(ULONG flags, WORD count, CEPROPVAL* values) override {
        if (flags || (count && !values)) return E_INVALIDARG;
        return Guarded([&]() -> HRESULT {
            // Changes are collected in locals and applied after the whole array has been checked,
            // so a refused value leaves the item as it was.
            std::vector<Property> set;
            std::vector<CEPROPID> removed;
            for (WORD i = 0; i < count; ++i) {
                const CEPROPVAL& value = values[i];
                const WORD type = TypeFromPropID(value.propid);
                if (value.propid == PIMPR_OID || !m_store->IsKnown(value.propid)) return E_INVALIDARG;
                // Tested before the type is looked at, because a deletion carries no value to
                // convert.
                if (value.wFlags & CEDB_PROPDELETE) {
                    removed.push_back(value.propid);
                    continue;
                }
                Property property;
                property.id = value.propid;
                switch (type) {
                    case CEVT_LPWSTR:
                        // A null text is stored as an empty one, which is not the same as deleting
                        // the property.
                        if (value.val.lpwstr) property.text = value.val.lpwstr;
                        break;
                    case CEVT_FILETIME:
                        property.number = FileTimeCount(value.val.filetime);
                        break;
                    case CEVT_BOOL:
                        property.number = value.val.boolVal ? 1 : 0;
                        break;
                    case CEVT_UI4:
                        property.number = value.val.ulVal;
                        break;
                    case CEVT_I4:
                        property.number = static_cast<uint64_t>(static_cast<int64_t>(value.val.lVal));
                        break;
                    case CEVT_STREAM:
                        // Goes on with the next value: a stream given here is skipped without an
                        // error, as its content is written through OpenProperty.
                        continue;
                    default:
                        return E_INVALIDARG;
                }
                set.push_back(std::move(property));
            }
            // Keeps m_set and m_removed free of common ids. Deletions go first, so an id both
            // deleted and set in one call ends up set, whatever their order in the array.
            for (CEPROPID id : removed) {
                m_set.erase(id);
                m_removed.insert(id);
            }
            for (Property& property : set) {
                m_removed.erase(property.id);
                m_set[property.id] = std::move(property);
            }
            return S_OK;
        });
    }

    HRESULT Save() override {
        return Guarded([&]() -> HRESULT {
            std::vector<Property> set;
            for (auto& [id, property] : m_set) set.push_back(property);
            // The bytes are taken now, so whatever the caller has written to its stream up to this
            // call is saved.
            for (auto& [id, stream] : m_streams) set.push_back(Stream(id, StreamBytes(stream)));
            // Write gives back the contact's id, which turns a new item into a stored one; a
            // second Save then updates that contact. If it throws, the pending changes below are
            // still there for another try.
            m_oid = m_store->Write(m_oid, set, std::vector<CEPROPID>(m_removed.begin(), m_removed.end()));
            m_set.clear();
            m_removed.clear();
            ReleaseStreams();
            return S_OK;
        });
    }

    HRESULT Delete() override {
        // An item not saved yet has nothing to delete and gets the same answer as a contact the
        // store could not delete.
        return Guarded([&]() -> HRESULT { return m_oid && m_store->Delete(m_oid) ? S_OK : E_INVALIDARG; });
    }

    HRESULT Display(HWND parent) override { return Show(parent, false); }
    HRESULT Edit(HWND parent) override { return Show(parent, true); }

    HRESULT get_Oid(CEOID* oid) override {
        if (!oid) return E_POINTER;
        *oid = m_oid;
        return S_OK;
    }

    HRESULT OpenProperty(CEPROPID id, DWORD mode, IStream** stream) override {
        if (!stream) return E_POINTER;
        *stream = nullptr;
        // The mode needs at least one of the two access bits and may have no others.
        if (TypeFromPropID(id) != CEVT_STREAM || !(mode & (GENERIC_READ | GENERIC_WRITE)) ||
            (mode & ~(GENERIC_READ | GENERIC_WRITE)))
            return E_INVALIDARG;
        return Guarded([&]() -> HRESULT {
            if (!m_store->IsKnown(id)) return E_INVALIDARG;
            std::string bytes;
            // Opened for reading, the stream starts with the current bytes, including those of a
            // pending stream. Opened only for writing it starts empty, so saving it replaces the
            // old content.
            if (mode & GENERIC_READ) {
                std::map<CEPROPID, Property> current;
                CurrentValues({id}, Store::Streams::Bytes, &current);
                auto it = current.find(id);
                if (it != current.end()) bytes = it->second.bytes;
            }
            const HRESULT hr = NewStream(bytes, stream);
            if (FAILED(hr) || !(mode & GENERIC_WRITE)) return hr;
            // What is written reaches the item when it is saved.
            auto& pending = m_streams[id];
            // The lookup creates a null entry for a first opening. A second opening for writing
            // takes the place of the first, whose later writes no longer reach the item.
            if (pending) pending->Release();
            pending = *stream;
            // The caller and the item each hold a reference, so the caller may release its stream
            // before Save.
            pending->AddRef();
            return S_OK;
        });
    }

private:
    ~ContactItem() override { ReleaseStreams(); }

    void ReleaseStreams() {
        for (auto& entry : m_streams) entry.second->Release();
        m_streams.clear();
    }

    // The values of `ids`, stored ones with what was set since (a stream's,
    // as `streams` says); throws for a gone contact.
    void CurrentValues(const std::vector<CEPROPID>& ids, Store::Streams streams,
                       std::map<CEPROPID, Property>* values) {
        StoredValues(ids, streams, values);
        Overlay(streams, values);
    }

    // The stored values of `ids`; throws for a gone contact.
    void StoredValues(const std::vector<CEPROPID>& ids, Store::Streams streams,
                      std::map<CEPROPID, Property>* values) {
        // A new item has no stored values, so the map is left as it came.
        if (m_oid && !m_store->Read(m_oid, ids, streams, values))
            throw StoreFailure{HRESULT_FROM_WIN32(ERROR_NOT_FOUND)};
    }

    // Stored values with what was set on the item since.
    void Overlay(Store::Streams streams, std::map<CEPROPID, Property>* values) {
        // Added whether or not it was asked for; GetProps looks up just the asked ids, so the
        // extra entry does no harm.
        if (m_oid) (*values)[PIMPR_OID] = Number(PIMPR_OID, m_oid);
        for (CEPROPID id : m_removed) values->erase(id);
        for (const auto& [id, property] : m_set) (*values)[id] = property;
        for (const auto& [id, stream] : m_streams) {
            Property pending = Stream(id, StreamBytes(stream));
            // Gives a pending stream its length as number, which GetProps tests; the bytes are
            // dropped when only sizes are wanted.
            pending.number = pending.bytes.size();
            if (streams == Store::Streams::Sizes) pending.bytes.clear();
            (*values)[id] = std::move(pending);
        }
    }

    HRESULT Show(HWND parent, bool edit) {
        return Guarded([&]() -> HRESULT {
            // Only a contact that is in the store can be shown, so a new item must be saved first.
            if (!m_oid || !m_store->Exists(m_oid)) return E_INVALIDARG;
            m_store->RecordShown({m_oid, edit, parent});
            return S_OK;
        });
    }

    std::shared_ptr<Store> m_store;
    CEOID m_oid;
    std::map<CEPROPID, Property> m_set;
    std::set<CEPROPID> m_removed;
    // Holds one reference per entry, given up by ReleaseStreams after a save or at destruction.
    std::map<CEPROPID, IStream*> m_streams;
    // What a GetProps that answered only the size read, for the call after.
    struct SizedRead {
        std::vector<CEPROPID> ids;
        std::pair<int64_t, uint64_t> version;
        // As read from the store, without the pending changes.
        std::map<CEPROPID, Property> values;
    };
    std::optional<SizedRead> m_sized;
};

}  // namespace

IItem* NewContactItem(std::shared_ptr<Store> store, CEOID oid) {
    return new ContactItem(std::move(store), oid);
}

uint64_t ItemGetPropsCalls() {
    return g_itemGetPropsCalls;
}

}  // namespace platform::poom
