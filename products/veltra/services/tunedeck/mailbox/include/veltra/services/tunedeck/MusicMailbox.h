// The registry mailbox between the shell and the music program: the key both
// sides use, the command words the shell writes into it (one process-wide
// sequence for every writer, so that two writers never repeat each other's
// word), the states the program publishes, and how the program is found and
// started.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace Veltra::Services::Tunedeck {

// HKEY_LOCAL_MACHINE.
constexpr char16_t kMailboxKey[] = u"\\Software\\NTQ\\Tunedeck_Eng\\information";
constexpr char16_t kMusicProgramPath[] = u"\\Windows\\Tunedeck_eng.exe";
constexpr char16_t kMusicProgramParameters[] = u"minimize";
constexpr char16_t kMusicWindowClass[] = u"TUNEDECK_ENG";

enum TDP_CMD : uint16_t {
    TDP_CMD_PLAY = 1,
    TDP_CMD_START = 2,
    TDP_CMD_PAUSE = 3,
    TDP_CMD_STOP = 4,
    TDP_CMD_FORWARD = 5,
    TDP_CMD_REWIND = 7,
    TDP_CMD_TOGGLE_SETTING = 9,
    TDP_CMD_SET_SHUFFLE = 10,
    TDP_CMD_SET_REPEAT = 11,
    TDP_CMD_SET_VOLUME = 13,
    TDP_CMD_SET_TIME_POS = 17,
    TDP_CMD_SET_TRACK_INDEX = 18,
    TDP_CMD_RELOAD_LIST = 19,
    TDP_CMD_EDIT_PLAYLIST = 20,
    TDP_CMD_ADD_PLAYLIST = 21,
    TDP_CMD_RENAME_PLAYLIST = 22,
    TDP_CMD_DELETE_PLAYLIST = 23,
    TDP_CMD_ADD_TO_PLAYLIST = 24,
    TDP_CMD_COPY_TO_PLAYLIST = 25,
    TDP_CMD_SHOW_DRM_INFO = 26,
    TDP_CMD_ACTIVATED = 27,
    TDP_CMD_RELOAD_LIST_PLAY = 28,
};

// The program's "status".
enum TDP_STATUS : uint32_t {
    TDP_STATUS_SEARCHING = 1,
    TDP_STATUS_READY = 2,
    TDP_STATUS_NOMUSIC = 3,
    TDP_STATUS_PLAY = 4,
    TDP_STATUS_PAUSE = 5,
    TDP_STATUS_STOP = 6,
    TDP_STATUS_CLOSE = 7,
};

// The next command word: the process-wide sequence in the high half (taken,
// then incremented, wrapping after 65535; safe from any thread), the code in
// the low half.
DWORD NextCommandWord(uint16_t code);

// Write "command" with the next word, then its argument, in one opening of
// the existing mailbox key. False when the key is missing or a write failed.
bool WriteCommand(uint16_t code);
bool WriteCommandValue(uint16_t code, DWORD value);
// The text with its terminator (an empty text is 2 bytes).
bool WriteCommandString(uint16_t code, const char16_t* text);

// A top-level window of the program's class exists, of any title.
bool IsMusicProgramRunning();
// Shell-executes the program with "minimize", owned by the shell's main
// window; whether it was started is not looked at.
void StartMusicProgram();
// Polls for the program's window up to 50 times, 100 ms apart; true once it
// is there.
bool WaitForMusicProgram();

}  // namespace Veltra::Services::Tunedeck
