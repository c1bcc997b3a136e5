// The script classes of the music pages' database, settings, browse stack
// and helpers, for the script module "tunedeck_svc" (tunedeckluabindings):
// its tag, the type tables of these classes, and the rows they add to the
// module's function and constant lists, in list order. The module's opener
// gathers them with the music player's own.
#pragma once

#include <lua.hpp>

#include "nuvex/swig/Binder.h"
#include "veltra/services/tunedeck/LibraryIds.h"
#include "veltra/services/tunedeck/MusicConfig.h"
#include "veltra/services/tunedeck/MusicDatabase.h"

namespace Veltra::Services::Tunedeck::swig {

// The module's tag: its type records are nuvex::swig::Type<TunedeckModule, T>.
struct TunedeckModule;
using TunedeckBinder = nuvex::swig::Binder<TunedeckModule>;

// MusicDatabase, the records, their conditions, collections, query results
// and generators, and the engine's types they pass through.
extern const nuvex::swig::TypeTable kMusicDatabaseTypes;
// MusicConfig, MusicBrowseStack, MusicBrowseStackData, MusicHelper,
// MusicPropertyInfo and out_param_bool.
extern const nuvex::swig::TypeTable kMusicSettingsTypes;
// MusicPlayer.
extern const nuvex::swig::TypeTable kMusicPlayerTypes;

// This and the functions below have the signature of a lua_CFunction: the arguments arrive on the
// stack of L, and by Lua's contract the returned int is the number of results left on top of it. A
// declaration alone gives scripts nothing; the function's row in TUNEDECK_MUSIC_FUNCTIONS does,
// once kFunctions expands that macro. A new function therefore needs its declaration here, its
// definition in this same namespace and its row. A row whose function is declared but never
// defined compiles and then fails at link time.
int MusicHelper_Random(lua_State* L);
// The string in the row is the name handed to the module, and the pointer beside it is the code
// that runs. They are spelled alike, but nothing ties them together: renaming the C++ function
// changes just the pointer, while changing the string renames the function for scripts and breaks
// callers that use the old name.
int MusicHelper_FormatTime(lua_State* L);
// It is declared in a named namespace, with external linkage, because the table that takes its
// address is built in tunedeckluabindings.cpp. Moving the definition into an anonymous namespace
// would leave that table without a function to link to.
int MusicHelper_FileExists(lua_State* L);
// The spelling IntDevide is part of the script interface, since the row registers the same
// letters. Changing it means changing the declaration, the definition, the row and the calling
// scripts together; a script left with the former name would index a nil value and fail when it
// makes the call.
int MusicHelper_IntDevide(lua_State* L);
// The row holds one flat string, so through this list a script calls MusicHelper_LogicAnd, with
// the underscore. It is not a LogicAnd member looked up in a MusicHelper table.
int MusicHelper_LogicAnd(lua_State* L);
// The rows of the macro stand in the order of these declarations, which makes it easy to compare
// the two lists by eye when one is added or removed.
int MusicHelper_RetailMsg(lua_State* L);
// The functions here share one type, so the compiler can't tell when a row pairs a name with the
// wrong pointer. A row that joined "MusicHelper_RetailMsg" to MusicHelper_DeleteFile would build
// without a warning, and a script that meant to call the first would run the second. Check both
// halves of a row after editing it.
int MusicHelper_DeleteFile(lua_State* L);
// The same function serves each Lua state on which the module is opened. Its arguments and results
// belong to the L of the current call, so a state pointer kept from an earlier call must not be
// used in its place: it may be a different state, or one that has been closed.
int MusicHelper_GetStringWidth(lua_State* L);
// The type entry of MusicBrowseStack comes from kMusicSettingsTypes, while this function comes
// from the function list. A module that takes this row needs that type table too, as the module
// definition in tunedeckluabindings.cpp has it, because handles are pushed through the type
// records of the module's tag.
int MusicBrowseStack_Instance(lua_State* L);
// Its row is the last of TUNEDECK_MUSIC_FUNCTIONS and ends without a comma, so the table that
// expands the macro writes the comma itself. A row added after it needs a comma and a line
// continuation on this one first; without the continuation the macro would end early and the new
// row would become stray code in the header.
int MusicConfig_Instance(lua_State* L);
// Unlike the functions above, this one has no row in TUNEDECK_MUSIC_FUNCTIONS; kFunctions adds it
// by hand right after the macro. Adding it to the macro as well would list the same name twice.
int MusicPlayer_Instance(lua_State* L);

}  // namespace Veltra::Services::Tunedeck::swig

// The module functions of these classes; MusicPlayer_Instance follows them.
// clang-format off
#define TUNEDECK_MUSIC_FUNCTIONS                                                                        \
    {"MusicHelper_Random", ::Veltra::Services::Tunedeck::swig::MusicHelper_Random},                     \
    {"MusicHelper_FormatTime", ::Veltra::Services::Tunedeck::swig::MusicHelper_FormatTime},             \
    {"MusicHelper_FileExists", ::Veltra::Services::Tunedeck::swig::MusicHelper_FileExists},             \
    {"MusicHelper_IntDevide", ::Veltra::Services::Tunedeck::swig::MusicHelper_IntDevide},               \
    {"MusicHelper_LogicAnd", ::Veltra::Services::Tunedeck::swig::MusicHelper_LogicAnd},                 \
    {"MusicHelper_RetailMsg", ::Veltra::Services::Tunedeck::swig::MusicHelper_RetailMsg},               \
    {"MusicHelper_DeleteFile", ::Veltra::Services::Tunedeck::swig::MusicHelper_DeleteFile},             \
    {"MusicHelper_GetStringWidth", ::Veltra::Services::Tunedeck::swig::MusicHelper_GetStringWidth},     \
    {"MusicBrowseStack_Instance", ::Veltra::Services::Tunedeck::swig::MusicBrowseStack_Instance},       \
    {"MusicConfig_Instance", ::Veltra::Services::Tunedeck::swig::MusicConfig_Instance}

// One integer constant of the module, named as in native code.
#define TUNEDECK_CONSTANT(name) \
    SWIG_Lua_IntConstant(#name, static_cast<int32_t>(::Veltra::Services::Tunedeck::name))
// Passes the value on with its own type, where TUNEDECK_CONSTANT casts it to int32_t first. A name
// used here must therefore be accepted by SWIG_Lua_IntConstant as it is; a scoped enumerator, for
// one, would need the casting macro. The # operator turns the argument's spelling into the script
// name, so FOLD_NONE yields the string "FOLD_NONE" and the value
// ::Veltra::Services::Tunedeck::FOLD_NONE. Renaming the native constant thus forces a rename of
// the script constant too, and a name that doesn't exist in that namespace stops the build.
#define TUNEDECK_TREE_CONSTANT(name) SWIG_Lua_IntConstant(#name, ::Veltra::Services::Tunedeck::name)

// The settings' indexes; the player's statuses follow them.
#define TUNEDECK_CONFIG_CONSTANTS                                                                       \
    TUNEDECK_CONSTANT(CONFIG_GROUP),                                                                    \
    TUNEDECK_CONSTANT(CONFIG_NOWPLAYING_ORDER),                                                         \
    TUNEDECK_CONSTANT(CONFIG_NOWPLAYING_GROUP),                                                         \
    TUNEDECK_CONSTANT(CONFIG_NOWPLAYING_ARTIST),                                                        \
    TUNEDECK_CONSTANT(CONFIG_NOWPLAYING_ALBUM),                                                         \
    TUNEDECK_CONSTANT(CONFIG_NOWPLAYING_GENRE),                                                         \
    TUNEDECK_CONSTANT(CONFIG_NOWPLAYING_COMPOSER),                                                      \
    TUNEDECK_CONSTANT(CONFIG_NOWPLAYING_PLAYLIST),                                                      \
    TUNEDECK_CONSTANT(CONFIG_CURRENT_ARTIST),                                                           \
    TUNEDECK_CONSTANT(CONFIG_CURRENT_ALBUM),                                                            \
    TUNEDECK_CONSTANT(CONFIG_CURRENT_GENRE),                                                            \
    TUNEDECK_CONSTANT(CONFIG_CURRENT_COMPOSER),                                                         \
    TUNEDECK_CONSTANT(CONFIG_CURRENT_PLAYLIST),                                                         \
    TUNEDECK_CONSTANT(CONFIG_CURRENT_PLAYLIST_NAME),                                                    \
    TUNEDECK_CONSTANT(CONFIG_WHEEL_SKIP_VALUE),                                                         \
    TUNEDECK_CONSTANT(CONFIG_CURRENT_PLAYINDEX),                                                        \
    TUNEDECK_CONSTANT(CONFIG_CURRENT_SCROLLVALUE),                                                      \
    TUNEDECK_CONSTANT(CONFIG_ASSIGN_PLAYMEDIA_PATH),                                                    \
    TUNEDECK_CONSTANT(CONFIG_STRING_SETTINGS_MAX)

// The library's table, view and field ids, the song state bits and the tree
// rows' folds and types; they follow the player's repeat statuses.
#define TUNEDECK_LIBRARY_CONSTANTS                                                                      \
    TUNEDECK_CONSTANT(TID_NULL),                                                                        \
    TUNEDECK_CONSTANT(TID_SONG),                                                                        \
    TUNEDECK_CONSTANT(TID_NOWPLAYING),                                                                  \
    TUNEDECK_CONSTANT(TID_PLAYLIST),                                                                    \
    TUNEDECK_CONSTANT(TID_PLAYLISTSONGS),                                                               \
    TUNEDECK_CONSTANT(VID_SONG_OF_FILEPATH),                                                            \
    TUNEDECK_CONSTANT(VID_ARTISTS),                                                                     \
    TUNEDECK_CONSTANT(VID_ALBUMS),                                                                      \
    TUNEDECK_CONSTANT(VID_GENRES),                                                                      \
    TUNEDECK_CONSTANT(VID_COMPOSERS),                                                                   \
    TUNEDECK_CONSTANT(VID_SONGS_OF_ARTIST),                                                             \
    TUNEDECK_CONSTANT(VID_SONGS_OF_ALBUM),                                                              \
    TUNEDECK_CONSTANT(VID_SONGS_OF_GENRE),                                                              \
    TUNEDECK_CONSTANT(VID_SONGS_OF_COMPOSER),                                                           \
    TUNEDECK_CONSTANT(VID_SONGS_OF_TYPE),                                                               \
    TUNEDECK_CONSTANT(VID_ALBUMS_OF_ARTIST),                                                            \
    TUNEDECK_CONSTANT(VID_ARTISTS_OF_GENRE),                                                            \
    TUNEDECK_CONSTANT(VID_ARTISTS_OF_COMPOSER),                                                         \
    TUNEDECK_CONSTANT(VID_ALBUMS_OF_COMPOSER),                                                          \
    TUNEDECK_CONSTANT(VID_ALBUMS_OF_GENRE),                                                             \
    TUNEDECK_CONSTANT(VID_SONGS_OF_ARTIST_ALBUM),                                                       \
    TUNEDECK_CONSTANT(VID_SONGS_OF_GENRE_ARTIST),                                                       \
    TUNEDECK_CONSTANT(VID_SONGS_OF_GENRE_ALBUM),                                                        \
    TUNEDECK_CONSTANT(VID_SONGS_OF_COMPOSER_ARTIST),                                                    \
    TUNEDECK_CONSTANT(VID_SONGS_OF_COMPOSER_ALBUM),                                                     \
    TUNEDECK_CONSTANT(VID_ALBUMS_OF_GENRE_ARTIST),                                                      \
    TUNEDECK_CONSTANT(VID_SONGS_OF_GENRE_ARTIST_ALBUM),                                                 \
    TUNEDECK_CONSTANT(VID_SONGS_OF_PLAYLIST),                                                           \
    TUNEDECK_CONSTANT(VID_SONGS_INFO_OF_PLAYLIST),                                                      \
    TUNEDECK_CONSTANT(FID_NULL),                                                                        \
    TUNEDECK_CONSTANT(FID_SONG_FILEPATH),                                                               \
    TUNEDECK_CONSTANT(FID_SONG_ALBUM),                                                                  \
    TUNEDECK_CONSTANT(FID_SONG_TITLE),                                                                  \
    TUNEDECK_CONSTANT(FID_SONG_ARTIST),                                                                 \
    TUNEDECK_CONSTANT(FID_SONG_GENRE),                                                                  \
    TUNEDECK_CONSTANT(FID_SONG_COMPOSER),                                                               \
    TUNEDECK_CONSTANT(FID_SONG_TYPE),                                                                   \
    TUNEDECK_CONSTANT(FID_SONG_STATUS),                                                                 \
    TUNEDECK_CONSTANT(FID_SONG_TRACK_INDEX),                                                            \
    TUNEDECK_CONSTANT(FID_SONG_ALBUM_ART),                                                              \
    TUNEDECK_CONSTANT(FID_NOWPLAYING_INDEX),                                                            \
    TUNEDECK_CONSTANT(FID_NOWPLAYING_FILEPATH),                                                         \
    TUNEDECK_CONSTANT(FID_NOWPLAYING_SHUFFLE_INDEX),                                                    \
    TUNEDECK_CONSTANT(FID_NOWPLAYING_TITLE),                                                            \
    TUNEDECK_CONSTANT(FID_NOWPLAYING_ALBUM),                                                            \
    TUNEDECK_CONSTANT(FID_NOWPLAYING_ARTIST),                                                           \
    TUNEDECK_CONSTANT(FID_NOWPLAYING_ALBUM_ART),                                                        \
    TUNEDECK_CONSTANT(FID_PLAYLIST_NAME),                                                               \
    TUNEDECK_CONSTANT(FID_PLAYLIST_TYPE),                                                               \
    TUNEDECK_CONSTANT(FID_PLAYLIST_UID),                                                                \
    TUNEDECK_CONSTANT(FID_PLAYLIST_PL_FILEPATH),                                                        \
    TUNEDECK_CONSTANT(FID_PLAYLISTSONGS_PLAYLIST_UID),                                                  \
    TUNEDECK_CONSTANT(FID_PLAYLISTSONGS_SONG_INDEX),                                                    \
    TUNEDECK_CONSTANT(FID_PLAYLISTSONGS_SONG_FILEPATH),                                                 \
    TUNEDECK_CONSTANT(FID_PLAYLISTSONGS_SONG_TITLE),                                                    \
    TUNEDECK_CONSTANT(SONG_STATUS_DRM_VALID),                                                           \
    TUNEDECK_CONSTANT(SONG_STATUS_DRM_INVALID),                                                         \
    TUNEDECK_TREE_CONSTANT(FOLD_NONE),                                                                  \
    TUNEDECK_TREE_CONSTANT(FOLD_COLLAPSED),                                                             \
    TUNEDECK_TREE_CONSTANT(FOLD_EXPANDED),                                                              \
    TUNEDECK_TREE_CONSTANT(TYPE_NONE),                                                                  \
    TUNEDECK_TREE_CONSTANT(TYPE_ALLSONGS),                                                              \
    TUNEDECK_TREE_CONSTANT(TYPE_ARTIST),                                                                \
    TUNEDECK_TREE_CONSTANT(TYPE_ALBUM)
// clang-format on
