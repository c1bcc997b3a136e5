/*
 * Checks how Locale::ProcessString replaces [[identifier]] markers by the texts of a locale and of
 * its linked tables. The tables are filled through AddString alone, so no file or package is
 * involved. Expand converts from UTF-8 and back, which lets the cases be plain literals.
 * Replacement goes on inside text that was just inserted, so a text can lead back to itself; the
 * last test holds such texts to Locale::kMaxReplacements.
 */
#include <gtest/gtest.h>

#include <string>

#include "nuvex/Locale.h"

using Bstrlib::BString;
using nuvex::Locale;

namespace {

BString U8(const char* text) {
    return BString::__UTF8ToBString(text);
}

std::string Expand(const Locale& locale, const char* text) {
    return locale.ProcessString(U8(text)).ToUtf8();
}

}  // namespace

TEST(ProcessString, MarkedIdentifiersBecomeTheirTexts) {
    Locale locale;
    locale.AddString(u"name", u"Anna");
    locale.AddString(u"greeting", u"Hello [[name]]");
    locale.AddString(u"open", u"[[");
    locale.AddString(u"half", u"[[na");
    locale.AddString(U8("名前"), U8("安娜"));
    locale.AddString(u"", u"never");

    // A marker opens at the first two brackets: [[[name]] asks for the identifier "[name", which
    // is unknown and so stands for itself.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Call [[name]] now", "Call Anna now"},
        {"[[name]][[name]]", "AnnaAnna"},
        {"Call [[nobody]] now", "Call nobody now"},
        {"no markers", "no markers"},
        {"", ""},
        {"Call [[name now", "Call [[name now"},
        {"Call name]] now [[", "Call name]] now [["},
        {"[[]]", ""},
        {"[[[name]]", "[name"},
        // Texts of identifiers are expanded further ...
        {"[[greeting]]!", "Hello Anna!"},
        // ... and so is a marker that a replacement completes with the text after it.
        {"[[open]]name]]", "Anna"},
        {"[[half]]me]]", "Anna"},
        {"电话: [[名前]]", "电话: 安娜"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Expand(locale, c.text), c.expected) << c.text;
    }
}

TEST(ProcessString, LinkedTablesExpandToo) {
    Locale fallBack;
    fallBack.AddString(u"name", u"Anna");
    Locale locale;
    locale.AddString(u"greeting", u"Hi [[name]]");
    locale.Link(&fallBack);
    EXPECT_EQ(Expand(locale, "[[greeting]]"), "Hi Anna");
}

TEST(ProcessString, SelfReferencingTextsEndAfterTheReplacementLimit) {
    Locale locale;
    locale.AddString(u"self", u"[[self]]");
    locale.AddString(u"grow", u"x[[grow]]");
    locale.AddString(u"ping", u"[[pong]]");
    locale.AddString(u"pong", u"[[ping]]");
    locale.AddString(u"double", u"[[double]][[double]]");

    EXPECT_EQ(Expand(locale, "a [[self]] b"), "a [[self]] b");
    // One x is left in front for each replacement: a limit of 3 would give xxx[[grow]].
    EXPECT_EQ(Expand(locale, "[[grow]]"), std::string(Locale::kMaxReplacements, 'x') + "[[grow]]");
    const std::string pingPong = Expand(locale, "[[ping]]");
    // Which of the two markers remains depends on whether the limit is even or odd.
    EXPECT_TRUE(pingPong == "[[ping]]" || pingPong == "[[pong]]") << pingPong;

    // Each replacement adds one marker: the growth stays linear in the limit.
    const BString doubled = locale.ProcessString(u"[[double]]");
    // Each step takes out 10 units and puts in 20, so a limit of 3 would end at (3 + 1) * 10 = 40
    // units.
    EXPECT_EQ(doubled.length(), (Locale::kMaxReplacements + 1) * 10);

    // Markers after a runaway one are left as they are once the limit is met.
    EXPECT_EQ(Expand(locale, "[[self]] [[nobody]]"), "[[self]] [[nobody]]");
}
