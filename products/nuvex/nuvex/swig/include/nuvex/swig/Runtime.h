// The binding runtime that every script module of the system shares: how a
// native pointer becomes a Lua value and back, how a script class finds its
// methods and attributes, who destroys a native object once the script lets go
// of it, and how the type tables of several modules merge into one per process
// so that an object one module pushes gets the script class another defined,
// in a state that opened that other module too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <lua.hpp>

#include "corvane/ScriptLifeline.h"

struct swig_type_info;
struct swig_lua_class;

// Converts an object pointer to the pointer of one of its base-class parts.
typedef void* (*swig_converter_func)(void*);
// Called with the release argument instead of the class destructor when an
// owned object with a release callback is collected.
typedef void (*swig_release_func)(void*);
typedef void (*swig_destructor_func)(void*);
// The lifeline of an object of a type whose objects scripts may outlive.
typedef corvane::ScriptLifeline* (*swig_lifeline_func)(void*);

// One entry of a type's cast list: a type whose pointers convert to the list's
// type (the type itself and every derived type).
struct swig_cast_info {
    swig_type_info* type;
    swig_converter_func converter;  // null: the same pointer
    swig_cast_info* next;
    swig_cast_info* prev;
};

// One native pointer type known to a module.
struct swig_type_info {
    const char* name;  // mangled, "_p_nuvex__Node"; the module tables are sorted by it
    const char* str;   // readable, "nuvex::Node *"; alternative spellings separated by '|'
    swig_cast_info* cast;
    swig_lua_class* clientdata;             // the class last given to the type in any state, or null
    swig_lifeline_func lifeline = nullptr;  // null: the type's objects carry no lifeline
};

// A binding module's process-wide record. The modules known to a Lua state form
// a circular list whose head the state's registry holds.
struct swig_module_info {
    swig_type_info** types;  // merged types sorted by mangled name, null-terminated
    size_t size;
    swig_module_info* next;
    swig_type_info** type_initial;
    swig_cast_info** cast_initial;  // per type, a null-terminated array of casts
};

struct swig_lua_method {
    const char* name;
    lua_CFunction func;
};

// A read-only attribute has SWIG_Lua_set_immutable as its setter.
struct swig_lua_attribute {
    const char* name;
    lua_CFunction getmethod;
    lua_CFunction setmethod;
};

// A script class.
struct swig_lua_class {
    const char* name;                      // the name scripts see
    swig_type_info** type;                 // the variable that holds the class's type record
    lua_CFunction constructor;             // null when scripts cannot create it
    swig_destructor_func destructor;       // null: collection never destroys
    const swig_lua_method* methods;        // ended by a null name
    const swig_lua_attribute* attributes;  // ended by a null name
    swig_lua_class** bases;                // one slot per base name, filled when a module opens
    const char* const* base_names;         // readable names of the bases, ended by null
    void** script_type;                    // where native code learns the type record, or null
};

// Constant kinds.
enum {
    SWIG_LUA_INT = 1,
    SWIG_LUA_FLOAT = 2,
    SWIG_LUA_STRING = 3,
    SWIG_LUA_POINTER = 4,
    SWIG_LUA_BINARY = 5,
    SWIG_LUA_CHAR = 6,
};

// One constant of a module; tables end with kind 0.
struct swig_lua_const_info {
    int type;
    const char* name;
    int32_t lvalue;
    double dvalue;
    const void* pvalue;  // a const char16_t* for strings
    swig_type_info** ptype;
};

// An integer constant of a module's table.
constexpr swig_lua_const_info SWIG_Lua_IntConstant(const char* name, int32_t value) {
    return {SWIG_LUA_INT, name, value, 0.0, nullptr, nullptr};
}

// The full userdata pushed for a native pointer. Packed values use the same
// header with ptr pointing at the copy that follows it.
struct swig_lua_userdata {
    swig_type_info* type;
    int own;
    void* ptr;
    swig_lua_userdata* owner;  // a dependent's owner, kept alive through ownerRef
    int ownerRef;
    swig_release_func release;
    void* releaseArg;
    uintptr_t tag;  // tells our blocks from other userdata
    // Shared with the native object (or, for a part, with the object it is a
    // part of); a handle whose lifeline has ended is stale and never converts.
    corvane::ScriptLifeline* life;
};

// Conversion flag: the script gives up ownership of the object.
constexpr int SWIG_POINTER_DISOWN = 1;

// Pushes a new userdata with its class's metatable (none when the type has no
// class); a null pointer pushes nil and returns null. When the type's objects
// carry a lifeline, the handle shares it, and an owned object of such a type
// belongs to the scripts by its lifeline rather than to this one handle.
swig_lua_userdata* SWIG_Lua_NewPointerObj(lua_State* L, void* ptr, swig_type_info* type, int own,
                                          swig_release_func release = nullptr, void* releaseArg = nullptr);
// Pushes a borrowed userdata that keeps the userdata at stack index 1 (the
// object it is part of) alive; raises when index 1 is not one of ours.
swig_lua_userdata* SWIG_Lua_NewDepPointerObj(lua_State* L, void* ptr, swig_type_info* type);
// 0 with the pointer converted to the wanted type (any type when null); -1
// when the value is not an object of a type that converts, or is a stale
// handle. Nil gives null.
int SWIG_Lua_ConvertPtr(lua_State* L, int index, void** ptr, swig_type_info* type, int flags);
// Converts argument 2 or raises "Error in <funcName>, expected a <type> at
// argument number 2".
void* SWIG_Lua_MustGetPtr(lua_State* L, swig_type_info* type, int flags, const char* funcName);
// Pushes a userdata holding a copy of len bytes; it is never owned.
swig_lua_userdata* SWIG_Lua_NewPackedObj(lua_State* L, const void* ptr, size_t len, swig_type_info* type);
// Sets every constant of the table (ended by kind 0) as a field of the table
// on the stack top.
void SWIG_Lua_InstallConstants(lua_State* L, const swig_lua_const_info* constants);
// Walks the modules from start to end (the whole circle when they are the
// same): the type of that mangled name, else of that readable name.
swig_type_info* SWIG_TypeQueryModule(swig_module_info* start, swig_module_info* end, const char* name);
// The head of the state's module chain, or null.
swig_module_info* SWIG_Lua_GetModule(lua_State* L);
// The setter of read-only attributes; called directly it raises "This
// variable is immutable".
int SWIG_Lua_set_immutable(lua_State* L);

namespace nuvex::swig {

// Registry key of the head of a state's module chain.
constexpr const char* kModuleChainKey = "swig_runtime_data_type_pointer3";
// Registry key of the table of class metatables by script name.
constexpr const char* kMetatablesKey = "SWIG";

// The block of the value at index when it is one of our userdata, else null.
swig_lua_userdata* ToUserdata(lua_State* L, int index);

// The handle shares the lifeline (nothing when it has one already or life is
// null).
void ShareLifeline(swig_lua_userdata* block, corvane::ScriptLifeline* life);
// Pushes a borrowed handle to an object whose address was kept together with
// its lifeline (null: as SWIG_Lua_NewPointerObj does): stale from the start
// when the object has gone since.
swig_lua_userdata* PushKeptObject(lua_State* L, void* ptr, swig_type_info* type,
                                  corvane::ScriptLifeline* life);
// The script gives up the object: its handle stops owning it, and an object
// that belongs to the scripts by its lifeline now belongs to native code.
void Disown(swig_lua_userdata* block);

// Raise a script error (they do not return).
[[noreturn]] void RaiseArgumentError(lua_State* L, int position);
[[noreturn]] void RaiseOverloadError(lua_State* L, const char* wrapperName);
[[noreturn]] void RaiseError(lua_State* L, const char* text);

// Inside a catch block: true when the exception in flight is the script
// runtime's own error unwinding, which must pass through untouched.
bool IsScriptRuntimeUnwinding();

// A cast edge declared by a derived type: its pointers convert to base.
struct CastEdge {
    swig_type_info* base;  // the base type's initial record in the same module
    swig_converter_func converter;
};

// One type of a module as declared: names, class, its initial record and the
// variable through which the module's wrappers reach the merged record.
struct TypeEntry {
    const char* mangled;
    const char* readable;
    swig_lua_class* cls;
    swig_type_info* initial;
    swig_type_info** record;
    const CastEdge* casts;
    size_t castCount;
    swig_lifeline_func lifeline = nullptr;  // null for types whose objects carry none
};

// A list of type entries; a module may gather several (one per source file).
struct TypeTable {
    const TypeEntry* entries;
    size_t count;
};

// A binding module: its process-wide record and its declarative tables. The
// record is prepared and its types merged on the first open in the process.
struct ModuleDefinition {
    const TypeTable* const* tables;        // ended by null
    const swig_lua_method* functions;      // module functions, ended by a null name; may be null
    const swig_lua_const_info* constants;  // ended by kind 0; may be null

    swig_module_info module{};
    const TypeEntry** sorted = nullptr;  // the entries in the order of module.types
    bool prepared = false;
    bool merged = false;
    bool propagated = false;
};

// Opens the module on the state: links it into the state's chain, merges its
// types on the first open in the process, gives its types their classes in
// this state, and puts the helper globals, module functions, class
// constructors and constants straight into the globals. Creates no class
// metatable. Returns 1.
int OpenModule(lua_State* L, ModuleDefinition& module);

}  // namespace nuvex::swig
