// BString: the system's one string type, UTF-16 text in a shared,
// reference-counted body that is copied only when a holder writes to it.
// Failures are soft: a member that meets bad input writes one line to the
// debug output and leaves the string in a defined state.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/optional.h"
#include "platform/types.h"

namespace Bstrlib {

// The core string record: capacity and length in UTF-16 units, and the
// buffer. Valid when data is set, 0 <= slen < mlen; data[slen] is 0.
struct tagbstring {
    int mlen;
    int slen;
    char16_t* data;
};

class BStringList;

class BString {
public:
    // The shared body: the string record and the number of handles sharing it.
    struct Body;

    // Read proxy for one unit: reads the string when converted, so that it
    // sees writes made after operator[] returned.
    class CharacterReference {
    public:
        CharacterReference(int index, const BString* string) : m_index(index), m_string(string) {}
        operator char16_t() const;

    private:
        int m_index;
        const BString* m_string;
    };

    BString();
    BString(const char16_t* s);
    BString(const char16_t* s, int len);
    BString(int len, const char16_t* s);
    BString(char16_t c);
    BString(const tagbstring& t);
    BString(const BString& other);
    BString(BString&& other) noexcept;
    BString(const BStringList& list);
    explicit BString(std::u16string_view text);
    ~BString();

    // Gives this handle a new private body of n units; throws std::bad_alloc
    // when the buffer cannot be had.
    void allocBody(int n);
    // Copy-on-write: takes a private copy of a shared body.
    void detach();
    // Ensures room for n units by the growth rule.
    void alloc(int n);

    BString& operator=(const BString& o);
    BString& operator=(BString&& o) noexcept;
    BString& operator=(const char16_t* s);
    BString& operator=(char16_t c);
    BString& operator=(const tagbstring& t);

    BString& operator+=(const BString& o);
    BString& operator+=(const char16_t* s);
    BString& operator+=(char16_t c);
    BString operator+(const BString& o) const;
    BString operator+(const char16_t* s) const;
    friend BString operator+(const char16_t* s, const BString& b);

    int length() const;
    // Capacity of the body in units; 0 for the empty handle (no body made).
    int capacity() const;
    // False for the empty handle, which has no body yet.
    bool hasBody() const;
    operator const char16_t*() const;
    char16_t character(int i) const;
    CharacterReference operator[](int i) const;

    bool operator==(const BString& o) const;
    bool operator==(const char16_t* s) const;
    bool operator!=(const BString& o) const;
    bool operator!=(const char16_t* s) const;
    bool operator<(const BString& o) const;
    bool operator<=(const BString& o) const;
    bool operator>(const BString& o) const;
    bool operator>=(const BString& o) const;
    int caselessEqual(const BString& o) const;
    int caselessCmp(const BString& o) const;

    int find(const char16_t* s, int pos = 0) const;
    int find(char16_t c, int pos = 0) const;
    int findcaseless(const char16_t* s) const;
    int reversefind(const char16_t* s, int pos) const;
    int findchr(const char16_t* set, int pos = 0) const;
    int reversefindchr(const char16_t* set, int pos) const;

    BString midstr(int left, int len) const;
    BString midstr(int pos) const;
    void insert(int pos, const BString& s, char16_t fill = u' ');
    void insertchrs(int pos, int len, char16_t fill = u' ');
    void remove(int pos, int len);
    void replace(int pos, int len, const char16_t* s, char16_t fill = u' ');
    // Replaces every occurrence at or after pos.
    void findreplace(const char16_t* find, const char16_t* repl, int pos = 0);
    void findreplacecaseless(const char16_t* find, const char16_t* repl, int pos = 0);
    void trunc(int n);
    void ltrim(const BString& set = BString(u" \t\v\f\r\n"));
    void rtrim(const BString& set = BString(u" \t\v\f\r\n"));
    void toupper();
    void tolower();
    void format(const char16_t* fmt, ...);
    void formatv(const char16_t* fmt, va_list args);

    static BString __UTF8ToBString(const char* s);
    static BString __UTF8ToBString(const char* s, int bytes);
    static BString __ASCIIToBString(const char* s);
    static BString __ASCIIToBString(const char* s, int bytes);

    // Cheap views for the code around the string.
    std::u16string_view View() const;
    std::string ToUtf8() const;

private:
    Body* ensureBody() const;
    Body* writableBody();
    void release();
    void install(Body* body);
    void assignUnits(const char16_t* s, size_t len, size_t limit, const char* tooLarge, const char* failure);
    bool appendUnits(const char16_t* s, size_t len);
    void findreplaceImpl(const char16_t* find, const char16_t* repl, int pos, bool caseless,
                         const char* failure);

    // The lazy body: reading members give an empty handle its first body.
    mutable Body* m_body;
};

BString operator+(const char16_t* s, const BString& b);

class BStringList : public std::vector<BString> {
public:
    using std::vector<BString>::vector;
};

// UTF-8 text, for logs and streams.
std::ostream& operator<<(std::ostream& out, const BString& s);
// Readable test failures.
void PrintTo(const BString& s, std::ostream* out);

}  // namespace Bstrlib

namespace corvane {
using Bstrlib::BString;
using Bstrlib::BStringList;

// Appends the pieces of s between ampersands (empty pieces included) and
// returns the number of elements out then holds.
int SplitQuery(BStringList& out, const BString& s);
// Splits at the first sep: true with left and right set, false with both
// untouched.
bool SplitAt(const BString& s, const char& sep, BString& left, BString& right);
// The text read with "%ld", "%d" or "%u": a value only when exactly one field
// converts (leading blanks skipped, a parsed prefix is enough). "%ld" reads the
// platform's 32-bit LONG, saturating at its range.
optional<LONG> ParseLong(const BString& s);
optional<int> ParseInt(const BString& s);
optional<unsigned> ParseUInt(const BString& s);
bool TryParseInt(const BString& s, unsigned& out);
}  // namespace corvane

template <>
struct std::hash<Bstrlib::BString> {
    size_t operator()(const Bstrlib::BString& s) const noexcept;
};
