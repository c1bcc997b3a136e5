/*
 * Makes short tagged audio files and watches or closes the music program's window for a test.
 * WriteSong makes the folders, maps the device path to a host path and writes the tone; the tone
 * must be complete and closed before TagLib opens the file to add tags. The window helpers look
 * for the window again and again until it is there or gone, or the time is up.
 */
#include <sndfile.h>
#include <taglib/fileref.h>
#include <taglib/infotag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/testing/TunedeckFixtures.h"
#include "platform/utf.h"
#include "platform/window.h"

namespace platform::testing {

namespace {

constexpr int kSampleRate = 8000;

bool WriteTone(const std::string& host, AudioFormat format, double seconds) {
    // Cut to whole frames: 0.1 seconds at 8000 a second gives 800.
    const int frames = static_cast<int>(seconds * kSampleRate);
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    switch (format) {
        case AudioFormat::Wav:
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            break;
        case AudioFormat::Flac:
            info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
            break;
        case AudioFormat::OggVorbis:
            info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
            break;
    }
    SNDFILE* file = sf_open(host.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    std::vector<float> samples(frames);
    for (int i = 0; i < frames; ++i)
        samples[i] = 0.25f * static_cast<float>(std::sin(i * 2 * M_PI * 440 / kSampleRate));
    const sf_count_t written = sf_writef_float(file, samples.data(), frames);
    // The close comes first in the test so that it also runs after a short write; its result
    // counts because closing can still write data.
    return sf_close(file) == 0 && written == frames;
}

TagLib::String Tag(const std::u16string& text) {
    return TagLib::String(Utf16ToUtf8(text), TagLib::String::UTF8);
}

template <class TagType>
void SetTags(TagType* tag, const SongTags& tags) {
    if (tags.title) tag->setTitle(Tag(*tags.title));
    if (tags.artist) tag->setArtist(Tag(*tags.artist));
    if (tags.album) tag->setAlbum(Tag(*tags.album));
    if (tags.genre) tag->setGenre(Tag(*tags.genre));
    if (tags.track) tag->setTrack(static_cast<unsigned>(*tags.track));
}

bool WriteTags(const std::string& host, const SongTags& tags) {
    if (tags.riffInfo) {
        TagLib::RIFF::WAV::File wav(host.c_str(), false);
        if (!wav.isValid()) return false;
        SetTags(wav.InfoTag(), tags);
        // Saves the INFO tag alone, so the file gets no ID3v2 tag.
        return wav.save(TagLib::RIFF::WAV::File::Info);
    }
    TagLib::FileRef file(host.c_str(), false);
    if (file.isNull()) return false;
    SetTags(file.tag(), tags);
    // TagLib's common tag interface has no composer setter, so this goes through the property map.
    // The map is read after SetTags and changed in place, because setProperties replaces the whole
    // set and would drop the title and the rest.
    if (tags.composer) {
        TagLib::PropertyMap properties = file.file()->properties();
        properties.replace("COMPOSER", TagLib::StringList(Tag(*tags.composer)));
        file.file()->setProperties(properties);
    }
    return file.save();
}

}  // namespace

bool WriteSong(const std::u16string& devicePath, AudioFormat format, const SongTags& tags, double seconds) {
    // Starts after the leading backslash and makes parents first: "\Music\A\b.wav" makes "\Music",
    // then "\Music\A". Results are ignored because a folder may exist already; one that is really
    // missing makes WriteTone fail.
    for (size_t at = devicePath.find(u'\\', 1); at != std::u16string::npos;
         at = devicePath.find(u'\\', at + 1))
        CreateDirectory(devicePath.substr(0, at).c_str(), nullptr);
    std::string host;
    return DevicePathToHost(devicePath, host) && WriteTone(host, format, seconds) && WriteTags(host, tags);
}

namespace {

// Tests the condition before the clock, so one that already holds succeeds even with a timeout of
// 0.
template <class Done>
bool PollFor(unsigned timeoutMs, Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

HWND MusicWindow() {
    return FindWindow(u"TUNEDECK_ENG", nullptr);
}

}  // namespace

bool WaitForMusicProgramWindow(unsigned timeoutMs) {
    return PollFor(timeoutMs, [] { return MusicWindow() != nullptr; });
}

bool EndMusicProgram(unsigned timeoutMs) {
    // Posted, not sent, so a busy program cannot block the caller here. With no window there is
    // nothing to close and the poll succeeds at once.
    if (HWND window = MusicWindow()) PostMessage(window, WM_CLOSE, 0, 0);
    return PollFor(timeoutMs, [] { return MusicWindow() == nullptr; });
}

bool MakeStorageCard(const std::u16string& name) {
    const std::u16string path = u"\\" + name;
    CreateDirectory(path.c_str(), nullptr);
    // The temporary attribute on a folder is what marks a storage card. Only this result counts,
    // so a folder that exists already will do.
    return SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY) != FALSE;
}

}  // namespace platform::testing
