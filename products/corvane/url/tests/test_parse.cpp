#include <gtest/gtest.h>

#include <ostream>

#include "corvane/URL.h"
#include "corvane/WebURL.h"
#include "url_case_label.h"

namespace corvane {
namespace {

struct ParseCase {
    const char16_t* text;
    URLType type;
    const char16_t* scheme;
    const char16_t* path;
    const char16_t* query;
    const char16_t* full;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << Quoted(c.text);
}

class URLParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(URLParseTable, DetectsTypeAndSplitsTheParts) {
    const ParseCase& c = GetParam();
    URL url(c.text);
    EXPECT_EQ(url.GetType(), c.type);
    EXPECT_EQ(url.GetCustomProtocolName(), BString(c.scheme));
    EXPECT_EQ(url.GetPath(), BString(c.path));
    EXPECT_EQ(url.GetParametersForSWIG().ToString(), BString(c.query));
    EXPECT_EQ(url.ToString(), BString(c.full));
    EXPECT_EQ(url.ToString(URLParts_All), BString(c.path));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, URLParseTable,
    ::testing::Values(
        ParseCase{u"HTTP://Host/a?x=1&y&z=2=3", URLType_Http, u"", u"Host/a", u"?x=1&z=2=3",
                  u"http://Host/a?x=1&z=2=3"},
        ParseCase{u"https://h/p", URLType_Https, u"", u"h/p", u"", u"https://h/p"},
        ParseCase{u"xhttp://a", URLType_Http, u"", u"a", u"", u"http://a"},
        ParseCase{u"\\Windows\\app.exe", URLType_File, u"", u"\\Windows\\app.exe", u"",
                  u"\\Windows\\app.exe"},
        ParseCase{u"/Storage Card/My Music/x.mp3", URLType_File, u"", u"/Storage Card/My Music/x.mp3", u"",
                  u"/Storage Card/My Music/x.mp3"},
        // The file scheme is recognised in any case and never written back.
        ParseCase{u"FILE://\\dir\\f.txt?v=2", URLType_File, u"", u"\\dir\\f.txt", u"?v=2",
                  u"\\dir\\f.txt?v=2"},
        ParseCase{u"file://C:/data/f.txt", URLType_File, u"", u"C:/data/f.txt", u"", u"C:/data/f.txt"},
        // A drive path has no leading separator and no scheme: it is relative.
        ParseCase{u"C:\\data\\f.txt", URLType_Relative, u"", u"C:\\data\\f.txt", u"", u"C:\\data\\f.txt"},
        ParseCase{u"a/b.txt", URLType_Relative, u"", u"a/b.txt", u"", u"a/b.txt"},
        ParseCase{u"mailto:someone", URLType_Relative, u"", u"mailto:someone", u"", u"mailto:someone"},
        ParseCase{u"pkg\\root.nx?a=1", URLType_Relative, u"", u"pkg\\root.nx", u"?a=1", u"pkg\\root.nx?a=1"},
        ParseCase{u"Veltra://home/page", URLType_Custom, u"Veltra://", u"home/page", u"",
                  u"Veltra://home/page"},
        ParseCase{u"Veltra://home/page?tab=2", URLType_Custom, u"Veltra://", u"home/page", u"?tab=2",
                  u"Veltra://home/page?tab=2"},
        // Parameters come back in name order; a later equal name wins.
        ParseCase{u"page?b=2&a=1&b=3", URLType_Relative, u"", u"page", u"?a=1&b=3", u"page?a=1&b=3"},
        ParseCase{u"page?", URLType_Relative, u"", u"page", u"", u"page"},
        ParseCase{u"?=v&k=", URLType_Relative, u"", u"", u"?=v&k=", u"?=v&k="},
        // Nothing is decoded, and a fragment is ordinary text of the path or value.
        ParseCase{u"http://h/a%20b?q=c%26d#top", URLType_Http, u"", u"h/a%20b", u"?q=c%26d#top",
                  u"http://h/a%20b?q=c%26d#top"},
        ParseCase{u"http://h/doc.htm#part", URLType_Http, u"", u"h/doc.htm#part", u"",
                  u"http://h/doc.htm#part"},
        ParseCase{u"", URLType_Empty, u"", u"", u"", u""}));

struct PresetCase {
    const char16_t* text;
    URLType type;
    const char16_t* path;
    const char16_t* scheme;
    const char16_t* full;
};

void PrintTo(const PresetCase& c, std::ostream* out) {
    *out << Quoted(c.text) << " as " << c.type;
}

class URLPresetTypeTable : public ::testing::TestWithParam<PresetCase> {};

TEST_P(URLPresetTypeTable, ParsesAsTheGivenKind) {
    const PresetCase& c = GetParam();
    URL url(BString(c.text), c.type);
    EXPECT_EQ(url.GetType(), c.type);
    EXPECT_EQ(url.GetLocation(), BString(c.path));
    EXPECT_EQ(url.GetCustomProtocolName(), BString(c.scheme));
    EXPECT_EQ(url.ToString(), BString(c.full));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, URLPresetTypeTable,
    ::testing::Values(PresetCase{u"a://b/c?q=1", URLType_Relative, u"a://b/c", u"", u"a://b/c?q=1"},
                      PresetCase{u"HTTP://h/p", URLType_File, u"h/p", u"", u"h/p"},
                      PresetCase{u"\\dir\\x", URLType_Http, u"\\dir\\x", u"", u"http://\\dir\\x"},
                      PresetCase{u"h/p", URLType_Https, u"h/p", u"", u"https://h/p"},
                      PresetCase{u"My://x/y", URLType_Custom, u"x/y", u"My://", u"My://x/y"}));

TEST(URLLazyParse, KeepsTheTextUntilFirstUse) {
    URL url(u"http://h/p?a=1");
    EXPECT_TRUE(url.NeedsParse());
    EXPECT_EQ(url.GetPath(), BString(u"http://h/p?a=1"));

    // Before the first parse the path field is the text to be parsed.
    url.SetPath(BString(u"Veltra://home/x"));
    EXPECT_EQ(url.GetType(), URLType_Custom);
    EXPECT_FALSE(url.NeedsParse());
    EXPECT_EQ(url.GetPath(), BString(u"home/x"));

    URL empty(u"");
    EXPECT_FALSE(empty.NeedsParse());
    empty.Parse();
    EXPECT_EQ(empty.GetType(), URLType_Empty);
}

TEST(URLLazyParse, CopiesParseIndependently) {
    URL original(u"http://h/p?a=1");
    URL copy(original);
    copy.GetParametersForSWIG().AddParameter(BString(u"b"), BString(u"2"));
    EXPECT_EQ(copy.ToString(), BString(u"http://h/p?a=1&b=2"));
    EXPECT_TRUE(original.NeedsParse());
    EXPECT_EQ(original.ToString(), BString(u"http://h/p?a=1"));
}

TEST(URLSetType, EmptyClearsPathAndParameters) {
    URL url(u"\\dir\\f.txt?a=1");
    url.SetType(URLType_Relative);
    url.Parse();
    EXPECT_EQ(url.ToString(), BString(u"\\dir\\f.txt?a=1"));

    url.SetType(URLType_Empty);
    EXPECT_EQ(url.GetPath(), BString());
    EXPECT_EQ(url.GetParametersForSWIG().Count(), 0u);
    EXPECT_EQ(url.ToString(), BString());
}

struct WebCase {
    const char16_t* text;
    const char16_t* user;
    const char16_t* password;
    const char16_t* server;
    unsigned int port;
    const char16_t* target;
    const char16_t* location;
    const char16_t* full;
};

void PrintTo(const WebCase& c, std::ostream* out) {
    *out << Quoted(c.text);
}

class WebURLTable : public ::testing::TestWithParam<WebCase> {};

TEST_P(WebURLTable, SplitsTheServerPart) {
    const WebCase& c = GetParam();
    WebURL url(BString(c.text));
    EXPECT_EQ(url.GetUsername(), BString(c.user));
    EXPECT_EQ(url.GetPassword(), BString(c.password));
    EXPECT_EQ(url.GetServer(), BString(c.server));
    EXPECT_EQ(url.GetPort(), c.port);
    EXPECT_EQ(url.GetPath(), BString(c.target));
    EXPECT_EQ(url.GetLocation(), BString(c.location));
    EXPECT_EQ(url.ToString(), BString(c.full));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WebURLTable,
    ::testing::Values(WebCase{u"http://user:secret@host:8080/dir/f.htm?q=1", u"user", u"secret", u"host",
                              8080, u"/dir/f.htm?q=1", u"user:secret@host:8080/dir/f.htm",
                              u"http://user:secret@host:8080/dir/f.htm?q=1"},
                      WebCase{u"http://host", u"", u"", u"host", 80, u"/", u"host:80/", u"http://host:80/"},
                      WebCase{u"https://me@h/x", u"me", u"", u"h", 80, u"/x", u"me:@h:80/x",
                              u"https://me:@h:80/x"},
                      // A port that is not a number leaves the default.
                      WebCase{u"http://h:web/x", u"", u"", u"h", 80, u"/x", u"h:80/x", u"http://h:80/x"},
                      // Port 0 is not written.
                      WebCase{u"http://h:0/x", u"", u"", u"h", 0, u"/x", u"h/x", u"http://h/x"},
                      WebCase{u"http://h\\a\\b.htm", u"", u"", u"h", 80, u"/a\\b.htm", u"h:80/a\\b.htm",
                              u"http://h:80/a\\b.htm"}));

TEST(WebURL, DefaultIsAnEmptyAddressOnPort80) {
    WebURL url;
    EXPECT_EQ(url.GetPort(), 80u);
    EXPECT_FALSE(url.HasPort());
    EXPECT_EQ(url.GetServer(), BString());
    EXPECT_EQ(url.GetHost(), BString());
    EXPECT_EQ(url.GetType(), URLType_Empty);
    EXPECT_EQ(url.GetPath(), BString(u"/"));
}

TEST(WebURL, SetTypeClearsTheServerFields) {
    WebURL url(BString(u"http://u:p@h:81/x"));
    url.Parse();
    EXPECT_TRUE(url.HasPort());
    EXPECT_FALSE(WebURL(BString(u"https://h:web/x")).HasPort());
    url.SetType(URLType_Relative);
    EXPECT_EQ(url.GetServer(), BString());
    EXPECT_EQ(url.GetPort(), 81u);
    EXPECT_EQ(url.GetUsername(), BString(u"u"));

    url.SetType(URLType_Empty);
    EXPECT_EQ(url.GetPort(), 0u);
    EXPECT_FALSE(url.HasPort());
    EXPECT_EQ(url.GetUsername(), BString());
    EXPECT_EQ(url.GetPassword(), BString());
}

TEST(WebURL, CopiesKeepTheServerPart) {
    WebURL original(BString(u"http://h:9000/a?x=1"));
    original.Parse();
    WebURL copy(original);
    EXPECT_EQ(copy.GetServer(), BString(u"h"));
    EXPECT_EQ(copy.GetPort(), 9000u);
    EXPECT_EQ(copy.ToString(), BString(u"http://h:9000/a?x=1"));

    // Through the base class the virtual members stay the web URL's.
    URL& base = copy;
    EXPECT_EQ(base.GetPath(), BString(u"/a?x=1"));
}

}  // namespace
}  // namespace corvane
