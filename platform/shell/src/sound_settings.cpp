#include "platform/sound_settings.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/broker.h"
#include "platform/device.h"
#include "platform/local_memory.h"

namespace {

constexpr char16_t kVibrateMarker[] = u"*vibrate*";
constexpr char16_t kNoneMarker[] = u"*none*";

// Atomic because it is set and tested without g_mutex. SndGetSound alone looks at it.
std::atomic<bool> g_readFails{false};
std::mutex g_mutex;

struct Record {
    std::u16string path;
    std::u16string displayName;
    SND_SOUNDTYPE type = SND_SOUNDTYPE_ON;
};

// The setting for all events keeps its own file here; vibrate and none it
// takes from the ring tones.
constexpr char16_t kAllEventsKey[] = u"ControlPanel\\Sounds\\AllEvents";

// Null for any other event, SND_EVENT_ALL included. The public calls use this as their validity
// test, so they check for SND_EVENT_ALL separately.
const char16_t* KeyOf(SND_EVENT event) {
    switch (event) {
        case SND_EVENT_RINGTONELINE1:
            return u"ControlPanel\\Sounds\\RingTone0";
        case SND_EVENT_RINGTONELINE2:
            return u"ControlPanel\\Sounds\\RingTone1";
        default:
            return nullptr;
    }
}

bool IsSilencing(SND_SOUNDTYPE type) {
    return type == SND_SOUNDTYPE_VIBRATE || type == SND_SOUNDTYPE_NONE;
}

std::u16string ReadText(const char16_t* key, const char16_t* name) {
    char16_t text[MAX_PATH] = {};
    // A value that cannot be read becomes empty text, which Read then takes as sound on.
    if (FAILED(RegistryGetString(HKEY_CURRENT_USER, key, name, text, MAX_PATH))) return u"";
    return text;
}

// The type is not stored but told from the sound text: "*vibrate*" and "*none*" give their types,
// other text is a file, and empty text leaves the default, on.
Record Read(const char16_t* key, const char16_t* sound, const char16_t* displayName) {
    Record record;
    record.path = ReadText(key, sound);
    record.displayName = ReadText(key, displayName);
    if (record.path == kVibrateMarker) {
        record.type = SND_SOUNDTYPE_VIBRATE;
    } else if (record.path == kNoneMarker) {
        record.type = SND_SOUNDTYPE_NONE;
    } else if (!record.path.empty()) {
        record.type = SND_SOUNDTYPE_FILE;
    }
    // The markers are a storage form only; clearing them keeps them from reaching callers as
    // paths.
    if (record.type != SND_SOUNDTYPE_FILE) record.path.clear();
    return record;
}

void DeleteValue(const char16_t* key, const char16_t* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, key, 0, KEY_ALL_ACCESS, &handle) != ERROR_SUCCESS) return;
    RegDeleteValue(handle, name);
    RegCloseKey(handle);
}

// Writes a ring tone's record. A tone silenced from a file keeps the file, to
// come back to when the sound mode is on again.
void Write(const char16_t* key, const Record& record) {
    // Read before the values are overwritten below, as the file to save comes from here.
    const Record current = Read(key, u"Sound", u"DisplayName");
    // Going from vibrate to none takes neither branch. With a.wav set, vibrate saves a.wav, a
    // later none leaves that copy alone, and on can still bring a.wav back.
    if (IsSilencing(record.type) && !IsSilencing(current.type)) {
        RegistrySetString(HKEY_CURRENT_USER, key, u"SavedSound", current.path.c_str());
        RegistrySetString(HKEY_CURRENT_USER, key, u"SavedDisplayName", current.displayName.c_str());
    } else if (!IsSilencing(record.type)) {
        DeleteValue(key, u"SavedSound");
        DeleteValue(key, u"SavedDisplayName");
    }
    const char16_t* sound = record.type == SND_SOUNDTYPE_VIBRATE ? kVibrateMarker
                            : record.type == SND_SOUNDTYPE_NONE  ? kNoneMarker
                            : record.type == SND_SOUNDTYPE_FILE  ? record.path.c_str()
                                                                 : u"";
    RegistrySetString(HKEY_CURRENT_USER, key, u"DisplayName", record.displayName.c_str());
    RegistrySetString(HKEY_CURRENT_USER, key, u"Sound", sound);
}

// The display name the system gives a sound file: its name without the
// folder and the extension.
std::u16string DisplayNameOf(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"\\/");
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(u'.');
    // A dot in first place is part of the name: "Old.Phone.wav" becomes "Old.Phone", but ".wav"
    // stays whole.
    if (dot != std::u16string::npos && dot > 0) name.resize(dot);
    return name;
}

struct SoundFolder {
    DWORD location;
    const char16_t* folder;
};
constexpr SoundFolder kSoundFolders[] = {
    {SND_LOCATION_ROM, u"\\Windows\\Rings"},
    {SND_LOCATION_USERDATA, u"\\My Documents\\My Ringtones"},
};
constexpr const char16_t* kSoundPatterns[] = {u"*.wav", u"*.mid", u"*.wma", u"*.mp3"};

void AddSoundFiles(const char16_t* folder, std::vector<Record>& records) {
    std::vector<std::u16string> names;
    for (const char16_t* pattern : kSoundPatterns) {
        WIN32_FIND_DATA found = {};
        const std::u16string query = std::u16string(folder) + u"\\" + pattern;
        HANDLE find = FindFirstFile(query.c_str(), &found);
        // A pattern that finds nothing, or a missing folder, adds no names and the next pattern is
        // tried.
        if (find == INVALID_HANDLE_VALUE) continue;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(found.cFileName);
        } while (FindNextFile(find, &found));
        FindClose(find);
    }
    // Sorted once all patterns are gathered, so the file types mix in one order. The comparison is
    // by character code, which puts capitals before small letters.
    std::sort(names.begin(), names.end());
    for (const std::u16string& name : names) {
        const std::u16string path = std::u16string(folder) + u"\\" + name;
        // A longer path would be cut by CopyText and no longer name the file, so it is left out of
        // the list.
        if (path.size() < MAX_PATH) records.push_back({path, DisplayNameOf(path), SND_SOUNDTYPE_FILE});
    }
}

// Takes on, vibrate or none for both lines. Turning on touches only silenced lines, so a line
// already playing its file keeps it.
void SetMode(SND_SOUNDTYPE type) {
    for (SND_EVENT event : {SND_EVENT_RINGTONELINE1, SND_EVENT_RINGTONELINE2}) {
        const char16_t* key = KeyOf(event);
        const Record current = Read(key, u"Sound", u"DisplayName");
        if (IsSilencing(type)) {
            if (current.type != type) Write(key, Record{u"", u"", type});
        } else if (IsSilencing(current.type)) {
            // The saved values are read in full before Write runs, which matters because Write
            // deletes them when the tone is no longer silenced. With nothing saved the tone
            // becomes plain on.
            Write(key, Read(key, u"SavedSound", u"SavedDisplayName"));
        }
    }
}

void CopyText(const std::u16string& text, TCHAR (&out)[MAX_PATH]) {
    // Longer text is cut to MAX_PATH - 1 characters, leaving room for the closing zero.
    const size_t length = text.copy(out, MAX_PATH - 1);
    out[length] = 0;
}

// Stops at the end of the array, so a caller's buffer without a closing zero is not read past.
std::u16string Text(const TCHAR (&in)[MAX_PATH]) {
    size_t length = 0;
    while (length < MAX_PATH && in[length]) ++length;
    return std::u16string(in, length);
}

}  // namespace

HRESULT SndGetSound(SND_EVENT event, SNDFILEINFO* info) {
    if (!info || (event != SND_EVENT_ALL && !KeyOf(event))) return E_INVALIDARG;
    if (g_readFails) return E_FAIL;
    std::lock_guard<std::mutex> lock(g_mutex);
    Record record;
    if (event == SND_EVENT_ALL) {
        const SND_SOUNDTYPE line1 = Read(KeyOf(SND_EVENT_RINGTONELINE1), u"Sound", u"DisplayName").type;
        if (IsSilencing(line1)) {
            record.type = line1;
        } else {
            record = Read(kAllEventsKey, u"Sound", u"DisplayName");
            // Without a file the whole record is reset, which also drops a display name left in
            // the key.
            if (record.type != SND_SOUNDTYPE_FILE) record = Record{};
        }
    } else {
        record = Read(KeyOf(event), u"Sound", u"DisplayName");
    }
    CopyText(record.path, info->szPathName);
    CopyText(record.displayName, info->szDisplayName);
    info->sstType = record.type;
    return S_OK;
}

HRESULT SndSetSound(SND_EVENT event, const SNDFILEINFO* info, BOOL) {
    if (!info || (event != SND_EVENT_ALL && !KeyOf(event))) return E_INVALIDARG;
    // Relies on the four types being numbered in a row from on to none.
    if (info->sstType < SND_SOUNDTYPE_ON || info->sstType > SND_SOUNDTYPE_NONE) return E_INVALIDARG;
    Record record{Text(info->szPathName), Text(info->szDisplayName), info->sstType};
    if (record.type == SND_SOUNDTYPE_FILE && record.path.empty()) return E_INVALIDARG;
    if (record.type == SND_SOUNDTYPE_FILE && record.displayName.empty())
        record.displayName = DisplayNameOf(record.path);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (event == SND_EVENT_ALL) {
        // A file sounds as "on" does for the ring tones. While silenced, the
        // setting keeps its file, as the ring tones keep theirs.
        SetMode(record.type == SND_SOUNDTYPE_FILE ? SND_SOUNDTYPE_ON : record.type);
        if (record.type == SND_SOUNDTYPE_FILE) {
            RegistrySetString(HKEY_CURRENT_USER, kAllEventsKey, u"DisplayName", record.displayName.c_str());
            RegistrySetString(HKEY_CURRENT_USER, kAllEventsKey, u"Sound", record.path.c_str());
        } else if (record.type == SND_SOUNDTYPE_ON) {
            DeleteValue(kAllEventsKey, u"Sound");
            DeleteValue(kAllEventsKey, u"DisplayName");
        }
    } else {
        Write(KeyOf(event), record);
    }
    return S_OK;
}

HRESULT SndGetSoundFileList(SND_EVENT event, DWORD locations, SNDFILEINFO** list, int* count) {
    if (!list || !count || (event != SND_EVENT_ALL && !KeyOf(event))) return E_INVALIDARG;
    *list = nullptr;
    *count = 0;
    // All events are offered on, vibrate and none; a ring tone gets vibrate, none and then the
    // files of the requested locations, ROM before user data. There are at least two entries, so
    // the block is never of size zero.
    std::vector<Record> records;
    if (event == SND_EVENT_ALL) records.push_back({u"", u"On", SND_SOUNDTYPE_ON});
    records.push_back({u"", u"Vibrate", SND_SOUNDTYPE_VIBRATE});
    records.push_back({u"", u"None", SND_SOUNDTYPE_NONE});
    if (event != SND_EVENT_ALL) {
        for (const SoundFolder& folder : kSoundFolders)
            if (locations & folder.location) AddSoundFiles(folder.folder, records);
    }
    // One block holds the whole list and passes to the caller, who frees it with a single
    // LocalFree. LPTR zeroes it first.
    auto* block = static_cast<SNDFILEINFO*>(LocalAlloc(LPTR, records.size() * sizeof(SNDFILEINFO)));
    if (!block) return E_OUTOFMEMORY;
    for (size_t i = 0; i < records.size(); ++i) {
        CopyText(records[i].path, block[i].szPathName);
        CopyText(records[i].displayName, block[i].szDisplayName);
        block[i].sstType = records[i].type;
    }
    *list = block;
    *count = static_cast<int>(records.size());
    return S_OK;
}

namespace platform {

void SetSoundSettingReadFails(bool fails) {
    g_readFails = fails;
}

}  // namespace platform
