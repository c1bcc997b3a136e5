/*
 * Formats each message into a Line on the stack, so no heap memory is used here, and passes it to
 * one of two outputs; a null format prints nothing.
 */
#include "corvane/DebugPrint.h"

#include <cstdarg>

#include "platform/crt.h"
#include "platform/debug_output.h"

namespace {

// The message cut to its room, then the line end.
struct Line {
    char16_t text[256] = {};

    void Format(const char16_t* format, va_list args) {
        // The size, 254, includes the terminator, so length is at most 253 and the three writes
        // below end at index 255, the last unit.
        u16vsnprintf(text, kDebugPrintMessageUnits + 1, format, args);
        const size_t length = u16len(text);
        text[length] = u'\r';
        text[length + 1] = u'\n';
        text[length + 2] = 0;
    }
};

}  // namespace

void DebugPrint(const char16_t* format, ...) {
    if (!format) return;
    Line line;
    va_list args;
    va_start(args, format);
    line.Format(format, args);
    va_end(args);
    OutputDebugString(line.text);
}

void RetailPrint(const char16_t* format, ...) {
    if (!format) return;
    Line line;
    va_list args;
    va_start(args, format);
    line.Format(format, args);
    va_end(args);
    NKDbgPrintfW(u"%s", line.text);
}
