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

// The row for a UI language, looked up by exact identifier in the table:
// the first row whose identifier is the full language identifier, else the
// first whose identifier is the bare primary language (its low 10 bits with
// no sublanguage, an identifier no row carries), else English (United
// States)'s; row 0 when none matches. Another sublanguage of a language in
// the table is not matched to it: French (Canada) gets English, not French
// (France).
int SelectLanguageRow(LANGID uiLanguage);

}  // namespace Veltra::Today
