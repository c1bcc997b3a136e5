/*
 * Implements a UTF-16 string handle over a reference-counted body: the core functions allocate,
 * size and free bodies, and the BString members build, share, compare, format and convert text on
 * top of them. Copying a handle shares the body, and writing members first go through
 * writableBody, which gives the handle a body of its own. A handle without a body reads as the
 * empty text, while a body without a buffer reads as invalid and makes comparisons and appends
 * fail. Most failures are written to the debug output and leave the caller running, but some
 * allocation and conversion failures throw. Lengths count 16-bit units and leave out the
 * terminator, which needs one more unit of capacity.
 */
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "BStringBody.h"
#include "platform/crt.h"
#include "platform/debug_output.h"
#include "platform/fast_alloc.h"
#include "platform/utf.h"

namespace Bstrlib {

namespace core {

// Each byte is widened through unsigned char, so a byte above 127 does not turn into a
// sign-extended unit. Writing the line does not stop anything: the caller still has to return or
// choose a fallback result itself.
void Fail(const char* text) {
    std::u16string line;
    for (const char* p = text; *p; ++p) line.push_back(static_cast<unsigned char>(*p));
    OutputDebugString(line.c_str());
}

// The record comes from raw memory without a constructor, so each field has to be set here by
// hand. The count starts at 1 and belongs to the caller, who passes it on through install or gives
// it up with FreeBody. Only a failure to get the record itself throws.
BString::Body* NewBody(int64_t capacity) {
    auto* body = static_cast<BString::Body*>(fast_malloc(sizeof(BString::Body)));
    if (!body) throw std::bad_alloc();
    body->refs = 1;
    body->t.slen = 0;
    body->t.data = nullptr;
    body->t.mlen = 0;
    // A capacity outside 1 to INT_MAX ends in the same state as a failed buffer allocation, so
    // callers need a single check on t.data for both.
    if (capacity < 1 || capacity > INT_MAX) return body;
    body->t.data = static_cast<char16_t*>(fast_malloc(static_cast<size_t>(capacity) * sizeof(char16_t)));
    if (body->t.data) {
        body->t.mlen = static_cast<int>(capacity);
        body->t.data[0] = 0;
    }
    return body;
}

// The reference count is not looked at here, so the caller must hold the last reference.
void FreeBody(BString::Body* body) {
    fast_free(body->t.data);
    fast_free(body);
}

// The capacity may equal the length here, but the writing members ask Grow for one unit more than
// the text so that the terminator fits.
bool IsValid(const BString::Body* body) {
    return body && body->t.data && body->t.slen >= 0 && body->t.mlen > 0 && body->t.mlen >= body->t.slen;
}

// The result is strictly greater than n: 7 gives 8, but 8 already gives 16. The 64-bit type lets
// the doubling pass INT_MAX without overflow, so a request of 1073741824 yields 2147483648, which
// the callers then turn down as too large.
int64_t GrowthCapacity(int64_t n) {
    if (n < kInitialCapacity) return kInitialCapacity;
    int64_t capacity = kInitialCapacity;
    while (capacity <= n) capacity *= 2;
    return capacity;
}

namespace {

char16_t* Allocate(int64_t units) {
    return static_cast<char16_t*>(fast_malloc(static_cast<size_t>(units) * sizeof(char16_t)));
}

char16_t* Reallocate(char16_t* data, int64_t units) {
    return static_cast<char16_t*>(fast_realloc(data, static_cast<size_t>(units) * sizeof(char16_t)));
}

// Moves the text to a buffer of the given capacity. A nearly full buffer is
// resized in place; otherwise a fresh buffer saves copying the slack.
bool Resize(BString::Body* body, int64_t capacity) {
    tagbstring& t = body->t;
    if (capacity > INT_MAX) return false;
    char16_t* data = nullptr;
    // The test is true when the text fills more than seven eighths of the buffer. With a capacity
    // of 16, a length of 15 gives 112 < 120 and reallocates, while a length of 14 gives 112 < 112
    // and takes a fresh buffer.
    if (7 * static_cast<int64_t>(t.mlen) < 8 * static_cast<int64_t>(t.slen)) {
        data = Reallocate(t.data, capacity);
    } else {
        data = Allocate(capacity);
        if (data) {
            // Only the text is copied, without its terminator, which is written again below once
            // the new buffer is in place. The old buffer may be freed only after this copy.
            std::memcpy(data, t.data, static_cast<size_t>(t.slen) * sizeof(char16_t));
            fast_free(t.data);
        } else {
            // When there is no room for a second buffer beside the old one, resizing the existing
            // one is the last attempt at this capacity.
            data = Reallocate(t.data, capacity);
        }
    }
    if (!data) return false;
    t.data = data;
    t.mlen = static_cast<int>(capacity);
    t.data[t.slen] = 0;
    return true;
}

}  // namespace

// Callers pass the text length plus one, so n includes the terminator. The existing text is kept
// and the buffer never shrinks, but t.data may change, so pointers into the old buffer must not be
// used after a call.
bool Grow(BString::Body* body, int64_t n) {
    tagbstring& t = body->t;
    if (n < 1 || n > INT_MAX) return false;
    // A request equal to the capacity still grows: capacity 8 with n = 8 moves on to 16.
    if (t.data && n < t.mlen) return true;
    const int64_t capacity = GrowthCapacity(n);
    if (!t.data) {
        char16_t* data = capacity <= INT_MAX ? Allocate(capacity) : nullptr;
        int64_t got = capacity;
        // When the rounded capacity is too large or cannot be had, the exact request is tried
        // before giving up.
        if (!data) {
            data = Allocate(n);
            got = n;
        }
        if (!data) return false;
        t.data = data;
        t.mlen = static_cast<int>(got);
        t.slen = 0;
        t.data[0] = 0;
        return true;
    }
    // Rounding up can fail where the exact size still works. For n = 1500000000 the rounded
    // capacity is 2147483648, which Resize refuses, and the second call asks for just n units.
    return Resize(body, capacity) || (capacity != n && Resize(body, n));
}

// The capacity must be greater than len, because the terminator goes to index len. With len 0 the
// source pointer is not read, so it may be null.
BString::Body* BodyWithUnits(const char16_t* s, int64_t len, int64_t capacity) {
    BString::Body* body = NewBody(capacity);
    if (!body->t.data) return body;
    if (len > 0) std::memcpy(body->t.data, s, static_cast<size_t>(len) * sizeof(char16_t));
    body->t.slen = static_cast<int>(len);
    body->t.data[len] = 0;
    return body;
}

// The standard function object orders pointers to unrelated buffers, for which the plain operator
// gives no guaranteed result. The end of the buffer counts as inside, which at worst costs the
// caller an unneeded copy.
bool PointsInto(const BString::Body* body, const char16_t* p) {
    if (!body || !body->t.data || !p) return false;
    const std::less_equal<const char16_t*> le;
    return le(body->t.data, p) && le(p, body->t.data + body->t.mlen);
}

}  // namespace core

using core::Fail;

using core::BodyWithUnits;
using core::Units;
using core::UnitsOf;

// The index is checked against the text as it is at the moment of reading, not when the reference
// was made. A string that has become shorter since then therefore reads as 0 here.
BString::CharacterReference::operator char16_t() const {
    const Units u = UnitsOf(m_string->m_body);
    return (m_index >= 0 && m_index < u.length) ? u.data[m_index] : char16_t{0};
}

BString::BString() : m_body(nullptr) {}

BString::BString(const char16_t* s) : m_body(nullptr) {
    if (!s) {
        Fail("BString::Failure in (char *) constructor\n");
        return;
    }
    const size_t len = u16len(s);
    if (len > static_cast<size_t>(core::kMaxLength)) {
        Fail("BString::Failure in (char *) constructor, string too large\n");
        Fail("BString::Failure in (char *) constructor\n");
        return;
    }
    install(BodyWithUnits(s, static_cast<int64_t>(len), static_cast<int64_t>(len) + 1));
}

// A null pointer is accepted together with length 0 and gives an empty text that has a body. The
// units are copied by count, so zero units inside the text are kept.
BString::BString(const char16_t* s, int len) : m_body(nullptr) {
    if (len < 0 || (!s && len > 0)) {
        Fail("BString::Failure in (const void *, int) constructor\n");
        return;
    }
    install(BodyWithUnits(s, len, static_cast<int64_t>(len) + 1));
}

// Here len is a wish for capacity and not the length of the text. For u"abc", len 10 gives a
// capacity of 10, while len 2 is raised to 4, the three units and the terminator.
BString::BString(int len, const char16_t* s) : m_body(nullptr) {
    if (!s) {
        Fail("BString::Failure in (int len, char *) constructor\n");
        return;
    }
    const int64_t slen = static_cast<int64_t>(u16len(s));
    install(BodyWithUnits(s, slen, len > slen + 1 ? len : slen + 1));
}

BString::BString(char16_t c) : m_body(nullptr) {
    install(BodyWithUnits(&c, 1, 2));
}

// The units are copied into a new body, so the string does not depend on t or its buffer
// afterwards.
BString::BString(const tagbstring& t) : m_body(nullptr) {
    if (t.slen < 0 || (!t.data && t.slen > 0)) {
        Fail("BString::Failure in (tagbstring) constructor\n");
        return;
    }
    install(BodyWithUnits(t.data, t.slen, static_cast<int64_t>(t.slen) + 1));
}

// Copying costs one increment and no allocation. The count is a plain integer, so handles that
// share a body need outside locking when different threads copy, change or destroy them.
BString::BString(const BString& other) : m_body(other.m_body) {
    if (m_body) ++m_body->refs;
}

// The reference moves over together with the pointer, so the count stays the same and the source
// is left as an empty handle.
BString::BString(BString&& other) noexcept : m_body(other.m_body) {
    other.m_body = nullptr;
}

BString::BString(const BStringList& list) : m_body(nullptr) {
    // The sum starts at 1 for the terminator and adds one separator per item, which is one more
    // than the join needs. For "ab" and "c" it comes to 1 + 3 + 2 = 6, while "ab|c" with its
    // terminator takes 5.
    int64_t total = 1;
    for (const BString& item : list) {
        total += static_cast<int64_t>(item.length()) + 1;
        if (total > core::kMaxLength) {
            Fail("BString::Failure in (BStringList) constructor, too long\n");
            return;
        }
    }
    Body* body = core::NewBody(core::GrowthCapacity(total));
    if (!body->t.data) {
        // The body without a buffer is installed on purpose, so that the string reads as invalid
        // and not as a joined empty text.
        install(body);
        Fail("BString::Failure in (BStringList) constructor\n");
        return;
    }
    tagbstring& t = body->t;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) t.data[t.slen++] = u'|';
        const Units u = UnitsOf(list[i].m_body);
        std::memcpy(t.data + t.slen, u.data, static_cast<size_t>(u.length) * sizeof(char16_t));
        t.slen += u.length;
    }
    t.data[t.slen] = 0;
    install(body);
}

BString::BString(std::u16string_view text) : m_body(nullptr) {
    if (text.size() > static_cast<size_t>(core::kMaxLength)) {
        Fail("BString::Failure in (char *) constructor, string too large\n");
        return;
    }
    const auto len = static_cast<int64_t>(text.size());
    install(BodyWithUnits(text.data(), len, len + 1));
}

BString::~BString() {
    release();
}

// The last handle frees the body and any other only lowers the count. Clearing the pointer makes a
// second call harmless.
void BString::release() {
    if (!m_body) return;
    if (m_body->refs > 1) {
        --m_body->refs;
    } else {
        core::FreeBody(m_body);
    }
    m_body = nullptr;
}

// Takes over a reference the caller already owns and does not raise the count. A body that another
// handle also uses must have been counted up first, as copy assignment does.
void BString::install(Body* body) {
    release();
    m_body = body;
}

// Reading members call this too, so even a const operation can allocate, change the handle or
// throw. A body that exists but has no buffer is returned as it is, which is why callers still
// check validity.
BString::Body* BString::ensureBody() const {
    if (!m_body) {
        Body* body = core::NewBody(core::kInitialCapacity);
        if (!body->t.data) {
            core::FreeBody(body);
            throw std::bad_alloc();
        }
        m_body = body;
    }
    return m_body;
}

// The body returned belongs to this handle alone, so changes to it do not show in other handles.
// It can still lack a buffer, so callers check it before they write.
BString::Body* BString::writableBody() {
    ensureBody();
    detach();
    return m_body;
}

// The previous text is dropped in either case. When no buffer can be had, the string is left with
// the invalid body before the exception leaves.
void BString::allocBody(int n) {
    Body* body = core::NewBody(n < 1 ? 1 : n);
    if (!body->t.data) {
        install(body);
        throw std::bad_alloc();
    }
    install(body);
}

// Gives this handle a private copy when the body is shared. The new body is complete before the
// old count is lowered, so an exception leaves the string sharing its old text.
void BString::detach() {
    if (!m_body || m_body->refs < 2) return;
    const Units u = UnitsOf(m_body);
    Body* body = core::NewBody(core::GrowthCapacity(static_cast<int64_t>(u.length) + 1));
    if (!body->t.data) {
        core::FreeBody(body);
        throw std::bad_alloc();
    }
    std::memcpy(body->t.data, u.data, static_cast<size_t>(u.length) * sizeof(char16_t));
    body->t.slen = u.length;
    body->t.data[u.length] = 0;
    // The count was at least 2 on entry, so it cannot drop to zero here and the other handles keep
    // their body.
    --m_body->refs;
    m_body = body;
}

// Reserves room without changing the text. A request that already fits changes no capacity, and n
// below 1 counts as a failure.
void BString::alloc(int n) {
    Body* body = writableBody();
    if (!core::Grow(body, n)) Fail("BString::Failure in alloc\n");
}

BString& BString::operator=(const BString& o) {
    // Comparing bodies covers self-assignment as well as two handles that already share one text.
    if (m_body == o.m_body) return *this;
    Body* body = o.m_body;
    // The new reference is counted before install releases the old body.
    if (body) ++body->refs;
    install(body);
    return *this;
}

BString& BString::operator=(BString&& o) noexcept {
    // Without this test a self-move would release the body and then go on using the pointer.
    if (this != &o) {
        release();
        m_body = o.m_body;
        o.m_body = nullptr;
    }
    return *this;
}

// The new body is built before the old one is released, so that s may point
// into this string's own buffer.
void BString::assignUnits(const char16_t* s, size_t len, size_t limit, const char* tooLarge,
                          const char* failure) {
    if (len > limit) {
        Fail(tooLarge);
        return;
    }
    const auto n = static_cast<int64_t>(len);
    Body* body = BodyWithUnits(s, n, core::GrowthCapacity(n + 1));
    install(body);
    // The new body is installed even when it has no buffer, so after this failure the old text is
    // gone and the string reads as invalid.
    if (!body->t.data) Fail(failure);
}

BString& BString::operator=(const char16_t* s) {
    assignUnits(s ? s : u"", u16len(s), 2147483645u,
                "BString::Failure in =(const char *) operator, string too large\n",
                "BString::Failure in =(const char *) operator\n");
    return *this;
}

BString& BString::operator=(char16_t c) {
    assignUnits(&c, 1, 1, "", "BString::Failure in =(char) operator\n");
    return *this;
}

BString& BString::operator=(const tagbstring& t) {
    if (t.slen < 0 || (!t.data && t.slen > 0)) {
        Fail("BString::Failure in =(tagbstring) operator, badly formed tagbstring\n");
        return *this;
    }
    assignUnits(t.slen > 0 ? t.data : u"", static_cast<size_t>(t.slen), static_cast<size_t>(core::kMaxLength),
                "", "BString::Failure in =(tagbstring) operator\n");
    return *this;
}

// Appends units that do not live in this string's own buffer.
bool BString::appendUnits(const char16_t* s, size_t len) {
    Body* body = writableBody();
    if (!core::IsValid(body)) return false;
    tagbstring& t = body->t;
    // Comparing against the room that is left avoids adding first. Since slen is at most
    // kMaxLength after this check, the total plus terminator still fits an int.
    if (len > static_cast<size_t>(core::kMaxLength - t.slen)) return false;
    const int64_t total = static_cast<int64_t>(t.slen) + static_cast<int64_t>(len);
    if (!core::Grow(body, total + 1)) return false;
    // t refers to the record, which stays where it is while Grow replaces its buffer, so t.data is
    // already the new address here.
    if (len > 0) std::memcpy(t.data + t.slen, s, len * sizeof(char16_t));
    t.slen = static_cast<int>(total);
    t.data[t.slen] = 0;
    return true;
}

BString& BString::operator+=(const BString& o) {
    // Holding o keeps its buffer alive while this string detaches or grows,
    // even when o is this string.
    const BString keep(o);
    const Units u = UnitsOf(keep.m_body);
    if (!u.valid || !appendUnits(u.data, static_cast<size_t>(u.length))) {
        Fail("BString::Failure in concatenate\n");
    }
    return *this;
}

BString& BString::operator+=(const char16_t* s) {
    ensureBody();
    if (!s) return *this;
    bool ok;
    // Growing may free the buffer that s points into, so such text is copied out first. This
    // covers appending a pointer obtained from the string's own conversion operator.
    if (core::PointsInto(m_body, s)) {
        const std::u16string copy(s);
        ok = appendUnits(copy.data(), copy.size());
    } else {
        ok = appendUnits(s, u16len(s));
    }
    if (!ok) Fail("BString::Failure in concatenate\n");
    return *this;
}

BString& BString::operator+=(char16_t c) {
    if (!appendUnits(&c, 1)) Fail("BString::Failure in concatenate\n");
    return *this;
}

// The result shares this string's body at first, and the append then separates it, so neither
// operand changes.
BString BString::operator+(const BString& o) const {
    BString result(*this);
    result += o;
    return result;
}

BString BString::operator+(const char16_t* s) const {
    BString result(*this);
    if (!s) {
        Fail("BString::Failure in + (char *) operator, NULL\n");
        return result;
    }
    result += s;
    return result;
}

BString operator+(const char16_t* s, const BString& b) {
    BString result(s);
    result += b;
    return result;
}

int BString::length() const {
    return m_body && m_body->t.slen > 0 ? m_body->t.slen : 0;
}

int BString::capacity() const {
    return m_body ? m_body->t.mlen : 0;
}

bool BString::hasBody() const {
    return m_body != nullptr;
}

// The pointer belongs to the string and lasts only until its text is changed or the body is freed.
// An empty handle gets a body here, and a body without a buffer gives a static empty text, so the
// result is not null.
BString::operator const char16_t*() const {
    const Body* body = ensureBody();
    return body->t.data ? body->t.data : u"";
}

char16_t BString::character(int i) const {
    const Units u = UnitsOf(ensureBody());
    return (i >= 0 && i < u.length) ? u.data[i] : char16_t{0};
}

BString::CharacterReference BString::operator[](int i) const {
    // An index outside the text is reported but a reference is still returned, and reading it
    // gives 0. The character member gives the same 0 without writing a line.
    if (i < 0 || !m_body || i >= length()) Fail("BString::character index out of bounds\n");
    return CharacterReference(i, this);
}

// An invalid side counts as not equal, so the negated operator returns true for it. Lengths are
// compared first, and handles that share a buffer skip the unit comparison.
bool BString::operator==(const BString& o) const {
    const Units a = UnitsOf(ensureBody());
    const Units b = UnitsOf(o.m_body);
    if (!a.valid || !b.valid) {
        Fail("BString::Failure in compare (==)\n");
        return false;
    }
    if (a.length != b.length) return false;
    return a.data == b.data ||
           std::memcmp(a.data, b.data, static_cast<size_t>(a.length) * sizeof(char16_t)) == 0;
}

bool BString::operator==(const char16_t* s) const {
    const Units a = UnitsOf(ensureBody());
    if (!s) Fail("BString::Failure in compare (== NULL)\n");
    if (!s || !a.valid) {
        Fail("BString::Failure in compare (==)\n");
        return false;
    }
    for (int i = 0; i < a.length; ++i) {
        // The zero test stops the walk before it passes the end of s: with text "abc" and s =
        // u"ab" it returns at index 2. It also means that a text holding a zero unit equals no s.
        if (s[i] == 0 || s[i] != a.data[i]) return false;
    }
    // All units of the text matched, so the two are equal only if s ends here as well.
    return s[a.length] == 0;
}

bool BString::operator!=(const BString& o) const {
    return !(*this == o);
}

bool BString::operator!=(const char16_t* s) const {
    return !(*this == s);
}

namespace {

// Three-way compare of code units; a shared unit 0 ends the walk as equal.
// Both sides must be valid: a difference of units spans the whole int range a
// failure value could take (U+0078 against U+8078 is -32768).
int Compare(const Units& a, const Units& b) {
    if (a.length == b.length && (a.data == b.data || a.length == 0)) return 0;
    const int n = a.length < b.length ? a.length : b.length;
    for (int i = 0; i < n; ++i) {
        const int v = static_cast<int>(a.data[i]) - static_cast<int>(b.data[i]);
        if (v != 0) return v;
        if (a.data[i] == 0) return 0;
    }
    if (a.length > n) return 1;
    if (b.length > n) return -1;
    return 0;
}

// The comparison behind an ordering operator; a failure writes the
// operator's line and makes the ordering false.
bool Ordered(const Units& a, const Units& b, const char* failure, bool (*accept)(int)) {
    if (!a.valid || !b.valid) {
        Fail(failure);
        return false;
    }
    return accept(Compare(a, b));
}

}  // namespace

bool BString::operator<(const BString& o) const {
    return Ordered(UnitsOf(ensureBody()), UnitsOf(o.m_body), "BString::Failure in compare (<)\n",
                   [](int v) { return v < 0; });
}

bool BString::operator<=(const BString& o) const {
    return Ordered(UnitsOf(ensureBody()), UnitsOf(o.m_body), "BString::Failure in compare (<=)\n",
                   [](int v) { return v <= 0; });
}

bool BString::operator>(const BString& o) const {
    return Ordered(UnitsOf(ensureBody()), UnitsOf(o.m_body), "BString::Failure in compare (<=)\n",
                   [](int v) { return v > 0; });
}

bool BString::operator>=(const BString& o) const {
    return Ordered(UnitsOf(ensureBody()), UnitsOf(o.m_body), "BString::Failure in compare (<)\n",
                   [](int v) { return v >= 0; });
}

// Returns 1 for equal, 0 for different and -1 for failure, so the result must be compared with 1
// and not used as a truth value. Units are folded one at a time.
int BString::caselessEqual(const BString& o) const {
    const Units a = UnitsOf(ensureBody());
    const Units b = UnitsOf(o.m_body);
    if (!a.valid || !b.valid) {
        Fail("BString::BString::caselessEqual Unable to compare\n");
        return -1;
    }
    if (a.length != b.length) return 0;
    if (a.data == b.data) return 1;
    for (int i = 0; i < a.length; ++i) {
        if (a.data[i] != b.data[i] && u16tolower(a.data[i]) != u16tolower(b.data[i])) return 0;
    }
    return 1;
}

int BString::caselessCmp(const BString& o) const {
    const Units a = UnitsOf(ensureBody());
    const Units b = UnitsOf(o.m_body);
    if (!a.valid || !b.valid) {
        Fail("BString::BString::caselessCmp Unable to compare\n");
        return core::kCompareFailure;
    }
    if (a.length == b.length && (a.data == b.data || a.length == 0)) return 0;
    const int n = a.length < b.length ? a.length : b.length;
    for (int i = 0; i < n; ++i) {
        const int x = u16tolower(a.data[i]);
        const int y = u16tolower(b.data[i]);
        if (x != y) return x - y;
        if (x == 0) return 0;
    }
    if (a.length > n) {
        // When one text is the start of the other, the first extra unit, folded, sets the size of
        // the result: "ab" against "abC" gives -99. An extra unit of 0 would look like equality,
        // so 256 stands in for it.
        const int v = u16tolower(a.data[n]);
        return v ? v : 256;
    }
    if (b.length > n) {
        const int v = u16tolower(b.data[n]);
        return v ? -v : -256;
    }
    return 0;
}

void BString::format(const char16_t* fmt, ...) {
    if (!fmt) {
        *this = u"<NULL>";
        Fail("BString::BString::format (NULL, ...) is erroneous.\n");
        return;
    }
    va_list args;
    va_start(args, fmt);
    formatv(fmt, args);
    va_end(args);
}

// The text is built in a separate buffer and assigned at the end, so the format and its arguments
// may point into this string.
void BString::formatv(const char16_t* fmt, va_list args) {
    if (!fmt) {
        *this = u"<NULL>";
        Fail("BString::BString::format (NULL, ...) is erroneous.\n");
        return;
    }
    int64_t size = 2 * static_cast<int64_t>(u16len(fmt));
    if (size < 16) size = 16;
    // Tries growing buffers until the text fits. Running out of memory or reaching INT_MAX leaves
    // the loop, and the string then gets the placeholder text set after it.
    while (size < INT_MAX) {
        auto* buffer = static_cast<char16_t*>(fast_malloc(static_cast<size_t>(size + 1) * sizeof(char16_t)));
        if (!buffer) break;
        va_list copy;
        // Formatting uses up an argument list, so each attempt works on its own copy and args
        // stays ready for the next one.
        va_copy(copy, args);
        const int reported = u16vsnprintf(buffer, static_cast<size_t>(size + 1), fmt, copy);
        va_end(copy);
        // The last unit is forced to 0 so that the measuring below stops inside the buffer even
        // when the output was cut off.
        buffer[size] = 0;
        const auto measured = static_cast<int64_t>(u16len(buffer));
        // Only a text shorter than size is known to be whole, since one of exactly size units may
        // have been cut. The length comes from the terminator, so a zero unit produced by the
        // format ends the text.
        if (measured < size) {
            assignUnits(buffer, static_cast<size_t>(measured), static_cast<size_t>(core::kMaxLength), "",
                        "BString::Failure in =(const char *) operator\n");
            fast_free(buffer);
            return;
        }
        fast_free(buffer);
        // The formatter reports the whole length; one more unit lets the
        // measured text come out shorter than the buffer.
        size = reported >= size ? static_cast<int64_t>(reported) + 1 : size * 2;
    }
    *this = u"<NULL>";
}

BString BString::__UTF8ToBString(const char* s) {
    if (!s) throw std::runtime_error("BString::__UTF8ToBString -- null pointer passed.");
    const size_t bytes = std::strlen(s);
    return __UTF8ToBString(s, bytes > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes));
}

// A null pointer throws here, unlike in the constructors, which write a failure line. A count of
// zero or less gives a handle without a body.
BString BString::__UTF8ToBString(const char* s, int bytes) {
    if (!s) throw std::runtime_error("BString::__UTF8ToBString -- null pointer passed.");
    if (bytes <= 0) return BString();
    // This first call has no output buffer and only returns the number of units needed. The three
    // bytes E2 82 AC make one unit, so the body below gets a capacity of 2.
    const int units = MultiByteToWideChar(CP_UTF8, 0, s, bytes, nullptr, 0);
    BString result;
    if (units <= 0) {
        result.install(BodyWithUnits(u"", 0, 1));
        return result;
    }
    result.allocBody(units + 1);
    tagbstring& t = result.m_body->t;
    t.slen = MultiByteToWideChar(CP_UTF8, 0, s, bytes, t.data, units);
    // With an explicit byte count the conversion adds no terminator of its own, so it is written
    // here in the extra unit that was reserved.
    t.data[t.slen] = 0;
    return result;
}

BString BString::__ASCIIToBString(const char* s) {
    if (!s) throw std::runtime_error("BString::__ASCIIToBString -- null pointer passed.");
    const size_t bytes = std::strlen(s);
    return __ASCIIToBString(s, bytes > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes));
}

BString BString::__ASCIIToBString(const char* s, int bytes) {
    if (!s) throw std::runtime_error("BString::__ASCIIToBString -- null pointer passed.");
    if (bytes <= 0) return BString();
    // The runtime conversion reads a terminated text.
    const std::string text(s, static_cast<size_t>(bytes));
    // The first pass only counts the units, and the second writes them. A zero byte within the
    // given range ends the text at that point.
    const size_t units = u16mbstowcs(nullptr, text.c_str(), 0);
    if (units == static_cast<size_t>(-1)) throw std::exception();
    BString result;
    result.allocBody(static_cast<int>(units) + 1);
    tagbstring& t = result.m_body->t;
    t.slen = static_cast<int>(u16mbstowcs(t.data, text.c_str(), units));
    t.data[t.slen] = 0;
    return result;
}

// The view borrows the buffer and must not outlive the next change to the string. It gives an
// empty handle no body, and an invalid string reads as empty.
std::u16string_view BString::View() const {
    const Units u = UnitsOf(m_body);
    return std::u16string_view(u.data, static_cast<size_t>(u.length));
}

std::string BString::ToUtf8() const {
    return platform::Utf16ToUtf8(View());
}

std::ostream& operator<<(std::ostream& out, const BString& s) {
    return out << s.ToUtf8();
}

// The text is put between quotes as it is, so quotes inside it are not escaped.
void PrintTo(const BString& s, std::ostream* out) {
    *out << "u\"" << s.ToUtf8() << '"';
}

}  // namespace Bstrlib

// Hashes the same units that operator== compares, so equal strings get equal hashes. An empty
// handle and a body holding the empty text also agree, because both give an empty view.
size_t std::hash<Bstrlib::BString>::operator()(const Bstrlib::BString& s) const noexcept {
    return std::hash<std::u16string_view>()(s.View());
}
