/*
 * Reads the edition's settings from the registry and starts its programs. The constructor builds
 * one key path under two roots and hands each key to the values stored there: clock type and
 * positions come from the current user, program paths and arguments from the machine. Raw clock
 * numbers pass through ToClockType on their way to the caller. Citrel::NavigateTo stands apart
 * from the values: it maps a location to a program fixed in the code and reads none of the stored
 * paths.
 */
#include "veltra/operators/citrel/CitrelStatus.h"

#include "platform/process.h"

namespace Veltra::Operators::Citrel {

namespace {

constexpr char16_t kCitrelKey[] = u"Software\\NTQ\\Veltra\\Citrel";

// Takes a stored number up to None as it is and turns a larger one into Analog, so 2 stays None
// while 3 or 4294967295 reads as Analog. The comparison is unsigned, so no negative case exists.
ClockTypes::Value ToClockType(const unsigned int& raw) {
    return raw <= ClockTypes::None ? static_cast<ClockTypes::Value>(raw) : ClockTypes::Analog;
}

CitrelStatus::TextValue::Converter SameText() {
    return CitrelStatus::TextValue::Converter(
        &Veltra::Services::MachineStatus::detail::Identity<Veltra::Services::MachineStatus::string,
                                                           Veltra::Services::MachineStatus::string>::Convert);
}

}  // namespace

// The values take the keys, so the keys must exist first. C++ builds members in the order the
// class declares them, whatever the order of this list.
CitrelStatus::CitrelStatus()
    : m_userKey(new RegistryKey(HKEY_CURRENT_USER, kCitrelKey)),
      m_machineKey(new RegistryKey(HKEY_LOCAL_MACHINE, kCitrelKey)),
      ClockType(m_userKey, u"ClockType", ClockTypeValue::Converter(&ToClockType), 0u),
      AnalogXPosition(m_userKey, u"AnalogXPosition", 0u),
      AnalogYPosition(m_userKey, u"AnalogYPosition", 0u),
      DigitalXPosition(m_userKey, u"DigitalXPosition", 0u),
      DigitalYPosition(m_userKey, u"DigitalYPosition", 0u),
      CallPlanPath(m_machineKey, u"CallPlanPath", SameText(), Veltra::Services::MachineStatus::string(u"")),
      CallPlanArguments(m_machineKey, u"CallPlanArguments", SameText(),
                        Veltra::Services::MachineStatus::string(u"")),
      DeviceStatusPath(m_machineKey, u"DeviceStatusPath", SameText(),
                       Veltra::Services::MachineStatus::string(u"")),
      DeviceStatusArguments(m_machineKey, u"DeviceStatusArguments", SameText(),
                            Veltra::Services::MachineStatus::string(u"")),
      HomeSettingsPath(m_machineKey, u"HomeSettingsPath", SameText(),
                       Veltra::Services::MachineStatus::string(u"")),
      HomeSettingsArguments(m_machineKey, u"HomeSettingsArguments", SameText(),
                            Veltra::Services::MachineStatus::string(u"")),
      SearchPath(m_machineKey, u"SearchPath", SameText(), Veltra::Services::MachineStatus::string(u"")),
      SearchArguments(m_machineKey, u"SearchArguments", SameText(),
                      Veltra::Services::MachineStatus::string(u"")),
      RecentEventsPath(m_machineKey, u"RecentEventsPath", SameText(),
                       Veltra::Services::MachineStatus::string(u"")),
      RecentEventsArguments(m_machineKey, u"RecentEventsArguments", SameText(),
                            Veltra::Services::MachineStatus::string(u"")) {}

// Handles to the values are stale before the values go.
CitrelStatus::~CitrelStatus() {
    // Members are destroyed after this body has run, so the call has to stand here to come before
    // them.
    EndScriptLifeline();
}

// The string argument is ignored; the location alone picks the program.
void Citrel::NavigateTo(CitrelLocation::Value location, const Veltra::Services::MachineStatus::string&) {
    const char16_t* image = nullptr;
    const char16_t* commandLine = u"";
    switch (location) {
        case CitrelLocation::CallPlan:
            image = u"\\Application Data\\QEV_APP\\QEV_CALLPLAN.exe";
            break;
        case CitrelLocation::DeviceStatus:
            image = u"\\Application Data\\QEV_APP\\QEV_OPT.exe";
            commandLine = u"MYPHONE";
            break;
        case CitrelLocation::MyDocuments:
            image = u"fexplore.exe";
            commandLine = u"\\My Documents";
            break;
        // HomeTab and numbers outside the enumeration end here, so CreateProcess never gets the
        // null image.
        default:
            return;
    }
    CreateProcess(image, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace Veltra::Operators::Citrel
