// The canonical spelling of a device path, as file names are compared and
// hashed: one leading backslash, backslash separators, no empty, "." or ".."
// components and no trailing separator. Case is kept.
#pragma once

#include "platform/types.h"

// Writes the canonical form of path into canonical (count units, terminator
// included) and returns its length without the terminator. Returns 0 and sets
// the last error on failure: ERROR_INVALID_PARAMETER for a null argument,
// ERROR_INVALID_NAME for a path whose ".." climbs above the root,
// ERROR_INSUFFICIENT_BUFFER when the result does not fit. reserved must be 0.
DWORD CeGetCanonicalPathName(LPCWSTR path, LPWSTR canonical, DWORD count, DWORD reserved);
