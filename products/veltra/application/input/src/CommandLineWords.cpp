/*
 * Splits a command line into words in one pass: blanks outside quotes end a word, and backslashes
 * are counted but held back until the next character shows whether they belong to a quote.
 */
#include "veltra/CommandLine.h"

namespace Veltra {

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> words;
    std::u16string word;
    bool inWord = false;  // a quote alone makes a word, an empty one
    bool quoted = false;
    size_t backslashes = 0;
    for (const char16_t c : line) {
        if (c == u'\\') {
            ++backslashes;
            inWord = true;
            continue;
        }
        if (c == u'"') {
            // Three backslashes before a quote give one backslash and a literal quote; two give
            // one backslash, and the quote switches quoting.
            word.append(backslashes / 2, u'\\');
            if (backslashes % 2 == 0)
                quoted = !quoted;
            else
                word += u'"';
            backslashes = 0;
            inWord = true;
            continue;
        }
        word.append(backslashes, u'\\');
        backslashes = 0;
        if (IsBlank(c) && !quoted) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        word += c;
        inWord = true;
    }
    word.append(backslashes, u'\\');
    if (inWord) words.push_back(std::move(word));
    return words;
}

}  // namespace Veltra
