// The ticker's lines on the debug output.
#pragma once

#include <cstdarg>

#include "corvane/BString.h"
#include "platform/debug_output.h"

namespace Veltra::Operators::RSS {

// One formatted line (the platform's wide format: %s is UTF-16).
inline void Trace(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    Bstrlib::BString line;
    line.formatv(format, args);
    va_end(args);
    OutputDebugString(line);
}

// Starts an outside ticker program hidden from view, without waiting for it;
// a program that cannot be started is not reported. The path comes from a
// registry value other programs write: it goes through the launch table with
// an argument vector, never a shell.
void StartTickerProgram(const Bstrlib::BString& path, const Bstrlib::BString& commandLine);

}  // namespace Veltra::Operators::RSS
