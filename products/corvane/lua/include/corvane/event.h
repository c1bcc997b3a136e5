// Script events: members of native objects to which scripts connect Lua
// functions and native code connects handlers, fired by their owner with typed
// arguments. Handlers run in connection order. UI thread only.
//
// Firing is re-entrant: a handler may fire the same event again, connect or
// disconnect handlers, clear the event or destroy it. Handlers removed while
// the event fires are only marked (a marked handler is not called again) and
// are deleted when the outermost firing ends; a handler connected while the
// event fires is appended and runs in that same firing.
#pragma once

#include <functional>
#include <list>
#include <lua.hpp>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "platform/lua_runtime.h"

namespace corvane {

// How an argument of an event reaches a Lua handler. The owner of an event
// with another argument type specialises it beside that type.
template <class T>
struct LuaEventArg;

// Whole numbers keep the system's shift by 16, so that they reach scripts as
// themselves; one beyond a script number's 16 integer bits arrives as the
// nearest number that fits.
template <>
struct LuaEventArg<int> {
    static void Push(const LuaStateData& d, int value) { lua_pushwhole(d.L, value); }
};

template <>
struct LuaEventArg<unsigned int> {
    static void Push(const LuaStateData& d, unsigned int value) { lua_pushwhole(d.L, value); }
};

template <>
struct LuaEventArg<bool> {
    static void Push(const LuaStateData& d, bool value) { lua_pushboolean(d.L, value); }
};

// A handled flag that native handlers set to claim the input: script handlers
// see its current value and cannot change it.
template <>
struct LuaEventArg<bool*> {
    static void Push(const LuaStateData& d, const bool* flag) { lua_pushboolean(d.L, flag && *flag); }
};

template <>
struct LuaEventArg<const char16_t*> {
    static void Push(const LuaStateData& d, const char16_t* value) { lua_pushwstring(d.L, value); }
};

template <>
struct LuaEventArg<Bstrlib::BString> {
    static void Push(const LuaStateData& d, const Bstrlib::BString& value) {
        const std::u16string_view text = value.View();
        lua_pushwlstring(d.L, text.data(), text.size());
    }
};

template <>
struct LuaEventArg<LuaObjectRef> {
    static void Push(const LuaStateData& d, const LuaObjectRef& value) { d.PushRef(value); }
};

template <>
struct LuaEventArg<SwigScriptObject> {
    static void Push(const LuaStateData& d, const SwigScriptObject& value) { value.Push(d.L); }
};

namespace detail {

class event_handler_base {
public:
    static constexpr int kNativeHandler = 1;
    static constexpr int kLuaHandler = 2;
    static constexpr int kEventHandler = 3;

    virtual ~event_handler_base() = default;
    virtual int Kind() const = 0;
    virtual bool Equals(const event_handler_base& other) const = 0;
    // Equal handlers hash alike, so that an event finds a handler among
    // thousands without comparing it with each; the default puts every
    // handler of a kind that does not say in one bucket.
    virtual size_t Hash() const { return 0; }
    // True for a script handler whose function lives in the state closing,
    // or in a state that has closed already: such a handler goes with it.
    virtual bool GoesWithState(lua_State*) const { return false; }

    bool active = false;
    // The hash the event filed the handler under while it is active.
    size_t filed = 0;
};

template <class Sig>
class event_handler;

template <class... A>
class event_handler<void(A...)> : public event_handler_base {
public:
    virtual void Call(A... args) = 0;
    // A new handler of the same kind and targets, owned by the caller.
    virtual event_handler* Clone() const = 0;
};

// What scripts see of an event. The references are taken by value and let go
// when the call returns; the event keeps copies of its own.
class ILuaEvent {
public:
    virtual void connect(LuaObjectRef function, LuaObjectRef self) = 0;
    virtual void connect(LuaObjectRef function) = 0;
    virtual void disconnect(LuaObjectRef function, LuaObjectRef self) = 0;
    virtual void disconnect(LuaObjectRef function) = 0;

protected:
    ~ILuaEvent() = default;
};

// The handlers of one event. Each firing holds it, so an event destroyed by
// one of its own handlers leaves the list to the outermost firing to delete.
struct handler_list {
    using Nodes = std::list<std::unique_ptr<event_handler_base>>;
    Nodes handlers;
    // The active handlers by their hashes.
    std::unordered_multimap<size_t, Nodes::iterator> active;
    int firing = 0;         // depth of the firings walking the list
    bool orphaned = false;  // the event was destroyed while firing
};

// The parts of an event that do not depend on its signature.
class event_base {
public:
    // Told the number of active handlers after each connection, and once a
    // firing has removed the handlers disconnected during it.
    std::function<void(int)> ConnectionCountCallback;

    // Takes h over and returns true, unless an active handler equal to it is
    // connected already: then false, and h stays the caller's.
    bool Connect(event_handler_base* h);
    // Removes the first active handler equal to probe (only marks it while the
    // event fires).
    void Disconnect(const event_handler_base& probe);
    // Removes every handler (only marks them while the event fires).
    void DeleteHandlers();

    // Read on every frame for every node: answered from the event itself,
    // without reaching into the handler list.
    bool HasHandlers() const { return m_nActive > 0; }
    bool IsFiring() const { return m_list->firing > 0; }

    // Removes the script handlers whose functions live in L (only marks
    // them while the event fires). Closing a state does it for every event
    // that a handler of that state was connected to.
    void DeleteHandlersOfState(lua_State* L);

protected:
    event_base();
    ~event_base();
    event_base(const event_base&) = delete;
    event_base& operator=(const event_base&) = delete;

    bool IsDuplicate(const event_handler_base& h) const;
    // Appends h as an active handler and counts it (telling nobody); h is
    // left as it was when that fails.
    void Append(std::unique_ptr<event_handler_base>& h);
    // The active handler equal to probe; the list's end when none is.
    handler_list::Nodes::iterator FindActive(const event_handler_base& probe) const;
    // The handler at it stops listening: it leaves the active ones.
    void Deactivate(handler_list::Nodes::iterator it);
    void NotifyCount();
    // A script handler of the state that owns function was connected: the
    // event drops it when that state closes.
    void WatchState(const LuaObjectRef& function);

    class FiringScope {
    public:
        explicit FiringScope(event_base* event) : m_event(event), m_list(event->m_list) { ++m_list->firing; }
        ~FiringScope();
        FiringScope(const FiringScope&) = delete;
        FiringScope& operator=(const FiringScope&) = delete;

    private:
        event_base* m_event;  // not used once the event is orphaned
        handler_list* m_list;
    };

    handler_list* m_list;
    int m_nActive = 0;       // the handlers in the list that still listen
    bool m_watched = false;  // among the events that closing states sweep
};

}  // namespace detail

// A native handler: a member function called on its target.
template <class Sig, class T>
class MemberHandler;

template <class T, class... A>
class MemberHandler<void(A...), T> : public detail::event_handler<void(A...)> {
public:
    using Function = void (T::*)(A...);

    MemberHandler(T* target, Function function) : m_target(target), m_function(function) {}

    void Call(A... args) override { (m_target->*m_function)(std::forward<A>(args)...); }
    detail::event_handler<void(A...)>* Clone() const override {
        return new MemberHandler(m_target, m_function);
    }
    int Kind() const override { return detail::event_handler_base::kNativeHandler; }
    bool Equals(const detail::event_handler_base& other) const override {
        if (other.Kind() != Kind()) return false;
        const auto* same = dynamic_cast<const MemberHandler*>(&other);
        return same && same->m_target == m_target && same->m_function == m_function;
    }
    size_t Hash() const override { return std::hash<const void*>{}(m_target); }

private:
    T* m_target;
    Function m_function;
};

// A native handler that is a plain function.
template <class Sig>
class FunctionHandler;

template <class... A>
class FunctionHandler<void(A...)> : public detail::event_handler<void(A...)> {
public:
    using Function = void (*)(A...);

    explicit FunctionHandler(Function function) : m_function(function) {}

    void Call(A... args) override { m_function(std::forward<A>(args)...); }
    detail::event_handler<void(A...)>* Clone() const override { return new FunctionHandler(m_function); }
    int Kind() const override { return detail::event_handler_base::kNativeHandler; }
    bool Equals(const detail::event_handler_base& other) const override {
        if (other.Kind() != Kind()) return false;
        const auto* same = dynamic_cast<const FunctionHandler*>(&other);
        return same && same->m_function == m_function;
    }
    size_t Hash() const override { return std::hash<Function>{}(m_function); }

private:
    Function m_function;
};

namespace detail {

// What CallLuaFunction answers when the function's state has gone.
constexpr int kLuaStateGone = -1;

// Calls a script function held by a handler in the state it lives in, with
// self (when set) before the arguments, through the protected call of the
// state's record; its nresults results stay on the stack above top. Answers
// the call's status, or kLuaStateGone (nothing pushed, L and top unset).
template <class... A>
int CallLuaFunction(const LuaObjectRef& function, const LuaObjectRef& self, int nresults, lua_State*& L,
                    int& top, A... args) {
    lua_State* const owner = function.GetState();
    if (!owner) return kLuaStateGone;
    LuaStateData fallback;
    fallback.L = owner;
    const LuaStateData* record = LuaStateData::Get(owner);
    if (!record || !record->L) record = &fallback;
    L = record->L;
    top = lua_gettop(L);
    record->PushRef(function);
    int count = 0;
    if (self.IsValid()) {
        record->PushRef(self);
        ++count;
    }
    (LuaEventArg<std::decay_t<A>>::Push(*record, args), ...);
    count += static_cast<int>(sizeof...(A));
    return record->PCall(count, nresults);
}

}  // namespace detail

// A Lua function, called with self (when set) before the event's arguments,
// through the protected call of its state's record.
template <class Sig>
class LuaHandler;

template <class... A>
class LuaHandler<void(A...)> : public detail::event_handler<void(A...)> {
public:
    LuaHandler(const LuaObjectRef& function, const LuaObjectRef& self) : m_function(function), m_self(self) {}

    void Call(A... args) override {
        lua_State* L = nullptr;
        int top = 0;
        const int status = detail::CallLuaFunction(m_function, m_self, 0, L, top, args...);
        // The error function has reported a failure; its value goes.
        if (status != 0 && status != detail::kLuaStateGone) lua_settop(L, top);
    }

    detail::event_handler<void(A...)>* Clone() const override { return new LuaHandler(m_function, m_self); }
    int Kind() const override { return detail::event_handler_base::kLuaHandler; }

    // Same anchors, so the same function and self values; a handler whose
    // function is not anchored (a probe made from a non-function, or a state
    // that closed) matches nothing.
    bool Equals(const detail::event_handler_base& other) const override {
        if (other.Kind() != Kind()) return false;
        const auto* same = dynamic_cast<const LuaHandler*>(&other);
        return same && m_function.GetAnchor() && same->m_function.GetAnchor() == m_function.GetAnchor() &&
               same->m_self.GetAnchor() == m_self.GetAnchor();
    }
    size_t Hash() const override { return std::hash<const void*>{}(m_function.GetAnchor()); }
    bool GoesWithState(lua_State* L) const override {
        return !m_function.IsValid() || m_function.GetState() == L;
    }
    const LuaObjectRef& GetFunction() const { return m_function; }

private:
    LuaObjectRef m_function;
    LuaObjectRef m_self;
};

template <class Sig>
class event;

template <class... A>
class event<void(A...)>
    : public detail::event_handler<void(A...)>, public detail::ILuaEvent, public detail::event_base {
public:
    using handler = detail::event_handler<void(A...)>;

    event() = default;

    bool Connect(handler* h) { return event_base::Connect(h); }
    // The class is taken from the member function, so a derived target works.
    template <class T>
    bool Connect(std::type_identity_t<T>* target, void (T::*function)(A...)) {
        return Adopt(new MemberHandler<void(A...), T>(target, function));
    }
    bool Connect(void (*function)(A...)) { return Adopt(new FunctionHandler<void(A...)>(function)); }

    using event_base::Disconnect;
    template <class T>
    void Disconnect(std::type_identity_t<T>* target, void (T::*function)(A...)) {
        Disconnect(MemberHandler<void(A...), T>(target, function));
    }
    void Disconnect(void (*function)(A...)) { Disconnect(FunctionHandler<void(A...)>(function)); }

    void Fire(A... args) {
        detail::handler_list* const list = m_list;
        if (list->handlers.empty()) return;
        FiringScope scope(this);
        // Nodes stay in place while the list is walked; the end is read again
        // after each call so that handlers connected meanwhile run too.
        for (auto it = list->handlers.begin(); it != list->handlers.end() && !list->orphaned; ++it) {
            if ((*it)->active) static_cast<handler&>(**it).Call(args...);
        }
    }

    void Call(A... args) override { Fire(args...); }

    // A new event with a copy of each handler that is still connected; the
    // copy has no count callback.
    handler* Clone() const override {
        std::unique_ptr<event> copy(new event);
        for (const auto& h : m_list->handlers) {
            if (!h->active) continue;
            std::unique_ptr<detail::event_handler_base> clone(static_cast<const handler&>(*h).Clone());
            if (!clone) throw std::runtime_error("Null pointer in 'push_back()'");
            if (const auto* script = dynamic_cast<const LuaHandler<void(A...)>*>(clone.get()))
                copy->WatchState(script->GetFunction());
            copy->Append(clone);
        }
        return copy.release();
    }

    int Kind() const override { return detail::event_handler_base::kEventHandler; }
    bool Equals(const detail::event_handler_base& other) const override { return &other == this; }
    size_t Hash() const override { return std::hash<const void*>{}(this); }

    void connect(LuaObjectRef function, LuaObjectRef self) override {
        if (function.GetType() != LUA_TFUNCTION) return;
        if (Adopt(new LuaHandler<void(A...)>(function, self))) WatchState(function);
    }
    void connect(LuaObjectRef function) override { connect(function, LuaObjectRef()); }
    void disconnect(LuaObjectRef function, LuaObjectRef self) override {
        Disconnect(LuaHandler<void(A...)>(function, self));
    }
    void disconnect(LuaObjectRef function) override { disconnect(function, LuaObjectRef()); }

private:
    // Connect for handlers made here: a rejected one is deleted.
    bool Adopt(handler* raw) {
        std::unique_ptr<detail::event_handler_base> h(raw);
        if (IsDuplicate(*h)) return false;
        Append(h);
        NotifyCount();
        return true;
    }
};

}  // namespace corvane
