/*
 * Pins down how strings are stored and compared: when a handle has a body, how capacity grows,
 * when a shared body is split, and what assigning, joining and ordering give. Expected capacities
 * include the terminating unit. Buffer pointers show whether two strings share a body, and
 * DebugCapture objects collect the diagnostic lines that bad arguments produce.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "corvane/BString.h"
#include "platform/debug_output.h"

using Bstrlib::BString;
using Bstrlib::BStringList;
using Bstrlib::tagbstring;

namespace {

// Comparing these pointers tells whether two strings use the same buffer.
const char16_t* Units(const BString& s) {
    return s;
}

TEST(BStringLifetime, EmptyHandleGetsItsBodyOnFirstRead) {
    BString s;
    EXPECT_EQ(s.length(), 0);
    EXPECT_FALSE(s.hasBody());
    EXPECT_EQ(s[0], 0);
    // Asking for the length or for an index out of range leaves the handle without a body;
    // comparing it with a text creates one.
    EXPECT_FALSE(s.hasBody());
    EXPECT_TRUE(s == u"");
    EXPECT_TRUE(s.hasBody());

    BString t;
    EXPECT_EQ(std::u16string(Units(t)), u"");
    // A body made on demand starts with capacity 8, unlike the capacity of 1 that constructing
    // from an empty text gives.
    EXPECT_EQ(t.capacity(), 8);
    EXPECT_EQ(t.length(), 0);
}

TEST(BStringLifetime, ConstructorCapacities) {
    struct Row {
        BString s;
        std::u16string text;
        int capacity;
    };
    const char16_t units[] = u"abcdef";
    // The record holds a capacity, a length and a pointer. Only the length counts for the copy:
    // three units are taken and the capacity becomes 4, not 7.
    const tagbstring record{7, 3, const_cast<char16_t*>(units)};
    // Capacity is the length plus one unless the caller asks for more: a request of 10 for "ab" is
    // kept as 10, while a request of 1 is raised to 3.
    const Row rows[] = {
        {BString(u"abc"), u"abc", 4},
        {BString(u""), u"", 1},
        {BString(units, 2), u"ab", 3},
        {BString(nullptr, 0), u"", 1},
        {BString(10, u"ab"), u"ab", 10},
        {BString(1, u"ab"), u"ab", 3},
        {BString(u'x'), u"x", 2},
        {BString(record), u"abc", 4},
        {BString(std::u16string_view(u"view")), u"view", 5},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.s.capacity(), row.capacity) << row.s;
        EXPECT_EQ(row.s.View(), row.text);
    }
}

TEST(BStringLifetime, NullConstructorsWriteTheirLine) {
    platform::DebugCapture capture;
    // The cast gives the null a pointer type and so selects the text constructor. A null here
    // writes a diagnostic instead of throwing.
    BString a(static_cast<const char16_t*>(nullptr));
    BString b(5, nullptr);
    EXPECT_FALSE(a.hasBody());
    EXPECT_FALSE(b.hasBody());
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::u16string>{u"BString::Failure in (char *) constructor\n",
                                           u"BString::Failure in (int len, char *) constructor\n"}));
}

TEST(BStringGrowth, AppendingUnitsOneAtATime) {
    BString s;
    // Growth comes one unit before the buffer is full. Seven units and a terminator would fit in
    // 8, yet the capacity is already 16 by then, and the fifteenth unit takes it to 32.
    const int expected[] = {8, 8, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32};
    for (int i = 0; i < 15; ++i) {
        s += static_cast<char16_t>(u'a' + i);
        EXPECT_EQ(s.capacity(), expected[i]) << "after " << i + 1 << " units";
    }
    EXPECT_EQ(s, u"abcdefghijklmno");
}

TEST(BStringGrowth, RequestsRoundUpToPowersOfTwoAndNeverShrink) {
    // The result is the smallest power of two above the request, and at least 8: 7 gives 8, but 8
    // gives 16.
    const int rows[][2] = {{1, 8}, {7, 8}, {8, 16}, {9, 16}, {15, 16}, {16, 32}, {100, 128}};
    for (const auto& row : rows) {
        // An empty text starts with capacity 1, so even the smallest request has to grow the
        // buffer.
        BString s(u"");
        s.alloc(row[0]);
        EXPECT_EQ(s.capacity(), row[1]) << "request " << row[0];
    }
    BString s(u"abc");
    // The request for 40 rounds up to 64, and neither the smaller request nor the truncation gives
    // any of it back.
    s.alloc(40);
    s.alloc(2);
    s.trunc(0);
    EXPECT_EQ(s.capacity(), 64);
}

TEST(BStringGrowth, AllocBodyGivesAPrivateEmptyBody) {
    BString a(u"shared");
    BString b(a);
    b.allocBody(20);
    // The capacity is taken exactly here, not rounded up to 32 as alloc would do.
    EXPECT_EQ(b.capacity(), 20);
    EXPECT_EQ(b.length(), 0);
    EXPECT_EQ(a, u"shared");
}

TEST(BStringCopyOnWrite, WritersGetTheirOwnBody) {
    BString b(u"base");
    BString a;
    a = b;
    // Equal pointers show that assignment shares the body; the copy is put off until the first
    // write below.
    EXPECT_EQ(Units(a), Units(b));
    a += u'x';
    EXPECT_EQ(b, u"base");
    EXPECT_EQ(a, u"basex");
    EXPECT_NE(Units(a), Units(b));
    EXPECT_EQ(a.capacity(), 8);

    // Self-assignment must not release the body that it is about to take over.
    a = a;
    EXPECT_EQ(a, u"basex");

    // Every kind of writer detaches.
    const std::vector<void (*)(BString&)> writers = {
        [](BString& s) { s.toupper(); },
        [](BString& s) { s.remove(0, 1); },
        [](BString& s) { s.insertchrs(0, 1, u'-'); },
        [](BString& s) { s.replace(0, 1, u"Z"); },
        [](BString& s) { s.findreplace(u"a", u"A"); },
        [](BString& s) { s.trunc(2); },
        [](BString& s) { s.ltrim(BString(u"b")); },
        [](BString& s) { s.format(u"%d", 5); },
        [](BString& s) { s.insert(1, BString(u"++")); },
    };
    // Each writer has to change "base" visibly, because the loop checks both that the copy differs
    // and that the original does not. A new writer whose edit leaves the text as it was would fail
    // the second check.
    for (auto writer : writers) {
        BString original(u"base");
        BString copy(original);
        writer(copy);
        EXPECT_EQ(original, u"base");
        EXPECT_NE(copy, u"base");
    }
}

TEST(BStringCopyOnWrite, EmptyHandleCopiesStayEmpty) {
    BString empty;
    BString copy(empty);
    BString assigned(u"x");
    // Assigning an empty handle drops the existing body rather than storing an empty text.
    assigned = empty;
    EXPECT_FALSE(copy.hasBody());
    EXPECT_FALSE(assigned.hasBody());
}

TEST(BStringAssign, TerminatedTextsUnitsAndRecords) {
    BString s(u"longer text here");
    s = u"";
    EXPECT_TRUE(s.hasBody());
    // The old text needed 17 units. That buffer is not kept: the assignment leaves a body of
    // capacity 8.
    EXPECT_EQ(s.capacity(), 8);
    EXPECT_EQ(s.length(), 0);
    // Assigning null acts like assigning an empty text.
    s = static_cast<const char16_t*>(nullptr);
    EXPECT_EQ(s, u"");
    s = u'q';
    EXPECT_EQ(s, u"q");
    EXPECT_EQ(s.capacity(), 8);
    char16_t units[] = u"record";
    s = tagbstring{7, 3, units};
    EXPECT_EQ(s, u"rec");

    platform::DebugCapture capture;
    // A negative length marks the record as badly formed, so the old text stays and one line is
    // written.
    s = tagbstring{7, -1, units};
    EXPECT_EQ(s, u"rec");
    EXPECT_EQ(capture.Text(), "BString::Failure in =(tagbstring) operator, badly formed tagbstring\n");
}

TEST(BStringConcatenate, AppendingAndJoiningPieces) {
    BString s(u"ab");
    s += s;
    EXPECT_EQ(s, u"abab");
    // Appending an empty handle or a null text changes nothing.
    s += BString();
    s += static_cast<const char16_t*>(nullptr);
    EXPECT_EQ(s, u"abab");
    EXPECT_EQ(s + u"!", u"abab!");
    EXPECT_EQ(u"<" + s, u"<abab");
    EXPECT_EQ(s + BString(u"?"), u"abab?");
    EXPECT_EQ(s, u"abab");

    platform::DebugCapture capture;
    // Joining with null returns a copy of the left text but, as the capture shows, also writes a
    // line.
    EXPECT_EQ(s + static_cast<const char16_t*>(nullptr), u"abab");
    EXPECT_EQ(capture.Text(), "BString::Failure in + (char *) operator, NULL\n");
}

TEST(BStringAccess, CharactersAndOutOfBoundsIndexes) {
    BString s(u"abc");
    EXPECT_EQ(s.character(1), u'b');
    EXPECT_EQ(s.character(-1), 0);
    EXPECT_EQ(s.character(3), 0);
    // The reference looks the unit up when it is converted, not when it is made, so it sees the
    // "Z" written afterwards.
    const BString::CharacterReference ref = s[2];
    s.replace(2, 1, u"Z");
    EXPECT_EQ(static_cast<char16_t>(ref), u'Z');

    platform::DebugCapture capture;
    EXPECT_EQ(s[3], 0);
    EXPECT_EQ(s[-1], 0);
    // An empty handle has no valid index, so this read adds the third diagnostic line.
    EXPECT_EQ(BString()[0], 0);
    EXPECT_EQ(capture.Lines(), std::vector<std::u16string>(3, u"BString::character index out of bounds\n"));
}

TEST(BStringCompare, EqualityAndOrder) {
    const BString abc(u"abc");
    EXPECT_TRUE(abc == BString(u"abc"));
    EXPECT_FALSE(abc == BString(u"abd"));
    EXPECT_FALSE(abc == u"ab");
    EXPECT_FALSE(abc == u"abcd");
    EXPECT_TRUE(abc != u"abd");

    struct Row {
        const char16_t* a;
        const char16_t* b;
        int sign;
    };
    // Order goes by unit value, and a prefix sorts before the longer text. The pair 0x78 and
    // 0x8078 differs by 0x8000, which reads as -32768 in 16 signed bits whichever is subtracted
    // from the other, so a difference cut to 16 bits would order them wrongly.
    const Row rows[] = {
        {u"abc", u"abc", 0},
        {u"ab", u"abc", -1},
        {u"abc", u"ab", 1},
        {u"b", u"abc", 1},
        {u"", u"", 0},
        {u"", u"a", -1},
        {u"\u4e2d", u"z", 1},
        // Units differing by exactly 32768, either way.
        {u"x", u"\u8078", -1},
        {u"\u8078", u"x", 1},
        {u"a\u8061", u"ab", 1},
    };
    platform::DebugCapture orderCapture;
    for (const Row& row : rows) {
        const BString a(row.a), b(row.b);
        EXPECT_EQ(a < b, row.sign < 0) << a << " < " << b;
        EXPECT_EQ(a <= b, row.sign <= 0) << a << " <= " << b;
        EXPECT_EQ(a > b, row.sign > 0) << a << " > " << b;
        EXPECT_EQ(a >= b, row.sign >= 0) << a << " >= " << b;
    }
    EXPECT_TRUE(orderCapture.Lines().empty()) << "no comparison of valid strings fails";

    platform::DebugCapture capture;
    // One comparison with null writes two lines, one for the null operand and one for the failed
    // compare, and counts as not equal.
    EXPECT_FALSE(abc == static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(capture.Lines(), (std::vector<std::u16string>{u"BString::Failure in compare (== NULL)\n",
                                                            u"BString::Failure in compare (==)\n"}));
}

TEST(BStringCompare, Caseless) {
    EXPECT_EQ(BString(u"ABC").caselessEqual(BString(u"abc")), 1);
    EXPECT_EQ(BString(u"\u00c9t\u00c9").caselessEqual(BString(u"\u00e9T\u00e9")), 1);
    EXPECT_EQ(BString(u"ABC").caselessEqual(BString(u"abd")), 0);
    EXPECT_EQ(BString(u"ABC").caselessEqual(BString(u"ab")), 0);
    EXPECT_EQ(BString(u"ab").caselessCmp(BString(u"AB")), 0);
    // When one text is a prefix of the other, the result is the first extra unit in lower case,
    // negated when the right side is longer. That is why "C" below gives -u'c'.
    EXPECT_EQ(BString(u"abc").caselessCmp(BString(u"AB")), u'c');
    EXPECT_EQ(BString(u"AB").caselessCmp(BString(u"abC")), -u'c');
    EXPECT_LT(BString(u"a").caselessCmp(BString(u"B")), 0);
    // Taking two units of "a" includes the terminator. The extra unit is then zero and could not
    // show a difference, so the result is -256 instead.
    EXPECT_EQ(BString(u"a").caselessCmp(BString(u"a", 2)), -256);
}

TEST(BStringCompare, KeysMapsAndHashes) {
    std::map<BString, int> ordered{{BString(u"b"), 2}, {BString(u"a"), 1}, {BString(u"ab"), 3}};
    std::vector<std::u16string> keys;
    for (const auto& [key, value] : ordered) keys.emplace_back(key.View());
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"a", u"ab", u"b"}));
    // A map treats two keys as one when neither sorts before the other, so a faulty order for this
    // pair would lose an entry.
    const std::map<BString, int> apart{{BString(u"x"), 1}, {BString(u"\u8078"), 2}};
    EXPECT_EQ(apart.size(), 2u);
    std::unordered_set<BString> set{BString(u"x"), BString(u"x"), BString(u"y")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(BStringJoin, ListsJoinWithBars) {
    // The empty handle still counts as a piece, which leaves two bars side by side.
    EXPECT_EQ(BString(BStringList{BString(u"a"), BString(), BString(u"b")}), u"a||b");
    EXPECT_EQ(BString(BStringList{BString(u"only")}), u"only");
    const BString empty{BStringList{}};
    EXPECT_EQ(empty, u"");
    EXPECT_EQ(empty.capacity(), 8);
    // The joined text has 9 units, 10 with the terminator, which rounds up to 16.
    EXPECT_EQ(BString(BStringList{BString(u"abcd"), BString(u"efgh")}).capacity(), 16);
}

}  // namespace
