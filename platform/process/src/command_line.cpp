#include "platform/process.h"

namespace platform {
namespace {

// Only these separate words: line breaks and other controls are characters
// of a word like any other.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> words;
    std::u16string current;
    bool inWord = false;  // a word has begun, even an empty quoted one
    bool quoted = false;
    size_t backslashes = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char16_t c = line[i];
        if (c == u'\\') {
            ++backslashes;
            inWord = true;
            continue;
        }
        if (c == u'"') {
            current.append(backslashes / 2, u'\\');
            if (backslashes % 2 == 1) {
                current += u'"';
            } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                // Two quotes inside quotes are one literal quote; the quotes go on.
                current += u'"';
                ++i;
            } else {
                quoted = !quoted;
            }
            backslashes = 0;
            inWord = true;
            continue;
        }
        current.append(backslashes, u'\\');
        backslashes = 0;
        if (IsBlank(c) && !quoted) {
            if (inWord) words.push_back(std::move(current));
            current.clear();
            inWord = false;
            continue;
        }
        current += c;
        inWord = true;
    }
    current.append(backslashes, u'\\');
    if (inWord) words.push_back(std::move(current));
    return words;
}

std::u16string QuoteCommandLineArgument(std::u16string_view argument, bool alwaysQuote) {
    bool needsQuotes = alwaysQuote || argument.empty();
    for (char16_t c : argument) needsQuotes = needsQuotes || IsBlank(c) || c == u'"';
    if (!needsQuotes) return std::u16string(argument);

    std::u16string out = u"\"";
    size_t backslashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            out.append(backslashes * 2 + 1, u'\\');
        } else {
            out.append(backslashes, u'\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so that it still closes.
    out.append(backslashes * 2, u'\\');
    out += u'"';
    return out;
}

std::u16string JoinCommandLine(const std::vector<std::u16string>& arguments) {
    std::u16string line;
    for (const std::u16string& argument : arguments) {
        if (!line.empty()) line += u' ';
        line += QuoteCommandLineArgument(argument);
    }
    return line;
}

}  // namespace platform
