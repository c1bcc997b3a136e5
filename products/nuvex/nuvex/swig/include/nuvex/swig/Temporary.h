// Temporary script objects: borrowed views of native objects that live only as
// long as the native call handing them to a script handler (the key of a key
// event lives on the engine's stack). A script may keep such an object after
// its handler returned; once the protected call it was handed to has ended,
// the object no longer reaches the native one and every member raises
// "Invalid argument 1" instead of reading released memory.
#pragma once

#include "nuvex/swig/Runtime.h"

namespace nuvex::swig {

// Pushes a borrowed object of the type that stays valid until the protected
// call of the state's record (corvane::LuaStateData::PCall) for which it is
// pushed returns: the first such call that ends at the call depth of the push
// or above. Without a state record nothing ends the object's validity and it
// is an ordinary borrowed object. A null pointer pushes nil and returns null.
// With destroy, ptr is a copy made for the call, destroyed when the call ends
// (without a state record the script owns it instead).
swig_lua_userdata* PushTemporaryObject(lua_State* L, void* ptr, swig_type_info* type,
                                       void (*destroy)(void*) = nullptr);

}  // namespace nuvex::swig
