#include "veltra/services/Store.h"

#include <boost/bind/bind.hpp>

#include "platform/debug_output.h"
#include "veltra/services/MainThreadJobs.h"

namespace Veltra::Services {

namespace {

constexpr char16_t kPermanentKey[] = u"Software\\NTQ\\Veltra";

template <class Map>
bool Holds(const Map& map, const BString& name) {
    return map.find(name) != map.end();
}

void DebugLine(const char16_t* format, const BString& name, int value = 0) {
    BString line;
    line.format(format, static_cast<const char16_t*>(name), value);
    OutputDebugString(line);
}

void ReopenAndFire(const PersistantStorageProvider::EventInfo* watch) {
    watch->key->Open(true);
    watch->event->Fire();
}

// The name's event, made on the first request.
corvane::event<void()>* EventOf(std::map<BString, std::unique_ptr<corvane::event<void()>>>& events,
                                const BString& name, bool& made) {
    auto& slot = events[name];
    made = !slot;
    if (!slot) slot = std::make_unique<corvane::event<void()>>();
    return slot.get();
}

}  // namespace

bool MemoryStorageProvider::SetStringValue(BString name, BString value) {
    if (Holds(m_integers, name) || Holds(m_binaries, name)) return false;
    m_strings[name] = value;
    Changed(name);
    return true;
}

BString MemoryStorageProvider::GetStringValue(BString name) {
    auto found = m_strings.find(name);
    return found == m_strings.end() ? BString() : found->second;
}

bool MemoryStorageProvider::SetIntValue(BString name, int value) {
    DebugLine(u"MemoryStorageProvider::SetIntValue: %ls %i\n", name, value);
    if (Holds(m_strings, name) || Holds(m_binaries, name)) return false;
    m_integers[name] = value;
    Changed(name);
    return true;
}

int MemoryStorageProvider::GetIntValue(BString name) {
    DebugLine(u"MemoryStorageProvider::GetIntValue: %ls\n", name);
    auto found = m_integers.find(name);
    return found == m_integers.end() ? 0 : found->second;
}

bool MemoryStorageProvider::SetBinaryValue(BString name, const BinaryRegistryData& value) {
    if (Holds(m_integers, name) || Holds(m_strings, name)) return false;
    m_binaries[name] = value;
    Changed(name);
    return true;
}

BinaryRegistryData MemoryStorageProvider::GetBinaryValue(BString name) {
    auto found = m_binaries.find(name);
    return found == m_binaries.end() ? BinaryRegistryData() : found->second;
}

corvane::event<void()>* MemoryStorageProvider::GetValueChangedEvent(BString name) {
    bool made = false;
    return EventOf(m_events, name, made);
}

// Every successful write fires, also with an unchanged value; a name whose
// event nobody asked for has none.
void MemoryStorageProvider::Changed(const BString& name) {
    auto found = m_events.find(name);
    if (found != m_events.end()) found->second->Fire();
}

PersistantStorageProvider::PersistantStorageProvider()
    : m_key(new RegistryKey(HKEY_CURRENT_USER, BString(kPermanentKey))) {}

// Each watch is closed before its jobs are cancelled, so that no queued firing
// survives the provider; without a UI-thread dispatcher there is nothing to
// cancel.
PersistantStorageProvider::~PersistantStorageProvider() {
    for (EventInfo& watch : m_watches) {
        if (watch.notification) RegistryCloseNotification(watch.notification);
        CancelMainThreadJobs(watch.jobId);
    }
}

bool PersistantStorageProvider::SetStringValue(BString name, BString value) {
    return m_key->WriteString(name, value);
}

BString PersistantStorageProvider::GetStringValue(BString name) {
    BString value;
    m_key->ReadString(name, value);
    return value;
}

bool PersistantStorageProvider::SetIntValue(BString name, int value) {
    return m_key->WriteDWORD(name, static_cast<DWORD>(value));
}

int PersistantStorageProvider::GetIntValue(BString name) {
    DWORD value = 0;
    m_key->ReadDWORD(name, value);
    return static_cast<int>(value);
}

bool PersistantStorageProvider::SetBinaryValue(BString name, const BinaryRegistryData& value) {
    return m_key->WriteBinary(name, value);
}

BinaryRegistryData PersistantStorageProvider::GetBinaryValue(BString name) {
    BinaryRegistryData value;
    m_key->ReadBinary(name, value);
    return value;
}

corvane::event<void()>* PersistantStorageProvider::GetValueChangedEvent(BString name) {
    auto known = m_events.find(name);
    if (known != m_events.end()) return known->second.get();
    // Drawn first: without a UI-thread dispatcher nothing is made.
    const JobId jobId = NewMainThreadJobId();
    bool made = false;
    corvane::event<void()>* event = EventOf(m_events, name, made);
    EventInfo& watch = m_watches.emplace_back(EventInfo{nullptr, jobId, event, m_key.get()});
    // A failed registration leaves the name without reports.
    RegistryNotifyCallback(HKEY_CURRENT_USER, kPermanentKey, name, &OnRegistryChange,
                           reinterpret_cast<DWORD_PTR>(&watch), nullptr, &watch.notification);
    return event;
}

void PersistantStorageProvider::OnRegistryChange(HREGNOTIFY, DWORD_PTR userData, const BYTE*, UINT) {
    const auto* watch = reinterpret_cast<const EventInfo*>(userData);
    PostChangeToMainThread(watch->jobId, boost::bind(&ReopenAndFire, watch), u"PersistantStorageProvider");
}

Store::Store() = default;

Store::~Store() = default;

void Store::SetStringValue(Lifetime lifetime, BString name, BString value) {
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
        return nullptr;
    }
    return m_providers.emplace(lifetime, std::move(provider)).first->second.get();
}

BString Store::NewValueName() {
    BString name;
    name.format(u"store_%u", m_nextName++);
    return name;
}

void intrusive_ptr_add_ref(Store* store) {
    store->m_references.fetch_add(1, std::memory_order_relaxed);
}

void intrusive_ptr_release(Store* store) {
    if (store->m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete store;
}

}  // namespace Veltra::Services
