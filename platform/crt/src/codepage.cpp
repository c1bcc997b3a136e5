/*
 * Converts text between 8-bit code pages and UTF-16. The two public conversions check their
 * arguments, pick a coder by code page (a table for Windows-1252, the UTF helpers for UTF-8, iconv
 * for the rest) and let it build the whole result in a string. Only then do they answer a size
 * query or copy to the caller's buffer, so a failed call leaves that buffer untouched. Coders
 * report a Result, which the public functions turn into a last error.
 */
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/crt.h"
#include "platform/utf.h"

static_assert(std::endian::native == std::endian::little, "iconv is driven with UTF-16LE");

namespace {

constexpr char16_t kReplacement = 0xFFFD;
// Zero can serve as the marker because no byte from 0x80 to 0x9F decodes to U+0000.
constexpr char16_t kUndefined = 0;

// Windows-1252 bytes 0x80..0x9F; the five bytes the code page leaves
// undefined decode to the C1 control of the same value unless the caller asks
// for invalid characters to fail.
constexpr char16_t kCp1252High[32] = {
    0x20AC,     kUndefined, 0x201A, 0x0192, 0x201E, 0x2026,     0x2020, 0x2021,
    0x02C6,     0x2030,     0x0160, 0x2039, 0x0152, kUndefined, 0x017D, kUndefined,
    kUndefined, 0x2018,     0x2019, 0x201C, 0x201D, 0x2022,     0x2013, 0x2014,
    0x02DC,     0x2122,     0x0161, 0x203A, 0x0153, kUndefined, 0x017E, 0x0178,
};

// The public conversions report Invalid as ERROR_NO_UNICODE_TRANSLATION and Unsupported, meaning
// iconv has no such converter, as ERROR_INVALID_PARAMETER.
enum class Result { Ok, Invalid, Unsupported };

bool IsSystemCodePage(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_WINDOWS_1252;
}

// Appends one unit per byte: 0x80 gives U+20AC, while 0x81 gives U+0081, or Invalid under
// MB_ERR_INVALID_CHARS. After Invalid, out holds the part decoded so far, which callers must
// discard.
Result DecodeCp1252(std::string_view in, DWORD flags, std::u16string& out) {
    for (const char ch : in) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would turn negative and
        // miss the range test.
        const unsigned char b = static_cast<unsigned char>(ch);
        char16_t unit = b;
        if (b >= 0x80 && b <= 0x9F) {
            unit = kCp1252High[b - 0x80];
            if (unit == kUndefined) {
                if (flags & MB_ERR_INVALID_CHARS) return Result::Invalid;
                unit = b;
            }
        }
        out.push_back(unit);
    }
    return Result::Ok;
}

// Returns the byte for a unit, or -1 if there is none; the int result keeps byte 0xFF apart from
// -1. The table is searched backwards: U+2122 sits at index 25, so it gives 0x99.
int EncodeCp1252Unit(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == unit && unit != kUndefined) return 0x80 + i;
    }
    // The undefined bytes round-trip through their C1 controls.
    if (unit >= 0x80 && unit <= 0x9F && kCp1252High[unit - 0x80] == kUndefined) return unit;
    return -1;
}

Result DecodeUtf8(std::string_view in, DWORD flags, std::u16string& out) {
    size_t i = 0;
    while (i < in.size()) {
        char32_t cp = 0;
        const size_t n = platform::Utf8Sequence(in.substr(i), cp);
        // A position where no sequence can be read costs one byte and yields one U+FFFD, so
        // decoding picks up again at the very next byte.
        if (n == 0) {
            if (flags & MB_ERR_INVALID_CHARS) return Result::Invalid;
            out.push_back(kReplacement);
            ++i;
        } else {
            platform::AppendUtf16(out, cp);
            i += n;
        }
    }
    return Result::Ok;
}

// Units to step over for the character at the start of in: a surrogate pair
// is one character, a lone surrogate one unit.
size_t CharacterUnits(std::u16string_view in) {
    char32_t cp;
    // The helper gives 0 for a lone surrogate; raising that to 1 guarantees that callers move
    // forward.
    return std::max<size_t>(platform::Utf16Sequence(in, cp), 1);
}

// A lone surrogate becomes U+FFFD unless WC_ERR_INVALID_CHARS is set: D800 followed by 'A' gives
// the bytes EF BF BD 41.
Result EncodeUtf8(std::u16string_view in, DWORD flags, std::string& out) {
    size_t i = 0;
    while (i < in.size()) {
        char32_t cp = kReplacement;
        const size_t n = platform::Utf16Sequence(in.substr(i), cp);
        if (n == 0 && (flags & WC_ERR_INVALID_CHARS)) return Result::Invalid;
        platform::AppendUtf8(out, n == 0 ? kReplacement : cp);
        i += std::max<size_t>(n, 1);
    }
    return Result::Ok;
}

// Other numbered code pages go through iconv under their "CP<n>" names.
class Converter {
public:
    // iconv_open takes the target encoding first. It signals failure with (iconv_t)-1 rather than
    // null, so callers must test ok() before using get().
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(m_cd);
    }
    // A copy would share the descriptor, and both destructors would close it.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// The code pages iconv knows by another name than "CP<n>".
struct NamedCodePage {
    UINT codePage;
    const char* name;
};
constexpr NamedCodePage kNamedCodePages[] = {
    {50220, "ISO-2022-JP"},    // JIS X 0208 with escapes
    {50221, "ISO-2022-JP-3"},  // the same with half-width katakana
    {51932, "EUC-JP-MS"},     {20866, "KOI8-R"}, {21866, "KOI8-U"},
};

// Looks in the table first, then builds the name: 20866 gives KOI8-R, 1251 gives CP1251.
std::string CodePageName(UINT codePage) {
    for (const NamedCodePage& named : kNamedCodePages) {
        if (named.codePage == codePage) return named.name;
    }
    return "CP" + std::to_string(codePage);
}

// Runs iconv chunk by chunk. Each call advances src and lowers srcLeft, so the loop resumes where
// the last call stopped.
Result DecodeIconv(UINT codePage, std::string_view in, DWORD flags, std::u16string& out) {
    // Naming the byte order keeps iconv from putting a byte order mark in front of the output.
    Converter cd("UTF-16LE", CodePageName(codePage).c_str());
    if (!cd.ok()) return Result::Unsupported;
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char16_t chunk[256];
    while (srcLeft > 0) {
        char* dst = reinterpret_cast<char*>(chunk);
        size_t dstLeft = sizeof(chunk);
        const size_t rc = iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
        // Must come before the error check, since iconv may have converted text before it stopped.
        // With 500 of the 512 bytes left, 6 units are kept.
        out.append(chunk, (sizeof(chunk) - dstLeft) / sizeof(char16_t));
        // E2BIG only means that the chunk is full, so the loop goes on with an empty one. Other
        // errors leave src at the offending byte, which must be stepped over by hand or the loop
        // would never end.
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            if (flags & MB_ERR_INVALID_CHARS) return Result::Invalid;
            out.push_back(kReplacement);
            ++src;
            --srcLeft;
        }
    }
    return Result::Ok;
}

// Takes no flags and never returns Invalid: a character the code page lacks becomes defaultChar
// and sets usedDefault, which is otherwise left as the caller set it.
Result EncodeIconv(UINT codePage, std::u16string_view in, char defaultChar, bool* usedDefault,
                   std::string& out) {
    Converter cd(CodePageName(codePage).c_str(), "UTF-16LE");
    if (!cd.ok()) return Result::Unsupported;
    char* src = reinterpret_cast<char*>(const_cast<char16_t*>(in.data()));
    size_t srcLeft = in.size() * sizeof(char16_t);
    char chunk[256];
    while (srcLeft > 0) {
        char* dst = chunk;
        size_t dstLeft = sizeof(chunk);
        const size_t rc = iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
        out.append(chunk, sizeof(chunk) - dstLeft);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            out.push_back(defaultChar);
            *usedDefault = true;
            // srcLeft counts bytes, so it is halved to find the unit where iconv stopped: with 4
            // units in and 4 bytes left, that is index 2. A surrogate pair there skips 4 bytes and
            // costs a single default character.
            const size_t skip =
                CharacterUnits(in.substr(in.size() - srcLeft / sizeof(char16_t))) * sizeof(char16_t);
            src += skip;
            srcLeft -= skip;
        }
    }
    return Result::Ok;
}

// Always returns 0, so callers can set the error and return in one statement. Success leaves the
// last error unchanged.
int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // With -1 the terminator is converted and counted: "ab" gives 3 units. With an explicit count,
    // the output is terminated only if the input included the terminator.
    const size_t bytes =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const std::string_view in(lpMultiByteStr, bytes);
    std::u16string out;
    Result result;
    if (IsSystemCodePage(CodePage)) {
        result = DecodeCp1252(in, dwFlags, out);
    } else if (CodePage == CP_UTF8) {
        result = DecodeUtf8(in, dwFlags, out);
    } else {
        result = DecodeIconv(CodePage, in, dwFlags, out);
    }
    if (result == Result::Unsupported) return Fail(ERROR_INVALID_PARAMETER);
    if (result == Result::Invalid) return Fail(ERROR_NO_UNICODE_TRANSLATION);
    // A size query runs the full conversion, so invalid input already fails here and not just on
    // the second call.
    if (cchWideChar == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(cchWideChar)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(lpWideCharStr, out.data(), out.size() * sizeof(char16_t));
    return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar) {
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // UTF-8 has no default character.
    if (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar)) return Fail(ERROR_INVALID_PARAMETER);
    const size_t units = cchWideChar == -1 ? u16len(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    const std::u16string_view in(lpWideCharStr, units);
    // Only the first byte of lpDefaultChar is used.
    const char defaultChar = lpDefaultChar ? *lpDefaultChar : '?';
    bool usedDefault = false;
    std::string out;
    Result result = Result::Ok;
    if (IsSystemCodePage(CodePage)) {
        for (size_t i = 0; i < in.size(); ++i) {
            // There is no best-fit substitution: a unit without an exact byte becomes the default
            // character.
            const int b = EncodeCp1252Unit(in[i]);
            if (b >= 0) {
                out.push_back(static_cast<char>(b));
                continue;
            }
            out.push_back(defaultChar);
            usedDefault = true;
            // The loop's own ++i steps over one unit, so only the rest is added here: 1 for a
            // surrogate pair, 0 otherwise. A pair thus gives one default character, not two.
            i += CharacterUnits(in.substr(i)) - 1;
        }
    } else if (CodePage == CP_UTF8) {
        result = EncodeUtf8(in, dwFlags, out);
    } else {
        result = EncodeIconv(CodePage, in, defaultChar, &usedDefault, out);
    }
    if (result == Result::Unsupported) return Fail(ERROR_INVALID_PARAMETER);
    if (result == Result::Invalid) return Fail(ERROR_NO_UNICODE_TRANSLATION);
    // Set before the size checks, so size queries and calls with too small a buffer report it too.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    if (cbMultiByte == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(cbMultiByte)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(lpMultiByteStr, out.data(), out.size());
    return static_cast<int>(out.size());
}

// The whole text is decoded strictly before anything is written, so an undefined byte fails the
// call even if it lies beyond the first n.
size_t u16mbstowcs(char16_t* dst, const char* src, size_t n) {
    if (!src) return static_cast<size_t>(-1);
    std::u16string out;
    if (DecodeCp1252(src, MB_ERR_INVALID_CHARS, out) != Result::Ok) return static_cast<size_t>(-1);
    if (!dst) return out.size();
    const size_t count = out.size() < n ? out.size() : n;
    std::memcpy(dst, out.data(), count * sizeof(char16_t));
    // "abcd" with n = 5 writes 4 units and a terminator; with n = 3 it writes 3 units without one.
    // The caller must terminate the text itself when the result equals n.
    if (count < n) dst[count] = 0;
    return count;
}

BOOL IsValidCodePage(UINT CodePage) {
    if (CodePage == CP_WINDOWS_1252 || CodePage == CP_UTF8) return TRUE;
    // CP_ACP names the system code page; it is not a code page of its own.
    if (CodePage == CP_ACP) return FALSE;
    // Opening a converter is the test itself; no text is converted, and the destructor closes it
    // on return.
    Converter cd("UTF-16LE", CodePageName(CodePage).c_str());
    return cd.ok() ? TRUE : FALSE;
}
