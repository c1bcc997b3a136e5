// The locale's text services: mapping a text by the locale's rules, and
// comparing two texts in the locale's sort order. The mapping that ignores
// nonspacing marks takes each character's canonical decomposition and drops
// the combining marks ("Crème Brûlée" becomes "Creme Brulee"), from a table
// the build makes from the Unicode character database. The string sort is
// the C library's collation of English text (en_US.UTF-8), in which accented
// letters sort beside their base letters ("Köln" before "Kusel").
#pragma once

#include "platform/locale.h"

#define NORM_IGNORENONSPACE 0x00000002u
#define SORT_STRINGSORT 0x00001000u

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

// Maps sourceLength units of source (-1: up to and including its
// terminator) into destination. Only NORM_IGNORENONSPACE is offered (other
// flags fail with ERROR_INVALID_FLAGS). Returns the units written, or with
// a destinationLength of 0 the units needed; 0 on failure
// (ERROR_INSUFFICIENT_BUFFER, or ERROR_INVALID_PARAMETER for an unknown
// locale, a null or empty source, or buffers that overlap).
int LCMapString(LCID locale, DWORD flags, LPCWSTR source, int sourceLength, LPWSTR destination,
                int destinationLength);

// Compares two texts (a length of -1: up to the terminator) and returns
// CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN; 0 on failure
// (ERROR_INVALID_FLAGS for flags other than SORT_STRINGSORT,
// ERROR_INVALID_PARAMETER for an unknown locale or a null text). Without
// the English locale on the host, texts compare by code point.
int CompareString(LCID locale, DWORD flags, LPCWSTR first, int firstLength, LPCWSTR second, int secondLength);
