// File-path redirection for devices that keep the system's files flat in the
// system folder: once turned on, every open of a file under "\windows\" first
// tries "\windows\" + the eight-digit hash of its lower-case canonical path +
// "_" + a product name, and uses the requested path when that file is missing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/types.h"

// Turns redirection on for the rest of the process under the given name
// ("Veltra"), for the program, the engine and the script runtime alike.
// Returns 0 for a null name or one longer than kMaxHashPathName characters,
// else 1. Calling it again replaces the name.
extern "C" int nuvexInitializeHashPaths(const char16_t* name);

namespace nuvex {

constexpr size_t kMaxHashPathName = 250;

// The redirected name of path: "\windows\%08x_%s" with the NameHash of the
// lower-case canonical path and name. S_OK with the name in hashed; the last
// error as an HRESULT when the path has no canonical form; E_UNEXPECTED when
// the canonical path does not lie under "\windows\"; the insufficient-buffer
// HRESULT when the name would not fit MAX_PATH.
HRESULT GetHashedPath(std::u16string_view path, std::u16string_view name, std::u16string& hashed);

}  // namespace nuvex
