/*
 * Searches, cuts and edits the text of a string handle, with positions counted in UTF-16 units.
 * Searches read through a Units view and return -1 when nothing is found. Edits take a private
 * body with writableBody, check it, grow it to the new length plus a terminator, shift the tail,
 * write the new units and then set the length and the terminator. That order matters because
 * growing can move the buffer, and units must be shifted before others are written over them. An
 * edit that reports a failure leaves the text as it was.
 */
#include <cstring>
#include <string>
#include <vector>

#include "BStringBody.h"
#include "platform/crt.h"

namespace Bstrlib {

using core::Fail;
using core::Units;
using core::UnitsOf;

namespace {

// Membership of UTF-16 units: one unit is matched directly, a longer set
// through a table of one bit per unit.
class CharSet {
public:
    // The table has 1024 words of 64 bits: the upper bits of a unit choose the word and the lower
    // six the bit, so u'A' (65) is bit 1 of word 1. An empty set would act like a set holding the
    // unit 0, so callers must pass at least one unit.
    CharSet(const char16_t* set, size_t n) : m_single(n == 1 ? set[0] : 0), m_table(n > 1 ? 65536 / 64 : 0) {
        for (size_t i = 0; n > 1 && i < n; ++i) m_table[set[i] >> 6] |= uint64_t{1} << (set[i] & 63);
    }
    bool Contains(char16_t c) const {
        return m_table.empty() ? c == m_single : ((m_table[c >> 6] >> (c & 63)) & 1) != 0;
    }

private:
    // Used only while m_table is empty.
    char16_t m_single;
    std::vector<uint64_t> m_table;
};

// The caller must make sure that i + n does not pass the length, as no bounds are checked here.
bool MatchesAt(const Units& u, int i, const char16_t* s, size_t n, bool caseless) {
    for (size_t k = 0; k < n; ++k) {
        const char16_t a = u.data[static_cast<size_t>(i) + k];
        if (a != s[k] && (!caseless || u16tolower(a) != u16tolower(s[k]))) return false;
    }
    return true;
}

int FirstMatch(const Units& u, int pos, const char16_t* s, size_t n, bool caseless) {
    // pos must lie between 0 and the length, or the difference turns into a huge unsigned value.
    // This test also ensures that n fits an int before the cast below.
    if (n > static_cast<size_t>(u.length - pos)) return -1;
    const int last = u.length - static_cast<int>(n);
    for (int i = pos; i <= last; ++i) {
        if (MatchesAt(u, i, s, n, caseless)) return i;
    }
    return -1;
}

int64_t Max(int64_t a, int64_t b) {
    return a > b ? a : b;
}

// Source and target may overlap, as they do whenever a tail shifts by less than its own length, so
// memmove is needed.
void Move(char16_t* data, int64_t to, int64_t from, int64_t count) {
    if (count > 0 && to != from) {
        std::memmove(data + to, data + from, static_cast<size_t>(count) * sizeof(char16_t));
    }
}

// The source must not overlap the target, so callers first make sure that s lies outside the
// buffer being edited.
void Copy(char16_t* data, int64_t to, const char16_t* s, size_t count) {
    if (count > 0) std::memcpy(data + to, s, count * sizeof(char16_t));
}

// Does nothing when from is not below to, which replace relies on when pos lies within the text.
void Fill(char16_t* data, int64_t from, int64_t to, char16_t fill) {
    for (int64_t i = from; i < to; ++i) data[i] = fill;
}

}  // namespace

// The position may equal the length. In a text of three units, searching from 3 finds the empty
// text at 3 and anything else gives -1.
int BString::find(const char16_t* s, int pos) const {
    const Units u = UnitsOf(ensureBody());
    if (!s || !u.valid || pos < 0 || pos > u.length) return -1;
    const size_t n = u16len(s);
    if (n == 0) return pos;
    if (pos == u.length) return -1;
    return FirstMatch(u, pos, s, n, false);
}

// The unit 0 can be searched for as well, since the walk goes by length. An invalid text has
// length 0 and gives -1.
int BString::find(char16_t c, int pos) const {
    const Units u = UnitsOf(ensureBody());
    if (pos < 0) return -1;
    for (int i = pos; i < u.length; ++i) {
        if (u.data[i] == c) return i;
    }
    return -1;
}

int BString::findcaseless(const char16_t* s) const {
    const Units u = UnitsOf(ensureBody());
    if (!s || !u.valid) return -1;
    const size_t n = u16len(s);
    if (n == 0) return 0;
    if (u.length == 0) return -1;
    return FirstMatch(u, 0, s, n, true);
}

int BString::reversefind(const char16_t* s, int pos) const {
    const Units u = UnitsOf(ensureBody());
    if (!s || !u.valid || pos < 0 || pos > u.length) return -1;
    const size_t n = u16len(s);
    if (n == 0) return pos;
    if (n > static_cast<size_t>(u.length)) return -1;
    const int last = u.length - static_cast<int>(n);
    // pos is the last place where a match may start, not where it must end. In "abcabc", looking
    // for "abc" from 6 starts at 3 and returns 3, while from 2 it returns 0.
    for (int i = pos < last ? pos : last; i >= 0; --i) {
        if (MatchesAt(u, i, s, n, false)) return i;
    }
    return -1;
}

int BString::findchr(const char16_t* set, int pos) const {
    const Units u = UnitsOf(ensureBody());
    if (!set || !u.valid || pos < 0 || pos >= u.length) return -1;
    const size_t n = u16len(set);
    if (n == 0) return -1;
    const CharSet chars(set, n);
    for (int i = pos; i < u.length; ++i) {
        if (chars.Contains(u.data[i])) return i;
    }
    return -1;
}

int BString::reversefindchr(const char16_t* set, int pos) const {
    const Units u = UnitsOf(ensureBody());
    if (!set || !u.valid || pos < 0 || pos > u.length) return -1;
    const size_t n = u16len(set);
    if (n == 0) return -1;
    const CharSet chars(set, n);
    // A position at the end stands for the last unit, so length 3 and pos 3 start at 2. In an
    // empty text the walk starts at -1 and does not run.
    for (int i = pos == u.length ? pos - 1 : pos; i >= 0; --i) {
        if (chars.Contains(u.data[i])) return i;
    }
    return -1;
}

// Clips the range to the text instead of failing. On "abcdef", left -2 and len 5 become start 0
// and count 3, giving "abc". The 64-bit sums keep extreme arguments from overflowing.
BString BString::midstr(int left, int len) const {
    const Units u = UnitsOf(ensureBody());
    int64_t start = left;
    int64_t count = len;
    if (start < 0) {
        count += start;
        start = 0;
    }
    if (count > u.length - start) count = u.length - start;
    if (count <= 0) return BString(u"", 0);
    return BString(u.data + start, static_cast<int>(count));
}

BString BString::midstr(int pos) const {
    return midstr(pos, length() - pos);
}

void BString::insert(int pos, const BString& s, char16_t fill) {
    // Holding s keeps its text alive while this string detaches or grows,
    // even when s is this string.
    const BString keep(s);
    const Units inserted = UnitsOf(keep.m_body);
    Body* body = writableBody();
    const int64_t slen = body->t.slen;
    // When pos lies past the end, the gap counts as well: inserting "x" at 4 into "ab" gives 4 + 1
    // = 5 units, two of them fill.
    const int64_t total = Max(pos, slen) + inserted.length;
    if (pos < 0 || !inserted.valid || !core::IsValid(body) || total > core::kMaxLength ||
        !core::Grow(body, total + 1)) {
        Fail("BString::Failure in insert\n");
        return;
    }
    char16_t* data = body->t.data;
    if (pos > slen) {
        Fill(data, slen, pos, fill);
    } else {
        // The tail moves before the new units are copied, since they land on its old place.
        Move(data, pos + inserted.length, pos, slen - pos);
    }
    Copy(data, pos, inserted.data, static_cast<size_t>(inserted.length));
    body->t.slen = static_cast<int>(total);
    data[total] = 0;
}

// Works like insert, with len copies of fill as the new text: "abc" with pos 1, len 2 and u'-'
// becomes "a--bc".
void BString::insertchrs(int pos, int len, char16_t fill) {
    Body* body = writableBody();
    const int64_t slen = body->t.slen;
    const int64_t total = Max(pos, slen) + len;
    if (pos < 0 || len < 0 || !core::IsValid(body) || total > core::kMaxLength ||
        !core::Grow(body, total + 1)) {
        Fail("BString::Failure in insertchrs\n");
        return;
    }
    char16_t* data = body->t.data;
    if (pos > slen) {
        Fill(data, slen, pos, fill);
    } else {
        Move(data, static_cast<int64_t>(pos) + len, pos, slen - pos);
    }
    Fill(data, pos, static_cast<int64_t>(pos) + len, fill);
    body->t.slen = static_cast<int>(total);
    data[total] = 0;
}

void BString::remove(int pos, int len) {
    Body* body = writableBody();
    if (!core::IsValid(body)) {
        Fail("BString::Failure in remove\n");
        return;
    }
    tagbstring& t = body->t;
    int64_t start = pos;
    int64_t count = len;
    // The part of the range before the text is cut off, so remove(-1, 3) on "abcd" takes away two
    // units and leaves "cd".
    if (start < 0) {
        count += start;
        start = 0;
    }
    // A range that misses the text is not a failure and changes nothing.
    if (count <= 0 || start >= t.slen) return;
    if (start + count >= t.slen) {
        t.slen = static_cast<int>(start);
    } else {
        Move(t.data, start, start + count, t.slen - start - count);
        t.slen -= static_cast<int>(count);
    }
    t.data[t.slen] = 0;
}

void BString::replace(int pos, int len, const char16_t* s, char16_t fill) {
    if (!s || pos < 0 || len < 0) {
        Fail("BString::Failure in replace\n");
        return;
    }
    // A replacement taken from this string's own buffer must survive the
    // buffer moving.
    std::u16string copy;
    if (core::PointsInto(m_body, s)) {
        copy = s;
        s = copy.c_str();
    }
    const size_t n = u16len(s);
    Body* body = writableBody();
    if (!core::IsValid(body)) {
        Fail("BString::Failure in replace\n");
        return;
    }
    const int64_t slen = body->t.slen;
    const int64_t end = static_cast<int64_t>(pos) + len;
    // A range reaching the end drops everything from pos on, and otherwise len units are exchanged
    // for n. Replacing two units at 1 of "abcdef" with "xyz" gives 6 - 2 + 3 = 7, "axyzdef".
    const int64_t total = end >= slen ? pos + static_cast<int64_t>(n) : slen - len + static_cast<int64_t>(n);
    if (total > core::kMaxLength) {
        Fail("BString::Failure in replace, result too long.\n");
        return;
    }
    if (!core::Grow(body, Max(total, slen) + 1)) {
        Fail("BString::Failure in replace\n");
        return;
    }
    char16_t* data = body->t.data;
    if (end >= slen) {
        // Pads only when pos lies past the old end. For "abc" and pos 5, units 3 and 4 receive
        // fill.
        Fill(data, slen, pos, fill);
    } else {
        Move(data, pos + static_cast<int64_t>(n), end, slen - end);
    }
    Copy(data, pos, s, n);
    body->t.slen = static_cast<int>(total);
    data[total] = 0;
}

void BString::findreplace(const char16_t* find, const char16_t* repl, int pos) {
    findreplaceImpl(find, repl, pos, false, "BString::Failure in findreplace\n");
}

void BString::findreplacecaseless(const char16_t* find, const char16_t* repl, int pos) {
    findreplaceImpl(find, repl, pos, true, "BString::Failure in findreplacecaseless\n");
}

void BString::findreplaceImpl(const char16_t* findText, const char16_t* replText, int pos, bool caseless,
                              const char* failure) {
    if (!findText || !replText) return;
    // Either text may lie in this string's own buffer.
    const std::u16string find(findText);
    const std::u16string repl(replText);
    if (find.empty()) {
        Fail(failure);
        return;
    }
    Body* body = writableBody();
    const Units u = UnitsOf(body);
    if (!u.valid || pos < 0 || pos > u.length) {
        Fail(failure);
        return;
    }
    // All matches are collected before anything is edited, so replaced text is not searched again.
    // Each search goes on after the previous match, so "aa" is found just once in "aaa".
    std::vector<int> matches;
    matches.reserve(32);
    for (int i = FirstMatch(u, pos, find.data(), find.size(), caseless); i >= 0;
         i = FirstMatch(u, i + static_cast<int>(find.size()), find.data(), find.size(), caseless)) {
        matches.push_back(i);
    }
    if (matches.empty()) return;
    const auto flen = static_cast<int64_t>(find.size());
    const auto rlen = static_cast<int64_t>(repl.size());
    const int64_t slen = u.length;
    // Each match changes the length by the same amount: "a-b-c" with "-" replaced by "::" gives 5
    // + 2 * (2 - 1) = 7.
    const int64_t total = slen + static_cast<int64_t>(matches.size()) * (rlen - flen);
    if (total > core::kMaxLength) {
        Fail(failure);
        return;
    }
    if (rlen <= flen) {
        // Compacting as we go: the write position never passes the read one.
        char16_t* data = body->t.data;
        // Text before the first match stays in place. For "a::b::c" with "-", the matches are 1
        // and 4: "-" goes to 1, "b" moves from 3 to 2, "-" goes to 3, and the last move brings "c"
        // to 4.
        int64_t write = matches.front();
        int64_t read = matches.front();
        for (const int match : matches) {
            Move(data, write, read, match - read);
            write += match - read;
            Copy(data, write, repl.data(), repl.size());
            write += rlen;
            read = match + flen;
        }
        Move(data, write, read, slen - read);
    } else {
        if (!core::Grow(body, total + 1)) {
            Fail(failure);
            return;
        }
        // Growing: pieces move from the right end leftwards.
        char16_t* data = body->t.data;
        // Going from the right keeps unread text from being overwritten. For "a-b-c" with "::",
        // "c" moves to 6 and "::" goes to 4, then "b" moves to 3 and "::" goes to 1. The text
        // before the first match does not move.
        int64_t read = slen;
        int64_t write = total;
        for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
            const int64_t tail = read - (*it + flen);
            write -= tail;
            Move(data, write, *it + flen, tail);
            write -= rlen;
            Copy(data, write, repl.data(), repl.size());
            read = *it;
        }
    }
    body->t.slen = static_cast<int>(total);
    body->t.data[total] = 0;
}

// Only shortens: an n at or above the length leaves the text alone. The buffer keeps its capacity.
void BString::trunc(int n) {
    if (n < 0) {
        Fail("BString::Failure in trunc\n");
        return;
    }
    Body* body = writableBody();
    if (core::IsValid(body) && n < body->t.slen) {
        body->t.slen = n;
        body->t.data[n] = 0;
    }
}

void BString::ltrim(const BString& set) {
    const Units u = UnitsOf(ensureBody());
    const Units s = UnitsOf(set.m_body);
    // An empty or invalid set leaves this at the full length, so the whole text is removed.
    // Otherwise the walk below stops at the first unit outside the set.
    int first = u.length;
    if (s.length > 0) {
        const CharSet chars(s.data, static_cast<size_t>(s.length));
        first = 0;
        while (first < u.length && chars.Contains(u.data[first])) ++first;
    }
    remove(0, first);
}

void BString::rtrim(const BString& set) {
    const Units u = UnitsOf(ensureBody());
    const Units s = UnitsOf(set.m_body);
    int end = 0;
    if (s.length > 0) {
        const CharSet chars(s.data, static_cast<size_t>(s.length));
        end = u.length;
        while (end > 0 && chars.Contains(u.data[end - 1])) --end;
    }
    // For "ab" followed by two spaces and a set of one space, end is 2 and the last two units go.
    // As in ltrim, a set without units removes the whole text.
    remove(end, u.length - end);
}

// Changes the units in place, one by one, so the length stays the same. Taking the writable body
// first keeps other handles on the same text unchanged.
void BString::toupper() {
    Body* body = writableBody();
    if (!core::IsValid(body)) {
        Fail("BString::Failure in toupper\n");
        return;
    }
    for (int i = 0; i < body->t.slen; ++i) body->t.data[i] = u16toupper(body->t.data[i]);
}

void BString::tolower() {
    Body* body = writableBody();
    if (!core::IsValid(body)) {
        Fail("BString::Failure in tolower\n");
        return;
    }
    for (int i = 0; i < body->t.slen; ++i) body->t.data[i] = u16tolower(body->t.data[i]);
}

}  // namespace Bstrlib
