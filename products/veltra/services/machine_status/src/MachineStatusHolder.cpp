/*
 * Keeps the sound setting and the active profile in step for as long as a holder exists. Create
 * runs both synchronisation passes once, then watches the values that feed them, and each change
 * notification reruns one pass. The passes go through Run, which logs their standard exceptions.
 * The holder owns the watch handles and closes them on destruction.
 */
#include "veltra/services/machine_status/MachineStatusHolder.h"

#include <exception>
#include <string>

#include "platform/debug_output.h"
#include "platform/utf.h"

namespace Veltra::Services::MachineStatus {

boost::shared_ptr<MachineStatusHolder> MachineStatusHolder::Create() {
    boost::shared_ptr<MachineStatusHolder> holder(new MachineStatusHolder);
    // The order matters: a silent sound setting must first turn the profile to Silent. Run the
    // other way round, the Automatic profile would overwrite that silence with vibrate or on.
    Run(&MachineStatus::MachineStatus::ApplySoundSettingToProfile, u"ApplySoundSettingToProfile");
    Run(&MachineStatus::MachineStatus::ApplyProfileToSoundSetting, u"ApplyProfileToSoundSetting");
    MachineStatus& status = holder->Status;
    // The watches start after both passes, so a profile written by the first pass does not trigger
    // them.
    status.ActiveProfile.StartWatching(&OnProfileInputChanged, 0, holder->m_ActiveProfileWatch);
    status.CurrentAppointmentBusyStatus.StartWatching(&OnProfileInputChanged, 0,
                                                      holder->m_CurrentAppointmentBusyStatusWatch);
    status.AllDayAppointmentBusyStatus.StartWatching(&OnProfileInputChanged, 0,
                                                     holder->m_AllDayAppointmentBusyStatusWatch);
    status.CurrentRingtonePath.StartWatching(&OnRingtoneChanged, 0, holder->m_CurrentRingtonePathWatch);
    return holder;
}

MachineStatusHolder::~MachineStatusHolder() {
    for (HREGNOTIFY watch : {m_ActiveProfileWatch, m_CurrentAppointmentBusyStatusWatch,
                             m_AllDayAppointmentBusyStatusWatch, m_CurrentRingtonePathWatch}) {
        // A null handle stands for no watch, so there is nothing to close.
        if (watch) RegistryCloseNotification(watch);
    }
}

// The notification callbacks have no caller that could handle an exception, so a failed pass ends
// as a line of debug output, and the next change tries again.
void MachineStatusHolder::Run(void (*operation)(), const char16_t* name) {
    try {
        operation();
    } catch (const std::exception& error) {
        std::u16string line = u"MachineStatusHolder: ";
        line += name;
        line += u" failed: ";
        line += platform::Utf8ToUtf16(error.what());
        line += u"\n";
        OutputDebugString(line.c_str());
    }
}

// The delivered data is ignored because the pass reads all its inputs afresh; one callback can
// therefore serve three watches.
void MachineStatusHolder::OnProfileInputChanged(HREGNOTIFY, DWORD_PTR, const BYTE*, UINT) {
    Run(&MachineStatus::MachineStatus::ApplyProfileToSoundSetting, u"ApplyProfileToSoundSetting");
}

// A ringtone change makes the sound setting be read again and carried into the profile.
void MachineStatusHolder::OnRingtoneChanged(HREGNOTIFY, DWORD_PTR, const BYTE*, UINT) {
    Run(&MachineStatus::MachineStatus::ApplySoundSettingToProfile, u"ApplySoundSettingToProfile");
}

}  // namespace Veltra::Services::MachineStatus
