// Script classes Store (the scripts' settings store, reached through the
// Application) and Lifetime (the holder of its lifetimes' constants).
#include "CoreModule.h"
#include "corvane/event.h"
#include "veltra/services/machine_status/Store.h"

namespace Veltra::swig {

namespace {

using Veltra::Services::MachineStatus::Lifetime;
using Veltra::Services::MachineStatus::Store;

void* g_pvStoreSwigType = nullptr;

// The value's event as the face scripts connect to; nil when the lifetime
// has no provider.
corvane::detail::ILuaEvent* GetValueChangedEvent(Store& store, Lifetime lifetime, BString name) {
    return store.GetValueChangedEvent(lifetime, name);
}

const swig_lua_method kStoreMethods[] = {
    {"SetStringValue", B::Fn<&Store::SetStringValue>},
    {"GetStringValue", B::Fn<&Store::GetStringValue>},
    {"SetIntValue", B::Fn<&Store::SetIntValue>},
    {"GetIntValue", B::Fn<&Store::GetIntValue>},
    {"GetValueChangedEvent", B::Fn<&GetValueChangedEvent>},
    {nullptr, nullptr},
};
swig_lua_class* g_storeBases[] = {nullptr};

// The Application owns the store; scripts only borrow it.
swig_lua_class g_storeClass = {
    "Store",      B::Slot<Store>,     nullptr, nullptr, kStoreMethods, kNoAttributes, g_storeBases,
    kNoBaseNames, &g_pvStoreSwigType,
};

swig_lua_class g_lifetimeClass = EnumerationClass<Lifetime>::Make("Lifetime");

const TypeEntry kEntries[] = {
    B::Entry<Lifetime>("_p_Veltra__Services__Lifetime", "Veltra::Services::Lifetime *", &g_lifetimeClass),
    B::Entry<Store>("_p_Veltra__Services__Store", "Veltra::Services::Store *", &g_storeClass),
};

}  // namespace

const TypeTable kStoreTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::swig
