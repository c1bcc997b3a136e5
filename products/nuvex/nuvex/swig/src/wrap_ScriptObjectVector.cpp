// Script class vector_SwigScriptObject: the lists of scene objects that engine
// wrappers hand to scripts (owned by the script). Scripts read and replace
// elements by 0-based index and add objects they hold; the vector keeps each
// script value it stores alive while it holds it, so that an object the script
// owns is not collected under the element.
#include <cstdint>
#include <vector>

#include "EngineModule.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;
using corvane::SwigScriptObject;
using Vector = std::vector<SwigScriptObject>;

void* g_pvScriptObjectVectorSwigType = nullptr;

// The phone's element limit: its address space over the 12 bytes an element
// took there.
constexpr uint32_t kMaxElements = 357913941;

Vector& Self(lua_State* L) {
    Vector* self = B::ToObject<Vector>(L, 1);
    if (!self) RaiseArgumentError(L, 1);
    return *self;
}

// An index is the script number's whole part; compared unsigned, a negative
// one lies past the end as well.
bool ReadIndex(lua_State* L, const Vector& vector, size_t& index) {
    const uint32_t whole = static_cast<uint32_t>(lua_tofixed(L, 2) >> 16);
    index = whole;
    return whole < vector.size();
}

// Nil gives the entry that reads back as nil; one of our objects gives its type
// and pointer, unchecked and not owned. Any other value is raised as the error.
SwigScriptObject ReadElement(lua_State* L, int pos) {
    if (lua_isnil(L, pos)) return {};
    const swig_lua_userdata* block = ToUserdata(L, pos);
    if (!block) {
        lua_pushvalue(L, pos);
        lua_error(L);
    }
    return {block->type, block->ptr, 0, corvane::ScriptLifelineRef(block->life)};
}

// The key of the mark that tells the vector's own anchor table from the
// environment every userdata starts with.
const char kAnchorMark = 0;

// Pushes the table that holds the script values stored in the vector at 1,
// keyed by element index, and returns true; without one, makes it when asked
// and otherwise pushes nothing and returns false.
bool PushAnchors(lua_State* L, bool make) {
    void* const mark = const_cast<char*>(&kAnchorMark);
    lua_getfenv(L, 1);
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, mark);
        lua_rawget(L, -2);
        const bool ours = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        if (ours) return true;
    }
    lua_pop(L, 1);
    if (!make) return false;
    lua_newtable(L);
    lua_pushlightuserdata(L, mark);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pushvalue(L, -1);
    lua_setfenv(L, 1);
    return true;
}

// Keeps the value at pos for the element at index; nil, or no pos, lets the
// previous one go.
void Anchor(lua_State* L, size_t index, int pos = 0) {
    const bool keep = pos != 0 && !lua_isnil(L, pos);
    if (!PushAnchors(L, keep)) return;
    lua_pushnumber(L, static_cast<lua_Number>(index));
    if (keep)
        lua_pushvalue(L, pos);
    else
        lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void DropAnchors(lua_State* L) {
    if (!PushAnchors(L, false)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_setfenv(L, 1);
}

int PushElement(lua_State* L, const SwigScriptObject& element) {
    return B::Push(L, element);
}

int Size(lua_State* L) {
    return Guarded(L, [L] { return B::Push(L, static_cast<uint32_t>(Self(L).size())); });
}

int MaxSize(lua_State* L) {
    return Guarded(L, [L] {
        Self(L);
        return B::Push(L, kMaxElements);
    });
}

int Empty(lua_State* L) {
    return Guarded(L, [L] { return B::Push(L, Self(L).empty()); });
}

int Clear(lua_State* L) {
    return Guarded(L, [L] {
        Self(L).clear();
        DropAnchors(L);
        return 0;
    });
}

int PushBack(lua_State* L) {
    return Guarded(L, [L] {
        Vector& self = Self(L);
        const SwigScriptObject element = ReadElement(L, 2);
        Anchor(L, self.size(), 2);
        self.push_back(element);
        return 0;
    });
}

// The ends of an empty vector are script errors, not reads past its storage.
int PopBack(lua_State* L) {
    return Guarded(L, [L] {
        Vector& self = Self(L);
        if (self.empty()) RaiseError(L, "SWIG_IndexError:in vector::pop_back()");
        self.pop_back();
        Anchor(L, self.size());
        return 0;
    });
}

int Front(lua_State* L) {
    return Guarded(L, [L] {
        const Vector& self = Self(L);
        if (self.empty()) RaiseError(L, "SWIG_IndexError:in vector::front()");
        return PushElement(L, self.front());
    });
}

int Back(lua_State* L) {
    return Guarded(L, [L] {
        const Vector& self = Self(L);
        if (self.empty()) RaiseError(L, "SWIG_IndexError:in vector::back()");
        return PushElement(L, self.back());
    });
}

// Member lookup brings every key the class does not know here: a name reads
// as nil, as on any other class.
int GetItem(lua_State* L) {
    return Guarded(L, [L] {
        const Vector& self = Self(L);
        if (!lua_isnumber(L, 2)) return 0;
        size_t index = 0;
        if (!ReadIndex(L, self, index)) RaiseError(L, "SWIG_IndexError:in vector::__getitem__()");
        return PushElement(L, self[index]);
    });
}

// Assigning a name the class does not know is an error whose value is nil.
int SetItem(lua_State* L) {
    return Guarded(L, [L] {
        Vector& self = Self(L);
        if (!lua_isnumber(L, 2)) {
            lua_pushnil(L);
            lua_error(L);
        }
        size_t index = 0;
        if (!ReadIndex(L, self, index)) RaiseError(L, "SWIG_IndexError:in vector::__setitem__()");
        self[index] = ReadElement(L, 3);
        Anchor(L, index, 3);
        return 0;
    });
}

const swig_lua_method kMethods[] = {
    {"size", Size},          {"max_size", MaxSize},  {"empty", Empty},   {"clear", Clear},
    {"push_back", PushBack}, {"pop_back", PopBack},  {"front", Front},   {"back", Back},
    {"__getitem", GetItem},  {"__setitem", SetItem}, {nullptr, nullptr},
};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};
swig_lua_class* kBases[] = {nullptr};

// Scripts cannot create one; engine wrappers return them owned.
swig_lua_class g_vectorClass = {
    "vector_SwigScriptObject",
    B::Slot<Vector>,
    nullptr,
    B::Delete<Vector>,
    kMethods,
    kNoAttributes,
    kBases,
    kNoBaseNames,
    &g_pvScriptObjectVectorSwigType,
};

const TypeEntry kEntries[] = {
    B::Entry<Vector>(
        "_p_std__vectorT_corvane__SwigScriptObject_std__allocatorT_corvane__SwigScriptObject_t_t",
        "std::vector<corvane::SwigScriptObject > *", &g_vectorClass),
};

}  // namespace

const TypeTable kScriptObjectVectorTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
