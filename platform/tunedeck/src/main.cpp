// The music program's stand-in: each start scans the library into the
// volume ("minimize", the shell's parameter, changes nothing here).
#include <cstdio>

#include "platform/tunedeck_library.h"

int main() {
    platform::tunedeck::ScanSummary summary;
    if (!platform::tunedeck::ScanLibrary(&summary)) {
        std::fprintf(stderr, "Tunedeck: the library volume could not be written\n");
        return 1;
    }
    std::printf("Tunedeck: %zu songs, %zu playlists, %zu storage cards\n", summary.songs, summary.playlists,
                summary.storageCards.size());
    return 0;
}
