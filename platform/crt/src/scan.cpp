/*
 * Reads fields from a UTF-16 string as a scanf format directs. u16vsscanf moves through the format
 * and the input together, matches white space and literal text itself, and passes each conversion
 * to Convert, which advances the input position and stores the field through the next pointer
 * argument. Integers are first read as sign and magnitude and only then fitted to the destination
 * type. The Step that Convert returns decides whether scanning goes on and whether the result can
 * be -1.
 */
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

#include "length_modifier.h"
#include "platform/crt.h"
#include "platform/utf.h"

namespace {

using platform::crt::ReadSize;
using platform::crt::Size;

// A match failure ends the scan with the count so far. An input failure means the text ran out,
// which gives -1 if nothing was converted before it.
enum class Step { Converted, MatchFailure, InputFailure };

// Every letter gets a value, so 'g' is 16, and other characters get 99. Both are too large for the
// bases used here, so a single comparison with the base rejects them.
int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

// The integer read: its magnitude (saturated), its sign, and whether the
// magnitude passed the 64-bit range.
struct Integer {
    unsigned long long magnitude = 0;
    bool negative = false;
    // Kept apart from the magnitude, because the saturated value 18446744073709551615 is also a
    // valid input.
    bool overflow = false;
};

// Reads an integer of the given base (0: decimal, 0x hex or 0 octal) from at
// most width units; false when no digit is there.
bool ReadInteger(const char16_t*& p, size_t width, int base, Integer& value) {
    // Works on a copy of the position, so p moves only when a number was read.
    const char16_t* q = p;
    size_t left = width;
    auto more = [&] { return left > 0 && *q; };
    if (more() && (*q == u'+' || *q == u'-')) {
        value.negative = *q == u'-';
        ++q;
        --left;
    }
    // The prefix counts only if a hex digit follows and the width has room for all three units.
    // Otherwise "0xg" reads as 0 and leaves "xg" in the input.
    const bool hexPrefix =
        more() && q[0] == u'0' && left >= 3 && (q[1] == u'x' || q[1] == u'X') && DigitValue(q[2]) < 16;
    if ((base == 0 || base == 16) && hexPrefix) {
        q += 2;
        left -= 2;
        base = 16;
    } else if (base == 0) {
        // The leading 0 is not skipped, as it is a digit itself: "0" alone must still read as 0,
        // and "010" gives 8.
        base = (more() && q[0] == u'0') ? 8 : 10;
    }
    const unsigned long long limit = std::numeric_limits<unsigned long long>::max();
    bool any = false;
    while (more() && DigitValue(*q) < base) {
        const unsigned digit = static_cast<unsigned>(DigitValue(*q));
        // Tested before multiplying, so the product cannot wrap. In base 10, a magnitude of
        // 1844674407370955161 accepts a 5 as its next digit, but a 6 overflows. Later digits are
        // still consumed, so they do not spill into the next field.
        if (value.magnitude > (limit - digit) / static_cast<unsigned>(base)) {
            value.overflow = true;
            value.magnitude = limit;
        } else if (!value.overflow) {
            value.magnitude = value.magnitude * static_cast<unsigned>(base) + digit;
        }
        any = true;
        ++q;
        --left;
    }
    if (!any) return false;
    p = q;
    return true;
}

// A signed field saturates at its type's range.
template <class T>
T SignedValue(const Integer& value) {
    using U = std::make_unsigned_t<T>;
    const U maxMagnitude = static_cast<U>(std::numeric_limits<T>::max());
    if (value.negative) {
        // The negative range reaches one further than the positive: for signed char, -128 passes
        // and -129 saturates to -128.
        if (value.overflow || value.magnitude > static_cast<unsigned long long>(maxMagnitude) + 1) {
            return std::numeric_limits<T>::min();
        }
        // Taking one off before negating keeps the lowest long long in reach, since its magnitude
        // does not fit the type. For -128 this is -127 - 1. For "-0" the subtraction wraps, the
        // cast gives -1, and 1 - 1 is 0.
        return static_cast<T>(-static_cast<long long>(value.magnitude - 1) - 1);
    }
    if (value.overflow || value.magnitude > maxMagnitude) return std::numeric_limits<T>::max();
    return static_cast<T>(value.magnitude);
}

// An unsigned field saturates at its maximum; a minus sign negates modulo
// the type's range, as strtoul does.
template <class T>
T UnsignedValue(const Integer& value) {
    // The range is checked before the sign, so for a 16-bit type both "70000" and "-70000" give
    // 65535.
    if (value.overflow || value.magnitude > std::numeric_limits<T>::max())
        return std::numeric_limits<T>::max();
    const T magnitude = static_cast<T>(value.magnitude);
    // Small types are promoted to int for the subtraction, and the cast brings the result back
    // into range: "-1" gives 65535 in 16 bits.
    return value.negative ? static_cast<T>(T(0) - magnitude) : magnitude;
}

// The size fixes how many bytes are written, so the caller's pointer must match it: `%hhd` writes
// one byte, and `%ld` writes four even where the compiler's own long has eight.
void StoreSigned(va_list& args, Size size, const Integer& value) {
    switch (size) {
        case Size::Char:
            *va_arg(args, signed char*) = SignedValue<signed char>(value);
            break;
        case Size::Short:
            *va_arg(args, short*) = SignedValue<short>(value);
            break;
        case Size::Long:
            *va_arg(args, int32_t*) = SignedValue<int32_t>(value);
            break;
        case Size::LongLong:
            *va_arg(args, long long*) = SignedValue<long long>(value);
            break;
        case Size::SizeT:
            *va_arg(args, ptrdiff_t*) = SignedValue<ptrdiff_t>(value);
            break;
        default:
            *va_arg(args, int*) = SignedValue<int>(value);
            break;
    }
}

// Serves %u, %x, %X and %o. A minus sign is accepted for all of them, so `%u` stores 4294967295
// for "-1".
void StoreUnsigned(va_list& args, Size size, const Integer& value) {
    switch (size) {
        case Size::Char:
            *va_arg(args, unsigned char*) = UnsignedValue<unsigned char>(value);
            break;
        case Size::Short:
            *va_arg(args, unsigned short*) = UnsignedValue<unsigned short>(value);
            break;
        case Size::Long:
            *va_arg(args, uint32_t*) = UnsignedValue<uint32_t>(value);
            break;
        case Size::LongLong:
            *va_arg(args, unsigned long long*) = UnsignedValue<unsigned long long>(value);
            break;
        case Size::SizeT:
            *va_arg(args, size_t*) = UnsignedValue<size_t>(value);
            break;
        default:
            *va_arg(args, unsigned*) = UnsignedValue<unsigned>(value);
            break;
    }
}

// Reads a floating-point field through strtod on a narrow copy of the
// candidate characters.
bool ReadFloat(const char16_t*& p, size_t width, long double& value) {
    // Copies every character that could belong to a number, letters included, since exponents, hex
    // digits, "inf" and "nan" need them. strtold then decides where the number ends.
    std::string narrow;
    for (size_t i = 0; i < width && p[i] && p[i] < 0x80; ++i) {
        const char c = static_cast<char>(p[i]);
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') break;
        narrow += c;
    }
    if (narrow.empty()) return false;
    char* end = nullptr;
    value = std::strtold(narrow.c_str(), &end);
    // One char was copied for each unit, so the length strtold used also counts units of the
    // input: "1.5kg" is copied whole, but p moves by 3.
    const size_t used = static_cast<size_t>(end - narrow.c_str());
    if (used == 0) return false;
    p += used;
    return true;
}

void SkipSpace(const char16_t*& p) {
    while (*p && u16isspace(*p)) ++p;
}

// One conversion; stores the field unless suppressed.
Step Convert(const char16_t*& p, char16_t conversion, Size size, size_t width, bool suppress, va_list& args) {
    // %c takes the next unit even if it is a space. For the others the end is tested after the
    // skip, so input holding only spaces is an input failure rather than a mismatch.
    if (conversion != u'c') SkipSpace(p);
    if (*p == 0) return Step::InputFailure;
    switch (conversion) {
        case u'c': {
            // Reads exactly `width` units, one by default, and adds no terminator. If the input is
            // shorter, nothing is stored.
            if (width == 0) width = 1;
            size_t n = 0;
            while (n < width && p[n]) ++n;
            if (n < width) return Step::InputFailure;
            if (!suppress) {
                if (size == Size::Short) {
                    char* out = va_arg(args, char*);
                    for (size_t i = 0; i < n; ++i) {
                        // Converting one unit at a time keeps the output at one byte for each
                        // unit. A surrogate pair is therefore converted as two separate units.
                        WideCharToMultiByte(CP_ACP, 0, p + i, 1, out + i, 1, nullptr, nullptr);
                    }
                } else {
                    char16_t* out = va_arg(args, char16_t*);
                    for (size_t i = 0; i < n; ++i) out[i] = p[i];
                }
            }
            p += n;
            return Step::Converted;
        }
        case u's': {
            if (width == 0) width = SIZE_MAX;
            // The field has at least one unit, because spaces were skipped and the end of input
            // was ruled out above.
            size_t n = 0;
            while (n < width && p[n] && !u16isspace(p[n])) ++n;
            if (!suppress) {
                if (size == Size::Short) {
                    // The width limits UTF-16 units, but a unit can become three bytes of UTF-8,
                    // so `%5hs` may need 16 bytes with the terminator.
                    const std::string utf8 = platform::Utf16ToUtf8(std::u16string_view(p, n));
                    char* out = va_arg(args, char*);
                    utf8.copy(out, utf8.size());
                    out[utf8.size()] = 0;
                } else {
                    char16_t* out = va_arg(args, char16_t*);
                    for (size_t i = 0; i < n; ++i) out[i] = p[i];
                    out[n] = 0;
                }
            }
            p += n;
            return Step::Converted;
        }
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            // Only %i lets the prefix choose the base: "010" is 8 for %i but 10 for %d.
            const int base = conversion == u'i'                           ? 0
                             : conversion == u'o'                         ? 8
                             : (conversion == u'x' || conversion == u'X') ? 16
                                                                          : 10;
            Integer value;
            if (!ReadInteger(p, width == 0 ? SIZE_MAX : width, base, value)) return Step::MatchFailure;
            if (!suppress) {
                if (conversion == u'd' || conversion == u'i') {
                    StoreSigned(args, size, value);
                } else {
                    StoreUnsigned(args, size, value);
                }
            }
            return Step::Converted;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A': {
            long double value = 0;
            if (!ReadFloat(p, width == 0 ? SIZE_MAX : width, value)) return Step::MatchFailure;
            if (!suppress) {
                // Unlike printf, scanf gets a pointer, which is not promoted, so a plain %f stores
                // a float and a double needs `l`.
                if (size == Size::Long) {
                    *va_arg(args, double*) = static_cast<double>(value);
                } else if (size == Size::LongDouble) {
                    *va_arg(args, long double*) = value;
                } else {
                    *va_arg(args, float*) = static_cast<float>(value);
                }
            }
            return Step::Converted;
        }
        // Any other letter ends the scan without taking an argument.
        default:
            return Step::MatchFailure;
    }
}

}  // namespace

int u16vsscanf(const char16_t* s, const char16_t* fmt, va_list args) {
    if (!s || !fmt) return -1;
    va_list ap;
    va_copy(ap, args);
    const char16_t* p = s;
    const char16_t* f = fmt;
    int assigned = 0;
    // Set by suppressed conversions too, which the count leaves out: `%*d %d` on "5" returns 0 and
    // not -1.
    bool converted = false;
    bool inputFailure = false;
    while (*f) {
        // A run of white space in the format matches any amount of it in the input, including
        // none.
        if (u16isspace(*f)) {
            while (u16isspace(*f)) ++f;
            SkipSpace(p);
            continue;
        }
        if (*f != u'%' || f[1] == u'%') {
            if (*f == u'%') {
                // Moves to the second '%', which is then compared like any literal. Spaces in the
                // input before it are skipped, as for most conversions.
                ++f;
                SkipSpace(p);
            }
            if (*p == 0) {
                inputFailure = true;
                break;
            }
            if (*p != *f) break;
            ++p;
            ++f;
            continue;
        }
        ++f;
        // With `*` the field is read but no pointer argument is taken for it.
        const bool suppress = *f == u'*';
        if (suppress) ++f;
        size_t width = 0;
        while (*f >= u'0' && *f <= u'9') {
            // Stops growing before the product could wrap; further digits are read and ignored.
            if (width < SIZE_MAX / 10) width = width * 10 + static_cast<size_t>(*f - u'0');
            ++f;
        }
        const Size size = ReadSize(f);
        // The format ended inside a conversion, so the scan stops with the fields stored so far.
        if (*f == 0) break;
        const char16_t conversion = *f++;
        const Step step = Convert(p, conversion, size, width, suppress, ap);
        if (step == Step::InputFailure) {
            inputFailure = true;
            break;
        }
        if (step == Step::MatchFailure) break;
        converted = true;
        if (!suppress) ++assigned;
    }
    va_end(ap);
    // With `%d`, empty input gives -1 but "x" gives 0, since there was text and it did not match.
    return (inputFailure && !converted) ? -1 : assigned;
}

int u16sscanf(const char16_t* s, const char16_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = u16vsscanf(s, fmt, args);
    va_end(args);
    return n;
}
