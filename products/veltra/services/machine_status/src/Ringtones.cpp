/*
 * Lists the system's ring tone files, plays one of them at a time, and reads or sets the sound of
 * the first line's ring event. The manager builds a collection of name and path pairs, and a tone
 * from it can go back to the manager to be played or made current. The manager keeps at most one
 * open sound handle, which it closes before opening another and on destruction.
 */
#include "veltra/services/machine_status/Ringtones.h"

#include <stdexcept>
#include <string>

#include "platform/local_memory.h"
#include "platform/sound_settings.h"
#include "veltra/services/host/ServiceHost.h"

namespace Veltra::Services::MachineStatus::Ringtones {

namespace {

using Bstrlib::BString;

// One line of the "veltramain" log, written only when its detail level is on.
template <class... Parts>
void Trace(const Parts&... parts) {
    const boost::intrusive_ptr<Log::IScopedLog> log = Host::ServiceHost::GetScopedLog(u"veltramain");
    if (!log || !log->IsEnabled(0)) return;
    const boost::intrusive_ptr<Log::LogMessage> message = log->BeginMessage(0);
    if (message) (*message << ... << parts);
}

BString Text(const char16_t* units) {
    return BString(units);
}

}  // namespace

RingToneCollection::RingToneCollection(boost::shared_ptr<std::vector<RingTone>> tones)
    : m_tones(std::move(tones)) {}

RingToneCollection::~RingToneCollection() {
    // Members are destroyed after this body, so the lifeline ends while the tones still exist.
    EndScriptLifeline();
}

int RingToneCollection::GetCount() {
    return static_cast<int>(m_tones->size());
}

// With three tones, 0 to 2 give a pointer into the vector and -1 or 3 give null, where At throws.
// The pointer is good only while the vector lives and does not reallocate.
RingTone* RingToneCollection::GetItem(int index) {
    if (index < 0 || index >= GetCount()) return nullptr;
    return &(*m_tones)[static_cast<size_t>(index)];
}

RingTone& RingToneCollection::At(int index) {
    if (index < 0 || index >= GetCount()) throw std::out_of_range("vector");
    return (*m_tones)[static_cast<size_t>(index)];
}

// The decoder of the system's compressed ring tones; a platform without it
// plays what it can.
RingToneManager::RingToneManager() : m_decoder(LoadLibrary(u"WMA9ProDecoder.dll")) {}

RingToneManager::~RingToneManager() {
    // The sound is closed while the decoder library is still loaded.
    StopPlayingRingtone();
    if (m_decoder) FreeLibrary(m_decoder);
}

RingToneCollection* RingToneManager::GetAllRingtones() {
    auto tones = boost::shared_ptr<std::vector<RingTone>>(new std::vector<RingTone>);
    SNDFILEINFO* list = nullptr;
    int count = 0;
    if (SUCCEEDED(SndGetSoundFileList(SND_EVENT_RINGTONELINE1, SND_LOCATION_ALL, &list, &count)) &&
        count > 0) {
        for (int i = 0; i < count; ++i) {
            if (list[i].sstType == SND_SOUNDTYPE_FILE)
                tones->emplace_back(Text(list[i].szDisplayName), Text(list[i].szPathName));
        }
    }
    // The sound API allocates the list and leaves it to the caller to free, so this also runs when
    // no entry was used.
    if (list) LocalFree(list);
    auto* collection = new RingToneCollection(tones);
    // This reference belongs to the caller. A failed query gives an empty collection, not null.
    collection->AddRef();
    return collection;
}

void RingToneManager::PlayRingtone(const RingTone& tone) {
    Trace(u"Ringtones: Playing ", tone.FilePath, u"\n");
    if (m_sound) StopPlayingRingtone();
    Trace(u"Ringtones: SndOpen\n");
    // A view need not end in a null, so the path is copied into a string that does.
    const std::u16string path(tone.FilePath.View());
    HSOUND sound = nullptr;
    if (SUCCEEDED(SndOpen(path.c_str(), &sound)) && sound) {
        m_sound = sound;
        Trace(u"Ringtones: SndPlayAsync\n");
        SndPlayAsync(m_sound, 0);
    }
    Trace(u"Ringtones: Done PlayRington\n");
}

void RingToneManager::StopPlayingRingtone() {
    if (m_sound) {
        Trace(u"Ringtones: SndClose\n");
        SndClose(m_sound);
        m_sound = nullptr;
        Trace(u"Ringtones: SndStop\n");
        SndStop(SND_SCOPE_PROCESS, nullptr);
    }
    Trace(u"Ringtones: Done StopPlayingRingtone\n");
}

RingTone RingToneManager::GetCurrentRingtone() {
    Trace(u"Ringtones: GetCurrentRingtone\n");
    SNDFILEINFO setting = {};
    if (FAILED(SndGetSound(SND_EVENT_RINGTONELINE1, &setting))) return RingTone();
    return RingTone(Text(setting.szDisplayName), Text(setting.szPathName));
}

void RingToneManager::SetCurrentRingtone(const RingTone& tone) {
    Trace(u"Ringtones: SetCurrentRingtone\n");
    const std::u16string_view path = tone.FilePath.View();
    // One unit stays free for the terminator: with MAX_PATH at 260, a path of 259 units passes and
    // one of 260 throws. The copy writes no null itself; the zeroed structure provides it.
    if (path.size() >= MAX_PATH) throw std::invalid_argument("The ring tone's path is too long.");
    SNDFILEINFO setting = {};
    path.copy(setting.szPathName, MAX_PATH - 1);
    setting.sstType = SND_SOUNDTYPE_FILE;
    SndSetSound(SND_EVENT_RINGTONELINE1, &setting, FALSE);
}

}  // namespace Veltra::Services::MachineStatus::Ringtones
