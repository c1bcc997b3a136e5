// The launcher_svc module: PlayerController, the "BOOL *" results of its
// commands, and the three registry-value classes its attributes hand out.
#include "veltra/launcher/LauncherScriptModule.h"
#include "veltra/launcher/PlayerController.h"
#include "veltra/services/RegistryValueClass.h"

namespace NTQ::Services::Launcher::swig {

namespace {

struct LauncherModule;
using B = nuvex::swig::Binder<LauncherModule>;
using nuvex::swig::Dependent;
using nuvex::swig::Owned;
using Veltra::Services::RegistryValue;

template <class V>
using ValueClass = Veltra::Services::swig::RegistryValueClass<LauncherModule, V>;
using UnsignedString = ValueClass<RegistryValue<Veltra::string, Veltra::string>>;
using UnsignedIntString = ValueClass<RegistryValue<unsigned int, Veltra::string>>;
using UnsignedInt = ValueClass<RegistryValue<unsigned int, unsigned int>>;

const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

PlayerController* ControllerInstance() {
    return &PlayerController::Instance();
}

// The commands' results reach scripts as objects holding 1 or 0.
template <bool (PlayerController::*Command)()>
Owned<BOOL> Sent(PlayerController& controller) {
    return {new BOOL((controller.*Command)() ? TRUE : FALSE)};
}

template <auto Member>
Dependent<std::remove_reference_t<decltype(std::declval<PlayerController&>().*Member)>> Value(
    PlayerController& controller) {
    return {&(controller.*Member)};
}

template <auto Member>
constexpr swig_lua_attribute ReadOnly(const char* name) {
    return {name, B::Fn<&Value<Member>>, SWIG_Lua_set_immutable};
}

const swig_lua_method kControllerMethods[] = {
    {"Play", B::Fn<&Sent<&PlayerController::Play>>},
    {"Pause", B::Fn<&Sent<&PlayerController::Pause>>},
    {"PlayNextSong", B::Fn<&Sent<&PlayerController::PlayNextSong>>},
    {"PlayPreviousSong", B::Fn<&Sent<&PlayerController::PlayPreviousSong>>},
    {"LoadAllSongs", B::Fn<&PlayerController::LoadAllSongs>},
    {"IsNextSong", B::Fn<&PlayerController::IsNextSong>},
    {"IsPrevSong", B::Fn<&PlayerController::IsPrevSong>},
    {"IsAduioEngin", B::Fn<&PlayerController::IsAduioEngin>},
    {"LaunchAudio", B::Fn<&PlayerController::LaunchAudio>},
    {nullptr, nullptr},
};
const swig_lua_attribute kControllerAttributes[] = {
    ReadOnly<&PlayerController::Title>("Title"),
    ReadOnly<&PlayerController::ArtistName>("ArtistName"),
    ReadOnly<&PlayerController::RemainTime>("RemainTime"),
    ReadOnly<&PlayerController::Duration>("Duration"),
    ReadOnly<&PlayerController::PlayingIndex>("PlayingIndex"),
    ReadOnly<&PlayerController::Status>("Status"),
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_controllerBases[] = {nullptr};
swig_lua_class g_controllerClass = {
    "PlayerController",    B::Slot<PlayerController>, nullptr,      nullptr, kControllerMethods,
    kControllerAttributes, g_controllerBases,         kNoBaseNames, nullptr,
};

swig_lua_class* g_boolBases[] = {nullptr};
swig_lua_class g_boolClass = {
    "BOOL",        B::Slot<BOOL>, nullptr,      B::Delete<BOOL>, kNoMethods,
    kNoAttributes, g_boolBases,   kNoBaseNames, nullptr,
};

swig_lua_class g_unsignedString = UnsignedString::Class("registryvalue_unsignedstring");
swig_lua_class g_unsignedIntString = UnsignedIntString::Class("registryvalue_unsignedint_string");
swig_lua_class g_unsignedInt = UnsignedInt::Class("registryvalue_unsignedint");

const nuvex::swig::TypeEntry kEntries[] = {
    B::Entry<PlayerController>("_p_NTQ__Services__Launcher__PlayerController", "PlayerController *",
                               &g_controllerClass),
    B::Entry<BOOL>("_p_BOOL", "BOOL *", &g_boolClass),
    UnsignedString::Entry(&g_unsignedString),
    UnsignedIntString::Entry(&g_unsignedIntString),
    UnsignedInt::Entry(&g_unsignedInt),
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
};
const nuvex::swig::TypeTable kTypes = {kEntries, std::size(kEntries)};
const nuvex::swig::TypeTable* const kTypeTables[] = {&kTypes, nullptr};

int PlayerController_Instance(lua_State* L) {
    return B::Fn<&ControllerInstance>(L);
}

const swig_lua_method kFunctions[] = {
    {"PlayerController_Instance", PlayerController_Instance},
    {nullptr, nullptr},
};
const swig_lua_const_info kConstants[] = {{0, nullptr, 0, 0, nullptr, nullptr}};

nuvex::swig::ModuleDefinition g_module{kTypeTables, kFunctions, kConstants};

}  // namespace

}  // namespace NTQ::Services::Launcher::swig

int luaopen_launcher_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, NTQ::Services::Launcher::swig::g_module);
}
