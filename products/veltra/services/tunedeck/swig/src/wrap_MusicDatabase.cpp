// Script classes of the music database: the database itself, its records
// (songs, tree nodes, playlists), the conditions scripts select with, and
// the collections, query results and generators over each record. A record
// read from a result or generator is a part of it and keeps it alive; a
// record that has gone since leaves its handles stale.
#include <vector>

#include "nuvex/GLESText.h"
#include "nuvex/swig/ItemLists.h"
#include "veltra/services/database/QueryResultClass.h"
#include "veltra/services/tunedeck/MusicDatabase.h"
#include "veltra/services/tunedeck/MusicRecordEventArgs.h"
#include "veltra/services/tunedeck/TunedeckModule.h"

namespace Veltra::Services::Tunedeck::swig {

namespace {

// The common body of the event arguments below. T is deduced without its const, so a const
// MusicInfo* looks up the type record of MusicInfo, the one under which MakeEntries lists the
// class.
template <class T>
void PushRecord(const corvane::LuaStateData& d, const T* record) {
    // Both cases have to leave a value on the stack. Returning without the nil would shift the
    // arguments that follow, and the handler would receive them in the wrong positions.
    if (!record || !TunedeckBinder::TypeOf<T>()) {
        lua_pushnil(d.L);
        return;
    }
    // The binder works on non-const records, so the event's const is dropped here. A handler that
    // receives a song can therefore call its setters, such as SetTitle, and change the record that
    // the event passed along.
    TunedeckBinder::Push(d.L, const_cast<T*>(record));
}

}  // namespace

}  // namespace Veltra::Services::Tunedeck::swig

// This is a member of a full specialization, so it is an ordinary function: it takes no template<>
// and is defined once, here, not in the header. It stands outside Veltra::Services::Tunedeck::swig
// because a member of a corvane template can only be defined from a namespace that encloses
// corvane.
void corvane::LuaEventArg<const Veltra::Services::Tunedeck::MusicInfo*>::Push(
    const LuaStateData& d, const Veltra::Services::Tunedeck::MusicInfo* value) {
    Veltra::Services::Tunedeck::swig::PushRecord(d, value);
}
// LuaEventArg is selected by the exact argument type, so each record pointer has its own
// specialization even though the bodies match. An event over a further record type needs another
// one, declared in MusicRecordEventArgs.h.
void corvane::LuaEventArg<const Veltra::Services::Tunedeck::MusicTreeInfo*>::Push(
    const LuaStateData& d, const Veltra::Services::Tunedeck::MusicTreeInfo* value) {
    Veltra::Services::Tunedeck::swig::PushRecord(d, value);
}
void corvane::LuaEventArg<const Veltra::Services::Tunedeck::PlaylistInfo*>::Push(
    const LuaStateData& d, const Veltra::Services::Tunedeck::PlaylistInfo* value) {
    Veltra::Services::Tunedeck::swig::PushRecord(d, value);
}

namespace Veltra::Services::Tunedeck::swig {

namespace {

using B = TunedeckBinder;
using Bstrlib::BString;
using nuvex::swig::Dependent;
using nuvex::swig::To;
using Veltra::Services::Database::IQueryResult;
using Veltra::Services::Tunedeck::MusicDatabase;
using Veltra::Services::Tunedeck::MusicInfo;
using Veltra::Services::Tunedeck::MusicTreeInfo;
using Veltra::Services::Tunedeck::MusicWhereConditions;
using Veltra::Services::Tunedeck::PlaylistInfo;

// Holds nothing but the end marker. A class without methods, such as PlaylistInfo, points here, so
// code that walks the list stops at the first row and needs no null check.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
// The same for attributes; MusicWhereConditions uses it.
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
// Shared by the class records in this file, none of which names a base class.
const char* const kNoBaseNames[] = {nullptr};

// MusicDatabase

// Its attributes, read-only.
template <auto Getter>
constexpr swig_lua_attribute ReadOnly(const char* name) {
    // The getter is a template argument, so each one gets its own plain C function and the row
    // needs no room for a member pointer. The setter slot holds SWIG's stock function for
    // immutable variables, which turns a script's assignment into an error. The name is kept as a
    // pointer, so pass a string literal.
    return {name, B::Fn<Getter>, SWIG_Lua_set_immutable};
}

// Getters without arguments, from GetListCount to GetAllPlaylists, also appear as attributes
// below, with the same wrapper behind both forms. The wrapper is made from the member pointer, so
// a changed signature in MusicDatabase changes what scripts must pass without any edit here.
const swig_lua_method kDatabaseMethods[] = {
    {"Select", B::Fn<&MusicDatabase::Select>},
    {"SelectGroup", B::Fn<&MusicDatabase::SelectGroup>},
    {"SelectTreeGroup", B::Fn<&MusicDatabase::SelectTreeGroup>},
    {"SelectPlayingList", B::Fn<&MusicDatabase::SelectPlayingList>},
    {"SetPlayingList", B::Fn<&MusicDatabase::SetPlayingList>},
    {"GetAlbumArtIndex", B::Fn<&MusicDatabase::GetAlbumArtIndex>},
    {"GetList", B::Fn<&MusicDatabase::GetList>},
    {"ShuffleNowPlayingList", B::Fn<&MusicDatabase::ShuffleNowPlayingList>},
    {"GetIndexForShuffle", B::Fn<&MusicDatabase::GetIndexForShuffle>},
    {"CheckGroupMusics", B::Fn<&MusicDatabase::CheckGroupMusics>},
    {"GetPlaylistInfo", B::Fn<&MusicDatabase::GetPlaylistInfo>},
    {"GetListCount", B::Fn<&MusicDatabase::GetListCount>},
    {"GetNowPlayingCount", B::Fn<&MusicDatabase::GetNowPlayingCount>},
    {"GetCurMusicList", B::Fn<&MusicDatabase::GetCurMusicList>},
    {"GetCurGroupList", B::Fn<&MusicDatabase::GetCurGroupList>},
    {"GetCurTreeGroupList", B::Fn<&MusicDatabase::GetCurTreeGroupList>},
    {"GetCurAlbumArtList", B::Fn<&MusicDatabase::GetCurAlbumArtList>},
    {"GetAllPlaylists", B::Fn<&MusicDatabase::GetAllPlaylists>},
    {nullptr, nullptr},
};
// The script names differ from the methods: db.Count runs GetListCount, and db.NowPlayingCount
// runs GetNowPlayingCount. Reading one is a call to the getter, not a look at a stored value, so a
// script that needs the same result several times should keep it in a local.
const swig_lua_attribute kDatabaseAttributes[] = {
    ReadOnly<&MusicDatabase::GetListCount>("Count"),
    ReadOnly<&MusicDatabase::GetNowPlayingCount>("NowPlayingCount"),
    ReadOnly<&MusicDatabase::GetCurMusicList>("CurMusicList"),
    ReadOnly<&MusicDatabase::GetCurGroupList>("CurGroupList"),
    ReadOnly<&MusicDatabase::GetCurTreeGroupList>("CurTreeGroupList"),
    ReadOnly<&MusicDatabase::GetCurAlbumArtList>("CurAlbumArtList"),
    ReadOnly<&MusicDatabase::GetAllPlaylists>("AllPlaylists"),
    {nullptr, nullptr, nullptr},
};
// A list whose first entry is the terminating null: the class has no bases.
swig_lua_class* g_databaseBases[] = {nullptr};
// Starts null, and its address goes into the last field of the class record. Each class needs a
// variable of its own, or two records would share one slot.
void* g_pvDatabaseSwigType = nullptr;
// The fields are filled by position: name, type slot, constructor, destructor, methods,
// attributes, bases, base names and the address of the type variable. The record stores pointers
// to these tables, so they have to be static objects like the record itself.
swig_lua_class g_databaseClass = {
    "MusicDatabase",          B::Slot<MusicDatabase>, B::Ctor<MusicDatabase>,
    B::Delete<MusicDatabase>, kDatabaseMethods,       kDatabaseAttributes,
    g_databaseBases,          kNoBaseNames,           &g_pvDatabaseSwigType,
};

// MusicInfo

template <auto Get, auto Set>
constexpr swig_lua_attribute ReadWrite(const char* name) {
    // Getter first, then setter: ReadWrite<&MusicInfo::GetTitle, &MusicInfo::SetTitle>("Title")
    // gives the row {"Title", Fn of GetTitle, Fn of SetTitle}. Swapped arguments would still
    // compile, as both wrappers have the same type.
    return {name, B::Fn<Get>, B::Fn<Set>};
}

// IsRealized has no rows here; scripts reach it just as an attribute.
const swig_lua_method kSongMethods[] = {
    {"GetArtPath", B::Fn<&MusicInfo::GetArtPath>},
    {"SetArtPath", B::Fn<&MusicInfo::SetArtPath>},
    {"GetTitle", B::Fn<&MusicInfo::GetTitle>},
    {"SetTitle", B::Fn<&MusicInfo::SetTitle>},
    {"GetArtist", B::Fn<&MusicInfo::GetArtist>},
    {"SetArtist", B::Fn<&MusicInfo::SetArtist>},
    {"GetAlbum", B::Fn<&MusicInfo::GetAlbum>},
    {"SetAlbum", B::Fn<&MusicInfo::SetAlbum>},
    {"GetGenre", B::Fn<&MusicInfo::GetGenre>},
    {"SetGenre", B::Fn<&MusicInfo::SetGenre>},
    {"GetComposer", B::Fn<&MusicInfo::GetComposer>},
    {"SetComposer", B::Fn<&MusicInfo::SetComposer>},
    {"GetFilePath", B::Fn<&MusicInfo::GetFilePath>},
    {"SetFilePath", B::Fn<&MusicInfo::SetFilePath>},
    {"GetState", B::Fn<&MusicInfo::GetState>},
    {"SetState", B::Fn<&MusicInfo::SetState>},
    {nullptr, nullptr},
};
// Apart from IsRealized, these reuse the wrappers of the method rows, so song.Title = "x" and
// song:SetTitle("x") run the same function. A new property needs rows in both tables to offer both
// forms.
const swig_lua_attribute kSongAttributes[] = {
    ReadWrite<&MusicInfo::GetIsRealized, &MusicInfo::SetIsRealized>("IsRealized"),
    ReadWrite<&MusicInfo::GetArtPath, &MusicInfo::SetArtPath>("ArtPath"),
    ReadWrite<&MusicInfo::GetTitle, &MusicInfo::SetTitle>("Title"),
    ReadWrite<&MusicInfo::GetArtist, &MusicInfo::SetArtist>("Artist"),
    ReadWrite<&MusicInfo::GetAlbum, &MusicInfo::SetAlbum>("Album"),
    ReadWrite<&MusicInfo::GetGenre, &MusicInfo::SetGenre>("Genre"),
    ReadWrite<&MusicInfo::GetComposer, &MusicInfo::SetComposer>("Composer"),
    ReadWrite<&MusicInfo::GetFilePath, &MusicInfo::SetFilePath>("FilePath"),
    ReadWrite<&MusicInfo::GetState, &MusicInfo::SetState>("State"),
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_songBases[] = {nullptr};
void* g_pvSongSwigType = nullptr;
swig_lua_class g_songClass = {
    "MusicInfo",     B::Slot<MusicInfo>, B::Ctor<MusicInfo>, B::Delete<MusicInfo>, kSongMethods,
    kSongAttributes, g_songBases,        kNoBaseNames,       &g_pvSongSwigType,
};

// MusicTreeInfo

const swig_lua_method kNodeMethods[] = {
    {"GetFold", B::Fn<&MusicTreeInfo::GetFold>},     {"SetFold", B::Fn<&MusicTreeInfo::SetFold>},
    {"GetType", B::Fn<&MusicTreeInfo::GetType>},     {"SetType", B::Fn<&MusicTreeInfo::SetType>},
    {"GetLevel", B::Fn<&MusicTreeInfo::GetLevel>},   {"SetLevel", B::Fn<&MusicTreeInfo::SetLevel>},
    {"GetTitle", B::Fn<&MusicTreeInfo::GetTitle>},   {"SetTitle", B::Fn<&MusicTreeInfo::SetTitle>},
    {"GetParent", B::Fn<&MusicTreeInfo::GetParent>}, {nullptr, nullptr},
};
// Parent is the one read-only row, matching the method list, which has GetParent but no setter:
// scripts can read a node's parent but can't move the node under another.
const swig_lua_attribute kNodeAttributes[] = {
    ReadWrite<&MusicTreeInfo::GetFold, &MusicTreeInfo::SetFold>("Fold"),
    ReadWrite<&MusicTreeInfo::GetType, &MusicTreeInfo::SetType>("Type"),
    ReadWrite<&MusicTreeInfo::GetLevel, &MusicTreeInfo::SetLevel>("Level"),
    ReadWrite<&MusicTreeInfo::GetTitle, &MusicTreeInfo::SetTitle>("Title"),
    ReadOnly<&MusicTreeInfo::GetParent>("Parent"),
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_nodeBases[] = {nullptr};
void* g_pvNodeSwigType = nullptr;
swig_lua_class g_nodeClass = {
    "MusicTreeInfo",
    B::Slot<MusicTreeInfo>,
    B::Ctor<MusicTreeInfo>,
    B::Delete<MusicTreeInfo>,
    kNodeMethods,
    kNodeAttributes,
    g_nodeBases,
    kNoBaseNames,
    &g_pvNodeSwigType,
};

// PlaylistInfo

const swig_lua_attribute kPlaylistAttributes[] = {
    ReadWrite<&PlaylistInfo::GetName, &PlaylistInfo::SetName>("Name"),
    ReadWrite<&PlaylistInfo::GetPLPath, &PlaylistInfo::SetPLPath>("PLPath"),
    ReadWrite<&PlaylistInfo::GetIsWmp, &PlaylistInfo::SetIsWmp>("IsWmp"),
    ReadWrite<&PlaylistInfo::GetUID, &PlaylistInfo::SetUID>("UID"),
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_playlistBases[] = {nullptr};
void* g_pvPlaylistSwigType = nullptr;
// Offers attributes only: a script writes playlist.Name, as no GetName method is registered.
swig_lua_class g_playlistClass = {
    "PlaylistInfo",      B::Slot<PlaylistInfo>, B::Ctor<PlaylistInfo>, B::Delete<PlaylistInfo>, kNoMethods,
    kPlaylistAttributes, g_playlistBases,       kNoBaseNames,          &g_pvPlaylistSwigType,
};

// MusicWhereConditions

const swig_lua_method kConditionMethods[] = {
    {"AddCondition", B::Fn<&MusicWhereConditions::AddCondition>},
    {"AddIntCondition", B::Fn<&MusicWhereConditions::AddIntCondition>},
    {nullptr, nullptr},
};
swig_lua_class* g_conditionBases[] = {nullptr};
void* g_pvConditionSwigType = nullptr;
// The reverse of PlaylistInfo: methods only, so scripts can add conditions but have no attribute
// through which to read them back.
swig_lua_class g_conditionClass = {
    "MusicWhereConditions",
    B::Slot<MusicWhereConditions>,
    B::Ctor<MusicWhereConditions>,
    B::Delete<MusicWhereConditions>,
    kConditionMethods,
    kNoAttributes,
    g_conditionBases,
    kNoBaseNames,
    &g_pvConditionSwigType,
};

// ICollection<T>, IQueryResult<T>, ItemGeneratorBase<T>, LibraryGenerator<T>
// of each record.

template <class T>
using Lists = Services::Database::swig::RecordListClasses<TunedeckModule, T>;

// The template argument picks the C++ record; the strings only name it for scripts and for the
// type system. They are the short name, the qualified name and the same name with each :: written
// as two underscores. They agree with the record's own entry in MakeEntries and should be changed
// together with it. This object and the two below must stand above kEntries, whose initializer
// calls their Entries().
Lists<MusicInfo> g_songLists("MusicInfo", "Veltra::database::MusicInfo", "Veltra__database__MusicInfo");
Lists<MusicTreeInfo> g_nodeLists("MusicTreeInfo", "Veltra::database::MusicTreeInfo",
                                 "Veltra__database__MusicTreeInfo");
Lists<PlaylistInfo> g_playlistLists("PlaylistInfo", "Veltra::database::PlaylistInfo",
                                    "Veltra__database__PlaylistInfo");

// Builds the table at run time because the list classes supply their own entries. The order is the
// classes defined above, then the list classes of songs, nodes and playlists, then the engine's
// types.
std::vector<nuvex::swig::TypeEntry> MakeEntries() {
    // Each entry ties a C++ type to its SWIG names and its class record. The first name is the
    // mangled form, where _p_ stands for pointer and two underscores replace each ::, so
    // "Veltra::database::MusicInfo *" goes with "_p_Veltra__database__MusicInfo".
    std::vector<nuvex::swig::TypeEntry> entries = {
        B::Entry<MusicDatabase>("_p_Veltra__database__MusicDatabase", "Veltra::database::MusicDatabase *",
                                &g_databaseClass),
        B::Entry<MusicInfo>("_p_Veltra__database__MusicInfo", "Veltra::database::MusicInfo *", &g_songClass),
        B::Entry<MusicTreeInfo>("_p_Veltra__database__MusicTreeInfo", "Veltra::database::MusicTreeInfo *",
                                &g_nodeClass),
        B::Entry<PlaylistInfo>("_p_Veltra__database__PlaylistInfo", "Veltra::database::PlaylistInfo *",
                               &g_playlistClass),
        B::Entry<MusicWhereConditions>("_p_Veltra__database__MusicWhereConditions",
                                       "Veltra::database::MusicWhereConditions *", &g_conditionClass),
    };
    // The braces form an initializer list, which works only while the Entries() calls return the
    // same type. The list holds the results until the loop is done, so the iterators stay valid
    // during each insert.
    for (const auto& lists : {g_songLists.Entries(), g_nodeLists.Entries(), g_playlistLists.Entries()})
        entries.insert(entries.end(), lists.begin(), lists.end());
    // The null in place of a class record means that this table names the type but defines no
    // script class for it.
    entries.insert(
        entries.end(),
        {
            // The engine module's classes that these pass through or derive from.
            B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent",
                                                 "corvane::detail::ILuaEvent *", nullptr),
            B::Entry<nuvex::Asset>("_p_nuvex__Asset", "nuvex::Asset *", nullptr),
            B::Entry<nuvex::Movie>("_p_nuvex__Movie", "nuvex::Movie *", nullptr),
            B::Entry<nuvex::GLESText>("_p_nuvex__GLESText", "nuvex::GLESText *", nullptr),
            B::Entry<ICollectionNotify>("_p_ICollectionNotify", "ICollectionNotify *", nullptr),
            B::Entry<nuvex::IGenerator>("_p_nuvex__IGenerator", "nuvex::IGenerator *", nullptr),
            B::Entry<nuvex::IItemGenerator>("_p_nuvex__IItemGenerator", "nuvex::IItemGenerator *", nullptr),
            B::Entry<nuvex::ILibraryGenerator>("_p_nuvex__ILibraryGenerator", "nuvex::ILibraryGenerator *",
                                               nullptr),
        });
    return entries;
}

// Objects in one source file are initialized from top to bottom, so this line has to follow the
// list objects it reads and precede kMusicDatabaseTypes, which takes its address and size. It is
// const because adding an entry later could move the storage and leave that table pointing at
// freed memory.
const std::vector<nuvex::swig::TypeEntry> kEntries = MakeEntries();

}  // namespace

// A const at namespace scope would normally be private to this source file; the extern declaration
// in TunedeckModule.h gives it the external linkage that the module's list of type tables relies
// on.
const nuvex::swig::TypeTable kMusicDatabaseTypes = {kEntries.data(), kEntries.size()};

}  // namespace Veltra::Services::Tunedeck::swig
