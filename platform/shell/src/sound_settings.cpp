#include "platform/sound_settings.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/broker.h"

namespace {

constexpr char16_t kVibrateMarker[] = u"*vibrate*";
constexpr char16_t kNoneMarker[] = u"*none*";

std::atomic<bool> g_readFails{false};
std::mutex g_mutex;

struct Record {
    std::u16string path;
    std::u16string displayName;
    SND_SOUNDTYPE type = SND_SOUNDTYPE_ON;
};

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
    if (FAILED(RegistryGetString(HKEY_CURRENT_USER, key, name, text, MAX_PATH))) return u"";
    return text;
}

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
    const Record current = Read(key, u"Sound", u"DisplayName");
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

void SetMode(SND_SOUNDTYPE type) {
    for (SND_EVENT event : {SND_EVENT_RINGTONELINE1, SND_EVENT_RINGTONELINE2}) {
        const char16_t* key = KeyOf(event);
        const Record current = Read(key, u"Sound", u"DisplayName");
        if (IsSilencing(type)) {
            if (current.type != type) Write(key, Record{u"", u"", type});
        } else if (IsSilencing(current.type)) {
            Write(key, Read(key, u"SavedSound", u"SavedDisplayName"));
        }
    }
}

void CopyText(const std::u16string& text, TCHAR (&out)[MAX_PATH]) {
    const size_t length = text.copy(out, MAX_PATH - 1);
    out[length] = 0;
}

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
        record.type = IsSilencing(line1) ? line1 : SND_SOUNDTYPE_ON;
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
    if (info->sstType < SND_SOUNDTYPE_ON || info->sstType > SND_SOUNDTYPE_NONE) return E_INVALIDARG;
    const Record record{Text(info->szPathName), Text(info->szDisplayName), info->sstType};
    if (record.type == SND_SOUNDTYPE_FILE && (record.path.empty() || event == SND_EVENT_ALL))
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (event == SND_EVENT_ALL) {
        SetMode(record.type);
    } else {
        Write(KeyOf(event), record);
    }
    return S_OK;
}

namespace platform {

void SetSoundSettingReadFails(bool fails) {
    g_readFails = fails;
}

}  // namespace platform
