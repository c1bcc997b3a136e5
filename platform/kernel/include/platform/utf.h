// UTF-8 <-> UTF-16 conversion shared by every stand-in and the base library.
// Ill-formed input never fails: each bad byte or lone surrogate becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// UTF-16LE text held as bytes in any alignment (a file's contents), to UTF-8
// in one pass: units are read up to count, or up to the first zero unit when
// zero is ZeroUnit::Ends. out needs room for 3 bytes a unit; nothing is
// terminated. Returns the number of bytes written.
enum class ZeroUnit { Converted, Ends };
size_t Utf16LeToUtf8(const void* bytes, size_t count, char* out, ZeroUnit zero);

// True when the whole text is well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool IsWellFormedUtf8(std::string_view utf8);
// True when the whole text is well-formed UTF-16: every surrogate in a pair.
bool IsWellFormedUtf16(std::u16string_view utf16);

// The primitives the conversions are made of, for converters with other
// error rules (the code-page functions fail on bad input when asked to).
// Length of the well-formed UTF-8 sequence at the start of in (0 when there is
// none), with its code point in cp.
size_t Utf8Sequence(std::string_view in, char32_t& cp);
// Length of the well-formed UTF-16 sequence at the start of in (1, or 2 for a
// surrogate pair; 0 when in is empty or opens with a lone surrogate), with its
// code point in cp.
size_t Utf16Sequence(std::u16string_view in, char32_t& cp);
void AppendUtf16(std::u16string& out, char32_t cp);
void AppendUtf8(std::string& out, char32_t cp);

// Length of a terminated UTF-16 string (0 for null).
size_t U16Length(const char16_t* s);

}  // namespace platform
