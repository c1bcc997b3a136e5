/*
 * Basic operations on zero-terminated UTF-16 strings: length, comparison, case mapping and the
 * white-space test. Comparisons treat null as an empty string, and those that ignore case fold
 * each unit with platform::FoldCase. Case mapping and the space test answer ASCII directly and ask
 * glibc about the rest through one shared locale.
 */
#include <locale.h>

#include <clocale>
#include <cwctype>

#include "platform/case_fold.h"
#include "platform/crt.h"

namespace {

// The case tables of glibc's C.UTF-8 locale cover the whole of Unicode; the
// process locale is left alone.
locale_t CaseLocale() {
    // Created on first use and kept for the life of the process. It is null if newlocale fails, so
    // callers check it.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

bool IsSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

char16_t MapCase(char16_t c, wint_t (*map)(wint_t, locale_t), char16_t asciiFirst, char16_t asciiLast,
                 int asciiShift) {
    if (c < 0x80) {
        return (c >= asciiFirst && c <= asciiLast) ? static_cast<char16_t>(c + asciiShift) : c;
    }
    const locale_t locale = CaseLocale();
    // Half of a surrogate pair has no case of its own, and without the locale a non-ASCII unit
    // stays as it is.
    if (IsSurrogate(c) || locale == static_cast<locale_t>(nullptr)) return c;
    const wint_t mapped = map(static_cast<wint_t>(c), locale);
    // A mapping that leaves the BMP cannot be held in one unit.
    return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

}  // namespace

size_t u16len(const char16_t* s) {
    if (!s) return 0;
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int u16cmp(const char16_t* a, const char16_t* b) {
    // The largest size_t sets no practical limit, so the comparison ends at a difference or at the
    // terminator.
    return u16ncmp(a, b, static_cast<size_t>(-1));
}

int u16ncmp(const char16_t* a, const char16_t* b, size_t n) {
    if (!a) a = u"";
    if (!b) b = u"";
    for (size_t i = 0; i < n; ++i) {
        // Orders by unit value, not by code point: U+FF01 sorts after U+1F600, whose first unit is
        // 0xD83D.
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

int u16icmp(const char16_t* a, const char16_t* b) {
    return u16nicmp(a, b, static_cast<size_t>(-1));
}

int u16nicmp(const char16_t* a, const char16_t* b, size_t n) {
    if (!a) a = u"";
    if (!b) b = u"";
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = platform::FoldCase(a[i]);
        const char16_t y = platform::FoldCase(b[i]);
        if (x != y) return x < y ? -1 : 1;
        // x equals y here, so a zero means both strings ended together.
        if (x == 0) return 0;
    }
    return 0;
}

char16_t u16toupper(char16_t c) {
    return MapCase(c, towupper_l, u'a', u'z', -32);
}

char16_t u16tolower(char16_t c) {
    return MapCase(c, towlower_l, u'A', u'Z', 32);
}

bool u16isspace(char16_t c) {
    if (c < 0x80) return c == u' ' || (c >= u'\t' && c <= u'\r');
    const locale_t locale = CaseLocale();
    if (IsSurrogate(c) || locale == static_cast<locale_t>(nullptr)) return false;
    return iswspace_l(static_cast<wint_t>(c), locale) != 0;
}
