// The shell library's sound-file functions. There is no audio device here:
// a sound plays by the clock for the duration its file declares (WAV), and
// the stand-in keeps what is open and playing so callers and tests see one
// truth.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

typedef struct SoundFile_t* HSOUND;

enum SND_SCOPE { SND_SCOPE_PROCESS = 1, SND_SCOPE_ALL = 2 };

// Opens a sound file by device path. E_INVALIDARG for a null argument,
// HRESULT of ERROR_FILE_NOT_FOUND when the file is missing, E_FAIL when it is
// not a sound file this player can read.
HRESULT SndOpen(LPCWSTR fileName, HSOUND* sound);
// Starts playback from the beginning and returns at once.
HRESULT SndPlayAsync(HSOUND sound, DWORD flags);
// Stops every sound of the scope (the handles stay open).
HRESULT SndStop(SND_SCOPE scope, HSOUND reserved);
// Ends playback of the handle and frees it; S_OK on success.
HRESULT SndClose(HSOUND sound);

namespace platform {

struct SoundState {
    std::u16string path;
    bool playing = false;
};

// The sounds open now, oldest first; a finished sound reads as not playing.
std::vector<SoundState> OpenSounds();

}  // namespace platform
