// The engine's trace and assertion channel. Texts go to the event
// Debug::OnTrace, to which the shell connects its trace output while tracing
// is on; with nobody connected nothing is formatted. Assertions never stop
// the program: they trace a fixed text and execution continues.
#pragma once

#include <mutex>

#include "corvane/event.h"

namespace nuvex {

// The trace event, used from any thread: connecting, disconnecting and firing
// are serialised by one recursive lock, so a handler may trace or disconnect
// itself. Handlers run on the tracing thread with that lock held. Use it
// through this type; the base class does not lock.
class TraceEvent : public corvane::event<void(const char16_t*)> {
    using Base = corvane::event<void(const char16_t*)>;

public:
    bool Connect(handler* h);
    bool Connect(void (*function)(const char16_t*));
    template <class T>
    bool Connect(T* target, void (T::*function)(const char16_t*)) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return Base::Connect(target, function);
    }

    void Disconnect(const corvane::detail::event_handler_base& probe);
    void Disconnect(void (*function)(const char16_t*));
    template <class T>
    void Disconnect(T* target, void (T::*function)(const char16_t*)) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Base::Disconnect(target, function);
    }

    void DeleteHandlers();
    bool HasHandlers() const;
    void Fire(const char16_t* text);
    void Call(const char16_t* text) override;

    void connect(corvane::LuaObjectRef function, corvane::LuaObjectRef self) override;
    void connect(corvane::LuaObjectRef function) override;
    void disconnect(corvane::LuaObjectRef function, corvane::LuaObjectRef self) override;
    void disconnect(corvane::LuaObjectRef function) override;

private:
    mutable std::recursive_mutex m_mutex;
};

// Tracing for the engine and the shell; every member may be called from any
// thread and none of them throws.
class Debug {
public:
    // Texts longer than kTraceUnits - 1 units (bytes for the narrow form) are
    // cut, sent, and followed by an assertion trace.
    static constexpr int kTraceUnits = 4096;

    // Wide formats: %s and %ls take UTF-16 text, %hs UTF-8.
    static void Trace(const char16_t* format, ...);
    // Narrow formats as printf has them; the result is read as UTF-8.
    static void Trace(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;
    static void RawTrace(const char16_t* text);
    // Traces "ASSERT FAIL! [DISABLE ASSERTS BEFORE SHIP] - <condition> in
    // <file> at line <line>". It is also the base library's assertion report
    // from the moment the engine is loaded.
    static void AssertFailure(const char16_t* condition, const char16_t* file, int line);

    static TraceEvent OnTrace;
};

}  // namespace nuvex
