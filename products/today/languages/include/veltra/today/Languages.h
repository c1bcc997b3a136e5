// The Today item's texts in the phone's UI languages: one row per language,
// with the text that invites a tap, the text shown while the shell starts and
// the text shown when it could not be started.
#pragma once

#include "platform/locale.h"

namespace Veltra::Today {

struct LanguageRow {
    const char16_t* name;
    const char16_t* code;
    LANGID langId;
    const char16_t* tapText;
    const char16_t* launchingText;
    const char16_t* failureText;
};

inline constexpr int kLanguageRowCount = 27;
extern const LanguageRow kLanguages[kLanguageRowCount];

// The row for a UI language: the first row of the full language identifier,
// else of its primary language (the low 10 bits), else of English (United
// States); row 0 when none matches.
int SelectLanguageRow(LANGID uiLanguage);

}  // namespace Veltra::Today
