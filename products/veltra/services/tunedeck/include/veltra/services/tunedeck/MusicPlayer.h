// The music pages' view of playback: drives the music program through its
// controller, browses with its own music database, and turns the changes of
// fifteen registry values the program publishes into nine script events
// fired on the UI thread.
#pragma once

#include <cstdint>

#include "corvane/BString.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/ThreadDispatcher.h"
#include "corvane/event.h"
#include "corvane/fixed.h"
#include "platform/broker.h"
#include "veltra/services/tunedeck/MusicController.h"
#include "veltra/services/tunedeck/MusicDatabase.h"
#include "veltra/services/tunedeck/MusicPropertyInfo.h"

template <>
struct corvane::LuaEventArg<double> {
    static void Push(const LuaStateData& d, double value) {
        lua_pushfixed(d.L, corvane::FixedFromFloat(static_cast<float>(value)).Raw());
    }
};
template <>
struct corvane::LuaEventArg<Veltra::Services::Tunedeck::MP_STATUS> : corvane::LuaEventArg<int> {};
template <>
struct corvane::LuaEventArg<Veltra::Services::Tunedeck::MP_REPEAT_STATUS> : corvane::LuaEventArg<int> {};

namespace Veltra::Services::Tunedeck {

class MusicPlayer : public corvane::ScriptTracked {
public:
    // The process's player, made on first use (on the UI thread, with the
    // UI-thread dispatcher registered).
    static MusicPlayer& Instance();

    MusicPlayer();
    ~MusicPlayer();
    MusicPlayer(const MusicPlayer&) = delete;
    MusicPlayer& operator=(const MusicPlayer&) = delete;

    // False when hooked already or when the program did not come up; else
    // takes the program's texts for missing tags into the database.
    bool Launch();
    // Launches first unless hooked.
    bool Hook();
    bool IsHooked();
    Veltra::Services::Tunedeck::MusicDatabase& Database() { return m_database; }

    // Of the song at the index of the database's current list; "" outside it.
    Bstrlib::BString GetSongTitle(int index);
    Bstrlib::BString GetSongArtist(int index);
    Bstrlib::BString GetSongAlbum(int index);
    Bstrlib::BString GetSongAlbumArt(int index);
    Bstrlib::BString GetSongFilePath(int index);
    // The playing song's properties; false when the program's index is
    // outside the current list.
    bool GetCurInfo(MusicPropertyInfo& info);

    // Hook first when needed.
    bool StartPlay();
    bool PlayPause();
    bool Stop();
    bool Forward();
    bool Rewind();

    bool SetTimePos(int seconds);
    MP_STATUS GetStatus();
    bool GetShuffle();
    void SetShuffle(bool on);
    MP_REPEAT_STATUS GetRepeat();
    void SetRepeat(int repeat);
    int GetCurTrackIndex();
    void SetCurTrackIndex(int index);
    unsigned int GetCurTrackDuration();
    unsigned int GetCurTrackPosition();
    bool ReloadList(int n);
    bool ReloadListPlay(int n);
    // Playlist ids are "ID" and the number.
    void EditPlaylist(const Bstrlib::BString& id);
    void DeletePlaylist(const Bstrlib::BString& id);
    void RenamePlaylist(const Bstrlib::BString& id);
    void CopytoPlaylist(const Bstrlib::BString& id);
    void AddPlaylist();
    void Activated();
    void AddtoPlaylist(const Bstrlib::BString& text);
    void ShowDRMInfo(const Bstrlib::BString& text);
    void OpenZcastMusic();
    void OpenZcastMusic_by_Artist(const Bstrlib::BString& artist);

    // Elapsed, remaining ("-m:ss"), and the fraction played.
    corvane::event<void(Bstrlib::BString, Bstrlib::BString, double)> onPositionChange;
    corvane::event<void(Bstrlib::BString, unsigned int)> onDurationChange;
    corvane::event<void(MP_STATUS)> onPlayStatusChange;
    corvane::event<void(int)> onPlayingIndexChange;
    corvane::event<void(MP_REPEAT_STATUS, bool)> onSettingChange;
    corvane::event<void()> onListChange;
    corvane::event<void(int)> onMediaSearching;
    corvane::event<void(Bstrlib::BString)> onMessageStr;
    corvane::event<void(Bstrlib::BString)> onPlaySpecificMediaPath;

    // One watched registry value.
    struct Watch {
        int index;
        HKEY root;
        const char16_t* keyPath;
        const char16_t* valueName;
        HREGNOTIFY notification;
        MusicPlayer* owner;
    };
    static constexpr int kWatchCount = 15;

private:
    static void OnRegistryNotify(HREGNOTIFY notification, DWORD_PTR userData, const BYTE* data, UINT size);
    void HandleChange(int index, DWORD number, const Bstrlib::BString& text);
    void Post(boost::function<void()> job);

    void FirePlayStatusChange(MP_STATUS status);
    void FirePositionChange(Bstrlib::BString elapsed, Bstrlib::BString remaining, double fraction);
    void FireDurationChange(Bstrlib::BString text, unsigned int seconds);
    void FirePlayingIndexChange(int index);
    void FireSettingChange(MP_REPEAT_STATUS repeat, bool shuffle);
    void FireListChange();
    void FireMediaSearching(int state);
    void FireMessageStr(Bstrlib::BString message);
    // Hooks here, on the UI thread, then hands the path on.
    void FirePlaySpecificMediaPath(Bstrlib::BString path);

    Bstrlib::BString SongText(int index,
                              const Bstrlib::BString& (Veltra::Services::Tunedeck::MusicInfo::*field)()
                                  const);

    AcRQ* m_pController = nullptr;
    Veltra::Services::Tunedeck::MusicDatabase m_database;
    Watch m_watches[kWatchCount];
    JobId m_jobId;
};

}  // namespace Veltra::Services::Tunedeck
