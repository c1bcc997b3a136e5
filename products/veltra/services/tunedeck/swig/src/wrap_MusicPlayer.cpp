// The script class of the music player: the process's one player, borrowed
// by every script, with its operations, its read-only state attributes and
// its nine events.
#include "veltra/services/tunedeck/MusicPlayer.h"
#include "veltra/services/tunedeck/TunedeckModule.h"

namespace Veltra::Services::Tunedeck::swig {

namespace {

using B = TunedeckBinder;
using nuvex::swig::Dependent;

// Hands out the address of the one player, not a copy, so each script that calls
// MusicPlayer_Instance works on the same object and state.
MusicPlayer* PlayerInstance() {
    return &MusicPlayer::Instance();
}

// A free function with the player as its first parameter, so B::Fn can bind it like a member and
// scripts can write player:Database(). It takes the address of what Database() returns, which must
// therefore be an object that outlives the call.
Dependent<Veltra::Services::Tunedeck::MusicDatabase> GetDatabase(MusicPlayer& player) {
    return {&player.Database()};
}

// An event of the player, as the face scripts connect to.
template <auto Member>
Dependent<corvane::detail::ILuaEvent> GetEvent(MusicPlayer& player) {
    // Member is a pointer to a data member, so player.*Member picks one event and
    // GetEvent<&MusicPlayer::onListChange> yields &player.onListChange. The event type must
    // convert to ILuaEvent, and handlers connect to the player's own event, not to a copy.
    return {&(player.*Member)};
}

// Builds one attribute row. Each Member gets its own GetEvent instantiation as getter, so the rows
// differ by template argument and not by data looked up at run time.
template <auto Member>
constexpr swig_lua_attribute Event(const char* name) {
    // The row keeps the name pointer itself, so pass a string literal. With the immutable setter a
    // script can connect to an event but cannot replace it.
    return {name, B::Fn<&GetEvent<Member>>, SWIG_Lua_set_immutable};
}

// The runtime walks the rows up to the null name, so the last row must stay last. The strings are
// what scripts call, and the member pointers fix the argument types: a changed signature in
// MusicPlayer changes the binding with it.
const swig_lua_method kPlayerMethods[] = {
    {"Launch", B::Fn<&MusicPlayer::Launch>},
    {"Hook", B::Fn<&MusicPlayer::Hook>},
    {"IsHooked", B::Fn<&MusicPlayer::IsHooked>},
    {"Database", B::Fn<&GetDatabase>},
    {"GetSongTitle", B::Fn<&MusicPlayer::GetSongTitle>},
    {"GetSongArtist", B::Fn<&MusicPlayer::GetSongArtist>},
    {"GetSongAlbum", B::Fn<&MusicPlayer::GetSongAlbum>},
    {"GetSongAlbumArt", B::Fn<&MusicPlayer::GetSongAlbumArt>},
    {"GetSongFilePath", B::Fn<&MusicPlayer::GetSongFilePath>},
    {"GetCurInfo", B::Fn<&MusicPlayer::GetCurInfo>},
    {"StartPlay", B::Fn<&MusicPlayer::StartPlay>},
    {"PlayPause", B::Fn<&MusicPlayer::PlayPause>},
    {"Stop", B::Fn<&MusicPlayer::Stop>},
    {"Forward", B::Fn<&MusicPlayer::Forward>},
    {"Rewind", B::Fn<&MusicPlayer::Rewind>},
    {"SetTimePos", B::Fn<&MusicPlayer::SetTimePos>},
    {"ReloadList", B::Fn<&MusicPlayer::ReloadList>},
    {"ReloadListPlay", B::Fn<&MusicPlayer::ReloadListPlay>},
    {"EditPlaylist", B::Fn<&MusicPlayer::EditPlaylist>},
    {"DeletePlaylist", B::Fn<&MusicPlayer::DeletePlaylist>},
    {"RenamePlaylist", B::Fn<&MusicPlayer::RenamePlaylist>},
    {"CopytoPlaylist", B::Fn<&MusicPlayer::CopytoPlaylist>},
    {"AddPlaylist", B::Fn<&MusicPlayer::AddPlaylist>},
    {"Activated", B::Fn<&MusicPlayer::Activated>},
    {"OpenZcastMusic", B::Fn<&MusicPlayer::OpenZcastMusic>},
    {"AddtoPlaylist", B::Fn<&MusicPlayer::AddtoPlaylist>},
    {"ShowDRMInfo", B::Fn<&MusicPlayer::ShowDRMInfo>},
    {"OpenZcastMusic_by_Artist", B::Fn<&MusicPlayer::OpenZcastMusic_by_Artist>},
    {"GetStatus", B::Fn<&MusicPlayer::GetStatus>},
    {"GetShuffle", B::Fn<&MusicPlayer::GetShuffle>},
    {"SetShuffle", B::Fn<&MusicPlayer::SetShuffle>},
    {"GetRepeat", B::Fn<&MusicPlayer::GetRepeat>},
    {"SetRepeat", B::Fn<&MusicPlayer::SetRepeat>},
    {"GetCurTrackIndex", B::Fn<&MusicPlayer::GetCurTrackIndex>},
    {"SetCurTrackIndex", B::Fn<&MusicPlayer::SetCurTrackIndex>},
    {"GetCurTrackDuration", B::Fn<&MusicPlayer::GetCurTrackDuration>},
    {"GetCurTrackPosition", B::Fn<&MusicPlayer::GetCurTrackPosition>},
    {nullptr, nullptr},
};
// Shuffle, Repeat and CurTrackIndex can be written, through the same functions as their Set
// methods: player.Repeat = 2 runs SetRepeat just as player:SetRepeat(2) does. The other attributes
// raise an error on assignment.
const swig_lua_attribute kPlayerAttributes[] = {
    {"Status", B::Fn<&MusicPlayer::GetStatus>, SWIG_Lua_set_immutable},
    {"Shuffle", B::Fn<&MusicPlayer::GetShuffle>, B::Fn<&MusicPlayer::SetShuffle>},
    {"Repeat", B::Fn<&MusicPlayer::GetRepeat>, B::Fn<&MusicPlayer::SetRepeat>},
    {"CurTrackIndex", B::Fn<&MusicPlayer::GetCurTrackIndex>, B::Fn<&MusicPlayer::SetCurTrackIndex>},
    {"CurTrackDuration", B::Fn<&MusicPlayer::GetCurTrackDuration>, SWIG_Lua_set_immutable},
    {"CurTrackPosition", B::Fn<&MusicPlayer::GetCurTrackPosition>, SWIG_Lua_set_immutable},
    Event<&MusicPlayer::onPositionChange>("onPositionChange"),
    Event<&MusicPlayer::onDurationChange>("onDurationChange"),
    Event<&MusicPlayer::onPlayStatusChange>("onPlayStatusChange"),
    Event<&MusicPlayer::onPlayingIndexChange>("onPlayingIndexChange"),
    Event<&MusicPlayer::onSettingChange>("onSettingChange"),
    Event<&MusicPlayer::onListChange>("onListChange"),
    Event<&MusicPlayer::onMediaSearching>("onMediaSearching"),
    Event<&MusicPlayer::onMessageStr>("onMessageStr"),
    Event<&MusicPlayer::onPlaySpecificMediaPath>("onPlaySpecificMediaPath"),
    {nullptr, nullptr, nullptr},
};
const char* const kNoBaseNames[] = {nullptr};
// Runs parallel to the list of base names. Both start with their null terminator, which tells the
// runtime that the class has no base.
swig_lua_class* g_playerBases[] = {nullptr};
void* g_pvPlayerSwigType = nullptr;
// The fields are positional, so their order must follow swig_lua_class. The null third field is
// the constructor: a script cannot create a player and gets it from MusicPlayer_Instance.
swig_lua_class g_playerClass = {
    "MusicPlayer",     B::Slot<MusicPlayer>, nullptr,      B::Delete<MusicPlayer>, kPlayerMethods,
    kPlayerAttributes, g_playerBases,        kNoBaseNames, &g_pvPlayerSwigType,
};

// Ties the C++ type to its mangled name, its readable name and its class record. SWIG matches
// types between modules by the mangled name, so it must be spelled the same wherever the type is
// registered.
const nuvex::swig::TypeEntry kEntries[] = {
    B::Entry<MusicPlayer>("_p_Veltra__Services__Tunedeck__MusicPlayer",
                          "Veltra::Services::Tunedeck::MusicPlayer *", &g_playerClass),
};

}  // namespace

// Stands outside the unnamed namespace so that other source files can refer to it, while the
// tables above stay private to this one.
int MusicPlayer_Instance(lua_State* L) {
    return B::Fn<&PlayerInstance>(L);
}

// The count comes from the array itself, so a new row in kEntries needs no change here.
const nuvex::swig::TypeTable kMusicPlayerTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::Services::Tunedeck::swig
