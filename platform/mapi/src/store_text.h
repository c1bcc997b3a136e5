// Texts as the store file keeps them. SQLite's own conversions of UTF-16
// alter some: it takes a leading U+FEFF (or U+FFFE) for a byte-order mark
// and drops it (or swaps the units after it), joins a lone surrogate with
// the unit after it into one character, and reads a lone surrogate, U+FFFE
// and U+FFFF back as U+FFFD. So the store hands SQLite UTF-8 of its own and
// reads it back itself: every text comes back as it went in.
#pragma once

#include <string>
#include <string_view>

namespace platform::mapi::detail {

// The UTF-8 the store keeps of the text: a pair of surrogates as its
// character's four bytes, a lone surrogate as the three bytes of its own
// value, any other unit as UTF-8 has it. Whole UTF-16 gives the UTF-8 that
// SQLite makes of it, which earlier builds read as they always did.
std::string StoredText(std::u16string_view text);

// The text of stored bytes, read as SQLite reads UTF-8 into UTF-16 but for
// the units it gives as U+FFFD: the three bytes of a surrogate give that
// surrogate, and those of U+FFFE and U+FFFF give them. So a text the store
// kept reads back whole, and one SQLite kept reads as SQLite made it.
void ReadStoredText(std::string_view bytes, std::u16string& text);
std::u16string ShownText(std::string_view bytes);

}  // namespace platform::mapi::detail
