// A machine status table built and every one of its 99 values read once
// (BM_MachineStatusReadAll: 39 keys opened, each value converted, the few
// that ask the platform asking it), beside the floor, 99 bare reads of the
// same registry values through the registry store, each opening and closing
// its key (BM_BareRegistryReads). Every value is stored, so both read data.
#include <benchmark/benchmark.h>

#include <string>
#include <type_traits>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/device.h"
#include "platform/registry.h"
#include "veltra/services/machine_status/MachineStatus.h"

namespace {

using Veltra::Services::MachineStatus::MachineStatus;

// Calls visit with each value of the table, in table order.
template <class Visit>
void ForEachValue(MachineStatus& s, Visit visit) {
    // The fields hold different value types, so visit has to be a generic callable that takes a
    // non-const reference. Both benchmarks depend on this one list: a field left out is neither
    // seeded nor read by either of them.
    visit(s.SystemVolume), visit(s.RingVolume), visit(s.ScreenVolume), visit(s.KeyboardVolume);
    visit(s.EventSoundsOn), visit(s.RingMode), visit(s.CurrentRingtonePath), visit(s.ActiveProfile);
    visit(s.DisplayRotation), visit(s.MissedCalls), visit(s.MobileOperator), visit(s.SignalStrength);
    visit(s.PhoneRadioOn), visit(s.IncomingCallRequest), visit(s.OutgoingCallRequest);
    visit(s.AvailableNetwork), visit(s.ConnectedNetwork), visit(s.DataRadioOn), visit(s.Cradled);
    visit(s.CameraPresent), visit(s.CameraActive), visit(s.WifiOn), visit(s.WifiConnected);
    visit(s.BluetoothPresent), visit(s.BluetoothStatus), visit(s.FlightModeOff), visit(s.BatteryLife);
    visit(s.BatteryCharging), visit(s.EmailUnread), visit(s.SMSUnread), visit(s.MMSUnread);
    visit(s.VoicemailUnread), visit(s.NorvaleVoicemailUnread), visit(s.KeyboardPresent), visit(s.CurrentTime);
    visit(s.TimeZone), visit(s.TwentyFourHourTime), visit(s.AlarmOn_0), visit(s.AlarmOn_1),
        visit(s.AlarmOn_2);
    visit(s.AlarmTime_0), visit(s.AlarmTime_1), visit(s.AlarmTime_2), visit(s.AlarmDays_0),
        visit(s.AlarmDays_1);
    visit(s.AlarmDays_2), visit(s.AllDayAppointmentSubject), visit(s.AllDayAppointmentLocation);
    visit(s.AllDayAppointmentBusyStatus), visit(s.AllDayAppointmentStartTime),
        visit(s.CurrentAppointmentSubject);
    visit(s.CurrentAppointmentLocation), visit(s.CurrentAppointmentStartTime),
        visit(s.CurrentAppointmentEndTime);
    visit(s.CurrentAppointmentBusyStatus), visit(s.NextAppointmentSubject), visit(s.NextAppointmentLocation);
    visit(s.NextAppointmentStartTime), visit(s.NextAppointmentEndTime), visit(s.VersionNumber),
        visit(s.UpdateState);
    visit(s.DoNotShowInstallDialogOnLoad), visit(s.DoNotShowDownloadDialogOnLoad), visit(s.Synchronizing);
    visit(s.HomeBackgroundPath), visit(s.CachedBackgroundPath), visit(s.PushMailOn), visit(s.SyncConfigured);
    visit(s.HomeLSKText), visit(s.HomeLSKPath), visit(s.HomeLSKArguments), visit(s.HomeRSKText);
    visit(s.HomeRSKPath), visit(s.HomeRSKArguments), visit(s.LandscapeMenuLSKText),
        visit(s.LandscapeMenuLSKPath);
    visit(s.LandscapeMenuLSKArguments), visit(s.LandscapeMenuRSKText), visit(s.LandscapeMenuRSKPath);
    visit(s.LandscapeMenuRSKArguments), visit(s.Locale), visit(s.DoNotShowWireless), visit(s.FadeColor);
    visit(s.Q9Nestzone), visit(s.Q9NestzoneString), visit(s.MirelAndVQTNestzone);
    visit(s.MirelAndVQTNestzoneString), visit(s.MoviNandFolder), visit(s.IsSlideOut), visit(s.SkyvaneBrowser);
    visit(s.SkyvaneUrlPath), visit(s.HideInternetBannerUrl), visit(s.CameraSensorType),
        visit(s.NotShowVoicemail);
    visit(s.PublicModeSetting), visit(s.RoamingStatus), visit(s.NoServiceStatus), visit(s.KinringUnread);
    visit(s.IsArcMsgAdded);
}

// Where one value lives. The strings are owned copies, so an address outlasts the table it was
// taken from; root is passed on as the field's key gives it and is not closed here.
struct Address {
    HKEY root;
    std::u16string path;
    std::u16string name;
};

// A device root whose registry holds every value of the table, and the
// values' addresses; made once, with a UI-thread dispatcher for the tables.
const std::vector<Address>& Seeded() {
    // These statics are built top to bottom on the first call and destroyed in reverse, so the
    // device root is there before the first registry write and goes last.
    static platform::ScopedDeviceRoot root;
    static CThreadDispatcher dispatcher;
    static const std::vector<Address> addresses = [] {
        // Comes before the table below is constructed. The dispatcher is static, so it is still
        // there for the tables that the timed loop builds later.
        CThreadDispatcher::RegisterMain(&dispatcher);
        std::vector<Address> found;
        MachineStatus status;
        ForEachValue(status, [&](auto& value) {
            using Stored = std::decay_t<decltype(value.GetDefaultValue())>;
            Address address{value.GetKey()->GetRoot(), std::u16string(value.GetKey()->GetPath().View()),
                            std::u16string(value.GetValueName().View())};
            HKEY key = nullptr;
            // Creates the key or opens it if it exists, so fields that share a key can be seeded
            // one after another.
            RegCreateKeyEx(address.root, address.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr);
            // The type of the field's default value picks the registry type, at compile time:
            // unsigned int gives REG_DWORD, string gives REG_SZ, and any other type gives eight
            // raw bytes as REG_BINARY.
            if constexpr (std::is_same_v<Stored, unsigned int>) {
                const DWORD number = 0x00640003;
                RegSetValueEx(key, address.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                              sizeof number);
            } else if constexpr (std::is_same_v<Stored, Veltra::Services::MachineStatus::string>) {
                const char16_t text[] = u"Automatic";
                // The size is in bytes and includes the terminator: nine letters and the null make
                // 10 char16_t, 20 bytes.
                RegSetValueEx(key, address.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              sizeof text);
            } else {
                const BYTE bytes[8] = {0xC2, 0x01, 0x03, 0, 0, 0, 0xD8, 0x01};
                RegSetValueEx(key, address.name.c_str(), 0, REG_BINARY, bytes, sizeof bytes);
            }
            RegCloseKey(key);
            // Moved only now, because the calls above still read the path and name through
            // c_str().
            found.push_back(std::move(address));
        });
        return found;
    }();
    return addresses;
}

void BM_MachineStatusReadAll(benchmark::State& state) {
    // Called ahead of the loop so that seeding is not timed, and so that the dispatcher is
    // registered before the first table is made.
    Seeded();
    for (auto _ : state) {
        // Made anew in each iteration, so building and destroying the table count towards the
        // time.
        MachineStatus status;
        ForEachValue(status, [](auto& value) {
            auto read = value.GetValue();
            benchmark::DoNotOptimize(read);
        });
    }
}
BENCHMARK(BM_MachineStatusReadAll);

void BM_BareRegistryReads(benchmark::State& state) {
    const std::vector<Address>& addresses = Seeded();
    // Roomy enough for everything seeded, the longest value being the 20-byte string.
    BYTE data[64];
    for (auto _ : state) {
        for (const Address& address : addresses) {
            HKEY key = nullptr;
            // A key that fails to open leaves no handle to close, so its value is skipped.
            if (RegOpenKeyEx(address.root, address.path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
                continue;
            // RegQueryValueEx overwrites size with the length it found, so it is reset for each
            // value. Left at 4 after a DWORD, it would make the next 20-byte string fail with
            // ERROR_MORE_DATA.
            DWORD type = REG_NONE, size = sizeof data;
            RegQueryValueEx(key, address.name.c_str(), nullptr, &type, data, &size);
            RegCloseKey(key);
            benchmark::DoNotOptimize(data);
        }
    }
}
// Either benchmark can be run alone through a filter, since each calls Seeded itself and whichever
// comes first does the seeding.
BENCHMARK(BM_BareRegistryReads);

}  // namespace
