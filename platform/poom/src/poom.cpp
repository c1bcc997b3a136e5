/*
 * Implements the IPOutlookApp2 family of COM objects over the contact store, with plain functions
 * beside them that fill and inspect that store. Control starts at the registered factory: it makes
 * an Application, whose Logon takes the current store, and the folder, collections and items
 * handed out from there share it. An item gathers changes in memory until Save writes them, and a
 * collection looks its matches up again once the store's version moves. In the other direction,
 * the Notifier's thread posts store changes to the logged-on window, filtered by a mask in the
 * Session that the folder's item sets.
 */
#include "platform/poom.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include "platform/utf.h"
#include "store.h"

// The identifiers are this stand-in's own: nothing outside the process sees them.
const CLSID CLSID_Application = {
    0x5E1D0101, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01}};
const IID IID_IPOutlookApp2 = {0x5E1D0102, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}};
const IID IID_IFolder = {0x5E1D0103, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03}};
const IID IID_IItem = {0x5E1D0104, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04}};
const IID IID_IPOutlookItemCollection = {
    0x5E1D0105, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05}};

namespace platform::poom {
namespace {

// Counts GetProps calls on contact items, rejected ones included, since the increment comes before
// the argument check. Calls on the folder's item are not counted.
std::atomic<uint64_t> g_itemGetPropsCalls{0};

// Runs a store operation, answering its failure as an HRESULT.
template <class Body>
HRESULT Guarded(Body body) {
    // Only these two exception types are translated; anything else the body throws leaves the COM
    // method. An error that is to reach the caller as a result code must therefore be thrown as
    // StoreFailure.
    try {
        return body();
    } catch (const StoreFailure& failure) {
        return failure.hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Reference counting and interface queries shared by the COM classes here. An object starts with
// one reference, which belongs to its creator, so a method that hands out a new object passes that
// reference on without calling AddRef. The destructor is protected so that outside code ends an
// object through Release and not with delete.
template <class Interface>
class Counted : public Interface {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The count is kept in a local because m_refs no longer exists after the delete. The
        // atomic decrement lets exactly one caller see zero, so the object is deleted once.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~Counted() = default;

    // Answers IUnknown and the class's own interface with the same pointer, and clears the result
    // first so that a refused query leaves null behind. On success the caller holds a reference of
    // its own, taken by the AddRef here.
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

// What a logon shares with the notifier: where change messages go and which.
struct Session {
    HWND window = nullptr;
    // Atomic because FolderItem::SetProps writes it on the caller's thread while Deliver reads it
    // on the notifier's. It starts at 0, so nothing is posted until the program sets a mask.
    std::atomic<DWORD> notifications{0};
};

// Posts the store's changes to the logged-on windows from a thread of its
// own, which runs while some session watches and sleeps until a watched store
// changed.
class Notifier {
public:
    static Notifier& Instance() {
        static Notifier* notifier = new Notifier;  // outlives static destructors
        return *notifier;
    }

    // 0 when the thread cannot follow one more store.
    uint64_t Add(std::shared_ptr<Session> session, std::shared_ptr<Store> store, int64_t after) {
        // Held to the end, so the listener, the watch table and the thread's state change together
        // and Run cannot copy a half-made table.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Changes after `after` that came before the watch are read by the
        // pass that watching wakes.
        if (!m_listener.Watch(store->Signal())) return 0;
        const uint64_t id = m_nextId++;
        m_watches[id] = Watch{std::move(session), std::move(store), after};
        // The thread exists only while there are watches: the first one starts it, and later ones
        // find it joinable and share it.
        if (!m_thread.joinable()) {
            m_stop = false;
            m_thread = std::thread([this] { Run(); });
        }
        return id;
    }

    // Ends a watch; an unknown id is ignored. Removing the last one also stops the thread and
    // waits for it. The join comes after the lock is released because Run needs m_mutex to see
    // m_stop, and joining under the lock would leave both threads waiting for each other.
    void Remove(uint64_t id) {
        std::thread finished;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_watches.find(id);
            if (it == m_watches.end()) return;
            // Balances the Watch call made in Add. It has to come before the erase, which may drop
            // the last reference to the store whose signal is passed.
            m_listener.Unwatch(it->second.store->Signal());
            m_watches.erase(it);
            if (!m_watches.empty() || !m_thread.joinable()) return;
            m_stop = true;
            finished = std::move(m_thread);
        }
        // Run sleeps in Wait while no store changes, so without this wake it would not get to look
        // at m_stop and the join would not return.
        m_listener.Wake();
        finished.join();
    }

private:
    struct Watch {
        std::shared_ptr<Session> session;
        std::shared_ptr<Store> store;
        int64_t position = 0;
    };

    // The thread's loop: sleep, copy the watches under the lock, deliver without it, then store
    // the new positions. Working on a copy keeps Add and Remove from waiting for store reads, and
    // the shared pointers in the copy keep each session and store alive even when their watch is
    // removed meanwhile.
    void Run() {
        pthread_setname_np(pthread_self(), "poom-notify");
        for (;;) {
            m_listener.Wait();
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stop) return;
            std::map<uint64_t, Watch> watches = m_watches;
            lock.unlock();
            for (auto& [id, watch] : watches) watch.position = Deliver(watch);
            lock.lock();
            // Only the position is written back, and only to watches that still exist: one may
            // have been removed during delivery, and assigning through operator[] would bring it
            // back.
            for (auto& [id, watch] : watches) {
                auto it = m_watches.find(id);
                if (it != m_watches.end()) it->second.position = watch.position;
            }
        }
    }

    // Posts the changes after the watch's position and answers the position to go on from.
    // Unwanted changes are passed over as well, so switching a notification on later does not
    // bring up older changes.
    static int64_t Deliver(const Watch& watch) {
        std::vector<Change> changes;
        try {
            changes = watch.store->ChangesAfter(watch.position);
        } catch (const StoreFailure&) {
            // The position stays where it was when the store cannot be read, so the next pass asks
            // for the same changes again.
            return watch.position;
        }
        // The mask is read once per batch, so a change of it during the loop counts from the next
        // batch on.
        const DWORD wanted = watch.session->notifications;
        for (const Change& change : changes) {
            const DWORD side = change.local ? PIMFOLDERNOTIFICATION_LOCAL : PIMFOLDERNOTIFICATION_REMOTE;
            if (!(wanted & side)) continue;
            const UINT base = change.local ? PIM_ITEM_CREATED_LOCAL : PIM_ITEM_CREATED_REMOTE;
            // The kind is added as an offset to the "created" message of its side, so the values
            // of Change's kind and the message numbers must keep the same order. The window
            // receives the contact's oid and the folder number as parameters.
            PostMessage(watch.session->window, base + static_cast<UINT>(change.kind), change.oid,
                        olFolderContacts);
        }
        // The last change's seq becomes the new position, which relies on ChangesAfter giving
        // changes in rising order of seq. With no changes the old position stands.
        return changes.empty() ? watch.position : changes.back().seq;
    }

    std::mutex m_mutex;
    platform::StoreChangeListener m_listener;
    std::map<uint64_t, Watch> m_watches;
    uint64_t m_nextId = 1;
    bool m_stop = false;
    std::thread m_thread;
};

// All the bytes of a stream, leaving its position where it was.
std::string StreamBytes(IStream* stream) {
    // Seeking by zero from the current position reads that position, and seeking by zero from the
    // end reads the length. The first is kept so that the caller's place in the stream can be
    // restored below.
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
    // Cuts the buffer to what was really read, which may be less than the length found before. For
    // an empty stream read is still 0 and the result is empty.
    bytes.resize(read);
    return bytes;
}

// Makes a memory stream holding a copy of the bytes. TRUE lets the stream free its memory on its
// last release. On failure the stream is released and the pointer cleared, so the caller owns
// something only on success.
HRESULT NewStream(const std::string& bytes, IStream** stream) {
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream);
    if (FAILED(hr)) return hr;
    if (!bytes.empty()) hr = (*stream)->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER zero{};
    // Writing leaves the position at the end; without going back to the start the caller's first
    // read would find no bytes.
    if (SUCCEEDED(hr)) hr = (*stream)->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        (*stream)->Release();
        *stream = nullptr;
    }
    return hr;
}

// Joins the two halves into one 64-bit count: high 1 and low 5 give 4294967296 + 5 = 4294967301.
// GetProps splits the number the same way when it hands the time out.
uint64_t FileTimeCount(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// One contact: what is stored, with what was set on it since.
class ContactItem final : public Counted<IItem> {
public:
    // An oid of 0 stands for a contact not yet stored; the first Save gives it its oid.
    ContactItem(std::shared_ptr<Store> store, CEOID oid) : m_store(std::move(store)), m_oid(oid) {}

    HRESULT QueryInterface(REFIID iid, void** object) override { return Answer(iid, IID_IItem, object); }

    // Fills one buffer of the caller's: first an array of count values, then the texts they point
    // to. When the buffer is missing or too small, the needed size and ERROR_INSUFFICIENT_BUFFER
    // are answered and no value is written. Flags and a heap are refused, so the method allocates
    // no memory for the caller.
    HRESULT GetProps(const CEPROPID* ids, ULONG flags, WORD count, CEPROPVAL** values, ULONG* bufferSize,
                     HANDLE heap) override {
        ++g_itemGetPropsCalls;
        if (!ids || !count || !values || !bufferSize || flags || heap) return E_INVALIDARG;
        return Guarded([&]() -> HRESULT {
            const std::vector<CEPROPID> asked(ids, ids + count);
            // A caller learns the size with a first call and reads with a
            // second: the values the first read serve the second, unless the
            // store changed in between.
            std::optional<SizedRead> sized = std::move(m_sized);
            // What was kept serves one call at most. Moving from an optional leaves it engaged, so
            // it has to be reset explicitly.
            m_sized.reset();
            std::map<CEPROPID, Property> stored;
            // The version is taken before the values: values kept with it
            // may be newer than it (and are then read again), never older.
            std::pair<int64_t, uint64_t> version{};
            if (m_oid) version = m_store->Version();
            // Kept values are used only for the same ids in the same order and an unchanged store
            // version. A contact not yet stored keeps none, since it has nothing to read.
            if (sized && sized->ids == asked && sized->version == version)
                stored = std::move(sized->values);
            else
                // A stream's value is read through OpenProperty: here only
                // whether it has one counts.
                StoredValues(asked, Store::Streams::Sizes, &stored);
            // The overlay goes on a copy, so that only stored values are kept for the next call.
            // Changes made through SetProps between the two calls then still show in the second.
            std::map<CEPROPID, Property> current = stored;
            Overlay(Store::Streams::Sizes, &current);
            // Each text adds its length plus a terminator, in two-byte units: two properties of
            // which one is the text "Ann" need 2 * sizeof(CEPROPVAL) + (3 + 1) * 2 bytes. A
            // property asked for twice is counted twice, as the loop below also copies its text
            // twice.
            size_t size = sizeof(CEPROPVAL) * count;
            for (WORD i = 0; i < count; ++i) {
                auto it = current.find(ids[i]);
                if (it != current.end() && TypeFromPropID(ids[i]) == CEVT_LPWSTR)
                    size += (it->second.text.size() + 1) * sizeof(char16_t);
            }
            if (!*values || *bufferSize < size) {
                *bufferSize = static_cast<ULONG>(size);
                if (m_oid) m_sized = SizedRead{asked, version, std::move(stored)};
                return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
            }
            CEPROPVAL* out = *values;
            // Texts begin right behind the array, and the pointer moves past each terminator as
            // they are copied. This loop must visit the same texts as the size calculation, or the
            // copy would run past the size that was checked.
            auto* text = reinterpret_cast<char16_t*>(reinterpret_cast<unsigned char*>(out) +
                                                     sizeof(CEPROPVAL) * count);
            for (WORD i = 0; i < count; ++i) {
                CEPROPVAL& value = out[i];
                std::memset(&value, 0, sizeof value);
                value.propid = ids[i];
                auto it = current.find(ids[i]);
                const WORD type = TypeFromPropID(ids[i]);
                // For a stream the number is its size, so an empty stream is reported as not
                // found, just like a property without a value.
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
                        value.val.filetime.dwLowDateTime = static_cast<DWORD>(it->second.number);
                        value.val.filetime.dwHighDateTime = static_cast<DWORD>(it->second.number >> 32);
                        break;
                    case CEVT_BOOL:
                        value.val.boolVal = it->second.number ? TRUE : FALSE;
                        break;
                    case CEVT_STREAM:
                        break;  // read through OpenProperty
                    default:
                        // Integers go out as their low 32 bits. A CEVT_I4 of -1, which SetProps
                        // widens to 64 bits with its sign, comes back as 0xFFFFFFFF, the same bits
                        // as -1.
                        value.val.ulVal = static_cast<ULONG>(it->second.number);
                }
            }
            return S_OK;
        });
    }

    // Records changes on the item alone; the store sees them at Save. The whole array is checked
    // into local lists first, so an invalid entry at its end leaves the item as it was.
    HRESULT SetProps(ULONG flags, WORD count, CEPROPVAL* values) override {
        if (flags || (count && !values)) return E_INVALIDARG;
        return Guarded([&]() -> HRESULT {
            std::vector<Property> set;
            std::vector<CEPROPID> removed;
            for (WORD i = 0; i < count; ++i) {
                const CEPROPVAL& value = values[i];
                const WORD type = TypeFromPropID(value.propid);
                // The oid is given by the store and cannot be set, and an id the store does not
                // know is refused even when it is only to be deleted.
                if (value.propid == PIMPR_OID || !m_store->IsKnown(value.propid)) return E_INVALIDARG;
                if (value.wFlags & CEDB_PROPDELETE) {
                    removed.push_back(value.propid);
                    continue;
                }
                Property property;
                property.id = value.propid;
                switch (type) {
                    case CEVT_LPWSTR:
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
                        // A stream's value is not taken from here: the entry is accepted without
                        // effect, and its bytes come through OpenProperty.
                        continue;
                    default:
                        return E_INVALIDARG;
                }
                set.push_back(std::move(property));
            }
            // Keeps m_set and m_removed disjoint, so Save does not both set and delete one
            // property. Deletions are applied first: an id that one call both deletes and sets
            // ends up set, whatever the order in the array.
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

    // Writes the gathered changes in one store call. Stream bytes are fetched only now, so
    // whatever the caller wrote up to this moment is included.
    HRESULT Save() override {
        return Guarded([&]() -> HRESULT {
            std::vector<Property> set;
            for (auto& [id, property] : m_set) set.push_back(property);
            for (auto& [id, stream] : m_streams) set.push_back(Stream(id, StreamBytes(stream)));
            // Write answers the contact's oid, which turns a new item into a stored one. The lists
            // are cleared only after it returns: if it throws, the changes stay on the item and
            // Save can be called again.
            m_oid = m_store->Write(m_oid, set, std::vector<CEPROPID>(m_removed.begin(), m_removed.end()));
            m_set.clear();
            m_removed.clear();
            ReleaseStreams();
            return S_OK;
        });
    }

    HRESULT Delete() override {
        return Guarded([&]() -> HRESULT { return m_oid && m_store->Delete(m_oid) ? S_OK : E_INVALIDARG; });
    }

    HRESULT Display(HWND parent) override { return Show(parent, false); }
    HRESULT Edit(HWND parent) override { return Show(parent, true); }

    HRESULT get_Oid(CEOID* oid) override {
        if (!oid) return E_POINTER;
        *oid = m_oid;
        return S_OK;
    }

    // Hands out a memory stream with a copy of the property's value. Opened for writing only, it
    // starts empty; with reading as well, it starts with the present bytes, including ones written
    // earlier but not yet saved.
    HRESULT OpenProperty(CEPROPID id, DWORD mode, IStream** stream) override {
        if (!stream) return E_POINTER;
        *stream = nullptr;
        if (TypeFromPropID(id) != CEVT_STREAM || !(mode & (GENERIC_READ | GENERIC_WRITE)) ||
            (mode & ~(GENERIC_READ | GENERIC_WRITE)))
            return E_INVALIDARG;
        return Guarded([&]() -> HRESULT {
            if (!m_store->IsKnown(id)) return E_INVALIDARG;
            std::string bytes;
            if (mode & GENERIC_READ) {
                std::map<CEPROPID, Property> current;
                CurrentValues({id}, Store::Streams::Bytes, &current);
                auto it = current.find(id);
                if (it != current.end()) bytes = it->second.bytes;
            }
            const HRESULT hr = NewStream(bytes, stream);
            // A stream opened only for reading is not remembered, so nothing written to it reaches
            // the item.
            if (FAILED(hr) || !(mode & GENERIC_WRITE)) return hr;
            // What is written reaches the item when it is saved.
            auto& pending = m_streams[id];
            // One stream per property is pending: opening it again for writing drops the item's
            // reference to the earlier one, whose bytes are then no longer saved. The AddRef below
            // gives the item a reference beside the caller's.
            if (pending) pending->Release();
            pending = *stream;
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
        // An unsaved contact has no stored values, so the map is left as it is and the overlay
        // alone fills it.
        if (m_oid && !m_store->Read(m_oid, ids, streams, values))
            throw StoreFailure{HRESULT_FROM_WIN32(ERROR_NOT_FOUND)};
    }

    // Stored values with what was set on the item since.
    void Overlay(Store::Streams streams, std::map<CEPROPID, Property>* values) {
        // The order matters: removals strike stored values before set ones are put in, and pending
        // streams come last. The map may gain properties that were not asked for, so callers look
        // up only their own ids.
        if (m_oid) (*values)[PIMPR_OID] = Number(PIMPR_OID, m_oid);
        for (CEPROPID id : m_removed) values->erase(id);
        for (const auto& [id, property] : m_set) (*values)[id] = property;
        for (const auto& [id, stream] : m_streams) {
            Property pending = Stream(id, StreamBytes(stream));
            // The size goes into the number, the field GetProps tests to tell whether a stream has
            // a value.
            pending.number = pending.bytes.size();
            if (streams == Store::Streams::Sizes) pending.bytes.clear();
            (*values)[id] = std::move(pending);
        }
    }

    // Shows no window itself: it records the request in the store, where ShownItems reads it.
    // Items that are unsaved or no longer stored are refused.
    HRESULT Show(HWND parent, bool edit) {
        return Guarded([&]() -> HRESULT {
            if (!m_oid || !m_store->Exists(m_oid)) return E_INVALIDARG;
            m_store->RecordShown({m_oid, edit, parent});
            return S_OK;
        });
    }

    std::shared_ptr<Store> m_store;
    CEOID m_oid;
    std::map<CEPROPID, Property> m_set;
    std::set<CEPROPID> m_removed;
    std::map<CEPROPID, IStream*> m_streams;
    // What a GetProps that answered only the size read, for the call after.
    struct SizedRead {
        std::vector<CEPROPID> ids;
        std::pair<int64_t, uint64_t> version;
        std::map<CEPROPID, Property> values;
    };
    std::optional<SizedRead> m_sized;
};

// The contacts that match the restrictions, in the sort order; looked up
// again whenever the store has changed.
class ItemCollection final : public Counted<IPOutlookItemCollection> {
public:
    ItemCollection(std::shared_ptr<Store> store, Store::Restrictions restrictions, CEPROPID sortBy,
                   bool descending)
        : m_store(std::move(store)),
          m_restrictions(std::move(restrictions)),
          m_sortBy(sortBy),
          m_descending(descending) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, IID_IPOutlookItemCollection, object);
    }

    HRESULT Restrict(LPCWSTR restriction, IPOutlookItemCollection** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (!restriction) return E_INVALIDARG;
        return Guarded([&]() -> HRESULT {
            std::shared_ptr<const RestrictionNode> parsed = ParseRestriction(
                restriction,
                [this](std::u16string_view name, CEPROPID* id) { return m_store->Resolve(name, id); });
            if (!parsed) return E_INVALIDARG;
            // The new collection gets the existing restrictions and the parsed one, so repeated
            // calls narrow the result step by step. This collection keeps its own list, and the
            // present sort order is passed on.
            Store::Restrictions restrictions = m_restrictions;
            restrictions.push_back(std::move(parsed));
            *result = new ItemCollection(m_store, std::move(restrictions), m_sortBy, m_descending);
            return S_OK;
        });
    }

    HRESULT Sort(LPCWSTR property, VARIANT_BOOL descending) override {
        if (!property) return E_INVALIDARG;
        std::u16string_view name(property);
        // Takes the name with or without brackets: "[Name]" is looked up as "Name".
        if (name.size() >= 2 && name.front() == u'[' && name.back() == u']')
            name = name.substr(1, name.size() - 2);
        return Guarded([&]() -> HRESULT {
            CEPROPID id = 0;
            if (!m_store->Resolve(name, &id)) return E_INVALIDARG;
            m_sortBy = id;
            m_descending = descending != VARIANT_FALSE;
            // The version of the store has not moved, so the rows held in the old order must be
            // marked stale by hand.
            m_current = false;
            return S_OK;
        });
    }

    HRESULT get_Count(int* count) override {
        if (!count) return E_POINTER;
        return Guarded([&]() -> HRESULT {
            Refresh();
            // A complete list already tells the count; otherwise the store counts without the rows
            // being selected. The answer is kept until Refresh finds a new version.
            if (!m_count) m_count = m_whole ? m_oids.size() : m_store->Count(m_restrictions);
            *count = static_cast<int>(*m_count);
            return S_OK;
        });
    }

    // Indexes start at 1, as the subtraction below shows; 0, negative numbers and those past the
    // last match are refused. Rows are fetched as far as needed, and the caller receives a new
    // item object each time.
    HRESULT Item(int index, IUnknown** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        return Guarded([&]() -> HRESULT {
            Refresh();
            if (index < 1) return E_INVALIDARG;
            const auto position = static_cast<size_t>(index);
            if (position > m_oids.size() && !m_whole) {
                // A list reads its first screen: the contacts up to the one
                // asked for are selected, twice as many as before at least,
                // rather than every match of a store of thousands.
                const size_t wanted = std::max({kFirstRows, position, 2 * m_oids.size()});
                // Selects from the first row again and replaces the list. With 32 rows held, row
                // 33 asks for max(32, 33, 64) = 64 and row 200 for max(32, 200, 64) = 200; the
                // doubling keeps a walk through a long list from selecting anew at each row.
                m_oids = m_store->Select(m_restrictions, m_sortBy, m_descending, wanted);
                // Fewer rows than wanted means there are no more. When exactly as many come back,
                // the list counts as unfinished, and the next index beyond it leads to another
                // selection.
                m_whole = m_oids.size() < wanted;
            }
            if (position > m_oids.size()) return E_INVALIDARG;
            *item = new ContactItem(m_store, m_oids[position - 1]);
            return S_OK;
        });
    }

private:
    // The rows selected first: a screen of a contact list and more.
    static constexpr size_t kFirstRows = 32;

    // Drops rows and count together when the store's version or the sort order has changed, so
    // both describe the same state. Nothing is read here: Item and get_Count fetch what they need
    // afterwards.
    void Refresh() {
        const auto version = m_store->Version();
        if (m_current && version == m_version) return;
        m_oids.clear();
        m_whole = false;
        m_count.reset();
        m_version = version;
        m_current = true;
    }

    std::shared_ptr<Store> m_store;
    const Store::Restrictions m_restrictions;
    CEPROPID m_sortBy;
    bool m_descending;
    // The first of the matches in order (all of them when whole), and their
    // count once asked for, as of m_version.
    std::vector<CEOID> m_oids;
    bool m_whole = false;
    std::optional<size_t> m_count;
    std::pair<int64_t, uint64_t> m_version{-1, 0};
    bool m_current = false;
};

// The contacts folder as an item: its one property says which changes are
// posted to the session's window.
class FolderItem final : public Counted<IItem> {
public:
    explicit FolderItem(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override { return Answer(iid, IID_IItem, object); }

    HRESULT GetProps(const CEPROPID* ids, ULONG flags, WORD count, CEPROPVAL** values, ULONG* bufferSize,
                     HANDLE heap) override {
        if (!ids || !count || !values || !bufferSize || flags || heap) return E_INVALIDARG;
        const size_t size = sizeof(CEPROPVAL) * count;
        // This item has no text values, so the array alone decides the size.
        if (!*values || *bufferSize < size) {
            *bufferSize = static_cast<ULONG>(size);
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        }
        for (WORD i = 0; i < count; ++i) {
            CEPROPVAL& value = (*values)[i];
            std::memset(&value, 0, sizeof value);
            value.propid = ids[i];
            if (ids[i] == PIMPR_FOLDERNOTIFICATIONS)
                value.val.ulVal = m_session->notifications;
            else
                value.wFlags = CEDB_PROPNOTFOUND;
        }
        return S_OK;
    }

    HRESULT SetProps(ULONG flags, WORD count, CEPROPVAL* values) override {
        if (flags || (count && !values)) return E_INVALIDARG;
        // Every entry is checked before any is applied, so a refused call leaves the mask
        // unchanged. With several entries the last one wins.
        for (WORD i = 0; i < count; ++i) {
            if (values[i].propid != PIMPR_FOLDERNOTIFICATIONS ||
                (values[i].val.ulVal & ~PIMFOLDERNOTIFICATION_ALL))
                return E_INVALIDARG;
        }
        for (WORD i = 0; i < count; ++i) m_session->notifications = values[i].val.ulVal;
        return S_OK;
    }

    // The folder's other item operations do not apply: it is saved with its
    // properties and never removed, shown or streamed.
    HRESULT Save() override { return S_OK; }
    HRESULT Delete() override { return E_INVALIDARG; }
    HRESULT Display(HWND) override { return E_NOTIMPL; }
    HRESULT Edit(HWND) override { return E_NOTIMPL; }
    HRESULT get_Oid(CEOID* oid) override {
        if (!oid) return E_POINTER;
        *oid = olFolderContacts;
        return S_OK;
    }
    HRESULT OpenProperty(CEPROPID, DWORD, IStream** stream) override {
        if (stream) *stream = nullptr;
        return E_INVALIDARG;
    }

private:
    std::shared_ptr<Session> m_session;
};

class Folder final : public Counted<IFolder> {
public:
    Folder(std::shared_ptr<Store> store, std::shared_ptr<Session> session)
        : m_store(std::move(store)), m_session(std::move(session)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        // The folder's item view is a separate object sharing the session, so a mask set on it
        // reaches the notifier. Its first reference goes straight to the caller.
        if (object && iid == IID_IItem) {
            *object = static_cast<IItem*>(new (std::nothrow) FolderItem(m_session));
            return *object ? S_OK : E_OUTOFMEMORY;
        }
        return Answer(iid, IID_IFolder, object);
    }

    HRESULT get_Items(IPOutlookItemCollection** items) override {
        if (!items) return E_POINTER;
        *items = new (std::nothrow) ItemCollection(m_store, {}, 0, false);
        return *items ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::shared_ptr<Store> m_store;
    std::shared_ptr<Session> m_session;
};

class Application final : public Counted<IPOutlookApp2> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, IID_IPOutlookApp2, object);
    }

    // Ties the application to the current store, once until Logoff. Without a window no watch is
    // made and the logon still succeeds. m_store is set last because the other methods take it as
    // the sign of being logged on, so a failed watch leaves the application logged off.
    HRESULT Logon(HWND window) override {
        if (m_store) return E_FAIL;
        // The number look-ups of the logged-on program find the library set
        // up, not the first of them on its thread.
        PrepareNumberLibrary();
        return Guarded([&]() -> HRESULT {
            std::shared_ptr<Store> store = Store::Current();
            m_session = std::make_shared<Session>();
            m_session->window = window;
            // Watching starts from the store's latest change, so the window hears only of what
            // comes after the logon. The session's window is set beforehand because the notifier's
            // thread may use it at once.
            if (window) m_watch = Notifier::Instance().Add(m_session, store, store->LastChange());
            if (window && !m_watch) {
                m_session.reset();
                return E_OUTOFMEMORY;
            }
            m_store = std::move(store);
            return S_OK;
        });
    }

    // Ends the watch before letting go of the session. Folders, collections and items handed out
    // earlier hold the store themselves and go on working.
    HRESULT Logoff() override {
        if (!m_store) return E_FAIL;
        if (m_watch) Notifier::Instance().Remove(m_watch);
        m_watch = 0;
        m_store.reset();
        m_session.reset();
        return S_OK;
    }

    HRESULT GetDefaultFolder(int folder, IFolder** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (!m_store) return E_FAIL;
        if (folder != olFolderContacts) return E_INVALIDARG;
        *result = new (std::nothrow) Folder(m_store, m_session);
        return *result ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT CreateItem(int type, IUnknown** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        if (!m_store) return E_FAIL;
        if (type != olContactItem) return E_INVALIDARG;
        *item = static_cast<IItem*>(new (std::nothrow) ContactItem(m_store, 0));
        return *item ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT GetItemFromOid(CEOID oid, IUnknown** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        if (!m_store) return E_FAIL;
        return Guarded([&]() -> HRESULT {
            if (!oid || !m_store->Exists(oid)) return E_INVALIDARG;
            *item = static_cast<IItem*>(new ContactItem(m_store, oid));
            return S_OK;
        });
    }

    HRESULT GetIDsFromNames(ULONG count, const LPCWSTR* names, ULONG flags, CEPROPID* ids) override {
        if (!names || !ids || !count) return E_INVALIDARG;
        if (!m_store) return E_FAIL;
        return Guarded([&]() -> HRESULT {
            for (ULONG i = 0; i < count; ++i) {
                if (!names[i]) return E_INVALIDARG;
                // Ids are written as they are found, so after a failure the entries before the
                // failing name are already filled.
                const HRESULT hr = m_store->NameProperty(names[i], flags, &ids[i]);
                if (FAILED(hr)) return hr;
            }
            return S_OK;
        });
    }

    // The store a logged-on application reads; null before Logon.
    const std::shared_ptr<Store>& LoggedOnStore() const { return m_store; }

private:
    // An application released without a Logoff still gives up its watch; when not logged on, the
    // call does nothing.
    ~Application() override { Logoff(); }

    std::shared_ptr<Store> m_store;
    std::shared_ptr<Session> m_session;
    uint64_t m_watch = 0;
};

// The new object's own reference is released after the query: on success the caller's remains (1,
// then 2, then 1), and on a refused interface the count falls to 0 and the object is deleted.
HRESULT CreateApplication(REFIID iid, void** object) {
    auto* application = new (std::nothrow) Application;
    if (!application) return E_OUTOFMEMORY;
    const HRESULT hr = application->QueryInterface(iid, object);
    application->Release();
    return hr;
}

// The comma expression lets a call with no useful result initialise a constant, so the class is
// registered during static initialisation.
[[maybe_unused]] const bool g_registered =
    (platform::RegisterComClass(CLSID_Application, &CreateApplication), true);

template <class Body>
bool Seeding(Body body) {
    // Turns a store failure into false, for callers that deal in plain values instead of result
    // codes. Other exceptions pass through.
    try {
        return body();
    } catch (const StoreFailure&) {
        return false;
    }
}

}  // namespace

Property Text(CEPROPID id, std::u16string_view text) {
    Property property;
    property.id = id;
    property.text = text;
    return property;
}

Property Number(CEPROPID id, uint64_t number) {
    Property property;
    property.id = id;
    property.number = number;
    return property;
}

Property Stream(CEPROPID id, std::string bytes) {
    Property property;
    property.id = id;
    property.bytes = std::move(bytes);
    return property;
}

CEOID AddContact(const std::vector<Property>& properties) {
    // Stays 0 when the write fails, which is how the caller learns of it.
    CEOID oid = 0;
    Seeding([&] {
        oid = Store::Current()->Write(0, properties, {});
        return true;
    });
    return oid;
}

bool SetContactProperties(CEOID oid, const std::vector<Property>& properties) {
    return Seeding([&] { return Store::Current()->Write(oid, properties, {}) == oid; });
}

bool DeleteContact(CEOID oid) {
    return Seeding([&] { return Store::Current()->Delete(oid); });
}

bool RemoveAllContacts() {
    return Seeding([&] {
        Store::Current()->DeleteAll();
        return true;
    });
}

std::vector<CEOID> Contacts() {
    // A store that cannot be read gives an empty list, the same answer as a store without
    // contacts.
    std::vector<CEOID> oids;
    Seeding([&] {
        oids = Store::Current()->Contacts();
        return true;
    });
    return oids;
}

bool ReadContact(CEOID oid, std::vector<Property>* properties) {
    return Seeding([&] {
        std::map<CEPROPID, Property> stored;
        // The caller's list is cleared only after a successful read, so it keeps its contents when
        // the contact is gone.
        if (!Store::Current()->Read(oid, &stored)) return false;
        properties->clear();
        for (auto& entry : stored) properties->push_back(std::move(entry.second));
        return true;
    });
}

uint64_t ItemGetPropsCalls() {
    return g_itemGetPropsCalls;
}

uint64_t StreamBytesLoaded() {
    return Store::StreamBytesLoaded();
}

uint64_t ValuesRead() {
    return Store::ValuesRead();
}

uint64_t SelectionSteps() {
    return Store::SelectionSteps();
}

void SetStoreBusyTimeout(int milliseconds) {
    Store::SetBusyTimeout(milliseconds);
}

void SetConversionPause(std::function<void()> pause) {
    Store::SetConversionPause(std::move(pause));
}

void SetChooserAnswer(CEOID oid, CEPROPID propid) {
    Seeding([&] {
        Store::Current()->SetChooserAnswer(false, oid, propid);
        return true;
    });
}

void SetChooserCancels() {
    Seeding([&] {
        Store::Current()->SetChooserAnswer(true, 0, 0);
        return true;
    });
}

std::vector<ChooserRequest> ChooserRequests() {
    std::vector<ChooserRequest> requests;
    Seeding([&] {
        requests = Store::Current()->ChooserRequests();
        return true;
    });
    return requests;
}

std::vector<ShownItem> ShownItems() {
    std::vector<ShownItem> shown;
    Seeding([&] {
        shown = Store::Current()->Shown();
        return true;
    });
    return shown;
}

}  // namespace platform::poom

using platform::poom::Guarded;

HRESULT FindMatchingContact(IPOutlookApp2* app, LPCWSTR number, DWORD flags, IItem** item, CEPROPID* propid) {
    if (!item) return E_POINTER;
    *item = nullptr;
    // The store is reachable only through this file's own Application, so any other implementation
    // of the interface is refused. A null app gives null here too and is caught by the same test.
    auto* application = dynamic_cast<platform::poom::Application*>(app);
    if (!application || !number || !*number || flags != FMCF_FINDPHONE) return E_INVALIDARG;
    const auto& store = application->LoggedOnStore();
    if (!store) return E_FAIL;
    return Guarded([&]() -> HRESULT {
        const std::string wanted = platform::Utf16ToUtf8(number);
        platform::poom::WantedNumber read(wanted);
        // The query narrows the stored numbers to those that may match, and Matches decides on
        // each. The first match in the store's candidate order wins; the property that holds the
        // number is reported when the caller asks for it.
        for (const auto& candidate : store->NumberCandidates(read.Query())) {
            if (!read.Matches(candidate.text)) continue;
            *item = new platform::poom::ContactItem(store, candidate.oid);
            if (propid) *propid = candidate.propid;
            return S_OK;
        }
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    });
}

// Opens no dialog: it records what was asked and gives the answer laid down beforehand with
// SetChooserAnswer or SetChooserCancels.
HRESULT ChooseContact(CHOOSECONTACT* request) {
    if (!request || request->cbStruct != sizeof(CHOOSECONTACT) ||
        (request->cRequiredProperties && !request->rgpropidRequiredProperties))
        return E_INVALIDARG;
    return Guarded([&]() -> HRESULT {
        auto store = platform::poom::Store::Current();
        platform::poom::ChooserRequest recorded;
        recorded.owner = request->hwndOwner;
        recorded.required.assign(request->rgpropidRequiredProperties,
                                 request->rgpropidRequiredProperties + request->cRequiredProperties);
        // Recorded before the answer is looked up, so cancelled and failed requests also appear in
        // ChooserRequests.
        store->RecordChooserRequest(recorded);
        CEOID oid = 0;
        CEPROPID propid = 0;
        if (!store->ChooserAnswer(&oid, &propid)) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
        std::map<CEPROPID, platform::poom::Property> stored;
        // Reads only the selected property, and fails when the contact does not exist. Sizes are
        // enough, as only the presence of a value matters.
        if (!store->Read(oid, {propid}, platform::poom::Store::Streams::Sizes, &stored)) return E_FAIL;
        // The chooser offers only the required properties the contact has.
        if (!recorded.required.empty()) {
            const bool offered = std::find(recorded.required.begin(), recorded.required.end(), propid) !=
                                 recorded.required.end();
            if (!offered || !stored.count(propid)) return E_FAIL;
        }
        // The caller's structure is changed only here, after all checks, so it is untouched by a
        // cancelled or refused choice.
        request->oidContactID = oid;
        request->propidSelected = propid;
        return S_OK;
    });
}
