// The camera's album program and media indexer for tests and benchmarks: the
// stand-in program registered in the launch table under both device paths.
#pragma once

#include <string>
#include <vector>

namespace platform::testing {

inline constexpr char16_t kAlbumProgram[] = u"\\windows\\NTQAlbum.exe";
inline constexpr char16_t kIndexerProgram[] = u"\\windows\\Picsift.exe";

// Registers both, each with the options given (see the program's options:
// --record, --hold-mutex, --exit-after, --folder); false when the table
// refuses them.
bool RegisterAlbumPrograms(const std::vector<std::string>& albumOptions = {},
                           const std::vector<std::string>& indexerOptions = {});

}  // namespace platform::testing
