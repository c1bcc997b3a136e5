// out_param<T>: a result slot that native code hands to a script function when
// it wants a value back (the handled flag of input events and call-outs, the
// sizes and nodes of call-outs). The caller makes one on its stack from the
// address of its slot, fires the event, and reads the slot afterwards.
//
// A script may keep the object it received after its handler returned. Each
// object handed to a script is a copy that shares the caller's original's
// lifeline (corvane::ScriptLifeline); when the original goes out of scope the
// lifeline ends, and using a kept copy raises "Invalid argument 1" instead of
// writing into released stack memory.
#pragma once

#include <memory>
#include <stdexcept>

#include "corvane/ScriptLifeline.h"
#include "corvane/event.h"
#include "nuvex/swig/Runtime.h"

template <class T>
class out_param {
public:
    explicit out_param(T* slot)
        : m_pValue(slot), m_life(corvane::ScriptLifeline::Create(false)), m_original(true) {}
    out_param(const out_param& other) : m_pValue(other.m_pValue), m_life(other.m_life), m_original(false) {
        m_life->AddRef();
    }
    out_param& operator=(const out_param& other) {
        if (this != &other) {
            other.m_life->AddRef();
            Revoke();
            m_pValue = other.m_pValue;
            m_life = other.m_life;
            m_original = false;
        }
        return *this;
    }
    ~out_param() { Revoke(); }

    // The caller's slot while its original lives, else null.
    T* Slot() const { return m_life->IsAlive() ? m_pValue : nullptr; }

    // The lifeline every copy shares with the original.
    corvane::ScriptLifeline* GetScriptLifeline() const { return m_life; }

    // The script type record of the class; the engine module fills it.
    static inline void* s_pvSwigType = nullptr;

private:
    void Revoke() {
        if (m_original) m_life->End();
        m_life->Release();
    }

    T* m_pValue;
    corvane::ScriptLifeline* m_life;
    bool m_original;
};

// The slot of an out-parameter a script holds, for the wrappers of every
// module: a null one, or one whose call has returned, throws "Invalid
// argument 1" into the wrapper's error funnel.
template <class T>
T& ScriptSlot(out_param<T>* param) {
    T* slot = param ? param->Slot() : nullptr;
    if (!slot) throw std::invalid_argument("Invalid argument 1");
    return *slot;
}

// The get and set of a script's out-parameter of a value type.
template <class T>
T GetOutParamValue(out_param<T>* param) {
    return ScriptSlot(param);
}
template <class T>
void SetOutParamValue(out_param<T>* param, T value) {
    ScriptSlot(param) = value;
}

// Event arguments of out_param type reach Lua handlers as objects of the
// matching script class, each a copy owned by the script (see above).
template <class T>
struct corvane::LuaEventArg<out_param<T>> {
    static void Push(const LuaStateData& d, const out_param<T>& value) {
        auto* type = static_cast<swig_type_info*>(out_param<T>::s_pvSwigType);
        if (!type) {
            lua_pushnil(d.L);
            return;
        }
        auto copy = std::make_unique<out_param<T>>(value);
        SWIG_Lua_NewPointerObj(d.L, copy.get(), type, 1);
        copy.release();
    }
};
