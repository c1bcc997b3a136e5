// The machine-status values read from registry data of any length and
// content: the alarm words and the appointment times read nothing past their
// data (short data is no data), and the ring script and the profile read
// their names exactly, falling back to None and Normal.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "corvane/ThreadDispatcher.h"
#include "platform/registry.h"
#include "veltra/services/machine_status/MachineStatus.h"

// Each input is cut into six byte strings that are stored as registry values, and a new
// MachineStatus must then answer in line with how long those strings are. The values are written
// before the status object is built, and each run overwrites those of the run before. As the
// content is arbitrary, the checks rest mostly on lengths and on the ranges of the results.
FUZZ_USES_DEVICE()

using Veltra::Services::MachineStatus::MachineStatus;
using Veltra::Services::MachineStatus::Profile;
using Veltra::Services::MachineStatus::RingModeType;

namespace {

// The bytes go in as they are, whatever the type: nothing gives a REG_SZ value a closing zero unit
// or an even length.
void Store(HKEY root, const char16_t* path, const char16_t* name, DWORD type,
           const std::vector<uint8_t>& bytes) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueEx(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
}

// SYSTEMTIME is eight 16-bit fields without padding, so comparing bytes compares the fields.
bool Zero(const SYSTEMTIME& time) {
    static const SYSTEMTIME zero = {};
    return std::memcmp(&time, &zero, sizeof zero) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so the registered pointer stays valid from one input to the next.
    static CThreadDispatcher dispatcher;
    CThreadDispatcher::RegisterMain(&dispatcher);
    FuzzedDataProvider input(data, size);
    // ConsumeBytes returns fewer bytes than asked when the input runs out, so the checks below use
    // each vector's size, not the length drawn. Reordering these draws changes what saved inputs
    // mean.
    const std::vector<uint8_t> flags =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 4));
    const std::vector<uint8_t> time = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 4));
    const std::vector<uint8_t> days = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 3));
    const std::vector<uint8_t> end = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 12));
    std::vector<uint8_t> script =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 24) * 2);
    const std::vector<uint8_t> profile = input.ConsumeRemainingBytes<uint8_t>();

    constexpr char16_t kClock[] = u"SOFTWARE\\Microsoft\\Clock\\0";
    constexpr char16_t kCurrent[] = u"System\\State\\Appointments\\Current";
    Store(HKEY_LOCAL_MACHINE, kClock, u"AlarmFlags", REG_BINARY, flags);
    Store(HKEY_LOCAL_MACHINE, kClock, u"AlarmTime", REG_BINARY, time);
    Store(HKEY_LOCAL_MACHINE, kClock, u"AlarmDays", REG_BINARY, days);
    Store(HKEY_CURRENT_USER, kCurrent, u"End Time", REG_BINARY, end);
    Store(HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\RingTone0", u"Script", REG_SZ, script);
    Store(HKEY_CURRENT_USER, u"ControlPanel\\Profiles", u"ActiveProfile", REG_SZ, profile);

    MachineStatus status;
    if (flags.size() < 2) FUZZ_CHECK(!status.AlarmOn_0.GetValue());
    const SYSTEMTIME alarm = status.AlarmTime_0.GetValue().GetSystemTime();
    if (time.size() < 2) FUZZ_CHECK(Zero(alarm));
    FUZZ_CHECK(alarm.wYear == 0 && alarm.wSecond == 0);
    // Only the first byte counts: 05 FF must read as 5.
    FUZZ_CHECK(status.AlarmDays_0.GetValue() == (days.empty() ? 0 : days[0]));
    if (end.size() < 8) {
        FUZZ_CHECK(Zero(status.CurrentAppointmentEndTime.GetValue().GetSystemTime()));
        FUZZ_CHECK(!status.IsCurrentAppointmentExpired());
    }
    // The bounds are the enumerators' numeric ends; a new one outside them would fail here.
    const RingModeType::Value mode = status.RingMode.GetValue();
    FUZZ_CHECK(mode >= RingModeType::None && mode <= RingModeType::RingOnce);
    const Profile::Value active = status.ActiveProfile.GetValue();
    FUZZ_CHECK(active >= Profile::Normal && active <= Profile::Automatic);
    return 0;
}
