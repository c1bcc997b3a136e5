// The shellnotifyicon_svc module: CShellNotifyIcon and out_param_bool.
#include "veltra/services/tray/shellnotifyiconluabindings.h"

#include <cmath>
#include <memory>

#include "nuvex/Image.h"
#include "nuvex/swig/Binder.h"
#include "nuvex/swig/OutParamClass.h"
#include "platform/fast_alloc.h"
#include "veltra/services/tray/ShellNotifyIcon.h"

namespace Veltra::Services::Tray::swig {

namespace {

// Only a tag that gives this module its own Binder instantiation; it needs no definition.
struct TrayModule;
using B = nuvex::swig::Binder<TrayModule>;
using nuvex::swig::TypeEntry;

const char* const kNoBaseNames[] = {nullptr};

// An index is the number's integer part; anything else is no index at all.
int IndexAt(lua_State* L) {
    // Position 1 holds the object, so the index is at 2. Lua also accepts a string that reads as a
    // number here. The service ignores -1 as out of range.
    if (!lua_isnumber(L, 2)) return -1;
    // The shift drops the 16 fraction bits: 1.5 is 0x18000 and gives 1.
    return static_cast<int>(lua_tofixed(L, 2) >> 16);
}

// Callers must check failed before they use the returned pointer.
CShellNotifyIcon* Self(lua_State* L, int& failed) {
    return nuvex::swig::detail::ReadSelf<TrayModule, CShellNotifyIcon>(L, failed);
}

void Initialize(CShellNotifyIcon& self) {
    self.InitializeShareMemory();
}

// The script gets an image of its own, a copy of the entry's picture, so that
// a later re-read cannot take it away.
int GetIconImage(lua_State* L) {
    return nuvex::swig::Guarded(L, [L](int& failed) {
        CShellNotifyIcon* self = Self(L, failed);
        if (failed) return 0;
        const std::shared_ptr<nuvex::Image> image = self->GetIconImage(IndexAt(L));
        unsigned char* bytes = nullptr;
        unsigned long size = 0;
        // A missing image stops the test before SaveMemory, so no buffer needs freeing on that
        // path; the script gets nil, as it does when saving fails.
        if (!image || !image->SaveMemory(&bytes, &size, 0 /* BMP */)) {
            lua_pushnil(L);
            return 1;
        }
        auto copy = std::make_unique<nuvex::Image>();
        const bool loaded = copy->LoadMemory(bytes, size);
        // Freed before the result is looked at, so both outcomes release the buffer.
        fast_free(bytes);
        if (!loaded) {
            lua_pushnil(L);
            return 1;
        }
        // Ownership passes to the script only here; until then the unique_ptr deletes the copy on
        // the failure path.
        return B::Push(L, nuvex::swig::Owned<nuvex::Image>{copy.release()});
    });
}

int SendEvent(lua_State* L) {
    return nuvex::swig::Guarded(L, [L](int& failed) {
        CShellNotifyIcon* self = Self(L, failed);
        if (failed) return 0;
        self->SendEvent(IndexAt(L));
        return 0;
    });
}

// The event's face, a part of the service: it goes stale with it.
int GetOnUpdate(lua_State* L) {
    return nuvex::swig::Guarded(L, [L](int& failed) {
        CShellNotifyIcon* self = Self(L, failed);
        if (failed) return 0;
        // Converted to the interface first, because the type given with the pointer below is
        // ILuaEvent and the address must match it.
        corvane::detail::ILuaEvent* event = &self->OnUpdate;
        SWIG_Lua_NewDepPointerObj(L, event, B::TypeOf<corvane::detail::ILuaEvent>());
        return 1;
    });
}

const swig_lua_method kMethods[] = {
    {"Initialize", B::Fn<&Initialize>},
    {"GetIconImage", &GetIconImage},
    {"SendEvent", &SendEvent},
    {nullptr, nullptr},
};
// The immutable setter makes a script's assignment to OnUpdate an error; scripts connect to the
// event instead.
const swig_lua_attribute kAttributes[] = {
    {"OnUpdate", &GetOnUpdate, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
// Runs parallel to kNoBaseNames: both hold just the terminator, as the class has no script-visible
// base.
swig_lua_class* g_bases[] = {nullptr};
void* g_pvSwigType = nullptr;
swig_lua_class g_class = {
    "CShellNotifyIcon",
    B::Slot<CShellNotifyIcon>,
    B::Ctor<CShellNotifyIcon>,
    B::Delete<CShellNotifyIcon>,
    kMethods,
    kAttributes,
    g_bases,
    kNoBaseNames,
    &g_pvSwigType,
};

// The strings are type names for the script layer, not C++ lookups, which is why they can name a
// ShellNotifyIcon namespace while the class lives in Tray. Entries with a null class only make the
// type known here, so that its pointers can be pushed.
const TypeEntry kEntries[] = {
    B::Entry<CShellNotifyIcon>("_p_Veltra__Services__ShellNotifyIcon__CShellNotifyIcon",
                               "Veltra::Services::ShellNotifyIcon::CShellNotifyIcon *", &g_class),
    nuvex::swig::OutParamBoolClass<TrayModule>::Entry(),
    // Classes of the engine's module.
    B::Entry<nuvex::Image>("_p_nuvex__Image", "nuvex::Image *", nullptr),
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
};

const nuvex::swig::TypeTable kTypes = {kEntries, std::size(kEntries)};
const nuvex::swig::TypeTable* const kTypeTables[] = {&kTypes, nullptr};

// The class needs no free functions or constants, so these tables hold only their end rows.
const swig_lua_method kFunctions[] = {{nullptr, nullptr}};
const swig_lua_const_info kConstants[] = {{0, nullptr, 0, 0, nullptr, nullptr}};

nuvex::swig::ModuleDefinition g_module{kTypeTables, kFunctions, kConstants};

}  // namespace

}  // namespace Veltra::Services::Tray::swig

// One static definition serves each state that opens the module.
int luaopen_shellnotifyicon_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::Services::Tray::swig::g_module);
}
