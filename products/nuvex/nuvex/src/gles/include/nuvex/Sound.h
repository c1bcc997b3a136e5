// A scene node that plays a sound file once each time it enters its frame
// span, through the shell library's sound-file functions, and stops it when
// it leaves the span or its page unloads.
#pragma once

#include "nuvex/Node.h"
#include "platform/sound.h"

namespace nuvex {

class Sound : public Node {
public:
    Sound();
    ~Sound() override;

    static const char16_t* GetTypeName() { return u"Sound"; }

    // Starts the open sound again from its start; false without one or when
    // the sound service refuses.
    bool Play();
    // Stops every sound of the process while this one is open; false without
    // an open sound or when the sound service refuses.
    bool Stop();

    FilepathProperty& GetSoundFile() { return m_SoundFile; }
    // Kept for scripts; playback does not use volume or balance.
    FixedProperty& GetVolume() { return m_Volume; }
    FixedProperty& GetBalance() { return m_Balance; }
    HSOUND GetHandle() const noexcept { return m_hSound; }

    static void* s_pvSwigType;

protected:
    void OnLoad() override;
    void OnUnload() override;
    corvane::SwigScriptObject CreateScriptObject() override;

private:
    // Replaces the open sound by the file, playing it; an empty path or an
    // invisible node plays nothing and keeps what is open.
    void PlayFile(const Bstrlib::BString& path);
    void OnSoundFileChanged(Bstrlib::BString path);

    FilepathProperty m_SoundFile;
    FixedProperty m_Volume;
    FixedProperty m_Balance;
    HSOUND m_hSound = nullptr;
    bool m_bHandlers = false;
};

}  // namespace nuvex
