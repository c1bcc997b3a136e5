#include <gtest/gtest.h>

#include <string>

#include "platform/canonical_path.h"
#include "platform/device.h"
#include "platform/path_redirect.h"

namespace {

TEST(CanonicalPath, NormalisesSeparatorsAndDotComponents) {
    struct Case {
        const char16_t* path;
        const char16_t* canonical;  // null: refused
        // Compared only for refused paths; the other rows leave it 0.
        DWORD error;
    };
    // A relative or empty path is anchored at the root, and a trailing separator is dropped except
    // for the root itself. The last row climbs above the root: one level down, then two up.
    const Case cases[] = {
        {u"\\Windows\\Veltra\\home.nx", u"\\Windows\\Veltra\\home.nx", 0},
        {u"/Windows//Veltra/./home.nx", u"\\Windows\\Veltra\\home.nx", 0},
        {u"Windows\\x", u"\\Windows\\x", 0},
        {u"\\Windows\\Veltra\\..\\x\\", u"\\Windows\\x", 0},
        {u"\\", u"\\", 0},
        {u"", u"\\", 0},
        {u"\\Windows\\..\\..\\x", nullptr, ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        WCHAR buffer[MAX_PATH];
        // Cleared so that an error left by an earlier row cannot satisfy the check below.
        SetLastError(0);
        const DWORD length = CeGetCanonicalPathName(c.path, buffer, MAX_PATH, 0);
        if (c.canonical) {
            EXPECT_EQ(std::u16string(buffer), c.canonical);
            EXPECT_EQ(length, std::u16string_view(c.canonical).size());
        } else {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

TEST(CanonicalPath, RefusesAResultThatDoesNotFit) {
    // The limit counts the terminator: \abcd needs 5 + 1 = 6 units and fits, while \abcde needs 7
    // and is refused with 0 instead of being cut short.
    WCHAR buffer[6];
    EXPECT_EQ(CeGetCanonicalPathName(u"\\abcd", buffer, 6, 0), 5u);
    SetLastError(0);
    EXPECT_EQ(CeGetCanonicalPathName(u"\\abcde", buffer, 6, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(CeGetCanonicalPathName(nullptr, buffer, 6, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Files under \flat\ stand in for those under \tree\.
class Redirect : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        platform::SetPathRedirector([this](std::u16string_view path, std::u16string& redirected) {
            // Counts declined paths too, so an unchanged count means the callback was not
            // consulted at all.
            ++m_calls;
            constexpr std::u16string_view kFrom = u"\\tree\\";
            // An exact comparison that includes the final separator: \tree\a.txt becomes
            // \flat\a.txt, while the folder \tree itself is declined.
            if (path.substr(0, kFrom.size()) != kFrom) return false;
            redirected = u"\\flat\\" + std::u16string(path.substr(kFrom.size()));
            return true;
        });
    }
    void TearDown() override { platform::SetPathRedirector(nullptr); }

    // Reads through a file handle, at most 64 bytes. A failed open returns at once without closing
    // anything, so callers can still check the last error that CreateFile set.
    static std::string Read(LPCWSTR path) {
        const HANDLE file =
            CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "<missing>";
        char buffer[64];
        DWORD read = 0;
        ReadFile(file, buffer, sizeof buffer, &read, nullptr);
        CloseHandle(file);
        return std::string(buffer, read);
    }

    // The same question asked of the whole-file helper, which takes no handle from the caller.
    static std::string ReadWhole(LPCWSTR path) {
        std::string bytes;
        return platform::ReadDeviceFile(path, bytes) ? bytes : "<missing>";
    }

    platform::ScopedDeviceRoot m_root;
    int m_calls = 0;
};

TEST_F(Redirect, OpensTheRedirectedFileWhenItExists) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\tree\\a.txt", "real"));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\flat\\a.txt", "flat"));
    EXPECT_EQ(Read(u"\\tree\\a.txt"), "flat");
    EXPECT_EQ(ReadWhole(u"\\tree\\a.txt"), "flat");

    const HANDLE file = CreateFileForMapping(u"\\tree\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 4u);
    CloseHandle(file);
}

TEST_F(Redirect, FallsBackToTheGivenPathWhenTheRedirectedOneIsMissing) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\tree\\a.txt", "real"));
    EXPECT_EQ(Read(u"\\tree\\a.txt"), "real");
    EXPECT_EQ(ReadWhole(u"\\tree\\a.txt"), "real");
    EXPECT_NE(GetFileAttributes(u"\\tree\\a.txt"), INVALID_FILE_ATTRIBUTES);

    // Neither exists: the caller sees the given path's failure.
    EXPECT_EQ(Read(u"\\tree\\none.txt"), "<missing>");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributes(u"\\tree\\none.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Redirect, AttributesComeFromTheRedirectedEntry) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\flat\\only.txt", "flat"));
    ASSERT_TRUE(SetFileAttributes(u"\\flat\\only.txt", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributes(u"\\tree\\only.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}

// A create never makes a file under the redirected name: with none there,
// the file goes where the caller asked, and later opens find it.
TEST_F(Redirect, CreatingWithoutARedirectedFileWritesTheGivenPath) {
    ASSERT_TRUE(CreateDirectory(u"\\tree", nullptr));
    // With this folder present, a create under the redirected name could succeed, so the file's
    // absence there reflects a choice and not a missing folder.
    ASSERT_TRUE(CreateDirectory(u"\\flat", nullptr));
    const HANDLE file = CreateFile(u"\\tree\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "new", 3, &written, nullptr);
    // Opened with no sharing, so the handle is closed before the file is read back.
    CloseHandle(file);
    EXPECT_EQ(GetFileAttributes(u"\\flat\\new.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadWhole(u"\\tree\\new.txt"), "new");
}

TEST_F(Redirect, LeavesPathsTheRedirectorDeclinesAndTheLastErrorAlone) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\other\\a.txt", "other"));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\flat\\a.txt", "flat"));
    EXPECT_EQ(ReadWhole(u"\\other\\a.txt"), "other");

    // An arbitrary marker: a lookup that succeeds through the redirector must not disturb the
    // caller's last error.
    SetLastError(1234);
    EXPECT_NE(GetFileAttributes(u"\\tree\\a.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST_F(Redirect, AnEmptyRedirectorTurnsRedirectionOff) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\tree\\a.txt", "real"));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\flat\\a.txt", "flat"));
    platform::SetPathRedirector(nullptr);
    // Taken after the writes above, which may themselves have consulted the callback; only the
    // difference matters.
    const int before = m_calls;
    EXPECT_EQ(Read(u"\\tree\\a.txt"), "real");
    EXPECT_EQ(ReadWhole(u"\\tree\\a.txt"), "real");
    EXPECT_EQ(m_calls, before);
}

}  // namespace
