// The home screen's now-playing panel: the music program's current track,
// times, index and raw status as live registry values, and the commands the
// panel sends straight into the program's mailbox.
#pragma once

#include <boost/shared_ptr.hpp>

#include "corvane/RegistryKey.h"
#include "corvane/ScriptLifeline.h"
#include "veltra/services/machine_status/RegistryValue.h"

namespace Veltra::Services::Launcher {

class PlayerController : public corvane::ScriptTracked {
public:
    // Made on first use (on the UI thread), destroyed at process exit.
    static PlayerController& Instance();

    PlayerController();
    PlayerController(const PlayerController&) = delete;
    PlayerController& operator=(const PlayerController&) = delete;

    // Writes the command word; false when the mailbox key is missing or the
    // write failed.
    bool SetCommand(uint16_t code);
    // Starts the music program without looking first, then waits up to
    // about 5 seconds for its window.
    bool LaunchAudio();

    bool Play();
    bool Pause();
    bool PlayNextSong();
    bool PlayPreviousSong();
    bool LoadAllSongs();
    bool IsNextSong();
    bool IsPrevSong();
    bool IsAduioEngin();

    // "-m:ss" left of the current track; "" when the position lies past the
    // duration.
    static Veltra::Services::MachineStatus::string FormatRemainTime(const unsigned int& position);
    // "m:ss" of the current track's length.
    static Veltra::Services::MachineStatus::string FormatDuration(const unsigned int& duration);

private:
    boost::shared_ptr<RegistryKey> m_key;

public:
    Veltra::Services::MachineStatus::RegistryValue<Veltra::Services::MachineStatus::string,
                                                   Veltra::Services::MachineStatus::string>
        Title;
    Veltra::Services::MachineStatus::RegistryValue<Veltra::Services::MachineStatus::string,
                                                   Veltra::Services::MachineStatus::string>
        ArtistName;
    Veltra::Services::MachineStatus::RegistryValue<unsigned int, Veltra::Services::MachineStatus::string>
        RemainTime;
    Veltra::Services::MachineStatus::RegistryValue<unsigned int, Veltra::Services::MachineStatus::string>
        Duration;
    Veltra::Services::MachineStatus::RegistryValue<unsigned int, unsigned int> PlayingIndex;
    Veltra::Services::MachineStatus::RegistryValue<unsigned int, unsigned int> Status;
};

}  // namespace Veltra::Services::Launcher
