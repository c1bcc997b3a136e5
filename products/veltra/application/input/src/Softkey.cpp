/*
 * Builds a soft key and carries out its press, turning the status of the Lua call into whether
 * there was a live callback.
 */
#include "veltra/Softkey.h"

#include "corvane/event.h"

namespace Veltra {

Softkey::Softkey(const Bstrlib::BString& text, const corvane::LuaObjectRef& callbackFunction)
    : m_text(text), m_callbackFunction(callbackFunction) {}

Softkey::Softkey(const Bstrlib::BString& text, const corvane::LuaObjectRef& callbackFunction,
                 const corvane::LuaObjectRef& context)
    : m_text(text), m_context(context), m_callbackFunction(callbackFunction) {}

bool Softkey::Press() const {
    if (!m_callbackFunction.IsValid()) return false;
    lua_State* L = nullptr;
    int top = 0;
    const int status =
        corvane::detail::CallLuaFunction(m_callbackFunction, corvane::LuaObjectRef(), 0, L, top, m_context);
    if (status == corvane::detail::kLuaStateGone) return false;
    // A callback that failed still counts as pressed; the stack is cut back to the height in top.
    if (status != 0) lua_settop(L, top);
    return true;
}

}  // namespace Veltra
