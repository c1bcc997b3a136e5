/*
 * Checks the file protection calls at three levels: files that are only marked, files stored in
 * wrapped form with a count, and the wrapped bytes on their own. Both fixtures write their files
 * under a device root held for the length of one test. Marks and recorded requests live in
 * process-wide state instead, so the first fixture clears them after each test.
 */
#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/drm.h"
#include "platform/utf.h"

namespace {

class DrmTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char16_t* file : {u"\\Pictures\\free.jpg", u"\\Pictures\\paid.jpg",
                                     u"\\Pictures\\expired.jpg", u"\\Pictures\\broken.jpg"}) {
            ASSERT_TRUE(platform::WriteDeviceFile(file, "jpeg"));
        }
        // Marks are set in other spellings than the cases below use, which shows that case and
        // slash direction do not matter.
        platform::SetDrmProtection(u"\\pictures\\PAID.jpg", platform::DrmProtection::WithRights);
        platform::SetDrmProtection(u"/Pictures/expired.jpg", platform::DrmProtection::WithoutRights);
        platform::SetDrmProtection(u"\\Pictures\\broken.jpg", platform::DrmProtection::QueryFails);
    }
    // Requests left by another test would break the count of five below.
    void TearDown() override { platform::ResetDrm(); }

    platform::ScopedDeviceRoot root;
};

TEST_F(DrmTest, AnswersProtectionAndRightsAsMarked) {
    struct Case {
        const char16_t* file;
        HRESULT query;
        BOOL isDRM;
        bool rights;  // the verify result is not negative
    };
    const Case cases[] = {
        {u"\\Pictures\\free.jpg", S_OK, FALSE, true},
        {u"\\Pictures\\paid.jpg", S_OK, TRUE, true},
        {u"\\Pictures\\expired.jpg", S_OK, TRUE, false},
        // Failed queries: the flag reads "not protected", yet no rights follow.
        {u"\\Pictures\\broken.jpg", E_FAIL, FALSE, false},
        {u"\\Pictures\\missing.jpg", static_cast<HRESULT>(0x80070002u), FALSE, false},
    };
    for (const Case& c : cases) {
        // 7 is neither TRUE nor FALSE, so a call that leaves the flag alone is noticed; the 9 in
        // status serves the same end.
        BOOL isDRM = 7;
        EXPECT_EQ(FileDrmIsDRM(c.file, &isDRM), c.query) << platform::Utf16ToUtf8(c.file);
        EXPECT_EQ(isDRM, c.isDRM);
        DWORD status = 9;
        EXPECT_EQ(SUCCEEDED(FileDrmVerifyRights(nullptr, c.file, FDRRF_DISPLAY, 0, &status)), c.rights);
        EXPECT_EQ(status, 0u);
    }
    const auto requests = platform::DrmVerifyRequests();
    // One verify call per case, failed ones included; FileDrmIsDRM records nothing.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[2].file, u"\\Pictures\\expired.jpg");
    EXPECT_EQ(requests[2].right, FDRRF_DISPLAY);
    EXPECT_EQ(FileDrmIsDRM(nullptr, nullptr), E_INVALIDARG);
}

}  // namespace

namespace {

std::string ReadContent(HANDLE file) {
    std::string content(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    // The marker text keeps a failed read apart from an empty file.
    if (!ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr))
        return "<failed>";
    content.resize(read);
    return content;
}

HANDLE OpenContent(LPCWSTR file) {
    return FileDrmCreateFile(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
}

class StoredProtected : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Pictures\\paid.png", kContent));
        ASSERT_TRUE(platform::ProtectDrmFile(u"\\Pictures\\paid.png", 2));
    }

    // The first byte is above 0x7F, so the round trip also covers bytes that are negative where
    // char is signed.
    static constexpr char kContent[] = "\x89PNG picture bytes";
    platform::ScopedDeviceRoot root;
};

TEST_F(StoredProtected, OnlyTheDrmOpenReadsTheContentAndEachCommitSpendsOneDisplayRight) {
    std::string stored;
    ASSERT_TRUE(platform::ReadDeviceFile(u"\\Pictures\\paid.png", stored));
    EXPECT_EQ(stored.substr(0, 4), "VDRM");
    EXPECT_EQ(stored.find("PNG picture"), std::string::npos);
    BOOL isDRM = FALSE;
    ASSERT_EQ(FileDrmIsDRM(u"\\Pictures\\paid.png", &isDRM), S_OK);
    EXPECT_TRUE(isDRM);
    EXPECT_EQ(platform::DrmDisplayRights(u"\\pictures\\PAID.png"), 2);

    // Two views, then none: verification, the open and the commit all refuse.
    for (int64_t left : {1, 0}) {
        // Verifying and opening spend nothing: each pass lowers the count by one, 2 to 1 and then
        // 1 to 0, through its commit.
        EXPECT_EQ(FileDrmVerifyRights(nullptr, u"\\Pictures\\paid.png", FDRRF_DISPLAY, FDRVF_NOUI, nullptr),
                  S_OK);
        const HANDLE file = OpenContent(u"\\Pictures\\paid.png");
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(ReadContent(file), kContent);
        EXPECT_EQ(FileDrmCommitRights(file, FDRRF_DISPLAY, FDRVF_NOUI), S_OK);
        EXPECT_EQ(platform::DrmDisplayRights(u"\\Pictures\\paid.png"), left);
        // The last commit on an open file finds the count used up.
        if (left == 0) {
            EXPECT_EQ(FileDrmCommitRights(file, FDRRF_DISPLAY, 0), static_cast<HRESULT>(0x80070005u));
        }
        CloseHandle(file);
    }
    EXPECT_LT(FileDrmVerifyRights(nullptr, u"\\Pictures\\paid.png", FDRRF_DISPLAY, FDRVF_NOUI, nullptr), 0);
    EXPECT_EQ(OpenContent(u"\\Pictures\\paid.png"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // The test hook gives rights back; a protected picture has no other right.
    ASSERT_TRUE(platform::SetDrmDisplayRights(u"\\Pictures\\paid.png", 1));
    EXPECT_EQ(FileDrmVerifyRights(nullptr, u"\\Pictures\\paid.png", FDRRF_DISPLAY, 0, nullptr), S_OK);
    // Refused with one display right left, since the count covers no other right.
    EXPECT_LT(FileDrmVerifyRights(nullptr, u"\\Pictures\\paid.png", FDRRF_PLAY, 0, nullptr), 0);
    // A right is still left, so it is the write access that is refused.
    EXPECT_EQ(FileDrmCreateFile(u"\\Pictures\\paid.png", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST_F(StoredProtected, CommitsCountOnlyOnHandlesOfTheDrmOpen) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\free.png", "free"));
    // Four bytes are fewer than the 20-byte header, so the file cannot count as stored protected.
    EXPECT_FALSE(platform::SetDrmDisplayRights(u"\\free.png", 3));
    EXPECT_EQ(platform::DrmDisplayRights(u"\\free.png"), -1);

    // An unprotected file opens as it is and nothing is counted.
    const HANDLE plain = OpenContent(u"\\free.png");
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadContent(plain), "free");
    EXPECT_EQ(FileDrmCommitRights(plain, FDRRF_DISPLAY, 0), S_OK);
    CloseHandle(plain);

    const HANDLE other =
        CreateFile(u"\\Pictures\\paid.png", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // Never recorded by FileDrmCreateFile, though the file behind it is stored protected.
    EXPECT_EQ(FileDrmCommitRights(other, FDRRF_DISPLAY, 0), E_INVALIDARG);
    CloseHandle(other);
    const HANDLE closed = OpenContent(u"\\Pictures\\paid.png");
    CloseHandle(closed);
    // The handle value alone is not enough: the object behind it must still be alive.
    EXPECT_EQ(FileDrmCommitRights(closed, FDRRF_DISPLAY, 0), E_INVALIDARG);
    // Neither the refused commits nor the one on the plain file touched the count.
    EXPECT_EQ(platform::DrmDisplayRights(u"\\Pictures\\paid.png"), 2);

    // Protecting again only sets the count; the content is wrapped once.
    ASSERT_TRUE(platform::ProtectDrmFile(u"\\Pictures\\paid.png", 5));
    EXPECT_EQ(platform::DrmDisplayRights(u"\\Pictures\\paid.png"), 5);
    const HANDLE again = OpenContent(u"\\Pictures\\paid.png");
    // Wrapped twice, one unwrap would give the inner wrapped form instead.
    EXPECT_EQ(ReadContent(again), kContent);
    CloseHandle(again);
}

TEST(DrmContent, WrappedFormsRoundTripAndOthersAreRefused) {
    std::string content;
    uint64_t id = 0;
    // The explicit length keeps the NUL inside the content, so the wrapped form has 20 + 3 = 23
    // bytes.
    const std::string stored = platform::WrapDrmContent(std::string("a\0b", 3), 0x1122334455667788u);
    ASSERT_TRUE(platform::UnwrapDrmContent(stored, content, id));
    EXPECT_EQ(content, std::string("a\0b", 3));
    EXPECT_EQ(id, 0x1122334455667788u);
    // The lengths are 0, 4, 22, 24 and 23: two shorter than the header, two that disagree with the
    // size field of 3, and one with a wrong first byte.
    for (const std::string& bad : {std::string(), std::string("VDRM"), stored.substr(0, stored.size() - 1),
                                   stored + "x", "X" + stored.substr(1)})
        EXPECT_FALSE(platform::UnwrapDrmContent(bad, content, id)) << bad.size();
}

}  // namespace
