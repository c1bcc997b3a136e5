// The settings store of the shell and the scripts: values addressed by a
// lifetime and a name, each name with a change event. Application values
// live in memory, Permanent ones in the registry under HKEY_CURRENT_USER
// "Software\NTQ\Veltra"; each lifetime has a storage provider made on first
// use. UI thread only, apart from the reference count.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <list>
#include <map>
#include <memory>

#include "corvane/BString.h"
#include "corvane/RegistryKey.h"
#include "corvane/ThreadDispatcher.h"
#include "corvane/event.h"
#include "platform/broker.h"

namespace Veltra::Services::MachineStatus {

using Bstrlib::BString;

enum class Lifetime : int {
    Application = 0,  // in memory, while the application runs
    Permanent = 1,    // in the registry
};

class IStorageProvider {
public:
    // True when stored.
    virtual bool SetStringValue(BString name, BString value) = 0;
    // The empty string when there is none.
    virtual BString GetStringValue(BString name) = 0;
    virtual bool SetIntValue(BString name, int value) = 0;
    // 0 when there is none.
    virtual int GetIntValue(BString name) = 0;
    virtual bool SetBinaryValue(BString name, const BinaryRegistryData& value) = 0;
    // Empty data (size 0, no buffer) when there is none.
    virtual BinaryRegistryData GetBinaryValue(BString name) = 0;
    // The name's event, made on the first request and owned by the provider.
    virtual corvane::event<void()>* GetValueChangedEvent(BString name) = 0;
    virtual ~IStorageProvider() = default;
};

// Values in memory. A name holds one type: a write of another type is refused.
// A name's event fires on the writer's thread inside every successful write.
class MemoryStorageProvider : public IStorageProvider {
public:
    bool SetStringValue(BString name, BString value) override;
    BString GetStringValue(BString name) override;
    bool SetIntValue(BString name, int value) override;
    int GetIntValue(BString name) override;
    // Replaces binary data stored under the name before.
    bool SetBinaryValue(BString name, const BinaryRegistryData& value) override;
    BinaryRegistryData GetBinaryValue(BString name) override;
    corvane::event<void()>* GetValueChangedEvent(BString name) override;

private:
    // Fires the name's event; true, for the writes that end with it.
    bool Changed(const BString& name);

    std::map<BString, std::unique_ptr<corvane::event<void()>>> m_events;
    std::map<BString, BString> m_strings;
    std::map<BString, int> m_integers;
    std::map<BString, BinaryRegistryData> m_binaries;
};

// Values in the registry, typed by the registry itself. A name's event fires
// on the UI thread whenever the broker reports a change of its value, made
// by any process, from the first request of the event on.
class PersistantStorageProvider : public IStorageProvider {
public:
    // One watch: its registration carries the record's address, so records
    // never move while they are registered.
    struct EventInfo {
        HREGNOTIFY notification;
        JobId jobId;
        corvane::event<void()>* event;
        // The provider's key, opened again before the event fires: another
        // process may have made it after an opening here failed.
        RegistryKey* key;
    };

    PersistantStorageProvider();
    ~PersistantStorageProvider() override;
    PersistantStorageProvider(const PersistantStorageProvider&) = delete;
    PersistantStorageProvider& operator=(const PersistantStorageProvider&) = delete;

    bool SetStringValue(BString name, BString value) override;
    BString GetStringValue(BString name) override;
    bool SetIntValue(BString name, int value) override;
    int GetIntValue(BString name) override;
    // Only overwrites an existing non-empty binary value.
    bool SetBinaryValue(BString name, const BinaryRegistryData& value) override;
    BinaryRegistryData GetBinaryValue(BString name) override;
    // Throws std::exception when no UI-thread dispatcher is registered.
    corvane::event<void()>* GetValueChangedEvent(BString name) override;

    // The broker's callback, on its thread.
    static void OnRegistryChange(HREGNOTIFY notification, DWORD_PTR userData, const BYTE* data, UINT size);

private:
    RegistryKey& ReadableKey();

    boost::shared_ptr<RegistryKey> m_key;
    std::list<EventInfo> m_watches;
    std::map<BString, std::unique_ptr<corvane::event<void()>>> m_events;
};

class Store {
public:
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // A lifetime without a provider (neither Application nor Permanent)
    // stores nothing and reads as empty; its event is null.
    void SetStringValue(Lifetime lifetime, BString name, BString value);
    BString GetStringValue(Lifetime lifetime, BString name);
    void SetIntValue(Lifetime lifetime, BString name, int value);
    int GetIntValue(Lifetime lifetime, BString name);
    corvane::event<void()>* GetValueChangedEvent(Lifetime lifetime, BString name);
    // From the Application provider.
    BinaryRegistryData GetBinaryValue(BString name);

    // Made on the first call for Application or Permanent; null for any other
    // lifetime, which makes nothing.
    IStorageProvider* GetProvider(Lifetime lifetime);
    // "store_0", "store_1", ...: unique for the store's life.
    BString NewValueName();

    friend void intrusive_ptr_add_ref(Store* store);
    friend void intrusive_ptr_release(Store* store);

private:
    std::atomic<long> m_references{0};
    std::map<Lifetime, std::unique_ptr<IStorageProvider>> m_providers;
    unsigned int m_nextName = 0;
};

}  // namespace Veltra::Services::MachineStatus
