/*
 * Joins the music program's controller, the song database and a set of registry watches behind one
 * object. Commands go to the controller, and song texts come from the database's current list.
 * Changes travel the other way: a watched value reports to OnRegistryNotify on the broker's
 * thread, HandleChange decodes it and posts a job, and the job fires the matching event on the
 * main thread. Database state is therefore left to the jobs and must not be touched from
 * HandleChange.
 */
#include "veltra/services/tunedeck/MusicPlayer.h"

#include <boost/bind/bind.hpp>
#include <cstring>
#include <vector>

#include "corvane/DebugPrint.h"
#include "veltra/services/machine_status/MainThreadJobs.h"
#include "veltra/services/tunedeck/MusicMailbox.h"

namespace Veltra::Services::Tunedeck {

using Bstrlib::BString;

namespace {

constexpr char16_t kSettingsKey[] = u"\\Software\\NTQ\\Veltra\\Music";

// Each number is an index into kWatchedValues, so the two must change together. The entries at 3
// to 7 have no name here, and HandleChange ignores their reports.
enum WatchIndex {
    kStatus = 0,
    kPosition = 1,
    kDuration = 2,
    kSetting = 8,
    kPlayingIndex = 9,
    kPlaylistUpdate = 10,
    kMediaUpdate = 11,
    kMediaSearching = 12,
    kMessage = 13,
    kAssignPath = 14,
};

// These are names of registry values, so their spelling, "volumn" included, has to match the
// values being written.
constexpr const char16_t* kWatchedValues[MusicPlayer::kWatchCount] = {
    u"status",
    u"position",
    u"duration",
    u"album",
    u"artist",
    u"title",
    u"available",
    u"volumn",
    u"setting",
    u"nowplaying_index",
    u"user_playlist_update_tickcount",
    u"Media_update_tickcount",
    u"Media_searching",
    u"Message_String",
    u"assign_playmedia_path",
};

// The texts a report carries: UTF-16 up to its terminator or its end.
BString TextOf(const BYTE* data, UINT size) {
    // An odd last byte is dropped: 7 bytes make 3 characters. The bytes are copied instead of
    // cast, so the data needs no alignment.
    std::u16string text(size / sizeof(char16_t), u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * sizeof(char16_t));
    // Cuts at the first terminator. Without one, the whole text stays, since the string ends with
    // its own.
    text.resize(std::u16string_view(text.c_str()).size());
    return BString(std::u16string_view(text));
}

DWORD NumberOf(const BYTE* data, UINT size) {
    DWORD number = 0;
    // A report shorter than a DWORD reads as 0, and bytes beyond the first four are ignored.
    if (size >= sizeof number) std::memcpy(&number, data, sizeof number);
    return number;
}

// The playlist number of an "ID<n>" id; 0 for an id shorter than that.
int PlaylistNumber(const BString& id) {
    return Veltra::Services::Tunedeck::PlaylistNumberFromKey(id);
}

}  // namespace

MusicPlayer& MusicPlayer::Instance() {
    // Built on the first call, which is also when the registry watches are registered.
    static MusicPlayer player;
    return player;
}

MusicPlayer::MusicPlayer() : m_pController(&AcRQ::Instance()), m_jobId(MachineStatus::NewMainThreadJobId()) {
    // All entries are filled before the first one is registered, as a report may arrive as soon as
    // its watch exists. The callback receives the address of the entry, so m_watches must not
    // move.
    for (int i = 0; i < kWatchCount; ++i) {
        m_watches[i] = {i,
                        HKEY_LOCAL_MACHINE,
                        i == kAssignPath ? kSettingsKey : kMailboxKey,
                        kWatchedValues[i],
                        nullptr,
                        this};
    }
    for (Watch& watch : m_watches) {
        // The first failure ends the registration; the entries after it keep a null notification,
        // which the destructor passes over.
        if (FAILED(RegistryNotifyCallback(watch.root, watch.keyPath, watch.valueName, &OnRegistryNotify,
                                          reinterpret_cast<DWORD_PTR>(&watch), nullptr, &watch.notification)))
            break;
    }
    m_database.SetShuffle(m_pController->GetShuffle() == 1);
}

// The watches close first, so that no report posts a job after the pending
// ones are cancelled.
MusicPlayer::~MusicPlayer() {
    for (Watch& watch : m_watches) {
        if (watch.notification && SUCCEEDED(RegistryCloseNotification(watch.notification)))
            watch.notification = nullptr;
    }
    // Posted jobs hold a bare pointer to this object, so none may be left to run after it is gone.
    MachineStatus::CancelMainThreadJobs(m_jobId);
}

// False covers both a program that is already hooked and a launch that failed. The unknown texts
// are read only after a successful launch.
bool MusicPlayer::Launch() {
    if (m_pController->IsHooked()) return false;
    if (!m_pController->Launch()) return false;
    // One zeroed buffer split into four equal parts; a part that is not filled in reads as an
    // empty text.
    std::vector<char16_t> texts(4 * AcRQ::kUnknownTextUnits, u'\0');
    char16_t* artist = texts.data();
    char16_t* album = artist + AcRQ::kUnknownTextUnits;
    char16_t* genre = album + AcRQ::kUnknownTextUnits;
    char16_t* composer = genre + AcRQ::kUnknownTextUnits;
    m_pController->GetUnknownStrings(artist, album, genre, composer);
    // The order must match the members of UnknownTexts, or names of one kind would be compared
    // with the text of another.
    m_database.SetUnknownTexts({artist, album, genre, composer});
    return true;
}

bool MusicPlayer::Hook() {
    // The result of Launch is ignored; what counts is whether the controller can hook afterwards.
    if (!m_pController->IsHooked()) Launch();
    return m_pController->Hook();
}

bool MusicPlayer::IsHooked() {
    return m_pController->IsHooked();
}

BString MusicPlayer::SongText(int index,
                              const BString& (Veltra::Services::Tunedeck::MusicInfo::*field)() const) {
    // The result must outlive song, which points into it; the text is returned by value for the
    // same reason. A missing song gives an empty text.
    const Veltra::Services::Tunedeck::QueryResultPtr<Veltra::Services::Tunedeck::MusicInfo> songs =
        m_database.GetCurMusicList();
    const Veltra::Services::Tunedeck::MusicInfo* song = songs ? songs->GetItem(index) : nullptr;
    return song ? (song->*field)() : BString();
}

BString MusicPlayer::GetSongTitle(int index) {
    return SongText(index, &Veltra::Services::Tunedeck::MusicInfo::GetTitle);
}

BString MusicPlayer::GetSongArtist(int index) {
    return SongText(index, &Veltra::Services::Tunedeck::MusicInfo::GetArtist);
}

BString MusicPlayer::GetSongAlbum(int index) {
    return SongText(index, &Veltra::Services::Tunedeck::MusicInfo::GetAlbum);
}

BString MusicPlayer::GetSongAlbumArt(int index) {
    return SongText(index, &Veltra::Services::Tunedeck::MusicInfo::GetArtPath);
}

BString MusicPlayer::GetSongFilePath(int index) {
    return SongText(index, &Veltra::Services::Tunedeck::MusicInfo::GetFilePath);
}

// Leaves info untouched and returns false when the controller's track index has no song in the
// current list.
bool MusicPlayer::GetCurInfo(MusicPropertyInfo& info) {
    const Veltra::Services::Tunedeck::QueryResultPtr<Veltra::Services::Tunedeck::MusicInfo> songs =
        m_database.GetCurMusicList();
    const Veltra::Services::Tunedeck::MusicInfo* song =
        songs ? songs->GetItem(m_pController->GetCurTrackIndex()) : nullptr;
    if (!song) return false;
    info.SetTitle(song->GetTitle());
    info.SetArtist(song->GetArtist());
    info.SetAlbum(song->GetAlbum());
    info.SetGenre(song->GetGenre());
    info.SetComposer(song->GetComposer());
    info.SetLocation(song->GetFilePath());
    DWORD duration = 0;
    m_pController->GetCurTrackDuration(duration);
    BString length;
    // 245 seconds gives "04:05" and 3725 gives "62:05", as there is no hour part.
    length.format(u"%02d:%02d", duration / 60, duration % 60);
    info.SetLength(length);
    return true;
}

bool MusicPlayer::StartPlay() {
    // The command is sent even if hooking fails, so the returned value is the controller's own
    // answer. Stop, Forward, Rewind and PlayPause work the same way, while SetTimePos does not try
    // to hook.
    if (!IsHooked()) Hook();
    return m_pController->StartPlay();
}

bool MusicPlayer::PlayPause() {
    if (!IsHooked()) Hook();
    return m_pController->PlayPause();
}

bool MusicPlayer::Stop() {
    if (!IsHooked()) Hook();
    return m_pController->Stop();
}

bool MusicPlayer::Forward() {
    if (!IsHooked()) Hook();
    return m_pController->Forward();
}

bool MusicPlayer::Rewind() {
    if (!IsHooked()) Hook();
    return m_pController->Rewind();
}

bool MusicPlayer::SetTimePos(int seconds) {
    return m_pController->SetTimePos(seconds);
}

MP_STATUS MusicPlayer::GetStatus() {
    return m_pController->GetStatus();
}

bool MusicPlayer::GetShuffle() {
    return m_pController->GetShuffle() == 1;
}

// The positions are settled before the controller is told. Turning shuffle on gives the current
// track position 0 and stores the list; turning it off puts the positions back in list order in
// memory only.
void MusicPlayer::SetShuffle(bool on) {
    m_database.SetShuffle(on);
    if (on)
        m_database.ShuffleNowPlayingList(m_pController->GetCurTrackIndex());
    else
        m_database.ResetShufflePositions();
    m_pController->SetShuffle(on ? 1 : 0);
}

MP_REPEAT_STATUS MusicPlayer::GetRepeat() {
    return m_pController->GetRepeat();
}

void MusicPlayer::SetRepeat(int repeat) {
    m_pController->SetRepeat(repeat);
}

int MusicPlayer::GetCurTrackIndex() {
    return m_pController->GetCurTrackIndex();
}

void MusicPlayer::SetCurTrackIndex(int index) {
    m_pController->SetCurTrackIndex(index);
}

unsigned int MusicPlayer::GetCurTrackDuration() {
    DWORD seconds = 0;
    // A failed read gives 0, which callers cannot tell from a real 0.
    return m_pController->GetCurTrackDuration(seconds) ? seconds : 0;
}

unsigned int MusicPlayer::GetCurTrackPosition() {
    DWORD seconds = 0;
    return m_pController->GetCurTrackPosition(seconds) ? seconds : 0;
}

bool MusicPlayer::ReloadList(int n) {
    return m_pController->ReloadList(n);
}

bool MusicPlayer::ReloadListPlay(int n) {
    return m_pController->ReloadListPlay(n);
}

void MusicPlayer::EditPlaylist(const BString& id) {
    // The controller takes numbers, so "ID12" is sent as 12; the three methods below convert the
    // same way.
    m_pController->EditPlaylist(PlaylistNumber(id));
}

void MusicPlayer::DeletePlaylist(const BString& id) {
    m_pController->DeletePlaylist(PlaylistNumber(id));
}

void MusicPlayer::RenamePlaylist(const BString& id) {
    m_pController->RenamePlaylist(PlaylistNumber(id));
}

void MusicPlayer::CopytoPlaylist(const BString& id) {
    m_pController->CopytoPlaylist(PlaylistNumber(id));
}

void MusicPlayer::AddPlaylist() {
    m_pController->AddPlaylist();
}

void MusicPlayer::Activated() {
    m_pController->Activated();
}

void MusicPlayer::AddtoPlaylist(const BString& text) {
    m_pController->AddtoPlaylist(text);
}

void MusicPlayer::ShowDRMInfo(const BString& text) {
    m_pController->ShowDRMInfo(text);
}

void MusicPlayer::OpenZcastMusic() {
    m_pController->OpenZcastMusic();
}

void MusicPlayer::OpenZcastMusic_by_Artist(const BString& artist) {
    m_pController->OpenZcastMusic_by_Artist(artist);
}

// On the broker's thread: only the controller's words and posted jobs.
void MusicPlayer::OnRegistryNotify(HREGNOTIFY, DWORD_PTR userData, const BYTE* data, UINT size) {
    auto* watch = reinterpret_cast<Watch*>(userData);
    if (!watch || !watch->owner || !data) return;
    // Only these two values carry text; the others are read as a DWORD, so a new text value has to
    // be added here too.
    const bool isText = watch->index == kMessage || watch->index == kAssignPath;
    watch->owner->HandleChange(watch->index, isText ? 0 : NumberOf(data, size),
                               isText ? TextOf(data, size) : BString());
}

// The job id ties each job to this object, which is how the destructor finds those to cancel.
// Arguments are bound by value, so a job does not depend on the report's data.
void MusicPlayer::Post(boost::function<void()> job) {
    MachineStatus::PostChangeToMainThread(m_jobId, std::move(job), u"MusicPlayer");
}

void MusicPlayer::HandleChange(int index, DWORD number, const BString& text) {
    switch (index) {
        case kStatus: {
            MP_STATUS status;
            // Numbers below TDP_STATUS_SEARCHING, or without a matching MP_STATUS, are dropped
            // without an event.
            if (number < TDP_STATUS_SEARCHING || !MapProgramStatus(number, status)) return;
            switch (number) {
                case TDP_STATUS_READY:
                    DebugPrint(u"[TDP_STATUS_READY]");
                    break;
                case TDP_STATUS_PLAY:
                    DebugPrint(u"[TDP_STATUS_PLAY]");
                    break;
                case TDP_STATUS_PAUSE:
                    DebugPrint(u"[TDP_STATUS_PAUSE]");
                    break;
                case TDP_STATUS_STOP:
                    DebugPrint(u"[TDP_STATUS_STOP]");
                    break;
                case TDP_STATUS_CLOSE:
                    DebugPrint(u"<-- UNHOOKED!!! -->");
                    // Cleared at once instead of in the posted job, so the next play command
                    // already sees that it has to hook again.
                    m_pController->SetHooked(false);
                    break;
                default:
                    break;
            }
            // Stored before the job is posted, so that the controller knows the new status by the
            // time listeners hear of it.
            m_pController->SetStatus(status);
            Post(boost::bind(&MusicPlayer::FirePlayStatusChange, this, status));
            return;
        }
        case kPosition: {
            DWORD duration = 0;
            if (!m_pController->GetCurTrackDuration(duration)) duration = 0;
            // The unsigned difference is read as signed: duration 100 at position 130 gives -30. A
            // negative rest, which an unknown duration also gives once the position is above 0,
            // leaves both texts empty and the fraction at 0.
            const int32_t left = static_cast<int32_t>(duration - number);
            BString elapsed;
            BString remaining;
            double fraction = 0;
            if (left >= 0) {
                // Position 50 of 200 gives "0:50", "-2:30" and 0.25. The test for a zero duration
                // below avoids a division by 0.
                elapsed.format(u"%d:%02d", number / 60, number % 60);
                remaining.format(u"-%d:%02d", left / 60, left % 60);
                if (duration != 0) fraction = static_cast<double>(number) / duration;
            }
            Post(boost::bind(&MusicPlayer::FirePositionChange, this, elapsed, remaining, fraction));
            return;
        }
        case kDuration: {
            BString text;
            // The minus sign matches the remaining time of a position report: a track of 200
            // seconds shows "-3:20" before it starts.
            text.format(u"-%d:%02d", number / 60, number % 60);
            Post(
                boost::bind(&MusicPlayer::FireDurationChange, this, text, static_cast<unsigned int>(number)));
            return;
        }
        case kSetting:
            // One number carries both settings: bit 0x4 is shuffle, and RepeatFromSetting takes
            // the repeat mode from the same value.
            Post(boost::bind(&MusicPlayer::FireSettingChange, this, RepeatFromSetting(number),
                             (number & 0x4) != 0));
            return;
        case kPlayingIndex:
            Post(boost::bind(&MusicPlayer::FirePlayingIndexChange, this, static_cast<int>(number)));
            return;
        // Both values only signal that something changed; the number itself is not passed on.
        case kPlaylistUpdate:
        case kMediaUpdate:
            Post(boost::bind(&MusicPlayer::FireListChange, this));
            return;
        case kMediaSearching:
            Post(boost::bind(&MusicPlayer::FireMediaSearching, this, static_cast<int>(number)));
            return;
        case kMessage:
            // An empty text posts nothing, so clearing the value does not reach the listeners.
            if (!text.View().empty()) Post(boost::bind(&MusicPlayer::FireMessageStr, this, text));
            return;
        case kAssignPath:
            if (!text.View().empty()) Post(boost::bind(&MusicPlayer::FirePlaySpecificMediaPath, this, text));
            return;
        default:
            return;
    }
}

void MusicPlayer::FirePlayStatusChange(MP_STATUS status) {
    onPlayStatusChange.Fire(status);
}

void MusicPlayer::FirePositionChange(BString elapsed, BString remaining, double fraction) {
    onPositionChange.Fire(elapsed, remaining, fraction);
}

void MusicPlayer::FireDurationChange(BString text, unsigned int seconds) {
    onDurationChange.Fire(text, seconds);
}

void MusicPlayer::FirePlayingIndexChange(int index) {
    onPlayingIndexChange.Fire(index);
}

void MusicPlayer::FireSettingChange(MP_REPEAT_STATUS repeat, bool shuffle) {
    // Runs on the main thread, before the event, so listeners that ask the database for the play
    // order get the new mode. Only the flag changes; the positions are not shuffled again.
    m_database.SetShuffle(shuffle);
    onSettingChange.Fire(repeat, shuffle);
}

void MusicPlayer::FireListChange() {
    onListChange.Fire();
}

void MusicPlayer::FireMediaSearching(int state) {
    onMediaSearching.Fire(state);
}

void MusicPlayer::FireMessageStr(BString message) {
    onMessageStr.Fire(message);
}

void MusicPlayer::FirePlaySpecificMediaPath(BString path) {
    // Hooking is tried before the event so that a listener can start playback at once; the event
    // is fired even if it fails.
    Hook();
    onPlaySpecificMediaPath.Fire(path);
}

}  // namespace Veltra::Services::Tunedeck
