// The phone's ring tones for scripts: the list of the system's sound files,
// playing one of them, and the ring tone of the first line.
#pragma once

#include <boost/shared_ptr.hpp>
#include <utility>
#include <vector>

#include "corvane/BString.h"
#include "corvane/ScriptLifeline.h"
#include "nuvex/NotifyCollection.h"
#include "platform/loader.h"
#include "platform/sound.h"

namespace Veltra::Services::MachineStatus::Ringtones {

// A display name and the full path of its sound file. Script handles to a
// tone inside a list go stale with the tone.
struct RingTone : corvane::ScriptTracked {
    RingTone() = default;
    RingTone(Bstrlib::BString displayName, Bstrlib::BString filePath)
        : DisplayName(std::move(displayName)), FilePath(std::move(filePath)) {}

    Bstrlib::BString DisplayName;
    Bstrlib::BString FilePath;
};

// A snapshot of the system's ring tones; it never changes, so it never fires
// its change events. Scripts hold it by its count; its items go with it.
class RingToneCollection : public ICollection<RingTone>, public corvane::ScriptTracked {
public:
    explicit RingToneCollection(boost::shared_ptr<std::vector<RingTone>> tones);
    ~RingToneCollection() override;

    int GetCount() override;
    // Null outside 0 .. GetCount()-1.
    RingTone* GetItem(int index) override;
    // Throws std::out_of_range ("vector") outside 0 .. GetCount()-1.
    RingTone& At(int index);

private:
    boost::shared_ptr<std::vector<RingTone>> m_tones;
};

// Plays at most one tone at a time: starting one stops the one before. The
// sound plays on after PlayRingtone returns, until it ends, another is
// played, StopPlayingRingtone is called or the manager goes.
class RingToneManager : public corvane::ScriptTracked {
public:
    RingToneManager();
    ~RingToneManager();
    RingToneManager(const RingToneManager&) = delete;
    RingToneManager& operator=(const RingToneManager&) = delete;

    // The sound files of the first line's ring tone, in the system's order;
    // empty when the system's list cannot be had. The caller holds one
    // reference.
    RingToneCollection* GetAllRingtones();
    // A file that does not open plays nothing; nothing is reported.
    void PlayRingtone(const RingTone& tone);
    void StopPlayingRingtone();
    // The first line's ring tone; empty when it cannot be read.
    RingTone GetCurrentRingtone();
    // Makes the tone's file the first line's ring tone. A path that does not
    // fit the system's record (260 characters or more) is refused with
    // std::invalid_argument rather than written cut.
    void SetCurrentRingtone(const RingTone& tone);

private:
    HSOUND m_sound = nullptr;
    HMODULE m_decoder = nullptr;
};

}  // namespace Veltra::Services::MachineStatus::Ringtones
