/*
 * Keeps named string, integer and binary values for one of two lifetimes: in memory, or in a
 * registry key of the current user. Store picks the provider by lifetime, makes it on first use
 * and passes the call on. In memory, a successful write fires the name's event within the call. In
 * the registry, a write only changes the key; the change notification then posts a job to the UI
 * thread, which reopens the key and fires. The providers own the events, so a pointer to one is
 * good only as long as the Store.
 */
#include "veltra/services/machine_status/Store.h"

#include <boost/bind/bind.hpp>

#include "platform/debug_output.h"
#include "veltra/services/machine_status/MainThreadJobs.h"

namespace Veltra::Services::MachineStatus {

namespace {

// Names the key both for reads and writes and for the change registrations, which must stay on the
// same key.
constexpr char16_t kPermanentKey[] = u"Software\\NTQ\\Veltra";

// Stores the value unless one of the other maps holds the name.
template <class Map, class Value, class... Others>
bool Put(Map& map, const BString& name, const Value& value, const Others&... others) {
    // A name holds one type at a time: once "a" is an integer, storing a string under "a" returns
    // false and changes nothing, while another integer replaces the first.
    if ((... || (others.find(name) != others.end()))) return false;
    map[name] = value;
    return true;
}

void DebugLine(const char16_t* format, const BString& name, int value = 0) {
    BString line;
    line.format(format, static_cast<const char16_t*>(name), value);
    OutputDebugString(line);
}

void ReopenAndFire(const PersistantStorageProvider::EventInfo* watch) {
    // Runs as a posted job with a bare watch pointer, which holds because the provider's
    // destructor cancels the watch's jobs before the watch itself goes.
    watch->key->Open(true);
    watch->event->Fire();
}

// A copy of the name's value, or the empty value of the map's type.
template <class Map>
typename Map::mapped_type Found(const Map& map, const BString& name) {
    // A read must not insert: an entry made here would make Put refuse the name for the other
    // types. A missing integer reads as 0, just like a stored 0.
    auto found = map.find(name);
    return found == map.end() ? typename Map::mapped_type() : found->second;
}

// The name's event, made on the first request.
corvane::event<void()>* EventOf(std::map<BString, std::unique_ptr<corvane::event<void()>>>& events,
                                const BString& name) {
    auto& slot = events[name];
    if (!slot) slot = std::make_unique<corvane::event<void()>>();
    return slot.get();
}

}  // namespace

bool MemoryStorageProvider::SetStringValue(BString name, BString value) {
    // Changed runs only if Put stored the value, so a refused write fires nothing.
    return Put(m_strings, name, value, m_integers, m_binaries) && Changed(name);
}

BString MemoryStorageProvider::GetStringValue(BString name) {
    return Found(m_strings, name);
}

bool MemoryStorageProvider::SetIntValue(BString name, int value) {
    DebugLine(u"MemoryStorageProvider::SetIntValue: %ls %i\n", name, value);
    return Put(m_integers, name, value, m_strings, m_binaries) && Changed(name);
}

int MemoryStorageProvider::GetIntValue(BString name) {
    DebugLine(u"MemoryStorageProvider::GetIntValue: %ls\n", name);
    return Found(m_integers, name);
}

bool MemoryStorageProvider::SetBinaryValue(BString name, const BinaryRegistryData& value) {
    return Put(m_binaries, name, value, m_integers, m_strings) && Changed(name);
}

BinaryRegistryData MemoryStorageProvider::GetBinaryValue(BString name) {
    return Found(m_binaries, name);
}

corvane::event<void()>* MemoryStorageProvider::GetValueChangedEvent(BString name) {
    return EventOf(m_events, name);
}

// Every successful write fires, also with an unchanged value; a name whose
// event nobody asked for has none.
bool MemoryStorageProvider::Changed(const BString& name) {
    auto found = m_events.find(name);
    // The value is already stored at this point, so a handler that reads the name gets the new
    // one.
    if (found != m_events.end()) found->second->Fire();
    return true;
}

PersistantStorageProvider::PersistantStorageProvider()
    : m_key(new RegistryKey(HKEY_CURRENT_USER, BString(kPermanentKey))) {}

// Each watch is closed before its jobs are cancelled, so that no queued firing
// survives the provider; without a UI-thread dispatcher there is nothing to
// cancel.
PersistantStorageProvider::~PersistantStorageProvider() {
    for (EventInfo& watch : m_watches) {
        // The handle is null if the registration failed; the job id was reserved all the same and
        // is cancelled either way.
        if (watch.notification) RegistryCloseNotification(watch.notification);
        CancelMainThreadJobs(watch.jobId);
    }
}

bool PersistantStorageProvider::SetStringValue(BString name, BString value) {
    return m_key->WriteString(name, value);
}

BString PersistantStorageProvider::GetStringValue(BString name) {
    BString value;
    ReadableKey().ReadString(name, value);
    return value;
}

bool PersistantStorageProvider::SetIntValue(BString name, int value) {
    // The cast keeps the bits: -1 is written as 0xFFFFFFFF, and GetIntValue turns it back into -1.
    return m_key->WriteDWORD(name, static_cast<DWORD>(value));
}

int PersistantStorageProvider::GetIntValue(BString name) {
    DWORD value = 0;
    ReadableKey().ReadDWORD(name, value);
    return static_cast<int>(value);
}

bool PersistantStorageProvider::SetBinaryValue(BString name, const BinaryRegistryData& value) {
    return m_key->WriteBinary(name, value);
}

BinaryRegistryData PersistantStorageProvider::GetBinaryValue(BString name) {
    BinaryRegistryData value;
    ReadableKey().ReadBinary(name, value);
    return value;
}

// The key may be made by another process after a read here found none: each
// read tries to open it again until it opens.
RegistryKey& PersistantStorageProvider::ReadableKey() {
    m_key->Open(true);
    return *m_key;
}

corvane::event<void()>* PersistantStorageProvider::GetValueChangedEvent(BString name) {
    auto known = m_events.find(name);
    // A name is registered once. Later calls return the same event and do not retry, even after a
    // failed registration.
    if (known != m_events.end()) return known->second.get();
    // Drawn first: without a UI-thread dispatcher nothing is made.
    const JobId jobId = NewMainThreadJobId();
    corvane::event<void()>* event = EventOf(m_events, name);
    // The registration keeps this entry's address as its user data, so the entry must not move
    // when others are added, nor go before its notification is closed.
    EventInfo& watch = m_watches.emplace_back(EventInfo{nullptr, jobId, event, m_key.get()});
    // A failed registration leaves the name without reports.
    RegistryNotifyCallback(HKEY_CURRENT_USER, kPermanentKey, name, &OnRegistryChange,
                           reinterpret_cast<DWORD_PTR>(&watch), nullptr, &watch.notification);
    return event;
}

void PersistantStorageProvider::OnRegistryChange(HREGNOTIFY, DWORD_PTR userData, const BYTE*, UINT) {
    const auto* watch = reinterpret_cast<const EventInfo*>(userData);
    // The key and the event are left alone here; ReopenAndFire touches them on the UI thread. The
    // job id lets the destructor drop what is still queued.
    PostChangeToMainThread(watch->jobId, boost::bind(&ReopenAndFire, watch), u"PersistantStorageProvider");
}

Store::Store() = default;

Store::~Store() = default;

void Store::SetStringValue(Lifetime lifetime, BString name, BString value) {
    // The provider's bool ends here: a caller does not learn that a name was refused because it
    // holds another type.
    if (IStorageProvider* provider = GetProvider(lifetime)) provider->SetStringValue(name, value);
}

BString Store::GetStringValue(Lifetime lifetime, BString name) {
    IStorageProvider* provider = GetProvider(lifetime);
    return provider ? provider->GetStringValue(name) : BString();
}

void Store::SetIntValue(Lifetime lifetime, BString name, int value) {
    if (IStorageProvider* provider = GetProvider(lifetime)) provider->SetIntValue(name, value);
}

int Store::GetIntValue(Lifetime lifetime, BString name) {
    IStorageProvider* provider = GetProvider(lifetime);
    return provider ? provider->GetIntValue(name) : 0;
}

corvane::event<void()>* Store::GetValueChangedEvent(Lifetime lifetime, BString name) {
    IStorageProvider* provider = GetProvider(lifetime);
    return provider ? provider->GetValueChangedEvent(name) : nullptr;
}

BinaryRegistryData Store::GetBinaryValue(BString name) {
    // Application has a provider in every case, so the null check of the other getters is not
    // needed.
    return GetProvider(Lifetime::Application)->GetBinaryValue(name);
}

IStorageProvider* Store::GetProvider(Lifetime lifetime) {
    auto known = m_providers.find(lifetime);
    if (known != m_providers.end()) return known->second.get();
    std::unique_ptr<IStorageProvider> provider;
    if (lifetime == Lifetime::Application) {
        provider = std::make_unique<MemoryStorageProvider>();
    } else if (lifetime == Lifetime::Permanent) {
        provider = std::make_unique<PersistantStorageProvider>();
    } else {
        // An unknown lifetime leaves no entry in the map, and the callers that pass one on check
        // for null.
        return nullptr;
    }
    return m_providers.emplace(lifetime, std::move(provider)).first->second.get();
}

BString Store::NewValueName() {
    BString name;
    // Only the counter tells the names apart: at 5 it gives store_5 and then store_6. Names that
    // callers chose themselves are not consulted.
    name.format(u"store_%u", m_nextName++);
    return name;
}

void intrusive_ptr_add_ref(Store* store) {
    // Relaxed order is enough, because whoever adds a reference already reaches the object through
    // an existing one.
    store->m_references.fetch_add(1, std::memory_order_relaxed);
}

void intrusive_ptr_release(Store* store) {
    // fetch_sub returns the count before the subtraction, so 1 marks the last reference. The
    // acquire and release order makes the other threads' writes to the object visible before it is
    // deleted.
    if (store->m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete store;
}

}  // namespace Veltra::Services::MachineStatus
