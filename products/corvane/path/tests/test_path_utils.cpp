/*
 * Exercises path splitting, joining and directory creation. The splitting and joining tests are
 * tables of inputs and exact results, backed by single checks for null input, long parts and
 * outputs that already hold text. The directory tests go through the platform's file calls and
 * then read attributes back, so they judge what really stands on the device file system and not
 * just the returned flag.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/PathUtils.h"
#include "platform/device.h"

using Bstrlib::BString;

namespace {

std::u16string Str(const BString& s) {
    return std::u16string(s.View());
}

// The invalid value has to be ruled out first: it has all bits set, so the directory bit alone
// would make a missing path look like a folder.
bool IsDirectory(const char16_t* path) {
    const DWORD attributes = GetFileAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

TEST(SplitPath, Parts) {
    const struct {
        const char16_t* path;
        const char16_t* drive;
        const char16_t* dir;
        const char16_t* name;
        const char16_t* ext;
    } cases[] = {
        {u"\\a.b\\c", u"", u"\\a.b\\", u"c", u""},
        {u"C:\\dir\\file.txt", u"C:", u"\\dir\\", u"file", u"txt"},
        {u"file", u"", u"", u"file", u""},
        {u"a/b.c/d.e", u"", u"a/b.c/", u"d", u"e"},
        {u"\\x\\y.tar.gz", u"", u"\\x\\", u"y.tar", u"gz"},
        {u".hidden", u"", u"", u"", u"hidden"},
        {u"\\Windows\\", u"", u"\\Windows\\", u"", u""},
        {u"C:", u"C:", u"", u"", u""},
        {u"\\a\\b:c.d", u"", u"\\a\\", u"b", u""},  // a colon after the drive ends the path
        {u"", u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        char16_t drive[kSplitPathBufferSize], dir[kSplitPathBufferSize], name[kSplitPathBufferSize],
            ext[kSplitPathBufferSize];
        SplitPath(c.path, drive, dir, name, ext);
        const std::u16string path(c.path);
        EXPECT_EQ(std::u16string(drive), c.drive) << path.size();
        EXPECT_EQ(std::u16string(dir), c.dir) << path.size();
        EXPECT_EQ(std::u16string(name), c.name) << path.size();
        EXPECT_EQ(std::u16string(ext), c.ext) << path.size();
    }
}

TEST(SplitPath, SkippedOutputsNullPathAndLongParts) {
    char16_t name[kSplitPathBufferSize] = u"x";
    SplitPath(u"\\dir\\file.txt", nullptr, nullptr, name, nullptr);
    EXPECT_EQ(std::u16string(name), u"file");
    // The buffer still holds "file" from the call before, so an empty result proves that a null
    // path overwrites its outputs.
    SplitPath(nullptr, nullptr, nullptr, name, nullptr);
    EXPECT_EQ(std::u16string(name), u"");

    // 255 units fit; a longer part comes back empty rather than cut short.
    const std::u16string fits(255, u'n');
    const std::u16string tooLong(256, u'n');
    char16_t dir[kSplitPathBufferSize], ext[kSplitPathBufferSize];
    // Each part is measured by itself: the oversized extension comes back empty while the name of
    // exactly 255 units beside it is kept whole.
    SplitPath((u"\\d\\" + fits + u"." + tooLong).c_str(), nullptr, dir, name, ext);
    EXPECT_EQ(std::u16string(dir), u"\\d\\");
    EXPECT_EQ(std::u16string(name), fits);
    EXPECT_EQ(std::u16string(ext), u"");
}

TEST(RemoveFileSpec, KeepsDriveAndDirectory) {
    const struct {
        const char16_t* path;
        const char16_t* directory;
    } cases[] = {
        {u"C:\\x\\y.png", u"C:\\x\\"},
        {u"\\y", u"\\"},
        {u"y", u""},
        {u"\\Windows\\a.nuvex", u"\\Windows\\"},
        {u"a/b/c.txt", u"a/b/"},
        {u"\\a\\b\\", u"\\a\\b\\"},
        {u"C:y", u"C:"},
    };
    for (const auto& c : cases) {
        // Starts with text so that a bare file name has to clear the output, not just leave it
        // alone.
        BString out(u"previous");
        EXPECT_TRUE(RemoveFileSpec(c.path, out));
        EXPECT_EQ(Str(out), c.directory);
    }
    // The directory is not limited to one split buffer.
    const std::u16string deep = u"\\" + std::u16string(300, u'd') + u"\\f.txt";
    BString out;
    EXPECT_TRUE(RemoveFileSpec(deep.c_str(), out));
    // One separator, 300 letters and the closing separator make 302 units.
    EXPECT_EQ(Str(out), deep.substr(0, 302));

    // A null path returns before the output is assigned, so the caller's old text survives.
    BString untouched(u"kept");
    EXPECT_FALSE(RemoveFileSpec(nullptr, untouched));
    EXPECT_EQ(Str(untouched), u"kept");
}

TEST(PathJoin, ResolvesAgainstTheBaseDirectory) {
    // The base is cut after its last backslash, so an empty relative path yields the directory
    // itself. Only leading slashes are dropped: /img/a.png keeps its inner one and joins as
    // img/a.png.
    const struct {
        const char16_t* base;
        const char16_t* relative;
        const char16_t* joined;
    } cases[] = {
        {u"\\Program Files\\App\\movie.nuvex", u"img\\a.png", u"\\Program Files\\App\\img\\a.png"},
        {u"\\Program Files\\App\\movie.nuvex", u".\\img\\a.png", u"\\Program Files\\App\\img\\a.png"},
        {u"\\Program Files\\App\\movie.nuvex", u"\\Windows\\a.png", u"\\Windows\\a.png"},
        {u"\\Program Files\\App\\movie.nuvex", u"/img/a.png", u"\\Program Files\\App\\img/a.png"},
        {u"\\Program Files\\App\\movie.nuvex", u"//a.png", u"\\Program Files\\App\\a.png"},
        {u"\\Program Files\\App\\movie.nuvex", u"C:\\a.png", u"C:\\a.png"},
        {u"\\Program Files\\App\\", u"a.png", u"\\Program Files\\App\\a.png"},
        {u"movie.nuvex", u"a.png", u"a.png"},
        {u"/App/movie.nuvex", u"a.png", u"a.png"},  // only backslashes cut the base
        {u"\\App\\movie.nuvex", u"", u"\\App\\"},
    };
    for (const auto& c : cases) {
        BString out;
        EXPECT_TRUE(PathJoin(BString(c.base), BString(c.relative), out));
        EXPECT_EQ(Str(out), c.joined);
    }
}

TEST(PathJoin, OutputMayBeAnInput) {
    BString path(u"\\App\\movie.nuvex");
    // The result is built in a separate string and assigned last, so one object can serve as both
    // base and output.
    EXPECT_TRUE(PathJoin(path, BString(u"a.png"), path));
    EXPECT_EQ(Str(path), u"\\App\\a.png");
}

TEST(CreateDirectoryRecursive, CreatesEveryMissingLevel) {
    // An ASSERT, since the checks below build on this folder and would mean nothing without it.
    ASSERT_TRUE(CreateDirectory(u"\\Storage Card", nullptr));
    EXPECT_TRUE(CreateDirectoryRecursive(u"\\Storage Card\\A\\B\\file.txt"));
    EXPECT_TRUE(IsDirectory(u"\\Storage Card\\A"));
    EXPECT_TRUE(IsDirectory(u"\\Storage Card\\A\\B"));
    EXPECT_EQ(GetFileAttributes(u"\\Storage Card\\A\\B\\file.txt"), INVALID_FILE_ATTRIBUTES);

    // Already there, or nothing to create.
    EXPECT_TRUE(CreateDirectoryRecursive(u"\\Storage Card\\A\\B\\other.txt"));
    EXPECT_TRUE(CreateDirectoryRecursive(u"file.txt"));
    // Forward slashes separate levels too.
    EXPECT_TRUE(CreateDirectoryRecursive(u"\\Storage Card/C/D/file.txt"));
    // Made with forward slashes but looked up with backslashes: both spellings reach the same
    // folder.
    EXPECT_TRUE(IsDirectory(u"\\Storage Card\\C\\D"));

    EXPECT_FALSE(CreateDirectoryRecursive(nullptr));
}

TEST(CreateDirectoryRecursive, ReportsADirectoryThatCannotBeMade) {
    // A file stands where a folder is needed: nothing can be created under it.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Blocked", "data"));
    EXPECT_FALSE(CreateDirectoryRecursive(u"\\Blocked\\sub\\file.txt"));
    EXPECT_FALSE(CreateDirectoryRecursive(u"\\Blocked\\file.txt"));
    EXPECT_EQ(GetFileAttributes(u"\\Blocked\\sub"), INVALID_FILE_ATTRIBUTES);
}
