// What one of the menu bar's two soft keys shows and does: its text, the
// script function a press calls and the value handed to it. A value type:
// copies share the script values.
#pragma once

#include <cstdint>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"

namespace Veltra {

class Softkey {
public:
    Softkey() = default;
    Softkey(const Bstrlib::BString& text, const corvane::LuaObjectRef& callbackFunction);
    Softkey(const Bstrlib::BString& text, const corvane::LuaObjectRef& callbackFunction,
            const corvane::LuaObjectRef& context);

    const Bstrlib::BString& GetText() const { return m_text; }
    void SetText(const Bstrlib::BString& text) { m_text = text; }
    corvane::LuaObjectRef GetContext() const { return m_context; }
    void SetContext(const corvane::LuaObjectRef& context) { m_context = context; }
    corvane::LuaObjectRef GetCallbackFunction() const { return m_callbackFunction; }
    void SetCallbackFunction(const corvane::LuaObjectRef& callbackFunction) {
        m_callbackFunction = callbackFunction;
    }

    // A word that travels with the entry and means nothing to the shell.
    uint32_t GetTag() const { return m_tag; }
    void SetTag(uint32_t tag) { m_tag = tag; }

    // The press: calls the callback function in its own state with the
    // context as its only argument (nil when there is none). False, calling
    // nothing, when there is no live callback; a failing callback is
    // reported by its state's error function.
    bool Press() const;

private:
    uint32_t m_tag = 0;
    Bstrlib::BString m_text;
    corvane::LuaObjectRef m_context;
    corvane::LuaObjectRef m_callbackFunction;
};

}  // namespace Veltra
