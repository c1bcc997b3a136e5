/*
 * Holds the failure handler in one process-wide atomic pointer that starts at the debug output
 * writer, and goes back to it when null is installed, so a report can call through the pointer
 * without a null test.
 */
#include "corvane/AssertHandler.h"

#include <atomic>
#include <string>

#include "platform/debug_output.h"

namespace corvane {

namespace {

void WriteAssertLine(const char16_t* condition, const char16_t* file, int line) {
    std::u16string text = u"ASSERT FAIL! [DISABLE ASSERTS BEFORE SHIP] - ";
    text += condition ? condition : u"(null)";
    text += u" in ";
    text += file ? file : u"(null)";
    text += u" at line ";
    // The digits and sign are ASCII, so widening each char is enough.
    for (char c : std::to_string(line)) text += static_cast<char16_t>(c);
    OutputDebugString(text.c_str());
}

std::atomic<AssertHandler> g_handler{&WriteAssertLine};

}  // namespace

AssertHandler SetAssertHandler(AssertHandler handler) {
    return g_handler.exchange(handler ? handler : &WriteAssertLine);
}

void ReportAssertFailure(const char16_t* condition, const char16_t* file, int line) {
    g_handler.load()(condition, file, line);
}

}  // namespace corvane
