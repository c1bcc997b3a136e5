/*
 * Strips nonspacing marks from UTF-16 text and compares two texts in English order. Both calls
 * first turn a pointer and length into a view, and check the locale and that view before the
 * flags. Mapping decodes one code point at a time and looks it up in a generated table, collecting
 * the result before it touches the destination. Comparison widens both texts for the C library's
 * collation and falls back to code point order when the host lacks the locale.
 */
#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "locale_internal.h"
#include "platform/locale_strings.h"
#include "platform/utf.h"

namespace {

using platform::locale_detail::KnownLocale;

// Links a code point to count entries of kNonspacePool starting at first. Declared ahead of the
// include, whose tables use it.
struct NonspaceMapping {
    char32_t codePoint;
    uint16_t first;
    uint8_t count;
};

#include "nonspace_table.inc"

static_assert(std::size(kNonspacePool) < 65536, "the pool outgrew its 16-bit offsets");

// The code points that cp keeps once its nonspacing marks are dropped.
void AppendWithoutNonspace(std::u16string& out, char32_t cp) {
    const auto* end = std::end(kNonspaceMappings);
    // The binary search needs the table sorted by code point. It stops at the first entry not
    // below cp, so equality is still to be tested; a code point without an entry is copied
    // unchanged.
    const auto* it = std::lower_bound(std::begin(kNonspaceMappings), end, cp,
                                      [](const NonspaceMapping& m, char32_t c) { return m.codePoint < c; });
    if (it == end || it->codePoint != cp) {
        platform::AppendUtf16(out, cp);
        return;
    }
    for (uint8_t i = 0; i < it->count; ++i) platform::AppendUtf16(out, kNonspacePool[it->first + i]);
}

// The units of a text given with a length, -1 for "up to the terminator"
// (terminatorCounts: the terminator too); false for an invalid length.
bool Units(const char16_t* text, int length, bool terminatorCounts, std::u16string_view& out) {
    if (!text || length < -1) return false;
    if (length == -1) {
        // LCMapString counts the terminator so that it is mapped and copied with the text;
        // CompareString leaves it out.
        out = std::u16string_view(text, platform::U16Length(text) + (terminatorCounts ? 1 : 0));
    } else {
        out = std::u16string_view(text, static_cast<size_t>(length));
    }
    return true;
}

// English collation, made once; null when the host has no such locale.
locale_t EnglishCollation() {
    // A local static is initialised once even when threads race, and the locale is kept for the
    // life of the process.
    static const locale_t collation = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "en_US.UTF-8", nullptr);
    return collation;
}

// A text as the C library's wide characters (a lone surrogate as U+FFFD),
// on the stack when it is short.
class WideText {
public:
    explicit WideText(std::u16string_view text) {
        wchar_t* out = m_short;
        // The terminator needs a place too: 259 units fit the 260 of m_short, while 260 go to
        // m_long. Decoding never adds units, so size() + 1 is enough.
        if (text.size() >= std::size(m_short)) {
            m_long.resize(text.size() + 1);
            out = m_long.data();
        }
        size_t n = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const char16_t unit = text[i];
            if (unit < 0xD800 || unit > 0xDFFF) {
                out[n++] = static_cast<wchar_t>(unit);
            } else if (unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                       text[i + 1] <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
                // extra ++i skips the low half.
                out[n++] = static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
                ++i;
            } else {
                out[n++] = 0xFFFD;
            }
        }
        out[n] = 0;
        m_text = out;
        m_length = n;
    }
    // m_text may point into the object's own m_short, so a copied pointer would refer to the other
    // object.
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;

    const wchar_t* c_str() const { return m_text; }
    std::wstring_view view() const { return {m_text, m_length}; }

private:
    wchar_t m_short[260];
    std::wstring m_long;
    const wchar_t* m_text = nullptr;
    size_t m_length = 0;
};

}  // namespace

int LCMapString(LCID locale, DWORD flags, LPCWSTR source, int sourceLength, LPWSTR destination,
                int destinationLength) {
    std::u16string_view text;
    // A length of 0 is refused as empty, but an empty string passed with -1 is accepted, as its
    // terminator counts as one unit.
    if (!KnownLocale(locale) || !Units(source, sourceLength, true, text) || text.empty() ||
        destinationLength < 0 || (destinationLength > 0 && !destination)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags != NORM_IGNORENONSPACE) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const auto from = reinterpret_cast<uintptr_t>(source), to = reinterpret_cast<uintptr_t>(destination);
    // Compares the two ranges in bytes, 2 per unit. Buffers that merely touch pass, and a size
    // query has no destination to test.
    if (destinationLength > 0 && to < from + 2 * text.size() && from < to + 2 * size_t(destinationLength)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string mapped;
    mapped.reserve(text.size());
    while (!text.empty()) {
        char32_t cp = 0;
        const size_t used = platform::Utf16Sequence(text, cp);
        // A unit that does not decode is copied as it is; removing it here keeps the loop moving.
        if (used == 0) {
            mapped.push_back(text.front());
            text.remove_prefix(1);
            continue;
        }
        AppendWithoutNonspace(mapped, cp);
        text.remove_prefix(used);
    }
    // Includes a terminator only if the source view had one.
    const int needed = static_cast<int>(mapped.size());
    if (destinationLength == 0) return needed;
    if (destinationLength < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(mapped.begin(), mapped.end(), destination);
    return needed;
}

int CompareString(LCID locale, DWORD flags, LPCWSTR first, int firstLength, LPCWSTR second,
                  int secondLength) {
    std::u16string_view a, b;
    if (!KnownLocale(locale) || !Units(first, firstLength, false, a) ||
        !Units(second, secondLength, false, b)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Flags of 0 are refused as well; the caller has to ask for the string sort.
    if (flags != SORT_STRINGSORT) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const WideText wideA(a), wideB(b);
    const locale_t collation = EnglishCollation();
    const int order =
        collation ? wcscoll_l(wideA.c_str(), wideB.c_str(), collation) : wideA.view().compare(wideB.view());
    // Only the sign of order matters. CSTR_EQUAL is 2, which leaves 0 free to mean failure.
    return order < 0 ? CSTR_LESS_THAN : order == 0 ? CSTR_EQUAL : CSTR_GREATER_THAN;
}
