// Separator scanning shared by the URL sources. Both '\' and '/' separate
// path segments, in any mix.
#pragma once

#include "corvane/BString.h"

namespace corvane::detail {

inline bool IsSeparator(char16_t unit) {
    return unit == u'\\' || unit == u'/';
}

// Index of the first separator at or after from, or -1.
inline int FirstSeparator(const BString& text, int from = 0) {
    for (int i = from; i < text.length(); ++i) {
        if (IsSeparator(text.character(i))) return i;
    }
    return -1;
}

inline int LastSeparator(const BString& text) {
    for (int i = text.length() - 1; i >= 0; --i) {
        if (IsSeparator(text.character(i))) return i;
    }
    return -1;
}

// Index of the first unit at or after from that is not a separator.
inline int SkipSeparators(const BString& text, int from) {
    while (from < text.length() && IsSeparator(text.character(from))) ++from;
    return from;
}

}  // namespace corvane::detail
