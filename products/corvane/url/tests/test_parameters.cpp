#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "corvane/URL.h"
#include "corvane/URLParameters.h"

namespace corvane {
namespace {

URLParameters Make(std::initializer_list<std::pair<const char16_t*, const char16_t*>> pairs) {
    URLParameters parameters;
    for (const auto& [key, value] : pairs) parameters.AddParameter(BString(key), BString(value));
    return parameters;
}

TEST(URLParameters, AddReplacesAndLookupFallsBackToEmpty) {
    URLParameters parameters = Make({{u"a", u"1"}});
    parameters.AddParameter(BString(u"a"), BString(u"2"));
    EXPECT_EQ(parameters.GetParameter(BString(u"a")), BString(u"2"));
    EXPECT_TRUE(parameters.Has(BString(u"a")));
    EXPECT_FALSE(parameters.Has(BString(u"A")));
    EXPECT_EQ(parameters.GetParameter(BString(u"missing")), BString(u""));
    EXPECT_EQ(parameters.Count(), 1u);
}

TEST(URLParameters, NamesWhoseUnitsDifferBy32768StayApart) {
    // U+0078 against U+8078: a difference of -32768.
    URL url(u"p?x=1&\u8078=2");
    URLParameters& parameters = url.GetParametersForSWIG();
    EXPECT_EQ(parameters.Count(), 2u);
    EXPECT_EQ(parameters.GetParameter(BString(u"x")), BString(u"1"));
    EXPECT_EQ(parameters.GetParameter(BString(u"\u8078")), BString(u"2"));
    EXPECT_EQ(parameters.ToString(), BString(u"?x=1&\u8078=2"));
}

TEST(URLParameters, ToStringWritesPairsInCodeUnitOrder) {
    EXPECT_EQ(URLParameters().ToString(), BString(u""));
    // 'B' (0x42) sorts before 'a' (0x61), and a prefix before its extensions.
    EXPECT_EQ(Make({{u"b", u"4"}, {u"aa", u"3"}, {u"a", u"2"}, {u"B", u"1"}}).ToString(),
              BString(u"?B=1&a=2&aa=3&b=4"));
}

TEST(URLParameters, AppendKeepsPresentNames) {
    URLParameters parameters = Make({{u"a", u"mine"}});
    parameters.AppendParameters(Make({{u"a", u"theirs"}, {u"b", u"new"}}));
    EXPECT_EQ(parameters.ToString(), BString(u"?a=mine&b=new"));

    parameters.AppendParameters(parameters);
    EXPECT_EQ(parameters.ToString(), BString(u"?a=mine&b=new"));

    parameters.Clear();
    EXPECT_EQ(parameters.Count(), 0u);
    EXPECT_EQ(parameters.ToString(), BString(u""));
}

TEST(URLParameters, EqualityComparesPairsNotOrderOfInsertion) {
    const URLParameters ab = Make({{u"a", u"1"}, {u"b", u"2"}});
    EXPECT_TRUE(ab == Make({{u"b", u"2"}, {u"a", u"1"}}));
    EXPECT_FALSE(ab == Make({{u"a", u"1"}, {u"b", u"3"}}));
    EXPECT_FALSE(ab == Make({{u"a", u"1"}, {u"c", u"2"}}));
    EXPECT_FALSE(ab == Make({{u"a", u"1"}}));
    EXPECT_FALSE(Make({{u"a", u"1"}}) == ab);
    EXPECT_TRUE(URLParameters() == URLParameters());
}

TEST(URLParameters, ParsedFromTheQueryAsWritten) {
    URL url(u"\\p.htm?name=a%20b&x=&=v&flag&eq=1=2");
    URLParameters& parameters = url.GetParametersForSWIG();
    EXPECT_EQ(parameters.GetParameter(BString(u"name")), BString(u"a%20b"));
    EXPECT_TRUE(parameters.Has(BString(u"x")));
    EXPECT_EQ(parameters.GetParameter(BString(u"x")), BString(u""));
    EXPECT_EQ(parameters.GetParameter(BString(u"")), BString(u"v"));
    EXPECT_FALSE(parameters.Has(BString(u"flag")));
    EXPECT_EQ(parameters.GetParameter(BString(u"eq")), BString(u"1=2"));

    // The map is the URL's own: changes show in its text.
    parameters.AddParameter(BString(u"x"), BString(u"9"));
    EXPECT_EQ(url.ToString(), BString(u"\\p.htm?=v&eq=1=2&name=a%20b&x=9"));
}

}  // namespace
}  // namespace corvane
