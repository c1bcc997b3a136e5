/*
 * Tracks opened sounds and works out from the clock whether each is still playing. Opening reads a
 * RIFF WAVE file for its length alone, starting stamps the time, and the state is computed on
 * demand from those two. A handle is the address of its table entry, found by comparing addresses
 * under the table's one lock, never by following the caller's pointer.
 */
#include "platform/sound.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/device.h"

struct SoundFile_t {
    std::u16string path;
    uint64_t durationMs = 0;
    bool playing = false;
    uint64_t startedAt = 0;
};

namespace {

// The open sounds and the lock over them. A sound owned by another static
// object may be closed while the program exits, so the table outlives static
// destructors.
struct SoundTable {
    std::mutex mutex;
    std::vector<std::unique_ptr<SoundFile_t>> sounds;
};

SoundTable& Table() {
    static SoundTable* table = new SoundTable;  // outlives static destructors
    return *table;
}

// The caller must hold the table's mutex for as long as it uses this reference.
std::vector<std::unique_ptr<SoundFile_t>>& Sounds() {
    return Table().sounds;
}

uint64_t NowMs() {
    return static_cast<uint64_t>(platform::MonotonicNanoseconds()) / 1000000u;
}

uint32_t ReadLe32(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Duration of a RIFF WAVE file in milliseconds, or false when it is not one.
bool WaveDuration(const std::string& bytes, uint64_t& durationMs) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    uint32_t byteRate = 0;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = ReadLe32(bytes, at + 4);
        const size_t body = at + 8;
        // The loop condition keeps body within the file, so the subtraction cannot wrap.
        if (size > bytes.size() - body) return false;
        if (id == "fmt " && size >= 16) byteRate = ReadLe32(bytes, body + 8);
        if (id == "data") {
            if (byteRate == 0) return false;
            // The product is taken in 64 bits: 176400 bytes at 88200 bytes a second give 2000 ms.
            durationMs = static_cast<uint64_t>(size) * 1000u / byteRate;
            return true;
        }
        // RIFF pads a chunk of odd size to an even one: a 5-byte body at 20 puts the next header
        // at 26.
        at = body + size + (size & 1u);
    }
    return false;
}

// The flag stays set when a sound runs out; the elapsed time decides. A 2000 ms sound has ended at
// exactly 2000 ms.
bool IsPlaying(const SoundFile_t& s) {
    return s.playing && NowMs() - s.startedAt < s.durationMs;
}

SoundFile_t* Find(HSOUND sound) {
    for (auto& s : Sounds())
        if (s.get() == sound) return s.get();
    return nullptr;
}

}  // namespace

HRESULT SndOpen(LPCWSTR fileName, HSOUND* sound) {
    if (!fileName || !sound) return E_INVALIDARG;
    std::string bytes;
    if (!platform::ReadDeviceFile(fileName, bytes))
        return static_cast<HRESULT>(0x80070000u | ERROR_FILE_NOT_FOUND);
    auto file = std::make_unique<SoundFile_t>();
    if (!WaveDuration(bytes, file->durationMs)) return E_FAIL;
    file->path = fileName;
    // Taken only after the file is read and parsed, so other calls do not wait on that.
    std::lock_guard<std::mutex> lock(Table().mutex);
    *sound = file.get();
    Sounds().push_back(std::move(file));
    return S_OK;
}

HRESULT SndPlayAsync(HSOUND sound, DWORD) {
    std::lock_guard<std::mutex> lock(Table().mutex);
    SoundFile_t* s = Find(sound);
    if (!s) return E_INVALIDARG;
    s->playing = true;
    // Playing a sound again restarts its time from zero.
    s->startedAt = NowMs();
    return S_OK;
}

HRESULT SndStop(SND_SCOPE scope, HSOUND) {
    if (scope != SND_SCOPE_PROCESS && scope != SND_SCOPE_ALL) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(Table().mutex);
    // Either scope stops every open sound; the handle plays no part.
    for (auto& s : Sounds()) s->playing = false;
    return S_OK;
}

HRESULT SndClose(HSOUND sound) {
    std::lock_guard<std::mutex> lock(Table().mutex);
    auto& sounds = Sounds();
    for (auto it = sounds.begin(); it != sounds.end(); ++it) {
        if (it->get() == sound) {
            sounds.erase(it);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

namespace platform {

std::vector<SoundState> OpenSounds() {
    std::lock_guard<std::mutex> lock(Table().mutex);
    std::vector<SoundState> result;
    for (auto& s : Sounds()) result.push_back({s->path, IsPlaying(*s)});
    return result;
}

}  // namespace platform
