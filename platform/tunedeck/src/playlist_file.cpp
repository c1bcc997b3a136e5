/*
 * Turns the bytes of a playlist into path and title pairs, and joins one such path with a folder
 * into a canonical device path. ParsePlaylistFile keeps each path as written and touches no file;
 * ResolvePlaylistEntry does the joining later. Parsing goes line by line and carries the title of
 * an info line to the next path line.
 */
#include <vector>

#include "platform/canonical_path.h"
#include "platform/crt.h"
#include "platform/tunedeck_library.h"
#include "platform/utf.h"

namespace platform::tunedeck {

namespace {

// Text that is not well-formed UTF-8 is read in the ANSI code page. One UTF-16 unit per byte is
// room enough, and a failed conversion gives an empty string.
std::u16string Decode(std::string_view line) {
    if (IsWellFormedUtf8(line)) return Utf8ToUtf16(line);
    std::u16string text(line.size(), u'\0');
    const int units = MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), text.data(),
                                          static_cast<int>(text.size()));
    text.resize(units > 0 ? static_cast<size_t>(units) : 0);
    return text;
}

std::string_view Trim(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

}  // namespace

std::vector<PlaylistFileEntry> ParsePlaylistFile(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::vector<PlaylistFileEntry> entries;
    std::u16string title;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view line = Trim(bytes.substr(0, end));
        // Without a newline `end` is npos, and `end + 1` would wrap to 0, so the last line would
        // never be consumed.
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (line.empty()) continue;
        if (line.front() == '#') {
            constexpr std::string_view kInfo = "#EXTINF:";
            if (line.substr(0, kInfo.size()) == kInfo) {
                const size_t comma = line.find(',');
                title =
                    comma == std::string_view::npos ? std::u16string() : Decode(Trim(line.substr(comma + 1)));
            }
            continue;
        }
        entries.push_back({Decode(line), std::move(title)});
        // A moved-from string has no promised content; clearing it keeps the title from the next
        // entry.
        title.clear();
    }
    return entries;
}

std::u16string ResolvePlaylistEntry(std::u16string_view playlistFolder, std::u16string_view entry) {
    std::u16string path;
    if (entry.empty()) return path;
    if (entry.front() != u'\\' && entry.front() != u'/') {
        path = playlistFolder;
        path += u'\\';
    }
    path += entry;
    for (char16_t& unit : path) {
        if (unit == u'/') unit = u'\\';
    }
    std::u16string canonical(path.size() + 2, u'\0');
    const DWORD length =
        CeGetCanonicalPathName(path.c_str(), canonical.data(), static_cast<DWORD>(canonical.size()), 0);
    // A length of 0, as for a path that climbs above the root, returns an empty string.
    canonical.resize(length);
    return canonical;
}

}  // namespace platform::tunedeck
