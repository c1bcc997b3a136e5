/*
 * Controls a separate music program through registry values under kMailboxKey. Getters read the
 * state found there on each call, while actions go out as numbered commands, some with a number or
 * a text. Hook copies the volume and status into members, and PlayPause relies on that cached
 * status, whereas StartPlay reads the status afresh. Launch makes sure the program is running
 * before it reports success.
 */
#include "veltra/services/tunedeck/MusicController.h"

#include "corvane/DebugPrint.h"
#include "platform/broker.h"
#include "veltra/services/tunedeck/MusicMailbox.h"

namespace Veltra::Services::Tunedeck {

namespace {

bool ReadDWORD(const char16_t* name, DWORD& value) {
    return SUCCEEDED(RegistryGetDWORD(HKEY_LOCAL_MACHINE, kMailboxKey, name, &value));
}

// 0 when the value cannot be read.
DWORD ReadDWORDOrZero(const char16_t* name) {
    DWORD value = 0;
    return ReadDWORD(name, value) ? value : 0;
}

// The size counts char16_t units, not bytes. A null or zero-sized buffer is refused before the
// registry is touched.
bool ReadString(const char16_t* name, char16_t* buffer, UINT units) {
    if (!buffer || units == 0) return false;
    return SUCCEEDED(RegistryGetString(HKEY_LOCAL_MACHINE, kMailboxKey, name, buffer, units));
}

constexpr DWORD kVolumeStep = 5;
constexpr DWORD kVolumeMax = 100;

}  // namespace

// The status is used as an index into the table, so the order of the rows is the mapping. With
// eight rows, 0 to 7 are accepted; 8 or more returns false and leaves mapped untouched.
bool MapProgramStatus(DWORD status, MP_STATUS& mapped) {
    static constexpr MP_STATUS kMapped[] = {
        MP_STATUS_UNKNOWN, MP_STATUS_SEARCHING, MP_STATUS_READY,   MP_STATUS_NOMUSIC,
        MP_STATUS_PLAYING, MP_STATUS_PAUSED,    MP_STATUS_STOPPED, MP_STATUS_CLOSE,
    };
    if (status >= std::size(kMapped)) return false;
    mapped = kMapped[status];
    return true;
}

// Bit 0x2 is tested first and wins when both are set: 0x42 gives MP_REPEAT_ON, 0x40 alone gives
// MP_REPEAT_ONE, and neither gives MP_REPEAT_OFF.
MP_REPEAT_STATUS RepeatFromSetting(DWORD setting) {
    if (setting & 0x2) return MP_REPEAT_ON;
    if (setting & 0x40) return MP_REPEAT_ONE;
    return MP_REPEAT_OFF;
}

AcRQ& AcRQ::Instance() {
    // The object is created on first use and never deleted, so it stays valid while other statics
    // are destroyed at exit.
    static AcRQ* const controller = new AcRQ;
    return *controller;
}

bool AcRQ::Launch() {
    DebugPrint(u"AcRQ::Launch");
    // A program that is already running is accepted without waiting; only a fresh start goes
    // through WaitForMusicProgram.
    if (IsMusicProgramRunning()) return true;
    StartMusicProgram();
    return WaitForMusicProgram();
}

bool AcRQ::Hook() {
    DWORD volume = 0;
    // An unreadable volume keeps the previous m_dwVolume.
    if (ReadDWORD(u"volumn", volume)) m_dwVolume = volume;
    // This starting value stands when the program runs but its status cannot be read. In that case
    // m_bHooked keeps its earlier value.
    DWORD status = TDP_STATUS_SEARCHING;
    if (IsMusicProgramRunning()) {
        DWORD read = 0;
        if (ReadDWORD(u"status", read)) {
            status = read;
            m_bHooked = status != TDP_STATUS_CLOSE;
        }
    } else {
        status = TDP_STATUS_CLOSE;
        m_bHooked = false;
    }
    DebugPrint(u"AcRQ::Hook() dwStatus = %d, m_bHooked = %d, m_dwVolume = %d", status,
               static_cast<int>(m_bHooked.load()), m_dwVolume);
    MP_STATUS mapped;
    // A status outside the table leaves m_eStatus as it was. Here m_eStatus changes only after a
    // successful mapping, so it never holds a raw program number.
    if (MapProgramStatus(status, mapped)) {
        m_eStatus = mapped;
        if (mapped == MP_STATUS_CLOSE) m_bHooked = false;
    }
    return m_bHooked;
}

bool AcRQ::UnHook() {
    DebugPrint(u"AcRQ::UnHook()");
    m_bHooked = false;
    return true;
}

// The command depends on the state: a ready program gets the start command, a paused or stopped
// one gets play, and one already playing counts as success with nothing sent. Any other status
// returns false.
bool AcRQ::StartPlay() {
    DWORD status = 0;
    ReadDWORD(u"status", status);
    DebugPrint(u"AcRQ::StartPlay() dwStatus = %d", status);
    switch (status) {
        case TDP_STATUS_READY:
            return WriteCommand(TDP_CMD_START);
        case TDP_STATUS_PLAY:
            return true;
        case TDP_STATUS_PAUSE:
        case TDP_STATUS_STOP:
            return WriteCommand(TDP_CMD_PLAY);
        default:
            return false;
    }
}

bool AcRQ::PlayPause() {
    // Copied once so that the log line and the switch see the same status. It is the cached value,
    // not a fresh read, so it is only as recent as the last update of m_eStatus.
    const MP_STATUS status = m_eStatus;
    DebugPrint(u"AcRQ::PlayPause() m_eStatus = %d", status);
    switch (status) {
        case MP_STATUS_STOPPED:
        case MP_STATUS_PAUSED:
            return WriteCommand(TDP_CMD_PLAY);
        case MP_STATUS_PLAYING:
            return WriteCommand(TDP_CMD_PAUSE);
        default:
            return false;
    }
}

bool AcRQ::Stop() {
    DebugPrint(u"AcRQ::Stop()");
    return WriteCommand(TDP_CMD_STOP);
}

bool AcRQ::Forward() {
    DebugPrint(u"AcRQ::Forward()");
    return WriteCommand(TDP_CMD_FORWARD);
}

bool AcRQ::Rewind() {
    DebugPrint(u"AcRQ::Rewind()");
    return WriteCommand(TDP_CMD_REWIND);
}

// A volume that cannot be read gives no step to take.
bool AcRQ::VolumeUp() {
    // The step is taken from the volume in the registry, not from m_dwVolume, which may be older.
    DWORD volume = 0;
    const bool read = ReadDWORD(u"volumn", volume);
    DebugPrint(u"AcRQ::VolumeUp() current dwVolume = %d", volume);
    if (!read || volume >= kVolumeMax) return false;
    // The command carries the new absolute level, not the step: a current volume of 50 sends 55.
    return WriteCommandValue(TDP_CMD_SET_VOLUME, volume + kVolumeStep);
}

bool AcRQ::VolumeDown() {
    DWORD volume = 0;
    const bool read = ReadDWORD(u"volumn", volume);
    DebugPrint(u"AcRQ::VolumeDown() current dwVolume = %d", volume);
    if (!read || volume == 0) return false;
    return WriteCommandValue(TDP_CMD_SET_VOLUME, volume - kVolumeStep);
}

bool AcRQ::ReloadList(int n) {
    return WriteCommandValue(TDP_CMD_RELOAD_LIST, static_cast<DWORD>(n));
}

bool AcRQ::ReloadListPlay(int n) {
    return WriteCommandValue(TDP_CMD_RELOAD_LIST_PLAY, static_cast<DWORD>(n));
}

bool AcRQ::GetTitle(char16_t* buffer, UINT units) {
    return ReadString(u"title", buffer, units);
}

bool AcRQ::GetAlbum(char16_t* buffer, UINT units) {
    return ReadString(u"album", buffer, units);
}

bool AcRQ::GetArtist(char16_t* buffer, UINT units) {
    return ReadString(u"artist", buffer, units);
}

// Returns whether the read worked, so a real position of 0 can be told apart from a missing one.
bool AcRQ::GetCurTrackPosition(DWORD& seconds) {
    return ReadDWORD(u"position", seconds);
}

bool AcRQ::SetTimePos(int seconds) {
    return WriteCommandValue(TDP_CMD_SET_TIME_POS, static_cast<DWORD>(seconds));
}

bool AcRQ::GetCurTrackDuration(DWORD& seconds) {
    return ReadDWORD(u"duration", seconds);
}

// A result of 0 can mean either silence or a volume that could not be read.
DWORD AcRQ::GetVolume() {
    return ReadDWORDOrZero(u"volumn");
}

// A missing "setting" counts as all flags clear.
bool AcRQ::ToggleSetting() {
    // Sends the wanted state of bit 0 rather than a request to flip it: a setting of 5 sends 0 and
    // a setting of 4 sends 1. Two calls made before "setting" changes therefore send the same
    // value.
    return WriteCommandValue(TDP_CMD_TOGGLE_SETTING, (ReadDWORDOrZero(u"setting") & 0x1) ? 0 : 1);
}

DWORD AcRQ::GetSettingFlag() {
    return ReadDWORDOrZero(u"setting") & 0x1;
}

DWORD AcRQ::GetForward() {
    const DWORD available = ReadDWORDOrZero(u"available");
    DebugPrint(u"AcRQ::GetForward() dwStatus = %d", available);
    return available & 0x1;
}

// Yields 0 or 2, since the bit is not shifted down, so callers should test for nonzero rather than
// compare with 1. GetForward uses bit 0 of the same value and yields 0 or 1.
DWORD AcRQ::GetRewind() {
    const DWORD available = ReadDWORDOrZero(u"available");
    DebugPrint(u"AcRQ::GetRewind() dwStatus = %d", available);
    return available & 0x2;
}

// An unreadable index comes back as 0, the same as a stored 0.
int AcRQ::GetCurTrackIndex() {
    return static_cast<int>(ReadDWORDOrZero(u"nowplaying_index"));
}

bool AcRQ::SetCurTrackIndex(int index) {
    return WriteCommandValue(TDP_CMD_SET_TRACK_INDEX, static_cast<DWORD>(index));
}

MP_REPEAT_STATUS AcRQ::GetRepeat() {
    return RepeatFromSetting(ReadDWORDOrZero(u"setting"));
}

bool AcRQ::SetRepeat(int repeat) {
    return WriteCommandValue(TDP_CMD_SET_REPEAT, static_cast<DWORD>(repeat));
}

DWORD AcRQ::GetShuffle() {
    // Shuffle is bit 2 of the value that also holds the repeat bits. A setting of 0x46 shifts to
    // 0x11 and gives 1.
    return (ReadDWORDOrZero(u"setting") >> 2) & 0x1;
}

bool AcRQ::SetShuffle(int on) {
    return WriteCommandValue(TDP_CMD_SET_SHUFFLE, static_cast<DWORD>(on));
}

bool AcRQ::EditPlaylist(int playlist) {
    return WriteCommandValue(TDP_CMD_EDIT_PLAYLIST, static_cast<DWORD>(playlist));
}

bool AcRQ::AddPlaylist() {
    return WriteCommand(TDP_CMD_ADD_PLAYLIST);
}

bool AcRQ::DeletePlaylist(int playlist) {
    return WriteCommandValue(TDP_CMD_DELETE_PLAYLIST, static_cast<DWORD>(playlist));
}

bool AcRQ::RenamePlaylist(int playlist) {
    return WriteCommandValue(TDP_CMD_RENAME_PLAYLIST, static_cast<DWORD>(playlist));
}

bool AcRQ::CopytoPlaylist(int playlist) {
    return WriteCommandValue(TDP_CMD_COPY_TO_PLAYLIST, static_cast<DWORD>(playlist));
}

bool AcRQ::AddtoPlaylist(const char16_t* text) {
    return WriteCommandString(TDP_CMD_ADD_TO_PLAYLIST, text);
}

bool AcRQ::ShowDRMInfo(const char16_t* text) {
    return WriteCommandString(TDP_CMD_SHOW_DRM_INFO, text);
}

bool AcRQ::Activated() {
    return WriteCommand(TDP_CMD_ACTIVATED);
}

// Each buffer must have room for kUnknownTextUnits units, as no sizes are passed in. A null buffer
// is skipped, and the result reflects the composer read alone.
bool AcRQ::GetUnknownStrings(char16_t* artist, char16_t* album, char16_t* genre, char16_t* composer) {
    ReadString(u"Unknown_Artist_str", artist, kUnknownTextUnits);
    ReadString(u"Unknown_Album_str", album, kUnknownTextUnits);
    ReadString(u"Unknown_Genre_str", genre, kUnknownTextUnits);
    return ReadString(u"Unknown_Composer_str", composer, kUnknownTextUnits);
}

}  // namespace Veltra::Services::Tunedeck
