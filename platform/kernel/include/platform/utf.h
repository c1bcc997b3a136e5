// UTF-8 <-> UTF-16 conversion shared by every stand-in and the base library.
// Ill-formed input never fails: each bad byte or lone surrogate becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The primitives both conversions are made of, for converters with other
// error rules (the code-page functions fail on bad input when asked to).
// Length of the well-formed UTF-8 sequence at the start of in (0 when there is
// none), with its code point in cp.
size_t Utf8Sequence(std::string_view in, char32_t& cp);
void AppendUtf16(std::u16string& out, char32_t cp);
void AppendUtf8(std::string& out, char32_t cp);

// Length of a terminated UTF-16 string (0 for null).
size_t U16Length(const char16_t* s);

}  // namespace platform
