/*
 * Both device paths launch the same host executable, told apart by its first argument.
 */
#include "platform/testing/AlbumPrograms.h"

#include "platform/process.h"

namespace platform::testing {

namespace {

std::vector<std::string> Command(const char* mode, const std::vector<std::string>& options) {
    // The mode must precede the options: the program reads it from argv[1] and takes option pairs
    // from argv[2] on.
    std::vector<std::string> command{ALBUM_PROGRAM_PATH, mode};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

}  // namespace

bool RegisterAlbumPrograms(const std::vector<std::string>& albumOptions,
                           const std::vector<std::string>& indexerOptions) {
    return RegisterProgram(kAlbumProgram, Command("album", albumOptions)) &&
           RegisterProgram(kIndexerProgram, Command("indexer", indexerOptions));
}

}  // namespace platform::testing
