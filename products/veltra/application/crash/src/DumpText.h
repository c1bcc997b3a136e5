// Building blocks of the dump that are safe inside a signal handler: a line
// formatted into a fixed buffer, whole small files and line-by-line reading
// through open and read, nothing allocated. The dump keeps its large buffers
// in static storage rather than on the stack, since a handler may run on a
// small alternate stack; so one dump is written at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "veltra/CrashDump.h"

namespace Veltra {
namespace crash_detail {

// Room for a line with a host path of the longest kind.
constexpr size_t kLineCapacity = 4096 + 512;

class Line {
public:
    Line& Text(const char* text);
    Line& Text(const char* text, size_t length);
    // "0x" and at least eight upper-case hexadecimal digits (more where an
    // address needs them).
    Line& Hex(uint64_t value);
    Line& Decimal(int64_t value);
    Line& Unsigned(uint64_t value);
    // Decimal with leading zeros up to `width` digits.
    Line& Padded(uint64_t value, size_t width);
    Line& Guid(const CrashGuid& guid);

    void Clear() { m_size = 0; }
    const char* Data() const { return m_text; }
    size_t Size() const { return m_size; }
    // Writes the whole line; false when the file refused it.
    bool WriteTo(int file) const;

private:
    char m_text[kLineCapacity];
    size_t m_size = 0;
};

size_t TextLength(const char* text);
bool Equal(const char* a, size_t aLength, const char* b, size_t bLength);
// The file name after the last '/'.
const char* BaseName(const char* path);
// Copies with a terminator, cutting to fit; returns the length copied.
size_t CopyText(char* target, size_t capacity, const char* text, size_t length);

// Reads at most capacity - 1 bytes and terminates; -1 when it cannot be read.
long ReadSmallFile(const char* path, char* buffer, size_t capacity);

// Lines of a file of any length, read through one buffer; a line longer than
// the buffer is cut.
class LineReader {
public:
    void Reset(int file) {
        m_file = file;
        m_begin = m_end = 0;
        m_eof = false;
    }
    bool Next(const char*& line, size_t& length);

private:
    int m_file = -1;
    char m_buffer[8192];
    size_t m_begin = 0;
    size_t m_end = 0;
    bool m_eof = false;
};

// Parses an unsigned number at `text` in the given base, advancing it.
uint64_t ParseUnsigned(const char*& text, const char* end, unsigned base);

}  // namespace crash_detail
}  // namespace Veltra
