// The getter of a script-event attribute: the event's ILuaEvent part, so that
// scripts connect to it. Works on event members and on accessors that return
// the part. The part is pushed as a dependent of the object: an event kept by
// a script keeps the object's userdata, and so an object the script owns,
// alive, instead of outliving it.
#pragma once

#include <type_traits>

#include "EngineModule.h"
#include "corvane/event.h"

namespace nuvex::swig {

// A null object (the getter called directly with nil) pushes nil.
template <class C, auto Event>
int GetEventAttribute(lua_State* L) {
    return Guarded(L, [L](int& failed) {
        C* self = detail::TryConvert<EngineModule, C>(L, 1, &failed);
        if (failed) return 0;
        corvane::detail::ILuaEvent* event = nullptr;
        if (self) {
            if constexpr (std::is_member_object_pointer_v<decltype(Event)>) {
                event = &(self->*Event);
            } else {
                event = (self->*Event)();
            }
        }
        if (!event) {
            lua_pushnil(L);
            return 1;
        }
        SWIG_Lua_NewDepPointerObj(L, event, EngineBinder::TypeOf<corvane::detail::ILuaEvent>());
        return 1;
    });
}

}  // namespace nuvex::swig
