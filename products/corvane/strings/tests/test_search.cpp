/*
 * Exercises searching, slicing and in-place editing, mostly through tables of arguments and
 * expected results. The rows concentrate on the edges: negative positions, positions at and past
 * the end, and empty or null texts. Captured diagnostic lines show which rejected edits are
 * reported and which are ignored silently.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/BString.h"
#include "platform/debug_output.h"

using Bstrlib::BString;

namespace {

TEST(BStringSearch, Find) {
    const BString s(u"abcdefabc");
    struct Row {
        const char16_t* needle;
        int pos;
        int expected;
    };
    // The text has 9 units. An empty needle matches at the start position itself, even at 9, but
    // 10 is past the end. "abcd" from 6 fails because only three units are left.
    const Row rows[] = {
        {u"", 3, 3},   {u"x", 6, -1}, {u"ab", -1, -1}, {u"abc", 0, 0},   {u"abc", 1, 6},
        {u"c", 9, -1}, {u"", 9, 9},   {u"", 10, -1},   {u"abcd", 6, -1}, {nullptr, 0, -1},
    };
    for (const Row& row : rows) {
        // The label sidesteps building a string from the null needle, which would write a
        // diagnostic of its own.
        EXPECT_EQ(s.find(row.needle, row.pos), row.expected)
            << (row.needle ? BString(row.needle) : BString(u"(null)")) << " at " << row.pos;
    }
    EXPECT_EQ(BString(u"abcdef").find(u"x", 6), -1);
    EXPECT_EQ(s.find(u'c', 3), 8);
    EXPECT_EQ(s.find(u'c', -1), -1);
    EXPECT_EQ(s.find(u'z', 0), -1);
}

TEST(BStringSearch, FindCaselessAndReverse) {
    const BString s(u"Hello World");
    EXPECT_EQ(s.findcaseless(u"WORLD"), 6);
    EXPECT_EQ(s.findcaseless(u""), 0);
    EXPECT_EQ(s.findcaseless(nullptr), -1);
    EXPECT_EQ(BString().findcaseless(u"a"), -1);

    const BString r(u"abcabc");
    struct Row {
        const char16_t* needle;
        int pos;
        int expected;
    };
    // The search runs backwards from the position, so "abc" is found at 3 from 6, and at 0 from 2.
    // The position may equal the length, 6, but not exceed it.
    const Row rows[] = {
        {u"abc", 6, 3}, {u"abc", 2, 0}, {u"bc", 6, 4}, {u"", 4, 4},
        {u"x", 6, -1},  {u"a", -1, -1}, {u"a", 7, -1}, {u"abcabcd", 6, -1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(r.reversefind(row.needle, row.pos), row.expected)
            << BString(row.needle) << " at " << row.pos;
    }
}

TEST(BStringSearch, CharacterSets) {
    const BString s(u"a,b;c\u4e2d");
    EXPECT_EQ(s.findchr(u",", 0), 1);
    // The argument is a set, not a sequence: from index 2 the comma at 1 is already behind, and
    // the semicolon at 3 matches.
    EXPECT_EQ(s.findchr(u";,", 2), 3);
    EXPECT_EQ(s.findchr(u"\u4e2d\u00e9", 0), 5);
    EXPECT_EQ(s.findchr(u"", 0), -1);
    EXPECT_EQ(s.findchr(nullptr, 0), -1);
    EXPECT_EQ(s.findchr(u",", 6), -1);
    EXPECT_EQ(s.findchr(u",", -1), -1);
    // The reverse search accepts the length, 6, as its start and returns the last member of the
    // set, the semicolon at 3; a start of 7 below finds nothing.
    EXPECT_EQ(s.reversefindchr(u",;", 6), 3);
    EXPECT_EQ(s.reversefindchr(u",", 6), 1);
    EXPECT_EQ(s.reversefindchr(u",;", 2), 1);
    EXPECT_EQ(s.reversefindchr(u"x", 6), -1);
    EXPECT_EQ(s.reversefindchr(u",", 7), -1);
    EXPECT_EQ(s.reversefindchr(u"", 3), -1);
}

TEST(BStringEdit, Midstr) {
    const BString s(u"abcdef");
    // The part before the text uses up length: from -2, four units leave only indexes 0 and 1.
    EXPECT_EQ(s.midstr(-2, 4), u"ab");
    EXPECT_EQ(s.midstr(4, 10), u"ef");
    EXPECT_EQ(s.midstr(7, 1), u"");
    // A start past the end gives an empty string with room for just the terminator.
    EXPECT_EQ(s.midstr(7, 1).capacity(), 1);
    EXPECT_EQ(s.midstr(2, -1), u"");
    EXPECT_EQ(s.midstr(2), u"cdef");
    EXPECT_EQ(s.midstr(1, 2).capacity(), 3);
}

TEST(BStringEdit, InsertRemoveTrunc) {
    BString s(u"abc");
    s.insert(1, BString(u"XY"), u'.');
    EXPECT_EQ(s, u"aXYbc");
    // The text has 5 units, so inserting at 7 first fills indexes 5 and 6 with dots.
    s.insert(7, BString(u"!"), u'.');
    EXPECT_EQ(s, u"aXYbc..!");
    s.insertchrs(1, 2, u'-');
    EXPECT_EQ(s, u"a--XYbc..!");
    BString t(u"ab");
    // Two fill units bring the text to position 4 and one more is inserted, hence three asterisks.
    t.insertchrs(4, 1, u'*');
    EXPECT_EQ(t, u"ab***");

    s = u"abcdef";
    // The range covers -1 to 1, so only "a" and "b" are removed.
    s.remove(-1, 3);
    EXPECT_EQ(s, u"cdef");
    s.remove(2, 100);
    EXPECT_EQ(s, u"cd");
    // A position past the end or a zero count changes nothing.
    s.remove(5, 1);
    s.remove(0, 0);
    EXPECT_EQ(s, u"cd");

    platform::DebugCapture capture;
    // Negative arguments leave the text alone and write one line for each call.
    s.trunc(-1);
    EXPECT_EQ(s, u"cd");
    s.insertchrs(-1, 1, u' ');
    s.insertchrs(0, -1, u' ');
    s.insert(-1, BString(u"x"), u' ');
    EXPECT_EQ(capture.Lines(), (std::vector<std::u16string>{
                                   u"BString::Failure in trunc\n", u"BString::Failure in insertchrs\n",
                                   u"BString::Failure in insertchrs\n", u"BString::Failure in insert\n"}));
    s.trunc(1);
    EXPECT_EQ(s, u"c");
    // Truncating beyond the length does not extend the string.
    s.trunc(5);
    EXPECT_EQ(s, u"c");
}

TEST(BStringEdit, Replace) {
    struct Row {
        const char16_t* text;
        int pos;
        int len;
        const char16_t* with;
        const char16_t* expected;
    };
    // Position 4 in "abc" is one past the end, so a blank fills the gap. A length reaching beyond
    // the text is cut off, and a length of zero turns the replacement into an insertion.
    const Row rows[] = {
        {u"abc", 4, 10, u"XY", u"abc XY"}, {u"abcdef", 1, 2, u"XYZ", u"aXYZdef"},
        {u"abcdef", 1, 3, u"", u"aef"},    {u"abcdef", 4, 2, u"Q", u"abcdQ"},
        {u"abc", 0, 0, u">", u">abc"},     {u"abc", 3, 0, u"!", u"abc!"},
    };
    for (const Row& row : rows) {
        BString s(row.text);
        s.replace(row.pos, row.len, row.with, u' ');
        EXPECT_EQ(s, row.expected) << BString(row.text) << " " << row.pos << "," << row.len;
    }
    platform::DebugCapture capture;
    BString s(u"abc");
    s.replace(0, 1, nullptr);
    s.replace(-1, 1, u"x");
    s.replace(0, -1, u"x");
    EXPECT_EQ(s, u"abc");
    EXPECT_EQ(capture.Lines(), std::vector<std::u16string>(3, u"BString::Failure in replace\n"));
}

TEST(BStringEdit, FindReplace) {
    struct Row {
        const char16_t* text;
        const char16_t* find;
        const char16_t* repl;
        int pos;
        bool caseless;
        const char16_t* expected;
    };
    // Replaced text is not searched again: "aaaa" with "aa" to "a" gives "aa", not "a". A start
    // position of 1 protects the first "abc", because matches before it are not considered.
    const Row rows[] = {
        {u"aaa", u"a", u"bb", 0, false, u"bbbbbb"},
        {u"aaaa", u"aa", u"a", 0, false, u"aa"},
        {u"abcabc", u"b", u"B", 0, false, u"aBcaBc"},
        {u"abcabc", u"bc", u"", 0, false, u"aa"},
        {u"abcabc", u"abc", u"x", 1, false, u"abcx"},
        {u"xyz", u"q", u"r", 0, false, u"xyz"},
        {u"aAaA", u"a", u"[]", 0, true, u"[][][][]"},
        {u"aAaA", u"a", u"[]", 0, false, u"[]A[]A"},
        {u"Path\\TO\\file", u"\\to\\", u"/", 0, true, u"Path/file"},
        {u"", u"a", u"b", 0, false, u""},
    };
    for (const Row& row : rows) {
        BString s(row.text);
        if (row.caseless) {
            s.findreplacecaseless(row.find, row.repl, row.pos);
        } else {
            s.findreplace(row.find, row.repl, row.pos);
        }
        EXPECT_EQ(s, row.expected) << BString(row.text) << ": " << BString(row.find) << " -> "
                                   << BString(row.repl);
    }

    platform::DebugCapture capture;
    BString s(u"abc");
    // An empty needle is reported, but a null needle or replacement returns silently, so four
    // calls leave two lines.
    s.findreplace(u"", u"x");
    s.findreplacecaseless(u"", u"x");
    s.findreplace(nullptr, u"x");
    s.findreplace(u"a", nullptr);
    EXPECT_EQ(s, u"abc");
    EXPECT_EQ(capture.Lines(), (std::vector<std::u16string>{u"BString::Failure in findreplace\n",
                                                            u"BString::Failure in findreplacecaseless\n"}));
}

TEST(BStringEdit, TrimsAndCase) {
    BString s(u" \t padded \r\n");
    // The default set includes blank, tab, carriage return and line feed.
    s.ltrim();
    EXPECT_EQ(s, u"padded \r\n");
    s.rtrim();
    EXPECT_EQ(s, u"padded");
    s.ltrim(BString(u"p"));
    // The argument is a set of units, so "added" loses "d", "e", "d" and "d" from the end and only
    // "a" is left.
    s.rtrim(BString(u"de"));
    EXPECT_EQ(s, u"a");
    BString all(u"xxxx");
    all.ltrim(BString(u"x"));
    EXPECT_EQ(all, u"");
    BString emptied(u"text");
    // An empty set clears the whole text rather than leaving it unchanged.
    emptied.rtrim(BString(u""));
    EXPECT_EQ(emptied, u"");
    BString self(u"aaa");
    // The set is the string being trimmed, so it must stay readable during the edit.
    self.ltrim(self);
    EXPECT_EQ(self, u"");

    // The sharp s stays as it is because its usual capital form is two letters and the mapping
    // goes unit by unit.
    BString mixed(u"Stra\u00dfe \u00e9t\u00e9 \u0434\u043e\u043c 1");
    mixed.toupper();
    EXPECT_EQ(mixed, u"STRA\u00dfE \u00c9T\u00c9 \u0414\u041e\u041c 1");
    mixed.tolower();
    EXPECT_EQ(mixed, u"stra\u00dfe \u00e9t\u00e9 \u0434\u043e\u043c 1");
}

}  // namespace
