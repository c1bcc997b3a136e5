// The music program's playback half: its window, the state it publishes in
// its registry key, the commands it takes from the shell's mailbox, and the
// decoding of the now-playing list into a null sink.
#pragma once

namespace platform::tunedeck {

// Runs until the window is closed or the device root goes away, then
// publishes that the program closed. `speed` scales the pace of playback
// (2: twice as fast). Returns the exit code.
int RunPlayer(double speed, bool libraryEmpty);

}  // namespace platform::tunedeck
