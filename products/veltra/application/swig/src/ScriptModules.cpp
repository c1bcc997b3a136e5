/*
 * Makes the script modules reachable from a Lua state. The core module is opened at once, while a
 * service's row in the table only leaves its opener in package.preload, so that module opens when
 * a script first requires it by name. RegisterShellScriptState runs the steps in order: modules
 * first, then the global for the application, if there is one.
 */
#include "veltra/ScriptModules.h"

#include "veltra/Application.h"
#include "veltra/CoreScriptModule.h"
#include "veltra/IScriptObject.h"
#include "veltra/services/messaging/MessagingScriptModule.h"
#include "veltra/services/io/ioluabindings.h"
#include "veltra/services/launcher/LauncherScriptModule.h"
#include "veltra/operators/citrel/citrelluabindings.h"
#include "veltra/operators/dashel/dashelserviceluabindings.h"
#include "veltra/operators/kinring/Kinring_managerluabindings.h"
#include "veltra/operators/kpl/kplluabindings.h"
#include "veltra/operators/rss/RSSReaderScriptModule.h"
#include "veltra/operators/zyp/Zyp_managerluabindings.h"
#include "veltra/services/machine_status/MachineStatusScriptModule.h"
#include "veltra/services/call_log/CallLogScriptModule.h"
#include "veltra/services/camera_album/camera_albumluabindings.h"
#include "veltra/services/contacts/ContactsScriptModule.h"
#include "veltra/services/favorites/favoritesluabindings.h"
#include "veltra/services/tray/shellnotifyiconluabindings.h"
#include "veltra/services/tunedeck/TunedeckScriptModule.h"
#include "veltra/services/weather/WeatherScriptModule.h"

namespace Veltra {

using Bstrlib::BString;

// Each service adds its row here, in the order the shell registers them,
// when its binding module is built.
const ServiceModule kServiceModules[] = {
    {"io_svc", luaopen_io_svc},
    {"machine_status_svc", luaopen_machine_status_svc},
    {"messaging_svc", luaopen_messaging_svc},
    {"weather_svc", luaopen_weather_svc},
    {"contacts_database_svc", luaopen_contacts_database_svc},
    {"call_log_database_svc", luaopen_call_log_database_svc},
    {"tunedeck_svc", luaopen_tunedeck_svc},
    {"camera_album_svc", luaopen_camera_album_svc},
    {"citrel_svc", luaopen_citrel_svc},
    {"Kinring_manager_svc", luaopen_Kinring_manager_svc},
    {"favorites_svc", luaopen_favorites_svc},
    {"launcher_svc", luaopen_launcher_svc},
    {"dashel_bootstrap_svc", luaopen_dashel_bootstrap_svc},
    {"shellnotifyicon_svc", luaopen_shellnotifyicon_svc},
    {"RSSReader_svc", luaopen_RSSReader_svc},
    {"ZYP_svc", luaopen_ZYP_svc},
    {"kpl_custmail_svc", luaopen_kpl_custmail_svc},
    {nullptr, nullptr},
};

// Leaves the stack as it found it. A state without a package table, or without preload in it, is
// passed over without an error, and name is then not registered. An opener already stored under
// the same name is replaced.
void AddPackagePreload(lua_State* L, const char* name, lua_CFunction opener) {
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "preload");
        if (lua_istable(L, -1)) {
            lua_pushcfunction(L, opener);
            // The pushed opener is now at -1 and preload at -2; lua_setfield takes the opener off
            // again.
            lua_setfield(L, -2, name);
        }
        // Drops preload, or whatever lua_getfield pushed in its place, so it stands outside the
        // inner test.
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

void RegisterScriptModules(lua_State* L) {
    OpenCoreScriptModule(L);
    // The row with a null name ends the walk, so it has to stay last: a row placed after it would
    // not be registered.
    for (const ServiceModule* module = kServiceModules; module->name; ++module)
        AddPackagePreload(L, module->name, module->opener);
}

void RegisterApplicationGlobal(IScriptObject& object, lua_State* L) {
    const BString name = object.GetName();
    object.CreateScriptObject().SetGlobal(L, name);
}

void RegisterShellScriptState(lua_State* L) {
    RegisterScriptModules(L);
    // With no application yet, the state still gets its modules but not the global.
    if (Application* application = Application::Existing()) RegisterApplicationGlobal(*application, L);
}

}  // namespace Veltra
