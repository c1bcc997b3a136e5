// The camera album's outside bytes: the media indexer's list, read in blocks
// of any size, gives each line whole however long, cut to at most 779 units
// with no line feed, byte-order mark or carriage return, and items whose
// fields are terminated within their room; the GIF walk and the JPEG's Exif
// reader read nothing past their bytes, and an Exif thumbnail lies inside
// them.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "platform/imaging_kit.h"
#include "veltra/services/camera_album/AlbumItems.h"

using namespace Veltra::Services::CameraAlbum;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const size_t block = provider.ConsumeIntegralInRange<size_t>(1, 9000);
    const std::string bytes = provider.ConsumeRemainingBytesAsString();

    size_t at = 0;
    MediaLineReader reader([&](void* buffer, DWORD room) -> DWORD {
        const DWORD n = static_cast<DWORD>(std::min({size_t{room}, block, bytes.size() - at}));
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return n;
    });
    // The length of each line as the list has it: units paired from the
    // first byte, split at line feeds, byte-order marks and carriage returns
    // left out. The reader gives each line whole, whatever its length and
    // however the reads split it.
    std::vector<size_t> lengths;
    size_t length = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit =
            static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
        if (unit == u'\xFEFF' || unit == u'\r') continue;
        if (unit == u'\n') {
            lengths.push_back(length);
            length = 0;
        } else {
            ++length;
        }
    }
    if (length > 0) lengths.push_back(length);
    size_t lines = 0;
    char16_t line[kMediaLineUnits];
    for (int stored; (stored = reader.ReadLine(line)) > 0; ++lines) {
        FUZZ_CHECK(lines < lengths.size() && lengths[lines] == static_cast<size_t>(stored));
        // A zero unit in the list ends the line's text early; nothing reads past it.
        const std::u16string_view text(line);
        FUZZ_CHECK(text.size() <= static_cast<size_t>(std::min(stored, kMediaLineUnits - 1)));
        FUZZ_CHECK(line[std::min(stored, kMediaLineUnits - 1)] == 0);
        FUZZ_CHECK(text.find_first_of(u"\n\r\xFEFF") == std::u16string_view::npos);
        AlbumItem item;
        if (!SplitMediaLine(line, item)) continue;
        FUZZ_CHECK(std::char_traits<char16_t>::length(item.path) < kAlbumFieldUnits);
        FUZZ_CHECK(std::char_traits<char16_t>::length(item.text) < kAlbumFieldUnits);
        FUZZ_CHECK(item.path[0] != 0 && item.path[0] != u':');
        GetFileType(item.path);
    }
    // The reading ends at the end of the list or at an empty line.
    FUZZ_CHECK(lines == lengths.size() || lengths[lines] == 0);

    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
    IsAnimatedGif(raw, bytes.size());
    const platform::imaging::ExifFacts facts = platform::imaging::ReadExif(raw, bytes.size());
    FUZZ_CHECK(facts.orientation >= 1 && facts.orientation <= 8);
    FUZZ_CHECK(facts.thumbnailOffset <= bytes.size() &&
               bytes.size() - facts.thumbnailOffset >= facts.thumbnailLength);
    return 0;
}
