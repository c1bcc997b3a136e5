#include "nuvex/Debug.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>

#include "corvane/AssertHandler.h"
#include "platform/crt.h"
#include "platform/utf.h"

namespace nuvex {

namespace {

constexpr char16_t kDebugSource[] = u".\\src\\Debug";
constexpr int kWideFormatLine = 19;
constexpr int kNarrowFormatLine = 39;
constexpr char16_t kNull[] = u"(null)";

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// A text cut at the buffer's end must not end inside a character.
void DropCutUtf16Character(char16_t* text, int length) {
    if (length > 0 && IsHighSurrogate(text[length - 1])) text[length - 1] = 0;
}

void DropCutUtf8Character(std::string& text) {
    size_t start = text.size();
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return;
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    const size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (text.size() - (start - 1) < expected) text.resize(start - 1);
}

// A trace never changes the program's flow: a handler's failure drops the text.
void Send(const char16_t* text) {
    try {
        Debug::OnTrace.Fire(text);
    } catch (const std::exception&) {
    }
}

}  // namespace

TraceEvent Debug::OnTrace;

namespace {

// The engine's assertion report doubles as the base library's from the moment
// the engine is loaded; it is installed after the event it fires exists.
[[maybe_unused]] const bool kAssertHandlerInstalled =
    (corvane::SetAssertHandler(&Debug::AssertFailure), true);

}  // namespace

bool TraceEvent::Connect(handler* h) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return Base::Connect(h);
}

bool TraceEvent::Connect(void (*function)(const char16_t*)) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return Base::Connect(function);
}

void TraceEvent::Disconnect(const corvane::detail::event_handler_base& probe) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Base::Disconnect(probe);
}

void TraceEvent::Disconnect(void (*function)(const char16_t*)) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Base::Disconnect(function);
}

void TraceEvent::DeleteHandlers() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Base::DeleteHandlers();
}

bool TraceEvent::HasHandlers() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return Base::HasHandlers();
}

void TraceEvent::Fire(const char16_t* text) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Base::Fire(text);
}

void TraceEvent::Call(const char16_t* text) {
    Fire(text);
}

void TraceEvent::connect(corvane::LuaObjectRef function, corvane::LuaObjectRef self) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Base::connect(function, self);
}

void TraceEvent::connect(corvane::LuaObjectRef function) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Base::connect(function);
}

void TraceEvent::disconnect(corvane::LuaObjectRef function, corvane::LuaObjectRef self) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Base::disconnect(function, self);
}

void TraceEvent::disconnect(corvane::LuaObjectRef function) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Base::disconnect(function);
}

void Debug::Trace(const char16_t* format, ...) {
    if (!OnTrace.HasHandlers()) return;
    char16_t text[kTraceUnits];
    va_list args;
    va_start(args, format);
    const int needed = u16vsnprintf(text, kTraceUnits, format, args);
    va_end(args);
    const bool cut = needed < 0 || needed >= kTraceUnits;
    if (needed < 0) text[0] = 0;
    if (cut) DropCutUtf16Character(text, static_cast<int>(u16len(text)));
    Send(text);
    if (cut) AssertFailure(u"false", kDebugSource, kWideFormatLine);
}

void Debug::Trace(const char* format, ...) {
    if (!OnTrace.HasHandlers()) return;
    char text[kTraceUnits];
    va_list args;
    va_start(args, format);
    const int needed = format ? std::vsnprintf(text, kTraceUnits, format, args) : -1;
    va_end(args);
    const bool cut = needed < 0 || needed >= kTraceUnits;
    if (needed < 0) text[0] = 0;
    try {
        std::string utf8(text);
        if (cut) DropCutUtf8Character(utf8);
        Send(platform::Utf8ToUtf16(utf8).c_str());
    } catch (const std::exception&) {
    }
    if (cut) AssertFailure(u"false", kDebugSource, kNarrowFormatLine);
}

void Debug::RawTrace(const char16_t* text) {
    if (text && OnTrace.HasHandlers()) Send(text);
}

void Debug::AssertFailure(const char16_t* condition, const char16_t* file, int line) {
    Trace(u"ASSERT FAIL! [DISABLE ASSERTS BEFORE SHIP] - %ls in %ls at line %i",
          condition ? condition : kNull, file ? file : kNull, line);
}

}  // namespace nuvex
