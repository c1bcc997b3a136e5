#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <vector>

#include "corvane/URL.h"
#include "platform/device.h"
#include "url_case_label.h"

namespace corvane {
namespace {

using ::testing::Property;
using ::testing::StrEq;
using ::testing::Throws;

const char kRelativeGiven[] = "URL::MakeAbsolute was passed an absolute URL as the 'relative' parameter.";
const char kAbsoluteGiven[] = "URL::MakeAbsolute was passed a relative URL as the 'absolute' parameter.";
const char kNotRelative[] = "URL::MakeRelative was passed two urls that could not be made relative";

auto ThrowsRuntimeError(const char* text) {
    return Throws<std::runtime_error>(Property(&std::runtime_error::what, StrEq(text)));
}

TEST(URLPopRootDirectory, TakesDirectoriesButNotTheFileName) {
    URL url(u"\\a\\b\\c.txt");
    EXPECT_EQ(url.PopRootDirectory(), BString(u"a"));
    EXPECT_EQ(url.GetType(), URLType_Relative);
    EXPECT_EQ(url.PopRootDirectory(), BString(u"b"));
    EXPECT_EQ(url.PopRootDirectory(), BString(u""));
    EXPECT_EQ(url.GetPath(), BString(u"c.txt"));
    EXPECT_EQ(url.GetType(), URLType_Relative);
}

TEST(URLPopRootDirectory, StripsLeadingBackslashesThenLeadingSlashes) {
    const struct {
        const char16_t* text;
        const char16_t* popped;
        const char16_t* path;
        URLType type;
    } cases[] = {
        {u"\\a\\b", u"a", u"b", URLType_Relative},   {u"\\\\//a\\b", u"a", u"b", URLType_Relative},
        {u"\\/a/b", u"a", u"b", URLType_Relative},   {u"/\\a\\b", u"", u"a\\b", URLType_Relative},
        {u"//\\a", u"", u"a", URLType_Relative},     {u"\\/\\a", u"", u"a", URLType_Relative},
        {u"a/b", u"a", u"b", URLType_Relative},      {u"\\a", u"a", u"", URLType_Empty},
        {u"\\f.txt", u"", u"\\f.txt", URLType_File},
    };
    for (const auto& c : cases) {
        URL url(c.text);
        EXPECT_EQ(url.PopRootDirectory(), BString(c.popped)) << Quoted(c.text);
        EXPECT_EQ(url.GetPath(), BString(c.path)) << Quoted(c.text);
        EXPECT_EQ(url.GetType(), c.type) << Quoted(c.text);
    }
}

TEST(URLPopRootDirectory, ALastDirectoryEmptiesTheURL) {
    URL url(u"\\a//b?x=1");
    EXPECT_EQ(url.PopRootDirectory(), BString(u"a"));
    EXPECT_EQ(url.GetPath(), BString(u"/b"));
    EXPECT_EQ(url.PopRootDirectory(), BString(u"b"));
    EXPECT_EQ(url.GetType(), URLType_Empty);
    EXPECT_EQ(url.ToString(), BString(u""));
    EXPECT_EQ(url.PopRootDirectory(), BString(u""));
}

TEST(URLPushRootDirectory, PutsTheDirectoryInFront) {
    struct Case {
        const char16_t* text;
        const char16_t* dir;
        const char16_t* path;
    };
    for (const Case& c : std::vector<Case>{{u"b\\c.txt", u"a", u"a/b\\c.txt"},
                                           {u"\\b", u"a\\", u"\\a\\b"},
                                           {u"/b", u"a/", u"/a/b"},
                                           {u"b", u"", u"b"},
                                           {u"", u"d", u"d/"}}) {
        URL url(c.text);
        url.PushRootDirectory(BString(c.dir));
        EXPECT_EQ(url.GetPath(), BString(c.path)) << BString(c.text) << " + " << BString(c.dir);
    }

    URL url(u"\\a\\b\\c.txt");
    url.PushRootDirectory(url.PopRootDirectory());
    EXPECT_EQ(url.GetPath(), BString(u"a/b\\c.txt"));
}

TEST(URLAppendToPath, JoinsWithOneBackslash) {
    struct Case {
        const char16_t* text;
        const char16_t* rel;
        const char16_t* full;
    };
    for (const Case& c : std::vector<Case>{{u"\\", u"x", u"x"},
                                           {u"\\dir\\", u"f", u"\\dir\\f"},
                                           {u"\\dir/\\/", u"f", u"\\dir\\f"},
                                           {u"", u"f", u"f"},
                                           {u"a", u"b\\c", u"a\\b\\c"},
                                           {u"http://h/a/?q=1", u"x", u"http://h/a\\x?q=1"}}) {
        URL url(c.text);
        url.AppendToPath(BString(c.rel));
        EXPECT_EQ(url.ToString(), BString(c.full)) << BString(c.text) << " + " << BString(c.rel);
    }
}

TEST(URLFileName, ReadsAndRemovesTheLastSegment) {
    struct Case {
        const char16_t* text;
        bool hasName;
        const char16_t* name;
        bool removed;
        const char16_t* directory;
    };
    for (const Case& c : std::vector<Case>{{u"\\a\\b.txt", true, u"b.txt", true, u"\\a"},
                                           {u"b.txt", true, u"b.txt", true, u""},
                                           {u"\\a\\b\\", false, u"", true, u"\\a\\b"},
                                           {u"", false, u"", false, u""},
                                           // The raw text before any parse, query cut off.
                                           {u"http://h/p/f.htm?x=/y", true, u"f.htm", true, u"http://h/p"}}) {
        URL url(c.text);
        BString name;
        EXPECT_EQ(url.GetFileName(name), c.hasName) << BString(c.text);
        EXPECT_EQ(name, BString(c.name)) << BString(c.text);
        EXPECT_EQ(url.RemoveFileName(), c.removed) << BString(c.text);
        EXPECT_EQ(url.GetPath(), BString(c.directory)) << BString(c.text);
    }
}

TEST(URLMakeAbsolute, ResolvesAgainstTheDirectory) {
    struct Case {
        const char16_t* absolute;
        const char16_t* relative;
        const char16_t* full;
    };
    for (const Case& c : std::vector<Case>{
             {u"\\dir\\app.exe", u"pkg\\root.nx?a=1", u"\\dir\\pkg\\root.nx?a=1"},
             {u"\\dir\\sub\\", u"f.nx", u"\\dir\\sub\\f.nx"},
             // The absolute URL's own parameters win over the relative one's.
             {u"http://h/d/p.htm?a=abs&c=3", u"x/y.htm?a=rel&b=2", u"http://h/d\\x/y.htm?a=abs&b=2&c=3"},
             {u"Veltra://home/page", u"other", u"Veltra://home\\other"}}) {
        const URL absolute(c.absolute);
        const URL relative(c.relative);
        URL result = URL::MakeAbsolute(absolute, relative);
        EXPECT_EQ(result.ToString(), BString(c.full)) << BString(c.absolute) << " + " << BString(c.relative);
    }

    URL result = URL::MakeAbsolute(URL(u"\\dir\\app.exe"), URL(u"pkg\\root.nx?a=1"));
    EXPECT_EQ(result.GetType(), URLType_File);
    EXPECT_EQ(result.GetPath(), BString(u"\\dir\\pkg\\root.nx"));
    EXPECT_EQ(result.GetParametersForSWIG().GetParameter(BString(u"a")), BString(u"1"));
}

TEST(URLMakeAbsolute, RejectsTheWrongKinds) {
    EXPECT_THAT([] { URL::MakeAbsolute(URL(u"a\\b"), URL(u"c")); }, ThrowsRuntimeError(kAbsoluteGiven));
    EXPECT_THAT([] { URL::MakeAbsolute(URL(u"\\a\\b"), URL(u"\\c")); }, ThrowsRuntimeError(kRelativeGiven));
    EXPECT_THAT([] { URL::MakeAbsolute(URL(u"\\a\\b"), URL(u"")); }, ThrowsRuntimeError(kRelativeGiven));
    EXPECT_THAT([] { URL::MakeAbsolute(URL(u"\\a\\b"), URL(u"http://h/x")); },
                ThrowsRuntimeError(kRelativeGiven));
}

struct RelationshipCase {
    const char16_t* a;
    const char16_t* b;
    URLRelationships expected;
};

void PrintTo(const RelationshipCase& c, std::ostream* out) {
    *out << Quoted(c.a) << " vs " << Quoted(c.b);
}

class URLRelationshipTable : public ::testing::TestWithParam<RelationshipCase> {};

TEST_P(URLRelationshipTable, ComparesLocations) {
    const RelationshipCase& c = GetParam();
    URL a(c.a);
    URL b(c.b);
    EXPECT_EQ(URL::GetRelationship(a, b), c.expected);
    // The arguments are copies: the callers' URLs keep their text.
    EXPECT_EQ(a.ToString(), BString(c.a));
    EXPECT_EQ(b.ToString(), BString(c.b));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, URLRelationshipTable,
    ::testing::Values(
        RelationshipCase{u"\\a\\b", u"\\a\\b\\c", URLRelationships_Descendant},
        RelationshipCase{u"\\a\\b\\c", u"\\a\\b", URLRelationships_Ancestor},
        RelationshipCase{u"\\a\\x", u"\\a\\y", URLRelationships_Peer},
        RelationshipCase{u"\\a\\x\\1", u"\\b\\y", URLRelationships_RedheadedStepChild},
        RelationshipCase{u"\\a\\f.txt", u"\\a\\f.txt", URLRelationships_Same},
        RelationshipCase{u"\\a\\f.txt", u"\\a\\g.txt", URLRelationships_Peer},
        RelationshipCase{u"\\a", u"\\a\\f.txt", URLRelationships_Descendant},
        RelationshipCase{u"\\a\\f.txt", u"\\a", URLRelationships_Ancestor},
        RelationshipCase{u"\\a\\b", u"/a/b", URLRelationships_Same},
        RelationshipCase{u"\\a\\b", u"/\\a\\b\\c", URLRelationships_Ancestor},
        RelationshipCase{u"/\\a\\b\\c", u"\\a\\b", URLRelationships_Descendant},
        RelationshipCase{u"Veltra://home/page", u"Veltra://home/page/sub", URLRelationships_Descendant},
        RelationshipCase{u"Veltra://home/page?x=1", u"Veltra://home/page?x=2", URLRelationships_Same}));

struct RelativeCase {
    const char16_t* a;
    const char16_t* b;
    const char16_t* relative;
};

void PrintTo(const RelativeCase& c, std::ostream* out) {
    *out << Quoted(c.a) << " from " << Quoted(c.b);
}

class URLMakeRelativeTable : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(URLMakeRelativeTable, GivesThePartBelowTheDirectoryAndResolvesBack) {
    const RelativeCase& c = GetParam();
    URL relative = URL::MakeRelative(URL(c.a), URL(c.b));
    EXPECT_EQ(relative.GetType(), URLType_Relative);
    EXPECT_EQ(relative.ToString(), BString(c.relative));

    URL original(c.a);
    URL back = URL::MakeAbsolute(URL(c.b), relative);
    EXPECT_EQ(URL::GetRelationship(back, original), URLRelationships_Same) << back.ToString();
    EXPECT_TRUE(back.GetParametersForSWIG() == original.GetParametersForSWIG()) << back.ToString();
    EXPECT_EQ(back.GetType(), original.GetType());
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, URLMakeRelativeTable,
    ::testing::Values(RelativeCase{u"\\dir\\pkg\\root.nx", u"\\dir\\app.exe", u"pkg\\root.nx"},
                      RelativeCase{u"\\dir\\app.exe", u"\\dir\\", u"app.exe"},
                      // Without a trailing separator the last segment is b's file name.
                      RelativeCase{u"\\a\\b\\c.txt", u"\\a\\b", u"b\\c.txt"},
                      RelativeCase{u"/a//b/c/", u"\\a\\x.nx", u"b/c/"},
                      RelativeCase{u"http://h/a/b/c.htm?x=1", u"http://h/a/i.htm", u"b/c.htm?x=1"},
                      RelativeCase{u"Veltra://home/page/sub", u"VELTRA://home/x", u"page/sub"}));

TEST(URLMakeRelative, RoundTripsFilePathsExactly) {
    for (const char16_t* text : {u"\\Windows\\pkg\\root.nx?lang=en", u"\\Windows\\a\\b\\c\\d.png"}) {
        const URL base(u"\\Windows\\Veltra.exe");
        URL back = URL::MakeAbsolute(base, URL::MakeRelative(URL(text), base));
        EXPECT_EQ(back.ToString(), BString(text));
    }
}

TEST(URLMakeRelative, RelatesTwoRelativeURLs) {
    EXPECT_EQ(URL::MakeRelative(URL(u"x\\y\\z"), URL(u"x\\w")).ToString(), BString(u"y\\z"));
}

TEST(URLMakeRelative, ThrowsWhenNotBelowTheDirectory) {
    const std::vector<std::pair<const char16_t*, const char16_t*>> pairs = {
        {u"\\b\\c.txt", u"\\a\\x.txt"},       // another directory
        {u"\\a\\x.txt", u"\\a\\b\\y.txt"},    // above it
        {u"\\a", u"\\a\\x.txt"},              // the directory itself
        {u"\\ab\\c", u"\\a\\x"},              // a longer name is not the same segment
        {u"\\A\\c", u"\\a\\x"},               // segments compare exactly, as GetRelationship does
        {u"http://h/a/x", u"https://h/a/y"},  // other scheme
        {u"\\a\\x", u"a\\y"},                 // file against relative
        {u"A://p/q", u"B://p/r"},             // other custom scheme
        {u"http://h/a/x", u"http://g/a/y"},   // other server
        {u"", u""}};
    for (const auto& pair : pairs) {
        const char16_t* a = pair.first;
        const char16_t* b = pair.second;
        EXPECT_THAT([&] { URL::MakeRelative(URL(a), URL(b)); }, ThrowsRuntimeError(kNotRelative))
            << BString(a) << " against " << BString(b);
    }
}

TEST(URLCurrentModule, IsTheProgramFileFetchedOnce) {
    platform::SetModuleFileName(u"\\Windows\\Veltra.exe");
    URL& module = URL::GetCurrentModuleUrl();
    EXPECT_EQ(module.GetType(), URLType_File);
    EXPECT_EQ(module.ToString(), BString(u"\\Windows\\Veltra.exe"));
    EXPECT_EQ(URL::MakeAbsolute(module, URL(u"veltra.xml")).ToString(), BString(u"\\Windows\\veltra.xml"));

    platform::SetModuleFileName(u"\\Other\\Program.exe");
    EXPECT_EQ(&URL::GetCurrentModuleUrl(), &module);
    EXPECT_EQ(URL::GetCurrentModuleUrl().ToString(), BString(u"\\Windows\\Veltra.exe"));
}

}  // namespace
}  // namespace corvane
