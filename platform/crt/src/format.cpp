/*
 * Formats printf-style text into a UTF-16 buffer. u16vsnprintf walks the format, copies plain text
 * to an Output and has ReadSpec parse each conversion into a Spec, which selects the Put function
 * that prints it. Numbers are printed by the C library's snprintf and widened, while text,
 * characters and pointers are padded here. The helpers share one va_list by reference, so
 * arguments must be taken in format order: width, precision, value. Output goes on counting after
 * the buffer is full, so the result is the length of the whole text.
 */
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "length_modifier.h"
#include "platform/crt.h"
#include "platform/utf.h"

namespace {

using platform::crt::ReadSize;
using platform::crt::Size;

// Collects the formatted units, keeping only what fits the caller's buffer
// while still counting the whole result.
class Output {
public:
    Output(char16_t* buf, size_t count) : m_buf(buf), m_count(count) {}

    // The last slot is kept for the terminator: with a count of 4, units 0 to 2 are stored and
    // later ones are only counted. A count of 0 stores nothing.
    void Put(char16_t c) {
        if (m_buf && m_length + 1 < m_count) m_buf[m_length] = c;
        ++m_length;
    }
    void Put(const char16_t* s, size_t n) {
        for (size_t i = 0; i < n; ++i) Put(s[i]);
    }
    void PutAscii(const std::string& s) {
        // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended
        // into a 0xFFxx unit.
        for (const char c : s) Put(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    void Fill(char16_t c, size_t n) {
        for (size_t i = 0; i < n; ++i) Put(c);
    }
    // Ends the text after its last unit, or in the last slot when it was cut: "abcdef" with a
    // count of 4 leaves "abc" and returns 6. A length that int cannot hold gives -1, but the
    // buffer is terminated first.
    int Finish() {
        if (m_buf && m_count > 0) m_buf[m_length < m_count ? m_length : m_count - 1] = 0;
        return m_length > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(m_length);
    }

private:
    char16_t* m_buf;
    size_t m_count;
    // Units produced so far, including those that did not fit, so it may exceed m_count.
    size_t m_length = 0;
};

// One parsed conversion. A precision of -1 means none was given, which differs from 0. A new Spec
// is made for each conversion, so no flag carries over to the next.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
    Size size = Size::None;
    char16_t conversion = 0;
};

// The flags, width and precision in the narrow form that snprintf reads.
std::string NarrowSpec(const Spec& spec, const char* length, char conversion) {
    // The parts must come in the order snprintf expects: `%-8.3d` with length "ll" becomes
    // "%-8.3lld".
    std::string s = "%";
    if (spec.left) s += '-';
    if (spec.plus) s += '+';
    if (spec.space) s += ' ';
    if (spec.alternate) s += '#';
    if (spec.zero) s += '0';
    if (spec.width > 0) s += std::to_string(spec.width);
    // A precision of 0 has to be written out, because "%.0f" prints no decimals while "%f" prints
    // six.
    if (spec.precision >= 0) s += "." + std::to_string(spec.precision);
    s += length;
    s += conversion;
    return s;
}

// Calls snprintf once without a buffer to learn the length, then again into a string with one
// extra char for the terminator, which the resize drops. T must match the length modifier in the
// format, since snprintf cannot check it. An error or an empty result gives an empty string.
template <class T>
std::string Narrow(const std::string& format, T value) {
    const int n = std::snprintf(nullptr, 0, format.c_str(), value);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Pads to the width, counted in UTF-16 units, and never cuts: text longer than the width gets no
// padding. Left alignment overrides the zero flag, because trailing zeros would change how a
// number reads.
void PutPadded(Output& out, const Spec& spec, const char16_t* text, size_t n) {
    const size_t width = static_cast<size_t>(spec.width);
    const size_t pad = width > n ? width - n : 0;
    if (!spec.left) out.Fill(spec.zero ? u'0' : u' ', pad);
    out.Put(text, n);
    if (spec.left) out.Fill(u' ', pad);
}

void PutWideString(Output& out, const Spec& spec, const char16_t* s) {
    // The precision applies to the substitute as well, so a null string under `%.3s` prints "(nu".
    if (!s) s = u"(null)";
    size_t n = 0;
    while (s[n] && (spec.precision < 0 || n < static_cast<size_t>(spec.precision))) ++n;
    PutPadded(out, spec, s, n);
}

// An 8-bit string is UTF-8; a precision limits the bytes read, cut back to
// a character boundary.
void PutNarrowString(Output& out, const Spec& spec, const char* s) {
    if (!s) s = "(null)";
    size_t n = 0;
    while (s[n] && (spec.precision < 0 || n < static_cast<size_t>(spec.precision))) ++n;
    // The precision ended the loop, not the string. If the next byte is a continuation byte, the
    // cut lies inside a character, so n backs up to its lead byte: for C3 A9 E4 B8 AD and a
    // precision of 3, n goes from 3 to 2 and only the first character is kept.
    if (s[n]) {
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    }
    const std::u16string wide = platform::Utf8ToUtf16(std::string_view(s, n));
    PutPadded(out, spec, wide.data(), wide.size());
}

// Widens one byte through the system code page, or keeps the byte's own value when the conversion
// fails.
char16_t NarrowChar(int value) {
    const char byte = static_cast<char>(value);
    char16_t unit = 0;
    if (MultiByteToWideChar(CP_ACP, 0, &byte, 1, &unit, 1) != 1) return static_cast<unsigned char>(byte);
    return unit;
}

// For %s and %c a size decides before the letter's case does: `h` means narrow, `l` and `w` mean
// wide. Without one of these the lower-case letters are wide and the upper-case ones narrow.
bool IsWideText(const Spec& spec) {
    const bool upper = spec.conversion == u'S' || spec.conversion == u'C';
    if (spec.size == Size::Short) return false;
    if (spec.size == Size::Long || spec.size == Size::Wide) return true;
    return !upper;
}

// Fetches the argument by its size and widens it to 64 bits, so that one "ll" format serves every
// size. Types smaller than int arrive promoted, so they are read as int and then cut down: `%hhd`
// with 300 prints 44.
void PutInteger(Output& out, const Spec& spec, va_list& args) {
    const char conversion = static_cast<char>(spec.conversion);
    const bool isSigned = conversion == 'd' || conversion == 'i';
    std::string text;
    if (isSigned) {
        long long value;
        switch (spec.size) {
            case Size::Char:
                value = static_cast<signed char>(va_arg(args, int));
                break;
            case Size::Short:
                value = static_cast<short>(va_arg(args, int));
                break;
            case Size::Long:
                value = va_arg(args, int32_t);
                break;
            case Size::LongLong:
                value = va_arg(args, long long);
                break;
            case Size::SizeT:
                value = va_arg(args, ptrdiff_t);
                break;
            default:
                value = va_arg(args, int);
                break;
        }
        text = Narrow(NarrowSpec(spec, "ll", conversion), value);
    } else {
        // Unsigned values are widened with zeros, so `%x` with -1 prints eight f digits, not
        // sixteen.
        unsigned long long value;
        switch (spec.size) {
            case Size::Char:
                value = static_cast<unsigned char>(va_arg(args, unsigned));
                break;
            case Size::Short:
                value = static_cast<unsigned short>(va_arg(args, unsigned));
                break;
            case Size::Long:
                value = va_arg(args, uint32_t);
                break;
            case Size::LongLong:
                value = va_arg(args, unsigned long long);
                break;
            case Size::SizeT:
                value = va_arg(args, size_t);
                break;
            default:
                value = va_arg(args, unsigned);
                break;
        }
        text = Narrow(NarrowSpec(spec, "ll", conversion), value);
    }
    out.PutAscii(text);
}

void PutFloat(Output& out, const Spec& spec, va_list& args) {
    const char conversion = static_cast<char>(spec.conversion);
    // A float passed through `...` arrives as a double, so only the `L` modifier needs another
    // type. Reading the wrong one would also misplace the arguments that follow.
    if (spec.size == Size::LongDouble) {
        out.PutAscii(Narrow(NarrowSpec(spec, "L", conversion), va_arg(args, long double)));
    } else {
        out.PutAscii(Narrow(NarrowSpec(spec, "", conversion), va_arg(args, double)));
    }
}

// Pointers print as the platform prints them: all their hex digits, upper case.
void PutPointer(Output& out, const Spec& spec, va_list& args) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
    // Two hex digits for each byte of a pointer, with no terminator, as PutPadded takes a length.
    char16_t digits[2 * sizeof(uintptr_t)];
    const size_t n = sizeof(digits) / sizeof(digits[0]);
    for (size_t i = 0; i < n; ++i) {
        // The highest nibble comes first: with 16 digits, i = 0 shifts by 60 and i = 15 by 0.
        const unsigned nibble = static_cast<unsigned>((value >> (4 * (n - 1 - i))) & 0xF);
        digits[i] = static_cast<char16_t>(nibble < 10 ? u'0' + nibble : u'A' + nibble - 10);
    }
    Spec padded = spec;
    // The digits already carry their leading zeros, so a wider field is filled with spaces.
    padded.zero = false;
    PutPadded(out, padded, digits, n);
}

// Reads a width or precision: digits, or '*' taking an int argument.
int ReadCount(const char16_t*& p, va_list& args, bool& fromArgument) {
    fromArgument = false;
    if (*p == u'*') {
        ++p;
        fromArgument = true;
        return va_arg(args, int);
    }
    long long value = 0;
    while (*p >= u'0' && *p <= u'9') {
        // Growth stops once the value reaches INT_MAX, so the 64-bit sum cannot overflow, yet the
        // remaining digits are still consumed. With no digits the result is 0, which makes `%.f` a
        // precision of 0.
        if (value < INT_MAX) value = value * 10 + (*p - u'0');
        ++p;
    }
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// Parses one conversion after its '%'; false when the text is no conversion.
bool ReadSpec(const char16_t*& p, va_list& args, Spec& spec) {
    // Flags may come in any order and may repeat. A leading 0 is taken here, so `%08d` sets the
    // zero flag and leaves 8 as the width.
    for (;; ++p) {
        if (*p == u'-')
            spec.left = true;
        else if (*p == u'+')
            spec.plus = true;
        else if (*p == u' ')
            spec.space = true;
        else if (*p == u'#')
            spec.alternate = true;
        else if (*p == u'0')
            spec.zero = true;
        else
            break;
    }
    bool fromArgument = false;
    const int width = ReadCount(p, args, fromArgument);
    if (width < 0) {
        // A negative width from an argument means left alignment.
        spec.left = true;
        // INT_MIN has no positive counterpart in an int, so it becomes INT_MAX.
        spec.width = width == INT_MIN ? INT_MAX : -width;
    } else {
        spec.width = width;
    }
    if (*p == u'.') {
        ++p;
        const int precision = ReadCount(p, args, fromArgument);
        // A negative precision from an argument counts as none given.
        spec.precision = precision < 0 ? -1 : precision;
    }
    spec.size = ReadSize(p);
    // This may be the terminator. It then falls to the default case and p stays on it; p moves
    // past the letter only on success, and the caller relies on that.
    spec.conversion = *p;
    switch (spec.conversion) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o':
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
        case u's':
        case u'S':
        case u'c':
        case u'C':
        case u'p':
            ++p;
            return true;
        default:
            return false;
    }
}

}  // namespace

// A null format returns -1 and leaves the buffer untouched. A null buffer only measures. The
// arguments are read from a copy, so the caller's va_list does not move.
int u16vsnprintf(char16_t* buf, size_t count, const char16_t* fmt, va_list args) {
    if (!fmt) return -1;
    va_list ap;
    va_copy(ap, args);
    Output out(buf, count);
    const char16_t* p = fmt;
    while (*p) {
        if (*p != u'%') {
            out.Put(*p++);
            continue;
        }
        const char16_t* start = p++;
        if (*p == u'%') {
            out.Put(*p++);
            continue;
        }
        Spec spec;
        if (!ReadSpec(p, ap, spec)) {
            // Not a conversion: the text stands for itself.
            const char16_t* end = *p ? p + 1 : p;
            // p stands on the unit that stopped the parse, and that unit is copied too unless it
            // is the terminator: `%5q` prints as "%5q". Arguments already taken by a `*` stay
            // consumed.
            out.Put(start, static_cast<size_t>(end - start));
            p = end;
            continue;
        }
        switch (spec.conversion) {
            case u's':
            case u'S':
                if (IsWideText(spec)) {
                    PutWideString(out, spec, va_arg(ap, const char16_t*));
                } else {
                    PutNarrowString(out, spec, va_arg(ap, const char*));
                }
                break;
            case u'c':
            case u'C': {
                // Narrow and wide characters alike are promoted to int when passed through `...`.
                const int value = va_arg(ap, int);
                const char16_t unit = IsWideText(spec) ? static_cast<char16_t>(value) : NarrowChar(value);
                PutPadded(out, spec, &unit, 1);
                break;
            }
            case u'p':
                PutPointer(out, spec, ap);
                break;
            case u'd':
            case u'i':
            case u'u':
            case u'x':
            case u'X':
            case u'o':
                PutInteger(out, spec, ap);
                break;
            // ReadSpec accepts only known letters, so just the floating-point ones are left here.
            default:
                PutFloat(out, spec, ap);
                break;
        }
    }
    va_end(ap);
    return out.Finish();
}

int u16snprintf(char16_t* buf, size_t count, const char16_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = u16vsnprintf(buf, count, fmt, args);
    va_end(args);
    return n;
}
