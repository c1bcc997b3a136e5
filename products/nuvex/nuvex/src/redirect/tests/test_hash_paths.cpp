/*
 * Checks the hashed name as a pure function first and then its effect on real opens below a
 * temporary device root. The HashPaths fixture writes a tree of files plus one flat file whose
 * contents differ, so the text read back tells which file was opened. Reads go through CreateFile
 * and through ReadDeviceFile, since both must follow the redirector. That redirector is state of
 * the whole process, so it is removed after each fixture test.
 */
#include <gtest/gtest.h>

#include <string>

#include "nuvex/Redirect.h"
#include "platform/device.h"
#include "platform/path_redirect.h"

namespace {

TEST(HashedPath, FollowsTheNameRule) {
    struct Case {
        const char16_t* path;
        const char16_t* hashed;  // null: not redirected
    };
    const Case cases[] = {
        {u"\\Windows\\Veltra\\home.nx", u"\\windows\\045d2cef_Veltra"},
        // Canonical spelling and case do not change the name.
        {u"/WINDOWS//veltra/./Home.NX", u"\\windows\\045d2cef_Veltra"},
        {u"\\windows\\Veltra\\x\\..\\home.nx", u"\\windows\\045d2cef_Veltra"},
        {u"\\windows\\a", u"\\windows\\3b38af29_Veltra"},
        {u"\\Windows\\\u00c4.png", u"\\windows\\023bca1f_Veltra"},
        // Only files inside the system folder.
        {u"\\Program Files\\Veltra\\home.nx", nullptr},
        {u"\\windows", nullptr},
        {u"\\windows\\", nullptr},
        {u"\\windowsx\\a", nullptr},
        {u"\\windows\\..\\temp\\a", nullptr},
        {u"\\..\\windows\\a", nullptr},
    };
    for (const Case& c : cases) {
        // The marker shows that a failing call leaves the output string as it was.
        std::u16string hashed = u"untouched";
        const HRESULT status = nuvex::GetHashedPath(c.path, u"Veltra", hashed);
        if (c.hashed) {
            EXPECT_EQ(status, S_OK);
            EXPECT_EQ(hashed, c.hashed);
        } else {
            EXPECT_TRUE(FAILED(status));
            EXPECT_EQ(hashed, u"untouched");
        }
    }
    std::u16string hashed;
    EXPECT_EQ(nuvex::GetHashedPath(u"\\temp\\a", u"Veltra", hashed), static_cast<HRESULT>(0x8000FFFFu));
}

// "\windows\" + 8 hex digits + "_" take 18 of the 259 characters a path may have.
TEST(HashedPath, FailsWhenTheNameDoesNotFitAPath) {
    std::u16string hashed;
    // 18 + 241 is exactly 259 characters; one more would take the place of the terminating zero.
    EXPECT_EQ(nuvex::GetHashedPath(u"\\windows\\a", std::u16string(241, u'n'), hashed), S_OK);
    EXPECT_EQ(hashed.size(), 259u);
    EXPECT_TRUE(FAILED(nuvex::GetHashedPath(u"\\windows\\a", std::u16string(242, u'n'), hashed)));
}

class HashPaths : public ::testing::Test {
protected:
    // home.nx exists both in the tree and under its hashed name, while plain.nx has no hashed
    // counterpart and so exercises the fallback.
    void SetUp() override {
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Veltra\\home.nx", "tree"));
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Veltra\\plain.nx", "plain"));
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\windows\\045d2cef_Veltra", "flat"));
    }
    // Redirection has no off switch in the engine; the device layer's lets
    // each case start from a process without it.
    void TearDown() override { platform::SetPathRedirector(nullptr); }

    static std::string Open(LPCWSTR path) {
        const HANDLE file =
            CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // Returns before any other file call, so a test can still read the error left by
        // CreateFile.
        if (file == INVALID_HANDLE_VALUE) return "<missing>";
        char buffer[64];
        DWORD read = 0;
        ReadFile(file, buffer, sizeof buffer, &read, nullptr);
        CloseHandle(file);
        return std::string(buffer, read);
    }

    static std::string Load(LPCWSTR path) {
        std::string bytes;
        return platform::ReadDeviceFile(path, bytes) ? bytes : "<missing>";
    }

    // As a member, the root exists before SetUp writes its files and outlasts TearDown.
    platform::ScopedDeviceRoot m_root;
};

TEST_F(HashPaths, AreOffUntilTurnedOn) {
    EXPECT_EQ(Open(u"\\Windows\\Veltra\\home.nx"), "tree");
    EXPECT_EQ(Load(u"\\Windows\\Veltra\\home.nx"), "tree");
}

TEST_F(HashPaths, OpenTheHashedFileInsteadOfTheRequestedOne) {
    ASSERT_EQ(nuvexInitializeHashPaths(u"Veltra"), 1);
    EXPECT_EQ(Open(u"\\Windows\\Veltra\\home.nx"), "flat");
    EXPECT_EQ(Load(u"\\windows\\veltra\\HOME.nx"), "flat");
    EXPECT_EQ(GetFileAttributes(u"\\Windows\\Veltra\\home.nx"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));

    // A hashed file only, with no tree behind it, is found as well.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\windows\\3b38af29_Veltra", "only"));
    EXPECT_EQ(Open(u"\\windows\\a"), "only");
}

TEST_F(HashPaths, FallBackToTheRequestedFileWhenTheHashedOneIsMissing) {
    ASSERT_EQ(nuvexInitializeHashPaths(u"Veltra"), 1);
    EXPECT_EQ(Open(u"\\Windows\\Veltra\\plain.nx"), "plain");
    EXPECT_EQ(Load(u"\\Windows\\Veltra\\plain.nx"), "plain");
    EXPECT_EQ(Open(u"\\Windows\\Veltra\\none.nx"), "<missing>");
    // When neither file exists, the caller sees the ordinary not-found error, as without
    // redirection.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(HashPaths, NeverRedirectOutsideTheSystemFolder) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Temp\\a", "temp"));
    // Even with a file at the name the rule would give it.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\windows\\3b38af29_Veltra", "flat"));
    ASSERT_EQ(nuvexInitializeHashPaths(u"Veltra"), 1);
    EXPECT_EQ(Open(u"\\Temp\\a"), "temp");
    // This path begins with the system folder as written, but its canonical form is outside it,
    // and that form decides.
    EXPECT_EQ(Open(u"\\windows\\..\\Temp\\a"), "temp");
}

TEST_F(HashPaths, RefuseAMissingOrOverlongNameAndTakeANewOne) {
    EXPECT_EQ(nuvexInitializeHashPaths(nullptr), 0);
    EXPECT_EQ(nuvexInitializeHashPaths(std::u16string(251, u'n').c_str()), 0);
    // Refused names must not turn redirection on, so the tree file is still the one opened.
    EXPECT_EQ(Open(u"\\Windows\\Veltra\\home.nx"), "tree");
    // A name of 250 characters is accepted here, yet 18 + 250 is 268, more than the 259 that fit.
    // GetHashedPath then fails for any path, and opens use the requested file.
    EXPECT_EQ(nuvexInitializeHashPaths(std::u16string(250, u'n').c_str()), 1);

    ASSERT_TRUE(platform::WriteDeviceFile(u"\\windows\\045d2cef_Other", "other"));
    ASSERT_EQ(nuvexInitializeHashPaths(u"Other"), 1);
    EXPECT_EQ(Open(u"\\Windows\\Veltra\\home.nx"), "other");
    // Names can be switched back and forth: the latest accepted one alone decides which hashed
    // file is tried.
    ASSERT_EQ(nuvexInitializeHashPaths(u"Veltra"), 1);
    EXPECT_EQ(Open(u"\\Windows\\Veltra\\home.nx"), "flat");
}

}  // namespace
