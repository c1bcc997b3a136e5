/*
 * Checks the splitting of a command line into words and the quoting that reverses it. The first
 * test pins the split rules with literal cases. The second leans on them: it quotes arguments,
 * splits the result and expects the same arguments back, so a failure in the first can also
 * explain one in the second.
 */
#include <gtest/gtest.h>

#include "platform/process.h"

namespace {

struct SplitCase {
    std::u16string line;
    std::vector<std::u16string> words;
};

TEST(CommandLineTest, SplitsByThePlatformsRules) {
    // A doubled quote inside quotes adds a literal quote and leaves the quotes open. So in a"b"" c
    // d the last pair closes nothing and the rest, spaces included, stays in one word; of six
    // quotes in a row the first opens, four make two literal quotes and the last closes.
    const SplitCase cases[] = {
        {u"", {}},
        {u"  \t ", {}},
        {u"a b\tc", {u"a", u"b", u"c"}},
        {u"  lead and trail  ", {u"lead", u"and", u"trail"}},
        {u"\"two words\" x", {u"two words", u"x"}},
        {u"a\"b c\"d", {u"ab cd"}},
        {u"\"\" x \"\"", {u"", u"x", u""}},
        {u"\"open to the end", {u"open to the end"}},
        {uR"(a\b\\c)", {uR"(a\b\\c)"}},   // backslashes before no quote are literal
        {uR"(a\"b)", {u"a\"b"}},          // odd: a literal quote
        {uR"(a\\"b c")", {uR"(a\b c)"}},  // even: half of them, and the quote groups
        {uR"(a\\\"b)", {uR"(a\"b)"}},     // three: one backslash and a literal quote
        {uR"("C:\dir\\" next)", {uR"(C:\dir\)", u"next"}},
        {uR"(trailing\\)", {uR"(trailing\\)"}},
        {u"--switchtopage=\"Veltra://Home/a b.page\" --home",
         {u"--switchtopage=Veltra://Home/a b.page", u"--home"}},
        // Only spaces and tabs separate.
        {u"line1\nline2\tx", {u"line1\nline2", u"x"}},
        {u"a\r\v\fb", {u"a\r\v\fb"}},
        // Two quotes inside quotes are one literal quote.
        {u"\"a\"\"b\"", {u"a\"b"}},
        {u"\"\"\"\"", {u"\""}},
        {u"\"\"\"\"\"\" x", {u"\"\"", u"x"}},
        // The platform's own examples.
        {u"\"abc\" d e", {u"abc", u"d", u"e"}},
        {uR"(a\\b d"e f"g h)", {uR"(a\\b)", u"de fg", u"h"}},
        {uR"(a\\\"b c d)", {uR"(a\"b)", u"c", u"d"}},
        {uR"(a\\\\"b c" d e)", {uR"(a\\b c)", u"d", u"e"}},
        {u"a\"b\"\" c d", {u"ab\" c d"}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(platform::SplitCommandLine(c.line), c.words) << std::string(c.line.begin(), c.line.end());
    }
}

TEST(CommandLineTest, QuotedArgumentsSplitBackToThemselves) {
    const std::u16string arguments[] = {
        u"plain",
        u"",
        u"two words",
        u"say \"hi\"",
        uR"(ends with\)",
        uR"(ends with\\)",
        uR"(quote\"inside)",
        u"tab\there",
        u"line\nbreak",
        u"two \"\" quotes",
        u"-to \"x\" -subject \"injected\"",
        uR"(\\server\share\)",
        u"\"",
        u"\\",
    };
    for (const std::u16string& argument : arguments) {
        // Forced quoting may change the text but not the words it splits back to, and the result
        // must be exactly one word.
        for (bool always : {false, true}) {
            const std::u16string quoted = platform::QuoteCommandLineArgument(argument, always);
            EXPECT_EQ(platform::SplitCommandLine(quoted), std::vector<std::u16string>{argument})
                << std::string(quoted.begin(), quoted.end());
        }
    }
    // Plain words are written as they are unless quoting is asked for.
    EXPECT_EQ(platform::QuoteCommandLineArgument(u"SMS"), u"SMS");
    EXPECT_EQ(platform::QuoteCommandLineArgument(u"SMS", true), u"\"SMS\"");
    // Unquoted, an empty argument would vanish, since an empty line splits to no words.
    EXPECT_EQ(platform::QuoteCommandLineArgument(u""), u"\"\"");

    // The empty word sits between others, so losing it would shift those after it.
    const std::vector<std::u16string> list{u"-service", u"Work mail", u"-to", u"", uR"(a"b)"};
    EXPECT_EQ(platform::SplitCommandLine(platform::JoinCommandLine(list)), list);
}

}  // namespace
