// The music player's controller of the music program: MusicControllerBase
// holds what the player caches (hooked, last status), AcRQ adds the mailbox
// operations that start, hook and command the program and read the state it
// publishes. One AcRQ lives for the whole process.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/types.h"

namespace Veltra::Services::Tunedeck {

enum MP_STATUS : int32_t {
    MP_STATUS_UNKNOWN = 0,
    MP_STATUS_SEARCHING = 1,
    MP_STATUS_STOPPED = 2,
    MP_STATUS_PLAYING = 3,
    MP_STATUS_PAUSED = 4,
    MP_STATUS_NOMUSIC = 5,
    MP_STATUS_CLOSE = 6,
    MP_STATUS_READY = 7,
};

enum MP_REPEAT_STATUS : int32_t {
    MP_REPEAT_OFF = 0,
    MP_REPEAT_ON = 1,
    MP_REPEAT_ONE = 2,
};

// The status scripts see for a "status" the program wrote: false for a value
// outside 0 to 7 (0 is unknown).
bool MapProgramStatus(DWORD status, MP_STATUS& mapped);
// The repeat mode that "setting" holds.
MP_REPEAT_STATUS RepeatFromSetting(DWORD setting);

// The hooked flag and status are written on the broker's thread and read on
// the UI thread, hence atomic.
class MusicControllerBase {
public:
    MusicControllerBase() = default;
    MusicControllerBase(const MusicControllerBase&) = delete;
    MusicControllerBase& operator=(const MusicControllerBase&) = delete;
    virtual ~MusicControllerBase() = default;

    virtual void SetValue(int32_t value) { m_nValue = value; }
    virtual void SetHooked(bool hooked) { m_bHooked = hooked; }
    virtual bool IsHooked() { return m_bHooked; }
    virtual void SetStatus(MP_STATUS status) { m_eStatus = status; }
    virtual MP_STATUS GetStatus() { return m_eStatus; }

protected:
    int32_t m_nValue = 0;
    std::atomic<bool> m_bHooked{false};
    std::atomic<MP_STATUS> m_eStatus{MP_STATUS_STOPPED};
};

class AcRQ : public MusicControllerBase {
public:
    // Made on first use, never freed.
    static AcRQ& Instance();

    // Starts the program when no window of its class exists and waits up to
    // about 5 seconds for it; false when no window appeared.
    virtual bool Launch();
    // Reads the volume and the status; hooked when the program runs and has
    // not closed.
    virtual bool Hook();
    virtual bool UnHook();
    virtual bool StartPlay();
    virtual bool Reserved() { return false; }
    virtual bool PlayPause();
    virtual bool Stop();
    virtual bool Forward();
    virtual bool Rewind();
    virtual bool VolumeUp();
    virtual bool VolumeDown();
    virtual bool ReloadList(int n);
    virtual bool ReloadListPlay(int n);
    virtual bool GetTitle(char16_t* buffer, UINT units);
    virtual bool GetAlbum(char16_t* buffer, UINT units);
    virtual bool GetArtist(char16_t* buffer, UINT units);
    virtual bool GetCurTrackPosition(DWORD& seconds);
    virtual bool SetTimePos(int seconds);
    virtual bool GetCurTrackDuration(DWORD& seconds);
    virtual DWORD GetVolume();
    virtual bool ToggleSetting();
    virtual DWORD GetSettingFlag();
    virtual DWORD GetForward();
    virtual DWORD GetRewind();
    virtual int GetCurTrackIndex();
    virtual bool SetCurTrackIndex(int index);
    virtual MP_REPEAT_STATUS GetRepeat();
    virtual bool SetRepeat(int repeat);
    virtual DWORD GetShuffle();
    virtual bool SetShuffle(int on);
    virtual bool EditPlaylist(int playlist);
    virtual bool AddPlaylist();
    virtual bool DeletePlaylist(int playlist);
    virtual bool RenamePlaylist(int playlist);
    virtual bool CopytoPlaylist(int playlist);
    virtual bool AddtoPlaylist(const char16_t* text);
    virtual bool ShowDRMInfo(const char16_t* text);
    virtual bool Activated();
    virtual bool OpenZcastMusic() { return false; }
    virtual bool OpenZcastMusic_by_Artist(const char16_t*) { return false; }
    // Four buffers of kUnknownTextUnits; whether the composer's was read.
    virtual bool GetUnknownStrings(char16_t* artist, char16_t* album, char16_t* genre, char16_t* composer);

    static constexpr UINT kUnknownTextUnits = 260;

private:
    AcRQ() = default;

    DWORD m_dwVolume = 0;
};

}  // namespace Veltra::Services::Tunedeck
