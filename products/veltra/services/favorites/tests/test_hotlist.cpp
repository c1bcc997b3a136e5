// The browser's hotlist as the favourites pages read it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/handles.h"
#include "veltra/services/favorites/WebFavorites.h"

namespace {

using Veltra::Services::Favorites::OperaFavoriteLoader;
using Veltra::Services::Favorites::WebFavoriteCollection;

// Spaces around the equals sign of encoding and none at version: both spellings must be read.
const std::string kHead =
    std::string(OperaFavoriteLoader::kHeader) + "\r\nOptions: encoding = utf8, version=3\r\n\r\n";

std::string Url(int id, const std::string& name) {
    return "#URL\r\n\tID==" + std::to_string(id) + "\r\n\tNAME==" + name + "\r\n\tURL==http://" + name +
           ".example/\r\n\r\n";
}

// A favourite, a folder with one favourite, and a favourite after it.
const std::string kFolders = kHead + Url(1, "top") + "#FOLDER\r\n\tID==2\r\n\tNAME==News\r\n\r\n" +
                             Url(3, "inside") + "-\r\n\r\n" + Url(4, "after");

// A folder holding a favourite, a sub-folder, and a favourite after the sub-folder.
const std::string kNested = kHead + Url(1, "top") + "#FOLDER\r\n\tID==2\r\n\tNAME==Outer\r\n\r\n" +
                            Url(3, "outer") + "#FOLDER\r\n\tID==4\r\n\tNAME==Inner\r\n\r\n" +
                            Url(5, "inner") + "-\r\n" + Url(6, "rest") + "-\r\n" + Url(7, "after");

// Dereferences the collection without a check, so callers assert that it is not null first.
std::vector<std::string> Names(const boost::intrusive_ptr<WebFavoriteCollection>& favorites) {
    std::vector<std::string> names;
    for (int i = 0; i < favorites->GetCount(); ++i) names.push_back(favorites->GetItem(i)->Name.ToUtf8());
    return names;
}

// Once the header and options are accepted, bad text ends the reading but keeps what came before
// it, so each case expects a collection, if need be an empty one.
TEST(Hotlist, ReadsFavoritesFoldersAndLimits) {
    using Names_ = std::vector<std::string>;
    // In the nested case with skipping, the skip begins at Outer and drops outer, Inner and inner.
    // The first "-" ends it although Outer is still open, so rest is read and the second "-" does
    // no harm. For the limits, -1 reads everything, while 0 gives one favourite just as 1 does.
    const struct {
        const char* what;
        std::string text;
        bool skipFolders;
        int count;
        Names_ names;
    } cases[] = {
        {"folders read as top level", kFolders, false, -1, {"top", "inside", "after"}},
        {"folders skipped", kFolders, true, -1, {"top", "after"}},
        {"nested folders read", kNested, false, -1, {"top", "outer", "inner", "rest", "after"}},
        {"skipping resumes after the first folder end", kNested, true, -1, {"top", "rest", "after"}},
        {"count 1", kFolders, false, 1, {"top"}},
        {"count 0 still gives one", kFolders, false, 0, {"top"}},
        {"count 2", kFolders, false, 2, {"top", "inside"}},
        {"single = stops before the favourite",
         kHead + Url(1, "a") + "#URL\r\n\tID=2\r\n\tNAME==b\r\n" + Url(3, "c"),
         false,
         -1,
         {"a"}},
        {"unknown text stops the reading",
         kHead + Url(1, "a") + "garbage\r\n" + Url(2, "b"),
         false,
         -1,
         {"a"}},
        {"a missing URL stops the reading",
         kHead + Url(1, "a") + "#URL\r\n\tID==2\r\n\tNAME==b\r\n" + Url(3, "c"),
         false,
         -1,
         {"a"}},
        {"a repeated field stops the reading",
         kHead + Url(1, "a") + "#URL\r\n\tID==2\r\n\tID==3\r\n\tNAME==b\r\n\tURL==x\r\n",
         false,
         -1,
         {"a"}},
        {"fields in any order, CREATED after URL",
         kHead + "#URL\r\n\tNAME==a\r\n\tURL==http://a/\r\n\tCREATED==1170000000\r\n\tID==9\r\n" +
             Url(2, "b"),
         false,
         -1,
         {"a", "b"}},
        {"an empty name keeps the next line",
         kHead + "#URL\r\n\tID==1\r\n\tNAME==\r\n\tURL==http://a/\r\n" + Url(2, "b"),
         false,
         -1,
         {"", "b"}},
        {"no line ends at all", kHead + "#URL ID==1 NAME==a", false, -1, {}},
        {"header and options only", kHead, false, -1, {}},
    };
    for (const auto& c : cases) {
        // Adds the case's label to a failure message, since all cases share the same checks.
        SCOPED_TRACE(c.what);
        const auto favorites = OperaFavoriteLoader::Parse(c.text.c_str(), c.skipFolders, c.count);
        // A null result ends the whole test here, so the cases after it do not run; a mismatch in
        // names lets them go on.
        ASSERT_TRUE(favorites);
        EXPECT_EQ(Names(favorites), c.names);
    }
}

// A bad header or options line gives null, unlike a fault further down, which gives the favourites
// read so far.
TEST(Hotlist, RefusesFilesThatAreNotVersion3InUtf8) {
    const std::string header(OperaFavoriteLoader::kHeader);
    // A valid favourite follows each options line, so a refusal is due to the options and not to
    // an empty body.
    const std::string tail = "\r\n" + Url(1, "a");
    // Both options are needed, each with its value, on the one line that starts with "Options:".
    // The version 30000000000 does not fit 32 bits, and a version on the line below does not
    // count.
    for (const std::string options : {
             "Options: encoding = utf8, version=2",
             "Options: encoding = utf8, version=",
             "Options: version=3",
             "Options: encoding = latin1, version=3",
             "Options: encoding utf8, version=3",
             "Options: version=30000000000, encoding=utf8",
             "Options: encoding=utf8\r\n version=3",
             "Options encoding=utf8, version=3",
         }) {
        SCOPED_TRACE(options);
        EXPECT_FALSE(OperaFavoriteLoader::Parse((header + "\r\n" + options + tail).c_str(), false, -1));
    }
    EXPECT_FALSE(OperaFavoriteLoader::Parse("", false, -1));
    // The header must stand at the very start; text before it is enough for a refusal.
    EXPECT_FALSE(OperaFavoriteLoader::Parse(("Other" + kHead + Url(1, "a")).c_str(), false, -1));
    // Other options are passed over, in any order.
    EXPECT_TRUE(OperaFavoriteLoader::Parse(
        (header + "\r\nOptions: sort=0, version = 3,encoding=utf8, x\r\n" + Url(1, "a")).c_str(), false, -1));
}

TEST(Hotlist, ReadsFieldValues) {
    // A hex escape takes in all hex digits that follow, so each one here is followed by a space, a
    // backslash or the closing quote. A letter from a to f placed right after \xA9 would change
    // the byte.
    const std::string text = kHead +
                             "#URL\r\n\tID==42\r\n\tNAME==Caf\xC3\xA9 news\r\n\tCREATED==1170000000\r\n"
                             "\tURL==http://x.example/caf\xC3\xA9\r\n" +
                             "#URL\r\n\tID==99999999999999999999\r\n\tNAME==big\r\n\tURL==u\r\n" +
                             "#URL\r\n\tID==4294967297\r\n\tNAME==wrap\r\n\tURL==u\r\n" +
                             "#URL\r\n\tID==\r\n\tNAME==empty\r\n\tURL==u\r\n";
    const auto favorites = OperaFavoriteLoader::Parse(text.c_str(), false, -1);
    ASSERT_TRUE(favorites);
    // Neither an oversized nor an empty ID stops the reading, so all four entries arrive.
    ASSERT_EQ(favorites->GetCount(), 4);
    const auto* first = favorites->GetItem(0);
    EXPECT_EQ(first->Id, 42);
    // The name and the address are UTF-8, as the file declares.
    EXPECT_EQ(first->Name.View(), u"Caf\u00e9 news");
    EXPECT_EQ(first->Url.View(), u"http://x.example/caf\u00e9");
    // The CREATED line is accepted, but Created stays zero; joining the halves with "or" checks
    // both at once.
    EXPECT_EQ(first->Created.dwLowDateTime | first->Created.dwHighDateTime, 0u);
    // Identifiers beyond the 32-bit range are clamped, not wrapped.
    EXPECT_EQ(favorites->GetItem(1)->Id, INT32_MAX);
    // 4294967297 is 2^32 + 1 and would come out as 1 if it wrapped. The entry before it exceeds
    // even 64 bits.
    EXPECT_EQ(favorites->GetItem(2)->Id, INT32_MAX);
    // An empty ID reads as 0.
    EXPECT_EQ(favorites->GetItem(3)->Id, 0);
    EXPECT_EQ(favorites->GetItem(4), nullptr);
    EXPECT_EQ(favorites->GetItem(-1), nullptr);
}

class HotlistFile : public ::testing::Test {
protected:
    static constexpr char16_t kPath[] = u"\\Application Data\\Browser\\hotlist.adr";

    // The assertion leaves just this helper when it fails; the calling test carries on with the
    // failure recorded.
    void Write(const std::string& bytes) { ASSERT_TRUE(platform::WriteDeviceFile(kPath, bytes)); }

    // Moves the file's last-write time by the seconds given.
    void Touch(int seconds) {
        // Setting a file time needs write access, and the share mode of 0 makes the open fail
        // while another handle to the file is open.
        HANDLE file = CreateFile(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME time{};
        ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &time));
        // File times count units of 100 ns, so a second is 10000000 of them. The halves are joined
        // into 64 bits first, so that a carry out of the low word reaches the high one.
        uint64_t word = (static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime) +
                        static_cast<int64_t>(seconds) * 10000000;
        // The first cast keeps the low 32 bits, the shift brings down the high ones; FILETIME
        // lists the low word first.
        time = {static_cast<DWORD>(word), static_cast<DWORD>(word >> 32)};
        ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
        CloseHandle(file);
    }

    // Declared before the loader, so the device root is in place when the loader is made and
    // outlasts it.
    platform::ScopedDeviceRoot m_root;
    OperaFavoriteLoader m_loader{kPath};
};

TEST_F(HotlistFile, ByteOrderMarkOrNoneReadTheSame) {
    for (const std::string prefix : {"", "\xEF\xBB\xBF"}) {
        Write(prefix + kFolders);
        const auto favorites = m_loader.Load(false, -1);
        // The message gives the prefix's length, 0 or 3, because the mark itself would not print
        // legibly.
        ASSERT_TRUE(favorites) << prefix.size();
        EXPECT_EQ(Names(favorites), (std::vector<std::string>{"top", "inside", "after"}));
    }
    // Empty, a byte order mark cut short, and a mark with nothing after it: none holds a header,
    // so each load gives null.
    for (const std::string bytes : {"", "\xEF\xBB", "\xEF\xBB\xBF"}) {
        Write(bytes);
        EXPECT_FALSE(m_loader.Load(false, -1)) << bytes.size();
    }
}

TEST_F(HotlistFile, StaleAfterARewriteOnly) {
    // Nothing was loaded yet from a file that exists, also after a load that
    // failed.
    Write(std::string(OperaFavoriteLoader::kHeader) + "\r\nOptions: encoding=utf8, version=2\r\n" +
          Url(1, "a"));
    // With no successful load to compare with, an existing file counts as stale; the refused
    // version 2 file below does not change that.
    EXPECT_TRUE(m_loader.IsDataStaleSinceLoad());
    EXPECT_FALSE(m_loader.Load(false, -1));
    EXPECT_TRUE(m_loader.IsDataStaleSinceLoad());
    Write(kFolders);
    EXPECT_TRUE(m_loader.IsDataStaleSinceLoad());
    ASSERT_TRUE(m_loader.Load(false, -1));
    EXPECT_FALSE(m_loader.IsDataStaleSinceLoad());

    Write(kFolders + Url(9, "new"));
    // Two writes in quick succession could carry the same time, so the file is moved a second
    // ahead to make the change visible.
    Touch(1);
    EXPECT_TRUE(m_loader.IsDataStaleSinceLoad());
    ASSERT_TRUE(m_loader.Load(false, -1));
    EXPECT_FALSE(m_loader.IsDataStaleSinceLoad());

    ASSERT_TRUE(DeleteFile(kPath));
    // A deleted file is not stale even though a load had succeeded before, and loading it gives
    // null.
    EXPECT_FALSE(m_loader.IsDataStaleSinceLoad());
    EXPECT_FALSE(m_loader.Load(false, -1));
}

}  // namespace
