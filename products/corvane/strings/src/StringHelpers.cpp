/*
 * Cuts strings at separators and reads numbers out of them. The splitters find a separator and
 * copy the text around it, while the number readers share one scanf-based template that reports a
 * failed conversion as an empty optional.
 */
#include <utility>

#include "corvane/BString.h"
#include "platform/crt.h"

namespace corvane {

int SplitQuery(BStringList& out, const BString& s) {
    const int length = s.length();
    int start = 0;
    for (;;) {
        const int amp = s.find(u'&', start);
        // Without a further ampersand the piece runs to the end, so "a&" gives "a" and "", and an
        // empty string gives one empty piece.
        const int end = amp < 0 ? length : amp;
        out.push_back(s.midstr(start, end - start));
        if (amp < 0) break;
        start = amp + 1;
    }
    // This counts pieces that were in the list before the call as well.
    return static_cast<int>(out.size());
}

bool SplitAt(const BString& s, const char& sep, BString& left, BString& right) {
    // Going through unsigned char keeps a byte above 0x7F from sign-extending into a unit such as
    // 0xFFE9.
    const int at = s.find(static_cast<char16_t>(static_cast<unsigned char>(sep)), 0);
    if (at < 0) return false;
    // Both halves are taken before either output is written: s may be one
    // of them.
    BString before = s.midstr(0, at);
    BString after = s.midstr(at + 1);
    left = std::move(before);
    right = std::move(after);
    return true;
}

namespace {

template <class T>
optional<T> Parse(const BString& s, const char16_t* format) {
    T value{};
    // Text after the number is ignored, so "12ab" reads as 12.
    if (u16sscanf(s, format, &value) != 1) return optional<T>();
    return optional<T>(value);
}

}  // namespace

optional<LONG> ParseLong(const BString& s) {
    return Parse<LONG>(s, u"%ld");
}

optional<int> ParseInt(const BString& s) {
    return Parse<int>(s, u"%d");
}

optional<unsigned> ParseUInt(const BString& s) {
    return Parse<unsigned>(s, u"%u");
}

bool TryParseInt(const BString& s, unsigned& out) {
    const optional<int> value = ParseInt(s);
    if (!value.has_value()) return false;
    out = static_cast<unsigned>(value.value());
    return true;
}

}  // namespace corvane
