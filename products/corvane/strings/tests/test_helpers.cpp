/*
 * Tests the helpers that split strings, parse numbers and hold optional values. Tables pair a text
 * with its expected result, and separate checks cover what happens to the caller's outputs: lists
 * are appended to, and failed calls leave their outputs alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/BString.h"

using corvane::BString;
using corvane::BStringList;

namespace {

// Copies the views into owning strings, so that a whole list can be compared in one check.
std::vector<std::u16string> Texts(const BStringList& list) {
    std::vector<std::u16string> out;
    for (const BString& s : list) out.emplace_back(s.View());
    return out;
}

TEST(SplitQuery, PiecesBetweenAmpersands) {
    struct Row {
        const char16_t* text;
        std::vector<std::u16string> pieces;
    };
    // There is one piece more than there are separators, so "&&" gives three empty ones.
    const Row rows[] = {
        {u"a=1&b=2", {u"a=1", u"b=2"}},
        {u"a&", {u"a", u""}},
        {u"", {u""}},
        {u"&&", {u"", u"", u""}},
    };
    for (const Row& row : rows) {
        BStringList out;
        EXPECT_EQ(corvane::SplitQuery(out, BString(row.text)), static_cast<int>(row.pieces.size()));
        EXPECT_EQ(Texts(out), row.pieces) << BString(row.text);
    }
    // The list is not cleared first: one old piece and two new ones make the returned 3.
    BStringList out{BString(u"kept")};
    EXPECT_EQ(corvane::SplitQuery(out, BString(u"x&y")), 3);
    EXPECT_EQ(Texts(out), (std::vector<std::u16string>{u"kept", u"x", u"y"}));
}

TEST(SplitAt, FirstSeparator) {
    BString left(u"L"), right(u"R");
    EXPECT_FALSE(corvane::SplitAt(BString(u"novalue"), '=', left, right));
    EXPECT_EQ(left, u"L");
    EXPECT_EQ(right, u"R");
    // Only the first separator cuts; the second stays in the right half.
    EXPECT_TRUE(corvane::SplitAt(BString(u"key=a=b"), '=', left, right));
    EXPECT_EQ(left, u"key");
    EXPECT_EQ(right, u"a=b");
    BString text(u"a:b");
    // The source is also the left output, so "b" must be taken before the source is overwritten.
    EXPECT_TRUE(corvane::SplitAt(text, ':', text, right));
    EXPECT_EQ(text, u"a");
    EXPECT_EQ(right, u"b");
}

TEST(Parse, NumbersFromText) {
    struct Row {
        const char16_t* text;
        bool present;
        int value;
    };
    // Leading blanks and a sign are accepted and reading stops at the first other character. Text
    // without digits at the start yields no value, and the number in such a row is filler.
    const Row rows[] = {
        {u"", false, 0},   {u"  42", true, 42}, {u"12ab", true, 12}, {u"-7", true, -7},
        {u"x1", false, 0}, {u"   ", false, 0},  {u"+3", true, 3},
    };
    for (const Row& row : rows) {
        const corvane::optional<int> parsed = corvane::ParseInt(BString(row.text));
        EXPECT_EQ(parsed.has_value(), row.present) << BString(row.text);
        if (row.present) {
            EXPECT_EQ(parsed.value(), row.value) << BString(row.text);
        }
    }
    EXPECT_EQ(corvane::ParseLong(BString(u"-2147483648")).value(), INT32_MIN);
    // Values beyond 32 bits stop at the nearest limit.
    EXPECT_EQ(corvane::ParseLong(BString(u"-9000000000")).value(), INT32_MIN);
    EXPECT_EQ(corvane::ParseLong(BString(u"9000000000")).value(), INT32_MAX);
    EXPECT_EQ(corvane::ParseUInt(BString(u"4000000000")).value(), 4000000000u);
    EXPECT_FALSE(corvane::ParseUInt(BString()).has_value());
    EXPECT_FALSE(corvane::ParseLong(BString(u"-")).has_value());

    // The 99 is a marker that must survive the failed parse.
    unsigned out = 99;
    EXPECT_FALSE(corvane::TryParseInt(BString(u"none"), out));
    EXPECT_EQ(out, 99u);
    EXPECT_TRUE(corvane::TryParseInt(BString(u"17 items"), out));
    EXPECT_EQ(out, 17u);
}

TEST(Optional, PresenceAndDefaultValue) {
    const corvane::optional<BString> none;
    EXPECT_FALSE(none.has_value());
    EXPECT_FALSE(static_cast<bool>(none));
    // Reading an absent value gives a default-constructed one, where std::optional would throw.
    EXPECT_EQ(none.value().length(), 0);
    const corvane::optional<BString> some(BString(u"v"));
    EXPECT_TRUE(some);
    EXPECT_EQ(*some, u"v");
    EXPECT_EQ(corvane::optional<int>().value_or(5), 5);
}

}  // namespace
