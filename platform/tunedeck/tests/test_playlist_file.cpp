/*
 * Runs the playlist parser and the path resolver over tables of inputs and expected results,
 * without any playlist on disk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tunedeck_library.h"
#include "platform/utf.h"

namespace {

using platform::tunedeck::ParsePlaylistFile;
using platform::tunedeck::ResolvePlaylistEntry;

TEST(PlaylistFile, EntriesTakeTheTitleOfTheInfoLineBeforeThem) {
    struct Case {
        std::string bytes;
        std::vector<std::pair<std::u16string, std::u16string>> entries;
    };
    // An info line without a comma gives an empty title, and a title with no path after it gives
    // no entry. The byte E9 before ".mp3" is not valid UTF-8, so that line shows the ANSI
    // fallback, while the line with a byte order mark is read as UTF-8.
    const std::vector<Case> cases{
        {"", {}},
        {"#EXTM3U\r\n\r\n  a.mp3  \r\nb.ogg", {{u"a.mp3", u""}, {u"b.ogg", u""}}},
        {"#EXTINF:12,Title, with comma\nx.mp3\ny.mp3\n", {{u"x.mp3", u"Title, with comma"}, {u"y.mp3", u""}}},
        {"#EXTINF:-1\nx.mp3\n#EXTINF:3,dangling", {{u"x.mp3", u""}}},
        {"\xEF\xBB\xBF\xE6\x97\xA5.mp3\n", {{u"\u65e5.mp3", u""}}},
        {"caf\xE9.mp3\n", {{u"caf\u00e9.mp3", u""}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::u16string, std::u16string>> entries;
        for (const auto& entry : ParsePlaylistFile(c.bytes)) entries.emplace_back(entry.path, entry.title);
        EXPECT_EQ(entries, c.entries) << c.bytes;
    }
}

TEST(PlaylistFile, EntriesResolveAgainstThePlaylistFolder) {
    struct Case {
        std::u16string entry;
        std::u16string path;
    };
    // The second entry joins to "\Card\Lists\..\Music\.\b.ogg", where ".." removes "Lists". The
    // fourth goes up three levels from a folder only two deep, so it has no path.
    const std::vector<Case> cases{
        {u"a.mp3", u"\\Card\\Lists\\a.mp3"},
        {u"../Music/./b.ogg", u"\\Card\\Music\\b.ogg"},
        {u"\\My Documents\\c.wav", u"\\My Documents\\c.wav"},
        {u"..\\..\\..\\escape.mp3", u""},
        {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolvePlaylistEntry(u"\\Card\\Lists", c.entry), c.path) << platform::Utf16ToUtf8(c.entry);
}

}  // namespace
