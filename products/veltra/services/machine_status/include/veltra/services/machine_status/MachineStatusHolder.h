// MachineStatusHolder: the shell's own MachineStatus, whose four watches keep
// the sound profile and the phone's sound setting in step for the shell's
// whole life. The watches run the profile operations on the broker's thread.
#pragma once

#include <boost/shared_ptr.hpp>

#include "platform/broker.h"
#include "veltra/services/machine_status/MachineStatus.h"

namespace Veltra::Services::MachineStatus {

class MachineStatusHolder {
public:
    // Builds the holder, brings the profile and the sound setting in step
    // once (the sound setting first) and starts the four watches. Throws
    // std::exception when no UI-thread dispatcher is registered.
    static boost::shared_ptr<MachineStatusHolder> Create();

    // Closes the four watches (a running callback finishes first), then the
    // status goes.
    ~MachineStatusHolder();
    MachineStatusHolder(const MachineStatusHolder&) = delete;
    MachineStatusHolder& operator=(const MachineStatusHolder&) = delete;

    MachineStatus Status;

private:
    MachineStatusHolder() = default;

    // A profile operation that throws on the broker's thread would end that
    // thread: what it throws is traced and dropped.
    static void Run(void (*operation)(), const char16_t* name);
    static void OnProfileInputChanged(HREGNOTIFY, DWORD_PTR, const BYTE*, UINT);
    static void OnRingtoneChanged(HREGNOTIFY, DWORD_PTR, const BYTE*, UINT);

    HREGNOTIFY m_ActiveProfileWatch = nullptr;
    HREGNOTIFY m_CurrentAppointmentBusyStatusWatch = nullptr;
    HREGNOTIFY m_AllDayAppointmentBusyStatusWatch = nullptr;
    HREGNOTIFY m_CurrentRingtonePathWatch = nullptr;
};

}  // namespace Veltra::Services::MachineStatus
