// Labels of table cases in test names: the URL text in quotes, so that a label
// never ends in a backslash, which the test registration reads as an escape.
#pragma once

#include <string>

#include "corvane/BString.h"

namespace corvane {

inline std::string Quoted(const char16_t* text) {
    return "'" + BString(text).ToUtf8() + "'";
}

}  // namespace corvane
