// Script classes of the music pages' settings, browse stack and helpers:
// MusicConfig and MusicBrowseStack (process-wide, borrowed), the stack's
// entries (shared by their count with the stack), MusicHelper with its
// module functions, the song property record and out_param_bool.
#include "nuvex/GLESText.h"
#include "nuvex/swig/ItemLists.h"
#include "nuvex/swig/OutParamClass.h"
#include "veltra/services/tunedeck/MusicBrowseStack.h"
#include "veltra/services/tunedeck/MusicConfig.h"
#include "veltra/services/tunedeck/MusicHelper.h"
#include "veltra/services/tunedeck/MusicPropertyInfo.h"
#include "veltra/services/tunedeck/TunedeckModule.h"

namespace Veltra::Services::Tunedeck::swig {

namespace {

using B = TunedeckBinder;
using Bstrlib::BString;
using nuvex::swig::lists::ReleaseCollection;

// A class without methods still needs a table, since the runtime reads the first row before it
// knows whether there is one. The terminator alone makes it empty.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

// MusicConfig

MusicConfig* ConfigInstance() {
    // The one process-wide object, so a setting written by one script is what the next one reads,
    // also from another Lua state.
    return &MusicConfig::Instance();
}

// A text that is not there (nil) changes nothing.
int SetSetting(lua_State* L) {
    // Written by hand because B::Fn would convert the text argument in every case, while here its
    // Lua type decides whether the setting is touched at all. It returns 0 results on each path.
    return nuvex::swig::Guarded(L, [L](int& failed) {
        MusicConfig* config = nuvex::swig::detail::ReadSelf<TunedeckModule, MusicConfig>(L, failed);
        // Called as config:SetSetting(index, text), the object is stack slot 1, the index slot 2
        // and the text slot 3.
        const int index = nuvex::swig::Arg<TunedeckModule, int>::Read(L, 2);
        // ReadSelf reports through failed, so this test must come before the first use of config.
        if (failed) return 0;
        // lua_isstring also accepts numbers, so 5 is stored as its text. Nil, a missing argument,
        // a boolean or a table leaves the old value: 'Jazz' followed by nil still reads 'Jazz'.
        if (lua_isstring(L, 3)) config->SetSetting(index, nuvex::swig::detail::ToBString(L, 3));
        return 0;
    });
}

const swig_lua_method kConfigMethods[] = {
    {"GetSetting", B::Fn<&MusicConfig::GetSetting>},
    {"SetSetting", SetSetting},
    {nullptr, nullptr},
};
swig_lua_class* g_configBases[] = {nullptr};
void* g_pvConfigSwigType = nullptr;
// Neither constructor nor destructor: scripts cannot create a MusicConfig, and collecting a proxy
// leaves the shared object alone.
swig_lua_class g_configClass = {
    "MusicConfig", B::Slot<MusicConfig>, nullptr, nullptr, kConfigMethods, kNoAttributes, g_configBases,
    kNoBaseNames,  &g_pvConfigSwigType,
};

// MusicBrowseStack and MusicBrowseStackData

MusicBrowseStack* StackInstance() {
    // Shared by all Lua states of the process, so an entry pushed in one state can be popped in
    // another.
    return &MusicBrowseStack::Instance();
}

// Peek and Pop give nil on an empty stack, so scripts can test the result instead of asking
// GetEmpty first.
const swig_lua_method kStackMethods[] = {
    {"Push", B::Fn<&MusicBrowseStack::Push>},
    {"Peek", B::Fn<&MusicBrowseStack::Peek>},
    {"Pop", B::Fn<&MusicBrowseStack::Pop>},
    {"Clear", B::Fn<&MusicBrowseStack::Clear>},
    {"Serialize", B::Fn<&MusicBrowseStack::Serialize>},
    {"GetEmpty", B::Fn<&MusicBrowseStack::GetEmpty>},
    {nullptr, nullptr},
};
const swig_lua_attribute kStackAttributes[] = {
    {"empty", B::Fn<&MusicBrowseStack::GetEmpty>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_stackBases[] = {nullptr};
void* g_pvStackSwigType = nullptr;
// As with MusicConfig, the two null fields keep scripts from creating or destroying the stack.
swig_lua_class g_stackClass = {
    "MusicBrowseStack", B::Slot<MusicBrowseStack>, nullptr,      nullptr,
    kStackMethods,      kStackAttributes,          g_stackBases, kNoBaseNames,
    &g_pvStackSwigType,
};

// The script holds the new entry's first reference.
int NewStackData(lua_State* L) {
    // Creates the entry, wraps it in a proxy and takes the reference that the proxy will give back
    // when Lua collects it. The proxy is the one result left on the Lua stack.
    return nuvex::swig::Guarded(L, [L] {
        // The unique_ptr owns the entry until the proxy has been made; before that nothing else
        // would delete it.
        auto entry = std::make_unique<MusicBrowseStackData>();
        // The final 1 makes Lua the owner, so collecting the proxy runs the class's destructor
        // field, ReleaseCollection.
        SWIG_Lua_NewPointerObj(L, entry.get(), B::TypeOf<MusicBrowseStackData>(), 1);
        // release() must give up the unique_ptr's ownership, or the entry would be deleted on
        // return while the proxy still points to it. From here on only the reference count decides
        // its life.
        entry.release()->AddRef();
        return 1;
    });
}

const swig_lua_attribute kStackDataAttributes[] = {
    {"Value", B::Fn<&MusicBrowseStackData::GetValue>, B::Fn<&MusicBrowseStackData::SetValue>},
    {"Link", B::Fn<&MusicBrowseStackData::GetLink>, B::Fn<&MusicBrowseStackData::SetLink>},
    {"Title", B::Fn<&MusicBrowseStackData::GetTitle>, B::Fn<&MusicBrowseStackData::SetTitle>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_stackDataBases[] = {nullptr};
void* g_pvStackDataSwigType = nullptr;
// The destructor field is ReleaseCollection and not B::Delete, because the stack or another script
// may still hold the entry. Deleting it with the first collected proxy would leave them a dangling
// pointer.
swig_lua_class g_stackDataClass = {
    "MusicBrowseStackData",
    B::Slot<MusicBrowseStackData>,
    NewStackData,
    &ReleaseCollection<MusicBrowseStackData>,
    kNoMethods,
    kStackDataAttributes,
    g_stackDataBases,
    kNoBaseNames,
    &g_pvStackDataSwigType,
};

// MusicHelper: a name for the module functions only.

swig_lua_class* g_helperBases[] = {nullptr};
// There is no constructor, destructor, method or attribute here. Scripts reach the helpers as
// module functions, such as MusicHelper_FormatTime(125), which are defined below.
swig_lua_class g_helperClass = {
    "MusicHelper", B::Slot<MusicHelper>, nullptr,      nullptr, kNoMethods,
    kNoAttributes, g_helperBases,        kNoBaseNames, nullptr,
};

// MusicPropertyInfo

const swig_lua_method kPropertyMethods[] = {
    {"GetTitle", B::Fn<&MusicPropertyInfo::GetTitle>},
    {"GetLength", B::Fn<&MusicPropertyInfo::GetLength>},
    {"GetFilename", B::Fn<&MusicPropertyInfo::GetFilename>},
    {"GetArtist", B::Fn<&MusicPropertyInfo::GetArtist>},
    {"GetAlbum", B::Fn<&MusicPropertyInfo::GetAlbum>},
    {"GetGenre", B::Fn<&MusicPropertyInfo::GetGenre>},
    {"GetComposer", B::Fn<&MusicPropertyInfo::GetComposer>},
    {"GetLocation", B::Fn<&MusicPropertyInfo::GetLocation>},
    {nullptr, nullptr},
};
// The same getters as in the method table, so p.Title and p:GetTitle() agree. No row has a setter,
// so a record that a script creates itself stays as it was constructed.
const swig_lua_attribute kPropertyAttributes[] = {
    {"Title", B::Fn<&MusicPropertyInfo::GetTitle>, SWIG_Lua_set_immutable},
    {"Length", B::Fn<&MusicPropertyInfo::GetLength>, SWIG_Lua_set_immutable},
    {"Filename", B::Fn<&MusicPropertyInfo::GetFilename>, SWIG_Lua_set_immutable},
    {"Artist", B::Fn<&MusicPropertyInfo::GetArtist>, SWIG_Lua_set_immutable},
    {"Album", B::Fn<&MusicPropertyInfo::GetAlbum>, SWIG_Lua_set_immutable},
    {"Genre", B::Fn<&MusicPropertyInfo::GetGenre>, SWIG_Lua_set_immutable},
    {"Composer", B::Fn<&MusicPropertyInfo::GetComposer>, SWIG_Lua_set_immutable},
    {"Location", B::Fn<&MusicPropertyInfo::GetLocation>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_propertyBases[] = {nullptr};
void* g_pvPropertySwigType = nullptr;
// Scripts may create this record, and B::Delete destroys it with its owning proxy. It has no
// reference count, unlike a browse stack entry.
swig_lua_class g_propertyClass = {
    "MusicPropertyInfo",
    B::Slot<MusicPropertyInfo>,
    B::Ctor<MusicPropertyInfo>,
    B::Delete<MusicPropertyInfo>,
    kPropertyMethods,
    kPropertyAttributes,
    g_propertyBases,
    kNoBaseNames,
    &g_pvPropertySwigType,
};

// One row for each class above. The last row comes from a shared template, instantiated with this
// module so that its class belongs to this module's types.
const nuvex::swig::TypeEntry kEntries[] = {
    B::Entry<MusicConfig>("_p_Veltra__Services__Tunedeck__MusicConfig",
                          "Veltra::Services::Tunedeck::MusicConfig *", &g_configClass),
    B::Entry<MusicBrowseStack>("_p_Veltra__Services__Tunedeck__MusicBrowseStack",
                               "Veltra::Services::Tunedeck::MusicBrowseStack *", &g_stackClass),
    B::Entry<MusicBrowseStackData>("_p_Veltra__Services__Tunedeck__MusicBrowseStackData",
                                   "Veltra::Services::Tunedeck::MusicBrowseStackData *", &g_stackDataClass),
    B::Entry<MusicHelper>("_p_Veltra__Services__Tunedeck__MusicHelper",
                          "Veltra::Services::Tunedeck::MusicHelper *", &g_helperClass),
    B::Entry<MusicPropertyInfo>("_p_Veltra__Services__Tunedeck__MusicPropertyInfo",
                                "Veltra::Services::Tunedeck::MusicPropertyInfo *", &g_propertyClass),
    nuvex::swig::OutParamBoolClass<TunedeckModule>::Entry(),
};

}  // namespace

// These functions only forward to B::Fn, which converts the arguments and turns a failure into a
// script error: Random(0) raises "the range is 0".
int MusicHelper_Random(lua_State* L) {
    return B::Fn<&MusicHelper::Random>(L);
}
// Takes seconds and pads them to two digits: 125 is 2 * 60 + 5 and gives "2:05".
int MusicHelper_FormatTime(lua_State* L) {
    return B::Fn<&MusicHelper::FormatTime>(L);
}
int MusicHelper_FileExists(lua_State* L) {
    return B::Fn<&MusicHelper::FileExists>(L);
}
// The arguments are cut to integers before the division, so 7.9 and 2 give 3. A divisor of 0
// raises a script error.
int MusicHelper_IntDevide(lua_State* L) {
    return B::Fn<&MusicHelper::IntDevide>(L);
}
// A bitwise and, not a logical one: 6 (110) and 3 (011) give 2 (010).
int MusicHelper_LogicAnd(lua_State* L) {
    return B::Fn<&MusicHelper::LogicAnd>(L);
}
int MusicHelper_RetailMsg(lua_State* L) {
    return B::Fn<&MusicHelper::RetailMsg>(L);
}
int MusicHelper_DeleteFile(lua_State* L) {
    return B::Fn<&MusicHelper::DeleteFile>(L);
}
// The first argument must be a GLESText; nil is refused as invalid argument 1.
int MusicHelper_GetStringWidth(lua_State* L) {
    return B::Fn<&MusicHelper::GetStringWidth>(L);
}
int MusicBrowseStack_Instance(lua_State* L) {
    return B::Fn<&StackInstance>(L);
}
int MusicConfig_Instance(lua_State* L) {
    return B::Fn<&ConfigInstance>(L);
}

const nuvex::swig::TypeTable kMusicSettingsTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::Services::Tunedeck::swig
