// How a record reaches a script function that native code calls (a
// generator's ItemCreated, a service's callback): as a copy the script owns and
// may keep, so nothing it holds dangles when the native record goes; nil for
// a null record and before the module gave the record's type its class. A
// record type that carries its class in s_pvSwigType takes it as its event
// argument:
//
//     template <>
//     struct corvane::LuaEventArg<const Record*> : nuvex::swig::OwnedCopyArg<Record> {};
//
// A type whose class the module keeps elsewhere names that slot instead.
#pragma once

#include <memory>

#include "corvane/LuaObjectRef.h"
#include "corvane/event.h"

namespace nuvex::swig {

template <class T, void*& ScriptType = T::s_pvSwigType>
struct OwnedCopyArg {
    static void Push(const corvane::LuaStateData& d, const T* value) {
        if (!value) {
            lua_pushnil(d.L);
            return;
        }
        auto copy = std::make_unique<T>(*value);
        // Without a class the push leaves nil and the copy is dropped here.
        if (corvane::SwigScriptObject(ScriptType, copy.get(), 1).Push(d.L)) copy.release();
    }
};

}  // namespace nuvex::swig
