// The URL script classes and module functions, driven from scripts.
#include <gtest/gtest.h>

#include <string>

#include "nuvex/swig/EngineModule.h"
#include "support/ScriptTest.h"

namespace test {
namespace {

// Runs Lua snippets against the URL classes and URL_ functions that luaopen_nuvex adds to a new
// state for each test, then compares results and error messages as text. The cases go from parsing
// and writing, through path edits and the parameter map, to web URLs and functions that relate two
// URLs. Several of them collect garbage in between, to check which script object keeps a native
// one alive.
class URLBindingTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        luaopen_nuvex(L);
    }
};

TEST_F(URLBindingTest, ParsesAndWritesTextThroughToString) {
    struct Case {
        const char* expression;
        const char* text;
    };
    const Case cases[] = {
        {R"(URL("\\dir\\f.txt?v=2"):ToString())", R"(\dir\f.txt?v=2)"},
        // A file URL is written without its scheme, so no prefix is left out.
        {R"(URL("file://\\dir\\f.txt?v=2"):ToString())", R"(\dir\f.txt?v=2)"},
        {R"(URL("\\dir\\f.txt?v=2"):ToString(URLParts_ProtocolPrefix))", R"(\dir\f.txt?v=2)"},
        {R"(URL("\\dir\\f.txt?v=2"):ToString(URLParts_Parameters))", R"(\dir\f.txt)"},
        {R"(URL("HTTP://Host/a?x=1"):ToString())", "http://Host/a?x=1"},
        {R"(URL("http://h/a?x=1"):ToString(URLParts_ProtocolPrefix))", "h/a?x=1"},
        {R"(URL("http://h/a?x=1"):ToString(URLParts_All))", "h/a"},
        {R"(URL("http://h/a?x=1"):ToString(URLParts_None))", "http://h/a?x=1"},
        // The kind given to the constructor decides how the text is read.
        {R"(URL("h/a", URLType_Http):ToString())", "http://h/a"},
        {R"(URL("http://h", URLType_Relative):ToString())", "http://h"},
        {R"(URL("Veltra://home/page").CustomProtocolName)", "Veltra://"},
        {R"(URL("Veltra://home/page"):GetCustomProtocolName())", "Veltra://"},
        {R"(URL("\\a"):GetCustomProtocolName())", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.text) << c.expression;
}

TEST_F(URLBindingTest, EditsThePath) {
    // Popping the root of \a\b\c.txt returns a and leaves b\c.txt without a leading separator. The
    // push then joins x with a forward slash, giving x/b\c.txt. AppendToPath adds no second
    // separator after the one that ends \dir\.
    Ok(R"(
        u = URL("\\a\\b\\c.txt")
        first = u:PopRootDirectory()
        u:PushRootDirectory("x")
        v = URL("\\dir\\")
        v:AppendToPath("f")
    )");
    EXPECT_EQ(Eval("first"), "a");
    EXPECT_EQ(Eval("u:ToString()"), R"(x/b\c.txt)");
    EXPECT_EQ(Eval("v:ToString()"), R"(\dir\f)");
}

TEST_F(URLBindingTest, RefusesOtherArgumentCountsAndObjects) {
    EXPECT_EQ(Run("URL()"), "No matching function for overloaded 'new_URL'");
    EXPECT_EQ(Run(R"(URL("a", 1, 2))"), "No matching function for overloaded 'new_URL'");
    EXPECT_EQ(Run(R"(URL("a"):ToString(1, 2))"), "No matching function for overloaded 'URL_ToString'");
    EXPECT_EQ(Run(R"(WebURL("a", "b"))"), "No matching function for overloaded 'new_WebURL'");
    // The dot call passes no self, so the Vector3 lands in argument 1 and is refused there.
    EXPECT_EQ(Run(R"(local u = URL("a"); u.ToString(Vector3()))"), "Invalid argument 1");
    EXPECT_EQ(Run(R"(local u = URL("a"); u.CustomProtocolName = "x")"),
              "Attempt to set immutable variable: CustomProtocolName");
}

TEST_F(URLBindingTest, ParametersAreTheURLsOwnMap) {
    // AddParameter replaces an existing value, so a goes from 1 to 9, whereas AppendParameters
    // keeps it: a stays 9 despite a=mine, and only c=3 is added. The text comes out as a, b, c
    // although the URL was given b first.
    Ok(R"(
        u = URL("\\p.htm?b=2&a=1")
        p = u.Parameters
        a = p:GetParameter("a")
        missing = p:GetParameter("zz")
        p:AddParameter("a", "9")
        other = URL("\\q?a=mine&c=3"):GetParametersForSWIG()
        p:AppendParameters(other)
    )");
    EXPECT_EQ(Eval("a"), "1");
    EXPECT_EQ(Eval("missing"), "");
    EXPECT_EQ(Eval("p:ToString()"), "?a=9&b=2&c=3");
    // Edits made through p show up in u, so p is a view of the map and not a copy.
    EXPECT_EQ(Eval("u:ToString()"), R"(\p.htm?a=9&b=2&c=3)");
    EXPECT_EQ(Eval("swig_type(p)"), "corvane::URLParameters *");
    Ok("p:Clear()");
    EXPECT_EQ(Eval("p:ToString()"), "");
    EXPECT_EQ(Eval("u:ToString()"), R"(\p.htm)");
    // The object before the colon counts as argument 1, so the refused nil is argument 2.
    EXPECT_EQ(Run("p:AppendParameters(nil)"), "Invalid argument 2");
    EXPECT_EQ(Eval("URLParameters"), "nil");
}

// The map lives inside its URL; the script object of the map keeps the URL.
TEST_F(URLBindingTest, AMapKeepsItsURLAlive) {
    // No variable holds the URL itself, so after the collection only p can be keeping it, and the
    // map inside it, alive.
    Ok(R"(p = URL("\\p?a=1").Parameters)");
    Collect();
    EXPECT_EQ(Eval(R"(p:GetParameter("a"))"), "1");
    Ok("p = nil");
    Collect();
}

TEST_F(URLBindingTest, WebURLsSplitTheServerAndKeepTheURLMembers) {
    Ok(R"(
        empty = WebURL()
        w = WebURL("http://user:pw@host:8080/dir/x?q=1")
    )");
    EXPECT_EQ(Eval("empty:GetPort()"), "80");
    EXPECT_EQ(Eval("empty:GetServer()"), "");
    EXPECT_EQ(Eval("w:GetServer()"), "host");
    EXPECT_EQ(Eval("w:GetUsername()"), "user");
    EXPECT_EQ(Eval("w:GetPassword()"), "pw");
    EXPECT_EQ(Eval("w:GetPort()"), "8080");
    // For a web URL the path includes the query, here ?q=1.
    EXPECT_EQ(Eval("w:GetPath()"), "/dir/x?q=1");
    EXPECT_EQ(Eval("w:ToString(URLParts_Parameters)"), "http://user:pw@host:8080/dir/x");
    EXPECT_EQ(Eval(R"(w.Parameters:GetParameter("q"))"), "1");
    EXPECT_EQ(Eval("swig_type(w)"), "corvane::WebURL *");
    EXPECT_EQ(Eval("WebURL(\"http://h/a\"):GetPort()"), "80");
}

TEST_F(URLBindingTest, ModuleFunctionsResolveAndRelate) {
    EXPECT_EQ(Eval(R"(URL_MakeAbsolute(URL("\\dir\\app.exe"), URL("pkg\\root.nx?a=1")):ToString())"),
              R"(\dir\pkg\root.nx?a=1)");
    EXPECT_EQ(Eval(R"(URL_MakeRelative(URL("\\a\\b\\c"), URL("\\a\\x")):ToString())"), R"(b\c)");

    struct Case {
        const char* a;
        const char* b;
        const char* relationship;
    };
    // These texts are pasted into Lua string literals, so their backslashes must stay doubled even
    // inside raw strings.
    const Case cases[] = {
        {R"(\\a\\b)", R"(\\a\\b\\c)", "URLRelationships_Descendant"},
        {R"(\\a\\b\\c)", R"(\\a\\b)", "URLRelationships_Ancestor"},
        {R"(\\a\\x)", R"(\\a\\y)", "URLRelationships_Peer"},
        {R"(\\a\\x\\1)", R"(\\b\\y)", "URLRelationships_RedheadedStepChild"},
        {R"(\\a\\f.txt)", R"(\\a\\f.txt)", "1"},
    };
    for (const Case& c : cases) {
        const std::string call =
            std::string("URL_GetRelationship(URL(\"") + c.a + "\"), URL(\"" + c.b + "\"))";
        // The comparison runs in Lua, so the constants are looked up by name and their numbers are
        // not repeated here.
        EXPECT_EQ(Eval(call + " == " + c.relationship), "true") << call << " gives " << Eval(call);
    }

    // The arguments are copies: the scripts' URLs keep their text.
    Ok(R"(
        a = URL("\\a\\b\\c")
        b = URL("\\a\\x")
        r = URL_MakeRelative(a, b)
    )");
    EXPECT_EQ(Eval("a:ToString()"), R"(\a\b\c)");
    EXPECT_EQ(Eval("swig_equals(r, a)"), "false");
}

TEST_F(URLBindingTest, RejectedArgumentsRaiseTheNativeMessage) {
    EXPECT_EQ(Run(R"(URL_MakeAbsolute(URL("a\\b"), URL("c")))"),
              "URL::MakeAbsolute was passed a relative URL as the 'absolute' parameter.");
    EXPECT_EQ(Run(R"(URL_MakeAbsolute(URL("\\a\\b"), URL("\\c")))"),
              "URL::MakeAbsolute was passed an absolute URL as the 'relative' parameter.");
    EXPECT_EQ(Run(R"(URL_MakeRelative(URL("\\b\\c"), URL("\\a\\x")))"),
              "URL::MakeRelative was passed two urls that could not be made relative");
    EXPECT_EQ(Run(R"(URL_MakeAbsolute(nil, URL("c")))"), "Invalid argument 1");
    // The only URL given is accepted as argument 1, so the error names the absent second one.
    EXPECT_EQ(Run(R"(URL_GetRelationship(URL("c")))"), "Invalid argument 2");
}

// The program's URL (its file is this test program) is one process-wide object
// that scripts only borrow.
TEST_F(URLBindingTest, TheProgramsURLIsBorrowed) {
    // Dropping and collecting the script object must not destroy the shared URL, or the calls
    // below would read a dead object.
    Ok("m = URL_GetCurrentModuleUrl(); m = nil");
    Collect();
    EXPECT_EQ(Eval("URL_GetCurrentModuleUrl():ToString()"), R"(\Windows\nuvex_swig_url_bindings)");
    EXPECT_EQ(Eval("swig_equals(URL_GetCurrentModuleUrl(), URL_GetCurrentModuleUrl())"), "true");
}

}  // namespace
}  // namespace test
