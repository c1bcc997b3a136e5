// Writers handed text from the string's own buffer: the text must be read
// before the buffer is released or moved (AddressSanitizer checks the reads).
#include <gtest/gtest.h>

#include <string>

#include "corvane/BString.h"

using Bstrlib::BString;
using Bstrlib::tagbstring;

namespace {

// The implicit conversion hands out the string's own buffer, which gives the tests pointers into
// the very text being written.
const char16_t* Units(const BString& s) {
    return s;
}

// A string whose buffer is full, so that any growth moves it.
BString Full(const char16_t* text) {
    BString s(text);
    // Capacity counts the terminator, so length plus one leaves no spare unit.
    EXPECT_EQ(s.capacity(), s.length() + 1);
    return s;
}

TEST(BStringAliasing, AssignFromOwnBuffer) {
    BString s = Full(u"abcdefgh");
    s = Units(s) + 3;
    EXPECT_EQ(s, u"defgh");
    s = Units(s);
    EXPECT_EQ(s, u"defgh");
    // The record covers two units from offset 1 of "defgh", inside the buffer that the assignment
    // replaces.
    s = tagbstring{s.capacity(), 2, const_cast<char16_t*>(Units(s)) + 1};
    EXPECT_EQ(s, u"ef");
}

TEST(BStringAliasing, AppendOwnText) {
    BString s = Full(u"abcdefgh");
    s += s;
    EXPECT_EQ(s, u"abcdefghabcdefgh");
    BString t = Full(u"abcdefgh");
    t += Units(t);
    EXPECT_EQ(t, u"abcdefghabcdefgh");
    BString u = Full(u"abcdefgh");
    u += Units(u) + 5;
    EXPECT_EQ(u, u"abcdefghfgh");
    BString shared = Full(u"xyz");
    // Both handles now share one body, so the appended text lies in the body that the writer has
    // to leave, and other must keep it intact.
    BString other(shared);
    shared += Units(other);
    EXPECT_EQ(shared, u"xyzxyz");
    EXPECT_EQ(other, u"xyz");
}

TEST(BStringAliasing, InsertAndReplaceWithOwnText) {
    BString s = Full(u"abcdefgh");
    s.insert(2, s, u' ');
    EXPECT_EQ(s, u"ababcdefghcdefgh");
    BString r = Full(u"abcdefgh");
    // The "b" gives way to "efgh", making "a" + "efgh" + "cdefgh".
    r.replace(1, 1, Units(r) + 4, u' ');
    EXPECT_EQ(r, u"aefghcdefgh");
    BString e = Full(u"abcdefgh");
    // Position 10 is two past the end, so two fill units come before the text.
    e.replace(10, 0, Units(e), u'.');
    EXPECT_EQ(e, u"abcdefgh..abcdefgh");
}

TEST(BStringAliasing, FindReplaceWithOwnText) {
    BString s = Full(u"abcabc");
    // The needle is "bc" and the replacement is the whole string, so both must outlive the first
    // replacement.
    s.findreplace(Units(s) + 4, Units(s));
    EXPECT_EQ(s, u"aabcabcaabcabc");
    BString t = Full(u"aXbX");
    t.findreplacecaseless(Units(t) + 3, Units(t) + 2);
    EXPECT_EQ(t, u"abXbbX");
}

TEST(BStringAliasing, FormatWithOwnText) {
    BString s = Full(u"abcdefgh");
    s.format(u"%s|%s|%s", Units(s), Units(s) + 6, Units(s));
    EXPECT_EQ(s, u"abcdefgh|gh|abcdefgh");
}

}  // namespace
