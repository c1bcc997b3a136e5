// Taking device paths apart and putting them together. Paths are UTF-16 with
// "\" as the separator; "/" is accepted as one when splitting.
#pragma once

#include "corvane/BString.h"

// The capacity of each SplitPath output buffer: 255 units and a terminator.
inline constexpr int kSplitPathBufferSize = 256;

// Splits a null-terminated path into drive ("C:" or empty), directory (up to
// and including the last separator), name and extension (without its dot).
// Each output may be null to skip it and otherwise receives at most 255 units
// and a terminator; a part longer than that comes back empty rather than cut
// short, so a truncated name never reaches a file lookup. A null path gives
// empty parts.
void SplitPath(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* name, char16_t* ext);

// out = drive and directory of the path: everything up to and including the
// last separator (empty for a bare file name). False only for a null path.
bool RemoveFileSpec(const char16_t* path, Bstrlib::BString& out);

// Resolves relative against the directory of base (base cut after its last
// "\"). A relative path that starts with "\" or has a drive is returned as it
// is; a leading ".\" and then any leading "/" are dropped before joining.
bool PathJoin(Bstrlib::BString base, Bstrlib::BString relative, Bstrlib::BString& out);

// Creates the directory that would hold the file at path, with every missing
// parent. True when that directory exists afterwards (or the path has no
// directory part); false for a null path or when it could not be created.
bool CreateDirectoryRecursive(const char16_t* path);
