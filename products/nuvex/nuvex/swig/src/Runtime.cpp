// Userdata, conversions, constants and the errors of the binding runtime.
#include "nuvex/swig/Runtime.h"

#include <cstring>

#include "RuntimeInternal.h"
#include "corvane/fixed.h"
#include "nuvex/Debug.h"
#include "nuvex/LuaBind.h"
#include "platform/lua_runtime.h"

namespace nuvex::swig {

namespace {

// "SWIGUD" and a version: no other userdata of the process carries it.
constexpr uintptr_t kUserdataTag = 0x5357494755440001u;

}  // namespace

void ReportAssertFailure(const char16_t* expression, int line) {
    // The runtime checks its own assumptions, reports a failed one through the
    // engine's assertion trace and carries on.
    nuvex::Debug::AssertFailure(expression, u"nuvexluabindings", line);
}

swig_lua_userdata* ToUserdata(lua_State* L, int index) {
    // Only full userdata have both an address and a length (a light one has
    // length 0), and only ours are long enough and tagged.
    auto* block = static_cast<swig_lua_userdata*>(lua_touserdata(L, index));
    if (!block || lua_objlen(L, index) < sizeof(swig_lua_userdata)) return nullptr;
    return block->tag == kUserdataTag ? block : nullptr;
}

void RaiseArgumentError(lua_State* L, int position) {
    lua_pushfstring(L, "Invalid argument %d", position);
    lua_error(L);
    __builtin_unreachable();
}

void RaiseOverloadError(lua_State* L, const char* wrapperName) {
    lua_pushfstring(L, "No matching function for overloaded '%s'", wrapperName);
    lua_error(L);
    __builtin_unreachable();
}

void RaiseError(lua_State* L, const char* text) {
    lua_pushstring(L, text);
    lua_error(L);
    __builtin_unreachable();
}

void ShareLifeline(swig_lua_userdata* block, corvane::ScriptLifeline* life) {
    if (!block || !life || block->life) return;
    life->AddRef();
    life->AddHandle();
    block->life = life;
}

void Disown(swig_lua_userdata* block) {
    if (!block) return;
    block->own = 0;
    if (block->life) block->life->Disown();
}

bool IsScriptRuntimeUnwinding() {
    return nuvex::IsScriptRuntimeUnwinding();
}

swig_cast_info* TypeCheck(swig_type_info* from, swig_type_info* to) {
    for (swig_cast_info* iter = to->cast; iter; iter = iter->next) {
        if (iter->type != from) continue;
        if (iter != to->cast) {
            // The most recently matched cast goes to the front.
            iter->prev->next = iter->next;
            if (iter->next) iter->next->prev = iter->prev;
            iter->next = to->cast;
            iter->prev = nullptr;
            to->cast->prev = iter;
            to->cast = iter;
        }
        return iter;
    }
    return nullptr;
}

}  // namespace nuvex::swig

using nuvex::swig::ReportAssertFailure;

namespace {

swig_lua_userdata* NewBlock(lua_State* L, void* ptr, swig_type_info* type, int own, swig_release_func release,
                            void* releaseArg) {
    auto* block = static_cast<swig_lua_userdata*>(lua_newuserdata(L, sizeof(swig_lua_userdata)));
    *block = {type, own, ptr, nullptr, LUA_NOREF, release, releaseArg, nuvex::swig::kUserdataTag, nullptr};
    if (nuvex::swig::PushTypeMetatable(L, type)) lua_setmetatable(L, -2);
    return block;
}

}  // namespace

swig_lua_userdata* SWIG_Lua_NewPointerObj(lua_State* L, void* ptr, swig_type_info* type, int own,
                                          swig_release_func release, void* releaseArg) {
    if (!ptr) {
        lua_pushnil(L);
        return nullptr;
    }
    swig_lua_userdata* block = NewBlock(L, ptr, type, own, release, releaseArg);
    if (type && type->lifeline && type->clientdata) {
        corvane::ScriptLifeline* life = type->lifeline(ptr);
        nuvex::swig::ShareLifeline(block, life);
        // An object made for the script belongs to the scripts as long as no
        // parent holds it, whichever of their handles goes last.
        swig_lua_class* cls = type->clientdata;
        if (own && life && life->IsObjectBound() && !release && cls && cls->destructor) {
            life->TakeByScript(cls->destructor, ptr);
            block->own = 0;
        }
    }
    return block;
}

namespace nuvex::swig {

swig_lua_userdata* PushKeptObject(lua_State* L, void* ptr, swig_type_info* type,
                                  corvane::ScriptLifeline* life) {
    if (!life || !ptr) return SWIG_Lua_NewPointerObj(L, ptr, type, 0);
    // The object may be gone: nothing here reaches it.
    swig_lua_userdata* block = NewBlock(L, ptr, type, 0, nullptr, nullptr);
    if (type && type->clientdata) ShareLifeline(block, life);
    return block;
}

}  // namespace nuvex::swig

swig_lua_userdata* SWIG_Lua_NewDepPointerObj(lua_State* L, void* ptr, swig_type_info* type) {
    swig_lua_userdata* owner = nuvex::swig::ToUserdata(L, 1);
    if (!owner) {
        lua_pushfstring(L, "SWIG_Lua_NewDepPointerObj: invalid object at index %d", 1);
        lua_error(L);
    }
    swig_lua_userdata* block = SWIG_Lua_NewPointerObj(L, ptr, type, 0);
    if (!block) return nullptr;
    if (!lua_isuserdata(L, -1)) ReportAssertFailure(u"lua_isuserdata(L,-1)", __LINE__);
    lua_pushvalue(L, 1);
    block->ownerRef = luaL_ref(L, LUA_REGISTRYINDEX);
    block->owner = owner;
    // A part goes with the object it is part of.
    nuvex::swig::ShareLifeline(block, owner->life);
    // A part without a class still has to let go of both when collected.
    if (!(type && type->clientdata)) {
        nuvex::swig::PushPartMetatable(L);
        lua_setmetatable(L, -2);
    }
    return block;
}

int SWIG_Lua_ConvertPtr(lua_State* L, int index, void** ptr, swig_type_info* type, int flags) {
    *ptr = nullptr;
    if (lua_isnil(L, index)) return 0;
    swig_lua_userdata* block = nuvex::swig::ToUserdata(L, index);
    if (!block) return -1;
    // A stale handle is refused before anything reads its object.
    if (block->life && !block->life->IsAlive()) return -1;
    void* result = block->ptr;
    if (type && block->type != type) {
        swig_cast_info* cast = block->type ? nuvex::swig::TypeCheck(block->type, type) : nullptr;
        if (!cast) return -1;
        if (cast->converter) result = cast->converter(result);
    }
    // Ownership passes only with a conversion that succeeded: a failed one
    // leaves the object to the script, which still collects it.
    if (flags & SWIG_POINTER_DISOWN) nuvex::swig::Disown(block);
    *ptr = result;
    return 0;
}

void* SWIG_Lua_MustGetPtr(lua_State* L, swig_type_info* type, int flags, const char* funcName) {
    constexpr int kArgument = 2;
    void* result = nullptr;
    if (SWIG_Lua_ConvertPtr(L, kArgument, &result, type, flags) != 0) {
        const char* wanted = type && type->str ? type->str : "void*";
        lua_pushfstring(L, "Error in %s, expected a %s at argument number %d\n", funcName, wanted, kArgument);
        lua_error(L);
    }
    return result;
}

swig_lua_userdata* SWIG_Lua_NewPackedObj(lua_State* L, const void* ptr, size_t len, swig_type_info* type) {
    if (!ptr) ReportAssertFailure(u"ptr", __LINE__);
    auto* block = static_cast<swig_lua_userdata*>(lua_newuserdata(L, sizeof(swig_lua_userdata) + len));
    void* copy = block + 1;
    *block = {type, 0, copy, nullptr, LUA_NOREF, nullptr, nullptr, nuvex::swig::kUserdataTag, nullptr};
    if (ptr && len) std::memcpy(copy, ptr, len);
    if (nuvex::swig::PushTypeMetatable(L, type)) lua_setmetatable(L, -2);
    return block;
}

void SWIG_Lua_InstallConstants(lua_State* L, const swig_lua_const_info* constants) {
    if (!constants) return;
    for (const swig_lua_const_info* c = constants; c->type; ++c) {
        lua_pushstring(L, c->name);
        switch (c->type) {
            case SWIG_LUA_INT:
                lua_pushwhole(L, c->lvalue);
                break;
            case SWIG_LUA_FLOAT:
                lua_pushfixed(L, corvane::FixedFromFloat(static_cast<float>(c->dvalue)).Raw());
                break;
            case SWIG_LUA_STRING:
                lua_pushwstring(L, static_cast<const char16_t*>(c->pvalue));
                break;
            case SWIG_LUA_POINTER:
                SWIG_Lua_NewPointerObj(L, const_cast<void*>(c->pvalue), c->ptype ? *c->ptype : nullptr, 0);
                break;
            case SWIG_LUA_BINARY:
                SWIG_Lua_NewPackedObj(L, c->pvalue, static_cast<size_t>(c->lvalue),
                                      c->ptype ? *c->ptype : nullptr);
                break;
            case SWIG_LUA_CHAR: {
                const char text = static_cast<char>(c->lvalue & 0xff);
                lua_pushlstring(L, &text, 1);
                break;
            }
            default:
                lua_pop(L, 1);
                continue;
        }
        lua_rawset(L, -3);
    }
}

swig_module_info* SWIG_Lua_GetModule(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, nuvex::swig::kModuleChainKey);
    auto* head = lua_islightuserdata(L, -1) ? static_cast<swig_module_info*>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return head;
}

int SWIG_Lua_set_immutable(lua_State* L) {
    lua_pop(L, 1);
    lua_pushstring(L, "This variable is immutable");
    return lua_error(L);
}
