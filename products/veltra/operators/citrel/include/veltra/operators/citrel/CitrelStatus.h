// The Citrel edition's home page: a machine status with the edition's own
// settings (which clock shows and where, and five operator shortcuts), and
// the operator programs the page's buttons start.
#pragma once

#include "veltra/services/machine_status/MachineStatus.h"

namespace Veltra::Operators::Citrel {

using Veltra::Services::MachineStatus::RegistryValue;

// Which clock the home page shows.
struct ClockTypes {
    enum Value : int { Analog = 0, Digital = 1, None = 2 };
};

// Where NavigateTo goes.
struct CitrelLocation {
    enum Value : int { CallPlan = 0, DeviceStatus = 1, HomeTab = 2, MyDocuments = 3 };
};

// Every value reads the registry at each call; handles to the values go
// stale with the status.
class CitrelStatus : public Veltra::Services::MachineStatus::MachineStatus {
public:
    typedef RegistryValue<unsigned int, ClockTypes::Value> ClockTypeValue;
    typedef RegistryValue<unsigned int, int> PositionValue;
    typedef RegistryValue<Veltra::Services::MachineStatus::string> TextValue;

    CitrelStatus();
    ~CitrelStatus() override;

private:
    KeyPtr m_userKey;
    KeyPtr m_machineKey;

public:
    // Any stored number but 0, 1 and 2 reads as Analog; not settable.
    ClockTypeValue ClockType;
    PositionValue AnalogXPosition;
    PositionValue AnalogYPosition;
    PositionValue DigitalXPosition;
    PositionValue DigitalYPosition;
    // Data for the pages' scripts; not settable.
    TextValue CallPlanPath;
    TextValue CallPlanArguments;
    TextValue DeviceStatusPath;
    TextValue DeviceStatusArguments;
    TextValue HomeSettingsPath;
    TextValue HomeSettingsArguments;
    TextValue SearchPath;
    TextValue SearchArguments;
    TextValue RecentEventsPath;
    TextValue RecentEventsArguments;
};

class Citrel {
public:
    // Starts the fixed program of the location, without waiting for it and
    // without reporting a failure; HomeTab and unknown locations start
    // nothing. The text is not used.
    static void NavigateTo(CitrelLocation::Value location,
                           const Veltra::Services::MachineStatus::string& text);
};

}  // namespace Veltra::Operators::Citrel
