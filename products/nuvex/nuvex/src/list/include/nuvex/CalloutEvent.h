// Script events whose handlers answer: every active handler runs in
// connection order and each overwrites the result, so the last answer counts;
// with no handler the caller's preset stays. A Lua handler answers with its
// first return value; one that fails answers the neutral value (0, false).
// UI thread only.
#pragma once

#include <memory>

#include "corvane/event.h"

namespace nuvex {

// How a Lua handler's first return value is read.
template <class R>
struct CalloutResult;

// The whole part of the 16.16 number (the shift rounds towards minus infinity).
template <>
struct CalloutResult<int> {
    static int Read(lua_State* L, int index) { return lua_tofixed(L, index) >> 16; }
};

template <>
struct CalloutResult<bool> {
    static bool Read(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }
};

template <class Sig>
class CalloutEvent;

template <class R, class... A>
class CalloutEvent<R(A...)> : public corvane::detail::event_base, public corvane::detail::ILuaEvent {
public:
    class Handler : public corvane::detail::event_handler_base {
    public:
        virtual R Call(A... args) = 0;
    };

    CalloutEvent() = default;

    // A native handler that is a plain function.
    bool Connect(R (*function)(A...)) { return Adopt(new FunctionCallout(function)); }
    void Disconnect(R (*function)(A...)) { event_base::Disconnect(FunctionCallout(function)); }

    R Fire(R preset, A... args) {
        corvane::detail::handler_list* const list = m_list;
        R result = preset;
        if (list->handlers.empty()) return result;
        FiringScope scope(this);
        for (auto it = list->handlers.begin(); it != list->handlers.end() && !list->orphaned; ++it) {
            if ((*it)->active) result = static_cast<Handler&>(**it).Call(args...);
        }
        return result;
    }

    void connect(corvane::LuaObjectRef function, corvane::LuaObjectRef self) override {
        if (function.GetType() != LUA_TFUNCTION) return;
        Adopt(new LuaCallout(function, self));
    }
    void connect(corvane::LuaObjectRef function) override { connect(function, corvane::LuaObjectRef()); }
    void disconnect(corvane::LuaObjectRef function, corvane::LuaObjectRef self) override {
        event_base::Disconnect(LuaCallout(function, self));
    }
    void disconnect(corvane::LuaObjectRef function) override {
        disconnect(function, corvane::LuaObjectRef());
    }

private:
    class FunctionCallout : public Handler {
    public:
        explicit FunctionCallout(R (*function)(A...)) : m_function(function) {}
        R Call(A... args) override { return m_function(args...); }
        int Kind() const override { return corvane::detail::event_handler_base::kNativeHandler; }
        bool Equals(const corvane::detail::event_handler_base& other) const override {
            const auto* same = dynamic_cast<const FunctionCallout*>(&other);
            return same && same->m_function == m_function;
        }

    private:
        R (*m_function)(A...);
    };

    class LuaCallout : public Handler {
    public:
        LuaCallout(const corvane::LuaObjectRef& function, const corvane::LuaObjectRef& self)
            : m_function(function), m_self(self) {}

        R Call(A... args) override {
            lua_State* L = nullptr;
            int top = 0;
            const int status = corvane::detail::CallLuaFunction(m_function, m_self, 1, L, top, args...);
            if (status == corvane::detail::kLuaStateGone) return R();
            R result = R();
            if (status == 0) result = CalloutResult<R>::Read(L, -1);
            lua_settop(L, top);
            return result;
        }

        int Kind() const override { return corvane::detail::event_handler_base::kLuaHandler; }
        bool Equals(const corvane::detail::event_handler_base& other) const override {
            if (other.Kind() != Kind()) return false;
            const auto* same = dynamic_cast<const LuaCallout*>(&other);
            return same && m_function.GetAnchor() && same->m_function.GetAnchor() == m_function.GetAnchor() &&
                   same->m_self.GetAnchor() == m_self.GetAnchor();
        }

    private:
        corvane::LuaObjectRef m_function;
        corvane::LuaObjectRef m_self;
    };

    // Counted as listening like every other handler of the event.
    bool Adopt(Handler* raw) {
        std::unique_ptr<corvane::detail::event_handler_base> h(raw);
        if (!event_base::Connect(h.get())) return false;
        h.release();
        return true;
    }
};

}  // namespace nuvex
