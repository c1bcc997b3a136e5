// UTF-8 <-> UTF-16 conversion shared by every stand-in and the base library.
// Ill-formed input never fails: each bad byte or lone surrogate becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Length of a terminated UTF-16 string (0 for null).
size_t U16Length(const char16_t* s);

}  // namespace platform
