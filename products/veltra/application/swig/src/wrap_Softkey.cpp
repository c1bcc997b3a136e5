// Script class Softkey: what a soft key of the menu bar shows (text), the
// function a press calls (connect) and the value handed to it (context).
// Scripts make their own and give copies to the Application. A function read
// back from a soft key reaches the script as a LuaFunction handle.
#include "CoreModule.h"
#include "veltra/Softkey.h"

namespace Veltra::swig {

namespace {

using corvane::LuaObjectRef;

nuvex::swig::Owned<Softkey> NewEmpty() {
    return {new Softkey()};
}

nuvex::swig::Owned<Softkey> NewWithCallback(BString text, FunctionArg callback) {
    return {new Softkey(text, callback.function)};
}

nuvex::swig::Owned<Softkey> NewWithContext(BString text, FunctionArg callback, LuaObjectRef context) {
    return {new Softkey(text, callback.function, context)};
}

void SetCallbackFunction(Softkey& key, FunctionArg callback) {
    key.SetCallbackFunction(callback.function);
}

int GetCallbackFunction(lua_State* L) {
    return nuvex::swig::Guarded(L, [L](int& failed) {
        Softkey* self = nuvex::swig::detail::ReadSelf<CoreModule, Softkey>(L, failed);
        if (failed) return 0;
        return PushLuaFunction(L, self->GetCallbackFunction());
    });
}

const swig_lua_method kSoftkeyMethods[] = {
    {"GetText", B::Fn<&Softkey::GetText>},
    {"SetText", B::Fn<&Softkey::SetText>},
    {"GetContext", B::Fn<&Softkey::GetContext>},
    {"SetContext", B::Fn<&Softkey::SetContext>},
    {"GetCallbackFunction", GetCallbackFunction},
    {"SetCallbackFunction", B::Fn<&SetCallbackFunction>},
    {nullptr, nullptr},
};
const swig_lua_attribute kSoftkeyAttributes[] = {
    {"text", B::Fn<&Softkey::GetText>, B::Fn<&Softkey::SetText>},
    {"context", B::Fn<&Softkey::GetContext>, B::Fn<&Softkey::SetContext>},
    {"connect", GetCallbackFunction, B::Fn<&SetCallbackFunction>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_softkeyBases[] = {nullptr};
void* g_pvSoftkeySwigType = nullptr;

swig_lua_class* g_luaFunctionBases[] = {nullptr};

}  // namespace

swig_lua_class g_softkeyClass = {
    "Softkey",
    B::Slot<Softkey>,
    B::Overload<"new_Softkey", B::Case<&NewEmpty>, B::Case<&NewWithCallback>, B::Case<&NewWithContext>>,
    B::Delete<Softkey>,
    kSoftkeyMethods,
    kSoftkeyAttributes,
    g_softkeyBases,
    kNoBaseNames,
    &g_pvSoftkeySwigType,
};

// The handle's hidden class has no members and only frees the copy it holds;
// scripts see the type's name alone.
swig_lua_class g_luaFunctionClass = {
    "",
    B::Slot<LuaFunction>,
    nullptr,
    B::Delete<LuaFunction>,
    kNoMethods,
    kNoAttributes,
    g_luaFunctionBases,
    kNoBaseNames,
    nullptr,
};

int PushLuaFunction(lua_State* L, const LuaObjectRef& function) {
    return B::Push(L, nuvex::swig::Owned<LuaFunction>{new LuaFunction{function}});
}

LuaObjectRef ReadFunctionArg(lua_State* L, int pos) {
    void* held = nullptr;
    if (nuvex::swig::ToUserdata(L, pos) &&
        SWIG_Lua_ConvertPtr(L, pos, &held, B::TypeOf<LuaFunction>(), 0) == 0 && held) {
        return static_cast<LuaFunction*>(held)->function;
    }
    return LuaObjectRef(corvane::LuaObjectTable::GetAnchor(L, pos));
}

}  // namespace Veltra::swig
