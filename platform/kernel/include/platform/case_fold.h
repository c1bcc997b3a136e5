// The platform's one rule for names compared without regard to case: window
// class and message names, device paths and registry keys and values fold alike.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Each UTF-16 unit of the Basic Multilingual Plane mapped through upper and
// then lower case (so 'Ÿ' and 'ÿ' both give 'ÿ'); a unit whose mapping would
// leave the plane, and every surrogate, is kept as it is.
char16_t FoldCase(char16_t unit);
std::u16string FoldCase(std::u16string_view text);

// True when both texts fold to the same units.
bool FoldedEqual(std::u16string_view a, std::u16string_view b);
// Negative, 0 or positive as `a` folded sorts before, with or after `b`
// folded: unit by unit, a text before the longer ones it begins.
int FoldedCompare(std::u16string_view a, std::u16string_view b);

}  // namespace platform
