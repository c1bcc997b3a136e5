/*
 * Formats in two passes, first measuring and then writing, so that long texts reach
 * OutputDebugString uncut.
 */
#include <cstdarg>
#include <string>

#include "platform/crt.h"
#include "platform/debug_output.h"

void NKDbgPrintfW(LPCWSTR format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    // The measuring pass consumes its va_list, so the writing pass needs one of its own.
    va_list measure;
    va_copy(measure, args);
    const int needed = u16vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) {
        va_end(args);
        return;
    }
    // The extra unit holds the terminator and is trimmed off below.
    std::u16string text(static_cast<size_t>(needed) + 1, u'\0');
    u16vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(needed));
    OutputDebugString(text.c_str());
}
