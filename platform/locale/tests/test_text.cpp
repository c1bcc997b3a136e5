/*
 * Checks two string calls: LCMapString, which here removes nonspacing marks, and CompareString,
 * which orders accented names beside their plain letters. One helper measures and then maps a
 * string, the other compares two terminated strings. Further tests cover explicit lengths, short
 * buffers and the error code for each refused argument.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/locale_strings.h"

namespace {

// The text mapped without its nonspacing marks; "(failed N)" with the error.
std::u16string Stripped(const std::u16string& text) {
    // With a source length of -1 the terminator is mapped and counted too, so even an empty string
    // needs 1 and a 0 can only mean failure.
    const int needed = LCMapString(LOCALE_USER_DEFAULT, NORM_IGNORENONSPACE, text.c_str(), -1, nullptr, 0);
    if (needed == 0) return u"(failed)";
    // The filler shows up in the result if the second call leaves a place unwritten.
    std::u16string out(static_cast<size_t>(needed), u'?');
    const int written = LCMapString(0x0409, NORM_IGNORENONSPACE, text.c_str(), -1, out.data(), needed);
    EXPECT_EQ(written, needed);
    EXPECT_EQ(out.back(), u'\0');
    // A std::u16string compares its full length, so a terminator left in would make it unequal to
    // the expected text.
    out.pop_back();
    return out;
}

int Compare(const std::u16string& a, const std::u16string& b) {
    return CompareString(LOCALE_SYSTEM_DEFAULT, SORT_STRINGSORT, a.c_str(), -1, b.c_str(), -1);
}

TEST(MapIgnoringNonspace, DropsTheMarksOfEveryCanonicalDecomposition) {
    // The pair beyond the basic plane takes two UTF-16 units on each side, so it comes out right
    // only if surrogates are joined before the lookup.
    const struct {
        std::u16string in, out;
    } cases[] = {
        {u"Cr\u00E8me Br\u00FBl\u00E9e", u"Creme Brulee"},
        {u"\u00C5re K\u00F6ln \u00C9vora", u"Are Koln Evora"},
        {u"e\u0301 \u0301", u"e "},  // a mark of its own goes too
        {u"\u1EC6", u"E"},           // decomposes twice: E, circumflex, dot below
        {u"\u00D8resund \u00DF \u01C5", u"\u00D8resund \u00DF \u01C5"},  // no canonical decomposition
        {u"\uF900", u"\u8C48"},          // a singleton keeps its one character
        {u"\U0001109A", u"\U00011099"},  // beyond the basic plane
        {u"a\xD800z", u"a\xD800z"},      // a lone surrogate stays as it is
        {u"C\u00F4te d'Ivoire", u"Cote d'Ivoire"},
    };
    for (const auto& c : cases) EXPECT_EQ(Stripped(c.in), c.out);
}

TEST(MapIgnoringNonspace, LengthsAndBuffers) {
    const std::u16string text = u"\u00C5re";
    char16_t out[8] = {};
    // An explicit length maps just those two units, and the result of 2 counts no terminator.
    EXPECT_EQ(LCMapString(1033, NORM_IGNORENONSPACE, text.c_str(), 2, out, 8), 2);  // no terminator
    EXPECT_EQ(std::u16string(out, 2), u"Ar");
    SetLastError(0);
    // Three letters and the terminator need 4 places, one more than offered.
    EXPECT_EQ(LCMapString(1033, NORM_IGNORENONSPACE, text.c_str(), -1, out, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    std::u16string longName;
    for (int i = 0; i < 700; ++i) longName += u"\u00E9";
    EXPECT_EQ(Stripped(longName), std::u16string(700, u'e'));
}

TEST(MapIgnoringNonspace, Refusals) {
    char16_t buffer[16] = u"abc";
    // Each row departs from an accepted call in one respect. In the last, the destination starts
    // inside the source, so writing would overwrite text still to be read.
    const struct {
        LCID locale;
        DWORD flags;
        const char16_t* source;
        int sourceLength;
        char16_t* destination;
        int destinationLength;
        DWORD error;
    } cases[] = {
        {0x0407, NORM_IGNORENONSPACE, u"a", -1, buffer, 16, ERROR_INVALID_PARAMETER},
        {1033, 0, u"a", -1, buffer, 16, ERROR_INVALID_FLAGS},
        {1033, NORM_IGNORENONSPACE | 1, u"a", -1, buffer, 16, ERROR_INVALID_FLAGS},
        {1033, NORM_IGNORENONSPACE, nullptr, -1, buffer, 16, ERROR_INVALID_PARAMETER},
        {1033, NORM_IGNORENONSPACE, u"a", 0, buffer, 16, ERROR_INVALID_PARAMETER},
        {1033, NORM_IGNORENONSPACE, u"a", -2, buffer, 16, ERROR_INVALID_PARAMETER},
        {1033, NORM_IGNORENONSPACE, u"a", -1, nullptr, 4, ERROR_INVALID_PARAMETER},
        {1033, NORM_IGNORENONSPACE, buffer, -1, buffer + 1, 8, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // Cleared first, so that an error left by the previous row can't satisfy the check.
        SetLastError(0);
        EXPECT_EQ(
            LCMapString(c.locale, c.flags, c.source, c.sourceLength, c.destination, c.destinationLength), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    }
}

TEST(StringSort, AccentedLettersSortBesideTheirBaseLetters) {
    std::vector<std::u16string> names = {u"Kusel",    u"Oslo",   u"\u00D6rebro", u"Arvika",     u"K\u00F6ln",
                                         u"\u00C5re", u"Aachen", u"Zug",         u"Z\u00FCrich"};
    std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
        // CompareString answers with nonzero codes for less, equal and greater, so the result must
        // be compared with a code; used directly as a bool, it would call equal names less and
        // break std::sort.
        return Compare(a, b) == CSTR_LESS_THAN;
    });
    const std::vector<std::u16string> expected = {u"Aachen",    u"\u00C5re", u"Arvika",
                                                  u"K\u00F6ln", u"Kusel",    u"\u00D6rebro",
                                                  u"Oslo",      u"Zug",      u"Z\u00FCrich"};
    EXPECT_EQ(names, expected);

    EXPECT_EQ(Compare(u"K\u00F6ln", u"K\u00F6ln"), CSTR_EQUAL);
    EXPECT_EQ(Compare(u"Kusel", u"K\u00F6ln"), CSTR_GREATER_THAN);
    EXPECT_EQ(CompareString(LOCALE_USER_DEFAULT, SORT_STRINGSORT, u"K\u00F6lner", 4, u"K\u00F6ln", -1),
              CSTR_EQUAL);
}

TEST(StringSort, Refusals) {
    SetLastError(0);
    // Flags of 0 are refused: the call has to ask for the string sort by name.
    EXPECT_EQ(CompareString(1033, 0, u"a", -1, u"b", -1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    SetLastError(0);
    EXPECT_EQ(CompareString(1033, SORT_STRINGSORT, nullptr, -1, u"b", -1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(CompareString(0x0407, SORT_STRINGSORT, u"a", -1, u"b", -1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
