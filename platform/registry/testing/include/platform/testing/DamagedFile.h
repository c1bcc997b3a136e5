// Damages the SQLite file of a store the way a user's machine does, for tests
// of what a store makes of it.
#pragma once

#include <string>

namespace platform::testing {

enum class Damage {
    Emptied,    // the file is there with no bytes
    Truncated,  // cut to half its length
    Garbage,    // overwritten, at its length, with bytes that are no database
    Pages,      // every page after the first (the schema's) overwritten
};

const char* DamageName(Damage damage);

// First checkpoints the store's write-ahead file into it and removes that
// file (no process may have the store open), so that only the damaged file
// holds the store. False when the file could not be damaged.
bool DamageStoreFile(const std::string& path, Damage damage);

// The whole file; empty when it cannot be read.
std::string HostFileBytes(const std::string& path);

}  // namespace platform::testing
