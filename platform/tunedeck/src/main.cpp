// The music program's stand-in: each start scans the library into the
// volume and lists the now-playing list the shell left on its output (a
// count line, then one line a song with its index, shuffle index, path,
// title, album, artist and album art, separated by tabs); then it shows its
// window and plays what the shell asks for until it is closed. A start while
// it runs leaves the running program alone. "--speed N" before the
// program's own arguments plays N times as fast; "minimize", the shell's
// parameter, changes nothing here.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/tunedeck_library.h"
#include "platform/utf.h"
#include "platform/window.h"
#include "player.h"

int main(int argc, char** argv) {
    double speed = 1.0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--speed") == 0) speed = std::atof(argv[i + 1]);
    }
    if (FindWindow(u"TUNEDECK_ENG", nullptr)) {
        std::printf("Tunedeck: already running\n");
        return 0;
    }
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
    std::fflush(stdout);
    return platform::tunedeck::RunPlayer(speed, summary.songs == 0);
}
