/*
 * Pushes a Vector3F event argument to Lua as its own heap copy, and holds the assert helper and
 * explicit instantiations for the sequential generators.
 */
#include "nuvex/ListSequentialGenerator.h"

#include <lua.hpp>

#include "nuvex/Debug.h"

void corvane::LuaEventArg<nuvex::Vector3F>::Push(const LuaStateData& d, const nuvex::Vector3F& value) {
    // The unique_ptr keeps ownership until the push has succeeded, so a push that leaves nil frees
    // the copy instead of leaking it.
    auto copy = std::make_unique<nuvex::Vector3F>(value);
    corvane::SwigScriptObject{nuvex::Vector3F::s_pvSwigType, copy.get(), 1}.Push(d.L);
    // Lua owns the copy once it stands on the stack.
    if (!lua_isnil(d.L, -1)) copy.release();
}

namespace nuvex {

void* ISequentialItemGenerator::s_pvSwigType = nullptr;

namespace detail {

void SequentialAssert(const char16_t* condition, int line) {
    Debug::AssertFailure(condition, kSequentialSource, line);
}

}  // namespace detail

template class SequentialItemGeneratorBase<int>;
template class SequentialItemGeneratorBase<corvane::LuaObjectRef>;
template class SequentialLibraryGenerator<int>;
template class SequentialLibraryGenerator<corvane::LuaObjectRef>;
template class LUASequentialGenerator<int>;

}  // namespace nuvex
