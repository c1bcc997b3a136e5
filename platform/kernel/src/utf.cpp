/*
 * Converts text between UTF-8 and UTF-16 and checks whether either is well formed. Two readers
 * take one code point from the front of a view and return its length in units, or 0 when it is
 * ill-formed. The converters built on them turn a 0 into U+FFFD and move on by one unit, while the
 * checks answer false. A separate converter reads little-endian UTF-16 bytes at any alignment and
 * writes to the caller's buffer, with a fast path for ASCII.
 */
#include "platform/utf.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

constexpr char32_t kReplacement = 0xFFFD;

// Code points above the basic plane become a surrogate pair. U+1F600 less 0x10000 is 0xF600: its
// upper bits 0x3D give 0xD83D, its low ten bits 0x200 give 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// The lead byte's top bits tell the length and each later byte carries six bits: U+00E9 becomes
// 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29). The value is not checked here, so callers must pass a
// valid code point.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Returns 0 for empty input too. After a 0, cp may hold a partly decoded value and must not be
// used.
size_t Utf8Sequence(std::string_view in, char32_t& cp) {
    if (in.empty()) return 0;
    const unsigned char b = static_cast<unsigned char>(in[0]);
    size_t extra;
    char32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        extra = 1;
        cp = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        cp = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // The lead byte counts towards the size, so a sequence cut off by the end of the text is
    // refused before any read past it.
    if (extra >= in.size()) return 0;
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char c = static_cast<unsigned char>(in[k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and encoded surrogates: C0 80 decodes
    // to 0, below its minimum 0x80, and ED A0 80 decodes to 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}

std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    // Enough for any input: a sequence of one to three bytes yields one unit, four bytes yield
    // two, and a bad byte yields one.
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        char32_t cp = 0;
        const size_t n = Utf8Sequence(in.substr(i), cp);
        if (n == 0) {
            out.push_back(static_cast<char16_t>(kReplacement));
            // Skipping a single byte lets a valid sequence right after a bad byte still be read; a
            // cut-off E4 B8 gives two replacements.
            ++i;
        } else {
            AppendUtf16(out, cp);
            i += n;
        }
    }
    return out;
}

size_t Utf16Sequence(std::u16string_view in, char32_t& cp) {
    if (in.empty()) return 0;
    const char32_t unit = in[0];
    if (unit < 0xD800 || unit > 0xDFFF) {
        cp = unit;
        return 1;
    }
    // Refuses a low surrogate that comes first and a high one without a low one after it. Here cp
    // is left untouched.
    if (unit > 0xDBFF || in.size() < 2 || in[1] < 0xDC00 || in[1] > 0xDFFF) return 0;
    cp = 0x10000 + ((unit - 0xD800) << 10) + (in[1] - 0xDC00);
    return 2;
}

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        char32_t cp = kReplacement;
        const size_t n = Utf16Sequence(in.substr(i), cp);
        AppendUtf8(out, n == 0 ? kReplacement : cp);
        i += n == 0 ? 1 : n;
    }
    return out;
}

namespace {

// Copies the next eight units when all are ASCII (and none is 0 where a 0 unit
// ends the text); answers whether it did.
bool CopyAsciiBlock(const unsigned char* in, char* write, bool zeroEnds) {
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i zero = _mm_setzero_si128();
    // A unit is ASCII when no bit from 0x80 upwards is set. The comparison then marks both bytes
    // of each such unit, so eight ASCII units give the full mask 0xFFFF.
    const __m128i beyondAscii = _mm_and_si128(block, _mm_set1_epi16(int16_t(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyondAscii, zero)) != 0xFFFF) return false;
    if (zeroEnds && _mm_movemask_epi8(_mm_cmpeq_epi16(block, zero)) != 0) return false;
    // Packing narrows the units to bytes, and the low half holds all eight.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(write), _mm_packus_epi16(block, block));
#else
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, in, sizeof(low));
    std::memcpy(&high, in + 8, sizeof(high));
    constexpr uint64_t kNotAscii = 0xFF80FF80FF80FF80ull;
    constexpr uint64_t kOnes = 0x0001000100010001ull;
    constexpr uint64_t kTops = 0x8000800080008000ull;
    if ((low | high) & kNotAscii) return false;
    // Below 0x80 a unit borrows from its top bit only when it is 0.
    if (zeroEnds && (((low - kOnes) & ~low & kTops) | ((high - kOnes) & ~high & kTops))) return false;
    for (int k = 0; k < 4; ++k) {
        write[k] = char(low >> (16 * k));
        write[4 + k] = char(high >> (16 * k));
    }
#endif
    return true;
}

}  // namespace

// Does not check the space in out: the caller must provide three bytes per unit, the most a single
// unit can take (a surrogate pair takes four for two). No terminator is written; the result is the
// number of bytes.
size_t Utf16LeToUtf8(const void* bytes, size_t count, char* out, ZeroUnit zero) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    const auto unitAt = [in](size_t i) { return char32_t(in[2 * i]) | char32_t(in[2 * i + 1]) << 8; };
    char* write = out;
    for (size_t i = 0; i < count; ++i) {
        // Nearly all text the system converts is ASCII: eight units at a time
        // while they are.
        while (i + 8 <= count && CopyAsciiBlock(in + 2 * i, write, zero == ZeroUnit::Ends)) {
            write += 8;
            i += 8;
        }
        // The block loop may have consumed the last unit, and reading on would pass the end of the
        // input.
        if (i >= count) break;
        char32_t c = unitAt(i);
        if (c < 0x80) {
            if (c == 0 && zero == ZeroUnit::Ends) break;
            *write++ = char(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            const char32_t next = i + 1 < count ? unitAt(i + 1) : 0;
            if (c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                // Steps over the low surrogate; the outer loop's own increment covers the high
                // one.
                ++i;
            } else {
                c = kReplacement;
            }
        }
        if (c < 0x800) {
            *write++ = char(0xC0 | c >> 6);
        } else if (c < 0x10000) {
            *write++ = char(0xE0 | c >> 12);
            *write++ = char(0x80 | ((c >> 6) & 0x3F));
        } else {
            *write++ = char(0xF0 | c >> 18);
            *write++ = char(0x80 | ((c >> 12) & 0x3F));
            *write++ = char(0x80 | ((c >> 6) & 0x3F));
        }
        *write++ = char(0x80 | (c & 0x3F));
    }
    return static_cast<size_t>(write - out);
}

namespace {

// True when the text is made of well-formed sequences, as `sequence` reads them.
template <class View>
bool AllWellFormed(View text, size_t (*sequence)(View, char32_t&)) {
    // A non-empty rest gives either 0, which ends the check, or a positive length, so the loop
    // always advances. Empty text is well formed.
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t n = sequence(text.substr(i), cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace

bool IsWellFormedUtf8(std::string_view utf8) {
    return AllWellFormed(utf8, &Utf8Sequence);
}

bool IsWellFormedUtf16(std::u16string_view utf16) {
    return AllWellFormed(utf16, &Utf16Sequence);
}

// Null counts as empty text.
size_t U16Length(const char16_t* s) {
    if (!s) return 0;
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace platform
