// Test support for the music library: short audio files made and tagged at
// test time, and library tables filled from rows a test gives (texts and
// gaps that no scan of real files produces).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/tunedeck_library.h"

namespace platform::testing {

enum class AudioFormat { Wav, Flac, OggVorbis };

// Tags to write; unset ones are left out. A WAV file takes them as an ID3v2
// tag, or as its RIFF INFO tag when `riffInfo`.
struct SongTags {
    std::optional<std::u16string> title;
    std::optional<std::u16string> artist;
    std::optional<std::u16string> album;
    std::optional<std::u16string> genre;
    std::optional<std::u16string> composer;
    std::optional<int> track;
    bool riffInfo = false;
};

// Writes a tone of the length (8000 frames a second) in the format at the
// device path (making its folders) and tags it. False when either step
// failed.
bool WriteSong(const std::u16string& devicePath, AudioFormat format, const SongTags& tags,
               double seconds = 0.1);

// The longest wait for the music program (or another program) to show its
// window, to go or to end: it only ends a test that hangs, and holds on a
// machine loaded to five times its cores, where the sanitized program takes
// many seconds to scan the library and show its window.
inline constexpr unsigned kProgramWaitMs = 120000;

// Waits up to timeoutMs real milliseconds for the music program's window.
bool WaitForMusicProgramWindow(unsigned timeoutMs = kProgramWaitMs);
// Closes the running music program's window and waits up to timeoutMs real
// milliseconds for it to go; true when no program runs any more.
bool EndMusicProgram(unsigned timeoutMs = kProgramWaitMs);

// Makes a top-level device folder that the platform lists as a storage card.
bool MakeStorageCard(const std::u16string& name);

// A property of a row: an integer or a text.
struct RowValue {
    CEPROPID id;
    std::variant<int32_t, std::u16string> value;
};
using Row = std::vector<RowValue>;

// Replaces the library volume's table of that name with one holding the
// rows (the volume is made when missing).
bool WriteLibraryTable(const std::u16string& name, tunedeck::TableKind kind, const std::vector<Row>& rows);

}  // namespace platform::testing
