/*
 * Formats and parses the dump's text without allocating, so that it can run inside a signal
 * handler. Text is collected in a Line's fixed buffer and sent out by WriteTo, while ReadSmallFile
 * and LineReader bring files in and ParseUnsigned takes numbers from them. Input that does not fit
 * is cut rather than refused.
 */
#include "DumpText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Veltra {
namespace crash_detail {

namespace {

const char kHexUpper[] = "0123456789ABCDEF";
const char kHexLower[] = "0123456789abcdef";

}  // namespace

Line& Line::Text(const char* text) {
    return Text(text, TextLength(text));
}

// Cuts what exceeds the room left, so m_size never passes kLineCapacity. No terminator is added.
Line& Line::Text(const char* text, size_t length) {
    const size_t room = kLineCapacity - m_size;
    if (length > room) length = room;
    std::memcpy(m_text + m_size, text, length);
    m_size += length;
    return *this;
}

// Pads to at least eight digits: 0x1A2B is collected as B, 2, A, 1, filled with zeros and reversed
// into 0x00001A2B.
Line& Line::Hex(uint64_t value) {
    char digits[16];
    size_t count = 0;
    do {
        digits[count++] = kHexUpper[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (count < 8) digits[count++] = '0';
    char text[18] = {'0', 'x'};
    for (size_t i = 0; i < count; ++i) text[2 + i] = digits[count - 1 - i];
    return Text(text, 2 + count);
}

Line& Line::Unsigned(uint64_t value) {
    return Padded(value, 1);
}

// The width is a minimum: 7 at width 2 gives 07, while 2024 stays 2024. Twenty digits hold the
// largest 64-bit value.
Line& Line::Padded(uint64_t value, size_t width) {
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < width && count < sizeof(digits)) digits[count++] = '0';
    char text[20];
    for (size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
    return Text(text, count);
}

Line& Line::Decimal(int64_t value) {
    if (value < 0) {
        Text("-", 1);
        // Negated as unsigned, because the lowest int64_t has no positive counterpart and negating
        // it directly would overflow.
        return Unsigned(0 - static_cast<uint64_t>(value));
    }
    return Unsigned(static_cast<uint64_t>(value));
}

Line& Line::Guid(const CrashGuid& guid) {
    char text[kGuidTextSize];
    FormatGuid(text, guid);
    return Text(text, kGuidTextSize - 1);
}

// Carries on after a partial write or an interruption. A write of 0 bytes counts as failure, or
// the loop might never end.
bool Line::WriteTo(int file) const {
    size_t done = 0;
    while (done < m_size) {
        const ssize_t written = write(file, m_text + done, m_size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

size_t TextLength(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

bool Equal(const char* a, size_t aLength, const char* b, size_t bLength) {
    return aLength == bLength && std::memcmp(a, b, aLength) == 0;
}

// Points into path: "/usr/bin/app" gives "app", and a path ending in a slash gives empty text.
const char* BaseName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/') name = p + 1;
    return name;
}

size_t CopyText(char* target, size_t capacity, const char* text, size_t length) {
    if (capacity == 0) return 0;
    if (length > capacity - 1) length = capacity - 1;
    std::memcpy(target, text, length);
    target[length] = '\0';
    return length;
}

// Reads until the end or until the buffer is full, since one read may return only part. The
// capacity must be at least 1 for the terminator. A read error after opening returns what has
// arrived so far.
long ReadSmallFile(const char* path, char* buffer, size_t capacity) {
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    size_t size = 0;
    while (size + 1 < capacity) {
        const ssize_t got = read(file, buffer + size, capacity - 1 - size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size += static_cast<size_t>(got);
    }
    close(file);
    buffer[size] = '\0';
    return static_cast<long>(size);
}

// The line handed out points into m_buffer, without newline or terminator, and holds only until
// the following call. A last line without a newline is still returned.
bool LineReader::Next(const char*& line, size_t& length) {
    for (;;) {
        for (size_t i = m_begin; i < m_end; ++i) {
            if (m_buffer[i] == '\n') {
                line = m_buffer + m_begin;
                length = i - m_begin;
                m_begin = i + 1;
                return true;
            }
        }
        if (m_eof) {
            if (m_begin == m_end) return false;
            line = m_buffer + m_begin;
            length = m_end - m_begin;
            m_begin = m_end;
            return true;
        }
        // Moves the unfinished line to the front to make room for the rest of it.
        if (m_begin > 0) {
            std::memmove(m_buffer, m_buffer + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        if (m_end == sizeof(m_buffer)) {
            // A line longer than the buffer: hand out its start, drop the rest.
            line = m_buffer;
            length = m_end;
            m_begin = m_end = 0;
            // Read byte by byte, so that nothing past the newline is consumed and the following
            // call starts on a fresh line.
            char skip;
            ssize_t got;
            while ((got = read(m_file, &skip, 1)) == 1 && skip != '\n') {
            }
            if (got <= 0) m_eof = true;
            return true;
        }
        const ssize_t got = read(m_file, m_buffer + m_end, sizeof(m_buffer) - m_end);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
            m_eof = true;
        else
            m_end += static_cast<size_t>(got);
    }
}

// Leaves text on the first character that is no digit of the base: "7f00-8000" in base 16 gives
// 0x7F00 and stops at the dash. Without digits the result is 0 and text stays put; a value beyond
// 64 bits wraps.
uint64_t ParseUnsigned(const char*& text, const char* end, unsigned base) {
    uint64_t value = 0;
    while (text < end) {
        const char c = *text;
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        if (digit >= base) break;
        value = value * base + digit;
        ++text;
    }
    return value;
}

}  // namespace crash_detail

// Fills 38 characters and a terminator, with leading zeros kept: a data1 of 1 becomes 00000001.
// The first two bytes of data4 form a group of their own before the last six.
void FormatGuid(char (&buffer)[kGuidTextSize], const CrashGuid& guid) {
    size_t at = 0;
    auto hex = [&](uint64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            buffer[at++] = crash_detail::kHexLower[(value >> (4 * i)) & 0xF];
    };
    buffer[at++] = '{';
    hex(guid.data1, 8);
    buffer[at++] = '-';
    hex(guid.data2, 4);
    buffer[at++] = '-';
    hex(guid.data3, 4);
    buffer[at++] = '-';
    hex(guid.data4[0], 2);
    hex(guid.data4[1], 2);
    buffer[at++] = '-';
    for (int i = 2; i < 8; ++i) hex(guid.data4[i], 2);
    buffer[at++] = '}';
    buffer[at] = '\0';
}

}  // namespace Veltra
