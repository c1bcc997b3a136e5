// Playlist files as the music program reads them: every entry is a path of
// its own line with no line break in it, and a resolved entry is a canonical
// device path (one leading separator, no "." or ".." component) or nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "platform/tunedeck_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& entry : platform::tunedeck::ParsePlaylistFile(bytes)) {
        FUZZ_CHECK(!entry.path.empty());
        FUZZ_CHECK(entry.path.find(u'\n') == std::u16string::npos);
        const std::u16string path =
            platform::tunedeck::ResolvePlaylistEntry(u"\\Storage Card\\Lists", entry.path);
        if (path.empty()) continue;
        FUZZ_CHECK(path.front() == u'\\');
        FUZZ_CHECK(path.find(u"\\..\\") == std::u16string::npos &&
                   path.find(u"\\.\\") == std::u16string::npos);
    }
    return 0;
}
