// RegistryValue: a typed, live view of one registry value. Every read goes to
// the registry; the script event OnValueChanged fires on the UI thread after
// the broker reports a change, and the watch starts when the first handler
// connects, so that a value nobody listens to costs no registration.
#pragma once

#include <boost/bind/bind.hpp>
#include <boost/shared_ptr.hpp>

#include "corvane/AssertHandler.h"
#include "corvane/BString.h"
#include "corvane/RegistryKey.h"
#include "corvane/ThreadDispatcher.h"
#include "corvane/event.h"
#include "platform/broker.h"
#include "veltra/services/machine_status/FunctionHolder.h"
#include "veltra/services/machine_status/MainThreadJobs.h"

namespace Veltra::Services::MachineStatus {

// The scripts' name of the system's string.
typedef Bstrlib::BString string;

namespace detail {

// How each storage kind is read and written.
template <class TStore>
struct RegistryStorage;

template <>
struct RegistryStorage<unsigned int> {
    static bool Read(RegistryKey& key, const Bstrlib::BString& name, unsigned int& raw) {
        DWORD read = 0;
        if (!key.ReadDWORD(name, read)) return false;
        raw = read;
        return true;
    }
    static bool Write(RegistryKey& key, const Bstrlib::BString& name, const unsigned int& raw) {
        return key.WriteDWORD(name, raw);
    }
};

template <>
struct RegistryStorage<Bstrlib::BString> {
    static bool Read(RegistryKey& key, const Bstrlib::BString& name, Bstrlib::BString& raw) {
        return key.ReadString(name, raw);
    }
    static bool Write(RegistryKey& key, const Bstrlib::BString& name, const Bstrlib::BString& raw) {
        return key.WriteString(name, raw);
    }
};

template <>
struct RegistryStorage<BinaryRegistryData> {
    static bool Read(RegistryKey& key, const Bstrlib::BString& name, BinaryRegistryData& raw) {
        return key.ReadBinary(name, raw);
    }
    static bool Write(RegistryKey& key, const Bstrlib::BString& name, const BinaryRegistryData& raw) {
        return key.WriteBinary(name, raw);
    }
};

// The conversions of the forms without a converter: the same value, or for a
// DWORD seen as int the same 32 bits.
template <class TStore, class TValue>
struct Identity {
    static TValue Convert(const TStore& raw) { return static_cast<TValue>(raw); }
    static TStore Unconvert(const TStore&, const TValue& value) { return static_cast<TStore>(value); }
};

}  // namespace detail

template <class TStore, class TValue = TStore>
class RegistryValue {
public:
    typedef FunctionHolder<TValue(const TStore&)> Converter;
    typedef FunctionHolder<TStore(const TStore&, const TValue&)> Unconverter;
    typedef FunctionHolder<void(const TValue&)> Setter;

    RegistryValue(boost::shared_ptr<RegistryKey> key, Bstrlib::BString name)
        : RegistryValue(Init(), key, name, TStore(), Identity(), Shared(IdentityBack()), nullptr) {}
    RegistryValue(boost::shared_ptr<RegistryKey> key, Bstrlib::BString name, const TStore& defaultValue)
        : RegistryValue(Init(), key, name, defaultValue, Identity(), Shared(IdentityBack()), nullptr) {}
    RegistryValue(boost::shared_ptr<RegistryKey> key, Bstrlib::BString name, const Converter& converter)
        : RegistryValue(Init(), key, name, TStore(), converter, nullptr, nullptr) {}
    RegistryValue(boost::shared_ptr<RegistryKey> key, Bstrlib::BString name, const Converter& converter,
                  const TStore& defaultValue)
        : RegistryValue(Init(), key, name, defaultValue, converter, nullptr, nullptr) {}
    RegistryValue(boost::shared_ptr<RegistryKey> key, Bstrlib::BString name, const Converter& converter,
                  const Unconverter& unconverter)
        : RegistryValue(Init(), key, name, TStore(), converter, Shared(unconverter), nullptr) {}
    RegistryValue(boost::shared_ptr<RegistryKey> key, Bstrlib::BString name, const Converter& converter,
                  const Unconverter& unconverter, const TStore& defaultValue)
        : RegistryValue(Init(), key, name, defaultValue, converter, Shared(unconverter), nullptr) {}
    RegistryValue(boost::shared_ptr<RegistryKey> key, Bstrlib::BString name, const Converter& converter,
                  const Setter& setter)
        : RegistryValue(Init(), key, name, TStore(), converter, nullptr, Shared(setter)) {}
    RegistryValue(boost::shared_ptr<RegistryKey> key, Bstrlib::BString name, const Converter& converter,
                  const Unconverter& unconverter, const Setter& setter)
        : RegistryValue(Init(), key, name, TStore(), converter, Shared(unconverter), Shared(setter)) {}
    RegistryValue(boost::shared_ptr<RegistryKey> key, Bstrlib::BString name, const TStore& defaultValue,
                  const Converter& converter, const Unconverter& unconverter, const Setter& setter)
        : RegistryValue(Init(), key, name, defaultValue, converter, Shared(unconverter), Shared(setter)) {}

    RegistryValue(const RegistryValue&) = delete;
    RegistryValue& operator=(const RegistryValue&) = delete;

    // The watch is closed before the pending change jobs are cancelled, so
    // that no job survives the value.
    ~RegistryValue() {
        if (_notification) RegistryCloseNotification(_notification);
        CancelMainThreadJobs(_jobId);
    }

    // The current value, read from the registry now; the converted default
    // when the value cannot be read as the storage kind.
    TValue GetValue() const {
        TStore raw = TStore();
        if (detail::RegistryStorage<TStore>::Read(*_key, _valueName, raw)) return _converter(raw);
        return _converter(_defaultValue);
    }

    // Hands the value to the setter, then writes it through the unconverter.
    // Listeners hear of it through the watch, like of any other change.
    void SetValue(const TValue& value) {
        if (!_unconverter && !_setter) {
            corvane::ReportAssertFailure(u"_unconverter != NULL || _setter != NULL",
                                         u"services\\machine_status\\registryvalue", kSetValueAssertLine);
            return;
        }
        if (_setter) (*_setter)(value);
        if (_unconverter) {
            TStore current = _defaultValue;
            detail::RegistryStorage<TStore>::Read(*_key, _valueName, current);
            detail::RegistryStorage<TStore>::Write(*_key, _valueName, (*_unconverter)(current, value));
        }
    }

    // Whether the key opens and holds a value of this name, of any type.
    bool GetExists() const { return _key->ValueExists(_valueName); }

    const boost::shared_ptr<RegistryKey>& GetKey() const { return _key; }
    const Bstrlib::BString& GetValueName() const { return _valueName; }
    const TStore& GetDefaultValue() const { return _defaultValue; }

    // Registers `callback` for changes of this registry value unless
    // `notification` is set already; a failed registration leaves it null,
    // so that the next call tries again.
    void StartWatching(REGISTRYNOTIFYCALLBACK callback, DWORD_PTR userData, HREGNOTIFY& notification) {
        if (notification) return;
        RegistryNotifyCallback(_key->GetRoot(), _key->GetPath(), _valueName, callback, userData, nullptr,
                               &notification);
    }

    // The value's own watch, started by every connection to OnValueChanged.
    static void EnsureWatching(RegistryValue* value) {
        value->StartWatching(&OnRegistryNotify, reinterpret_cast<DWORD_PTR>(value), value->_notification);
    }

    // On the UI thread, once per report: a key that failed to open is tried
    // again, then the listeners read the value themselves.
    static void HandleChange(RegistryValue* value) {
        value->_key->Open(true);
        value->OnValueChanged.Fire();
    }

    // On the broker's thread: one UI-thread job per report, nothing merged.
    static void OnRegistryNotify(HREGNOTIFY, DWORD_PTR userData, const BYTE*, UINT) {
        auto* value = reinterpret_cast<RegistryValue*>(userData);
        PostChangeToMainThread(value->_jobId, boost::bind(&RegistryValue::HandleChange, value),
                               u"RegistryValue");
    }

    corvane::event<void()> OnValueChanged;

private:
    static constexpr int kSetValueAssertLine = 170;

    static Converter Identity() { return Converter(&detail::Identity<TStore, TValue>::Convert); }
    static Unconverter IdentityBack() { return Unconverter(&detail::Identity<TStore, TValue>::Unconvert); }

    // Every form ends here: the holders are copied in, the job id drawn from
    // the UI-thread dispatcher, and the watch starter installed.
    struct Init {};
    template <class Holder>
    static boost::shared_ptr<Holder> Shared(const Holder& holder) {
        return boost::shared_ptr<Holder>(new Holder(holder));
    }

    RegistryValue(Init, boost::shared_ptr<RegistryKey>& key, Bstrlib::BString& name,
                  const TStore& defaultValue, const Converter& converter,
                  boost::shared_ptr<Unconverter> unconverter, boost::shared_ptr<Setter> setter)
        : _key(key),
          _valueName(name),
          _defaultValue(defaultValue),
          _converter(converter),
          _unconverter(std::move(unconverter)),
          _setter(std::move(setter)),
          _jobId(NewMainThreadJobId()) {
        OnValueChanged.ConnectionCountCallback =
            FunctionHolder<void(int)>(&RegistryValue::EnsureWatching, this);
    }

    boost::shared_ptr<RegistryKey> _key;
    HREGNOTIFY _notification = nullptr;
    Bstrlib::BString _valueName;
    TStore _defaultValue;
    Converter _converter;
    boost::shared_ptr<Unconverter> _unconverter;
    boost::shared_ptr<Setter> _setter;
    JobId _jobId;
};

}  // namespace Veltra::Services::MachineStatus
