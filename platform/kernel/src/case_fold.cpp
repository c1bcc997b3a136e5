/*
 * Folds UTF-16 units through a 65,536-entry table built on first use, so that a comparison costs
 * one lookup per unit and no locale call. Single units, whole strings, equality and ordering share
 * that table and therefore agree with each other.
 */
#include "platform/case_fold.h"

#include <locale.h>

#include <cstdint>
#include <cwctype>
#include <vector>

namespace platform {

namespace {

bool IsSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// 64K units folded once: folding is on the path of every name compare. The
// case tables of glibc's C.UTF-8 locale cover the whole of Unicode; the
// process locale is left alone.
const std::vector<char16_t>& FoldTable() {
    // The static's initializer runs once even when threads race to it, and the table is not freed,
    // so references to it stay valid until the process ends.
    static const std::vector<char16_t>* table = [] {
        auto* folded = new std::vector<char16_t>(0x10000);
        locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        for (uint32_t unit = 0; unit < 0x10000; ++unit) {
            char16_t result = static_cast<char16_t>(unit);
            if (!IsSurrogate(unit) && utf8) {
                const wint_t upper = towupper_l(static_cast<wint_t>(unit), utf8);
                // An upper case form outside the plane is dropped and the unit itself is lowered
                // instead.
                const wint_t base = upper < 0x10000 ? upper : static_cast<wint_t>(unit);
                const wint_t lower = towlower_l(base, utf8);
                if (lower < 0x10000 && !IsSurrogate(lower)) result = static_cast<char16_t>(lower);
            } else if (unit >= 'A' && unit <= 'Z') {
                // Without the locale only ASCII letters fold: 'A' (65) becomes 'a' (97).
                result = static_cast<char16_t>(unit + 32);
            }
            (*folded)[unit] = result;
        }
        if (utf8) freelocale(utf8);
        return folded;
    }();
    return *table;
}

}  // namespace

char16_t FoldCase(char16_t unit) {
    return FoldTable()[unit];
}

std::u16string FoldCase(std::u16string_view text) {
    const std::vector<char16_t>& table = FoldTable();
    std::u16string folded(text);
    for (char16_t& unit : folded) unit = table[unit];
    return folded;
}

bool FoldedEqual(std::u16string_view a, std::u16string_view b) {
    // Folding maps one unit to one unit, so texts of different length cannot be equal.
    if (a.size() != b.size()) return false;
    const std::vector<char16_t>& table = FoldTable();
    for (size_t i = 0; i < a.size(); ++i) {
        if (table[a[i]] != table[b[i]]) return false;
    }
    return true;
}

int FoldedCompare(std::u16string_view a, std::u16string_view b) {
    const std::vector<char16_t>& table = FoldTable();
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const char16_t x = table[a[i]], y = table[b[i]];
        if (x != y) return x < y ? -1 : 1;
    }
    // One text begins the other here, so length decides: "ab" against "ABC" gives -1, equal
    // lengths give 0.
    return a.size() < b.size() ? -1 : a.size() > b.size();
}

}  // namespace platform
