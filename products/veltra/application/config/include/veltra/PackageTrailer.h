// The check a binary root package passes before the shell plays it: its last
// 64 bytes are two 32-byte blocks, and the first combined byte by byte with
// the trailer key by exclusive or gives the second.
#pragma once

#include "corvane/BString.h"
#include "corvane/PackageTrailerKey.h"

namespace Veltra {

// The key is the setting corvane::ReadPackageTrailerKey reads. A file that
// cannot be opened or read fails; one shorter than 32 bytes passes (its load
// fails later); one of 32 to 63 bytes fails.
bool CheckPackageTrailer(const Bstrlib::BString& path);
bool CheckPackageTrailer(const Bstrlib::BString& path, const corvane::PackageTrailerKey& key);

}  // namespace Veltra
