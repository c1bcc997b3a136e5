// The music program's stand-in: each start scans the library into the
// volume ("minimize", the shell's parameter, changes nothing here) and takes
// up the now-playing list the shell left, which it lists on its output: a
// count line, then one line a song with its index, shuffle index, path,
// title, album, artist and album art, separated by tabs.
#include <cstdio>
#include <vector>

#include "platform/tunedeck_library.h"
#include "platform/utf.h"

int main() {
    platform::tunedeck::ScanSummary summary;
    if (!platform::tunedeck::ScanLibrary(&summary)) {
        std::fprintf(stderr, "Tunedeck: the library volume could not be written\n");
        return 1;
    }
    std::printf("Tunedeck: %zu songs, %zu playlists, %zu storage cards\n", summary.songs, summary.playlists,
                summary.storageCards.size());
    std::vector<platform::tunedeck::NowPlayingEntry> playing;
    platform::tunedeck::ReadNowPlaying(playing);
    std::printf("Tunedeck: now playing %zu songs\n", playing.size());
    for (const auto& song : playing) {
        std::printf("%d\t%d\t%s\t%s\t%s\t%s\t%s\n", song.index, song.shuffleIndex,
                    platform::Utf16ToUtf8(song.path).c_str(), platform::Utf16ToUtf8(song.title).c_str(),
                    platform::Utf16ToUtf8(song.album).c_str(), platform::Utf16ToUtf8(song.artist).c_str(),
                    platform::Utf16ToUtf8(song.albumArt).c_str());
    }
    return 0;
}
