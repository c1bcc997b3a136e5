// out_param<T>: a result slot that native code hands to a script function when
// it wants a value back (the handled flag of input events and call-outs, the
// sizes and nodes of call-outs). The caller makes one on its stack from the
// address of its slot, fires the event, and reads the slot afterwards.
//
// A script may keep the object it received after its handler returned. Each
// object handed to a script is a copy that shares a liveness flag with the
// caller's original; when the original goes out of scope the copies no longer
// reach the slot, and using one raises "Invalid argument 1" instead of writing
// into released stack memory.
#pragma once

#include <memory>

#include "corvane/event.h"
#include "nuvex/swig/Runtime.h"

template <class T>
class out_param {
public:
    explicit out_param(T* slot) : m_pValue(slot), m_alive(std::make_shared<bool>(true)), m_original(true) {}
    out_param(const out_param& other) : m_pValue(other.m_pValue), m_alive(other.m_alive), m_original(false) {}
    out_param& operator=(const out_param& other) {
        if (this != &other) {
            Revoke();
            m_pValue = other.m_pValue;
            m_alive = other.m_alive;
            m_original = false;
        }
        return *this;
    }
    ~out_param() { Revoke(); }

    // The caller's slot while its original lives, else null.
    T* Slot() const { return *m_alive ? m_pValue : nullptr; }

    // The script type record of the class; the engine module fills it.
    static inline void* s_pvSwigType = nullptr;

private:
    void Revoke() {
        if (m_original) *m_alive = false;
    }

    T* m_pValue;
    std::shared_ptr<bool> m_alive;
    bool m_original;
};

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
