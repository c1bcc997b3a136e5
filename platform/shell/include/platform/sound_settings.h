// The shell library's sound settings: one record per sound event (path,
// display name, sound type), kept in the device root's registry. The ring
// tone of line 1 is HKCU "ControlPanel\Sounds\RingTone0" and of line 2
// "RingTone1": "Sound" holds the file's path, "*vibrate*" or "*none*" (empty
// for the default sound), so that a watch on it hears of every change, and
// "DisplayName" the display name. The setting for all events is the phone's
// sound mode, which the ring tones carry: vibrate or none while line 1's
// tone is set so, else a file when one was set for all events (kept in
// "ControlPanel\Sounds\AllEvents", "Sound" and "DisplayName"), else on.
// Setting all events to vibrate or none sets every ring tone so, keeping its
// file ("SavedSound", "SavedDisplayName") and the file of all events; setting
// them on or to a file brings each ring tone's file back, and on forgets the
// file of all events.
#pragma once

#include "platform/types.h"

enum SND_EVENT : int {
    SND_EVENT_ALL = 0,
    SND_EVENT_RINGTONELINE1 = 1,
    SND_EVENT_RINGTONELINE2 = 2,
};

enum SND_SOUNDTYPE : int {
    SND_SOUNDTYPE_ON = 0,
    SND_SOUNDTYPE_FILE = 1,
    SND_SOUNDTYPE_VIBRATE = 2,
    SND_SOUNDTYPE_NONE = 3,
};

struct SNDFILEINFO {
    TCHAR szPathName[MAX_PATH];
    TCHAR szDisplayName[MAX_PATH];
    SND_SOUNDTYPE sstType;
};

// The places the list of sound files looks in: the phone's own ring tones
// (\Windows\Rings) and the user's (\My Documents\My Ringtones).
#define SND_LOCATION_ROM 0x1u
#define SND_LOCATION_USERDATA 0x2u
#define SND_LOCATION_ALL 0xFFFFFFFFu

// The choices of a sound event, as its settings page offers them: for a ring
// tone "Vibrate" and "None" (records without a path), then every sound file
// (".wav", ".mid", ".wma", ".mp3") of the locations, each location's files in
// name order, named by their file names without the extension; for all events
// "On", "Vibrate" and "None". The list is one block from LocalAlloc that the
// caller frees with LocalFree (null with a count of 0 on failure).
// E_INVALIDARG for an unknown event or a null out argument.
HRESULT SndGetSoundFileList(SND_EVENT event, DWORD locations, SNDFILEINFO** list, int* count);

// E_INVALIDARG for an unknown event or a null record; E_FAIL while a test
// makes reads fail.
HRESULT SndGetSound(SND_EVENT event, SNDFILEINFO* info);
// E_INVALIDARG also for an unknown sound type and a file type without a
// path. A file without a display name gets the one
// the list gives it, its file name without the extension. Nothing is shown here, whatever
// suppressUserInterface says.
HRESULT SndSetSound(SND_EVENT event, const SNDFILEINFO* info, BOOL suppressUserInterface);

namespace platform {

// While set, SndGetSound fails in this process.
void SetSoundSettingReadFails(bool fails);

}  // namespace platform
