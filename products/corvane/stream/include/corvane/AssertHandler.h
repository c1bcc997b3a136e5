// The assertion report of the base library's failure paths. The engine
// installs its own report; until then a failure writes one debug output line.
#pragma once

namespace corvane {

using AssertHandler = void (*)(const char16_t* condition, const char16_t* file, int line);

// Installs a handler (null restores the debug output line) and returns the
// previous one.
AssertHandler SetAssertHandler(AssertHandler handler);

// Reports a failed condition and returns: execution continues.
void ReportAssertFailure(const char16_t* condition, const char16_t* file, int line);

}  // namespace corvane
