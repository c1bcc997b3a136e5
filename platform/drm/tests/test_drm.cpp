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
        platform::SetDrmProtection(u"\\pictures\\PAID.jpg", platform::DrmProtection::WithRights);
        platform::SetDrmProtection(u"/Pictures/expired.jpg", platform::DrmProtection::WithoutRights);
        platform::SetDrmProtection(u"\\Pictures\\broken.jpg", platform::DrmProtection::QueryFails);
    }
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
        BOOL isDRM = 7;
        EXPECT_EQ(FileDrmIsDRM(c.file, &isDRM), c.query) << platform::Utf16ToUtf8(c.file);
        EXPECT_EQ(isDRM, c.isDRM);
        DWORD status = 9;
        EXPECT_EQ(SUCCEEDED(FileDrmVerifyRights(nullptr, c.file, FDRRF_DISPLAY, 0, &status)), c.rights);
        EXPECT_EQ(status, 0u);
    }
    const auto requests = platform::DrmVerifyRequests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[2].file, u"\\Pictures\\expired.jpg");
    EXPECT_EQ(requests[2].right, FDRRF_DISPLAY);
    EXPECT_EQ(FileDrmIsDRM(nullptr, nullptr), E_INVALIDARG);
}

}  // namespace
