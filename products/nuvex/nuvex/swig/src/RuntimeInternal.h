// What the runtime's own sources share and the modules do not see.
#pragma once

#include "nuvex/swig/Runtime.h"

namespace nuvex::swig {

// Pushes the class's metatable in this state, creating it on first need.
void PushClassMetatable(lua_State* L, swig_lua_class* cls);
// The class the modules opened in this state give the type, or null. Type
// records are shared by the whole process; which class an object shows is a
// matter of the state it is pushed into.
swig_lua_class* StateClass(lua_State* L, swig_type_info* type);
// Gives the type its class in this state (the last module to give one wins).
void SetStateClass(lua_State* L, swig_type_info* type, swig_lua_class* cls);
// Pushes the metatable that objects of the type get in this state and answers
// true: their class's, or, when only another state loaded a class for the
// type, one that lets go of what the handle holds when it is collected. False,
// with nothing pushed, for a type that no module gives a class.
bool PushTypeMetatable(lua_State* L, swig_type_info* type);
// Pushes the metatable of parts that have no class of their own (an "int *"
// of an object): it only lets go of the owner and the lifeline when the part
// is collected.
void PushPartMetatable(lua_State* L);
// The cast of to's list whose type is from (moved to the front), or null.
swig_cast_info* TypeCheck(swig_type_info* from, swig_type_info* to);
void ReportAssertFailure(const char16_t* expression, int line);
// Sets "swig_type", "swig_equals" and "swig_disown" in the table on the top.
void SetHelperGlobals(lua_State* L);

}  // namespace nuvex::swig
