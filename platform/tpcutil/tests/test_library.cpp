/*
 * Tests the library the way a program uses it: install the DLL, load it, fetch the entry by
 * ordinal and call it, then read the recorded requests back directly.
 */
#include <gtest/gtest.h>

#include "platform/loader.h"
#include "platform/tpcutil.h"

namespace {

namespace tpcutil = platform::tpcutil;

class TpcutilLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // The request log lives in the device root and outlasts a test, so a leftover line would
        // upset the count of two below.
        tpcutil::ClearSaveNumberRequests();
        ASSERT_TRUE(platform::InstallLibrary(u"\\Windows\\tpcutil.dll", TPCUTIL_LIBRARY));
    }
};

TEST_F(TpcutilLibrary, TheSaveNumberEntryRecordsTheWindowAndTheNumber) {
    HMODULE library = LoadLibrary(u"tpcutil.dll");
    ASSERT_NE(library, nullptr);
    auto save = reinterpret_cast<SAVENUMBERTOCONTACT>(
        GetProcAddress(library, MAKEINTRESOURCEW(TPCUTIL_SAVENUMBERTOCONTACT_ORDINAL)));
    ASSERT_NE(save, nullptr);
    const auto window = reinterpret_cast<HWND>(uintptr_t{0x5a17});
    EXPECT_EQ(save(window, u"+44 20 7946 0018"), S_OK);
    // A null window is recorded as 0. The line feed cannot split the record, because each unit is
    // stored as four hexadecimal digits, here 000a.
    EXPECT_EQ(save(nullptr, u"555 \"x\"\n\x00e9"), S_OK);
    EXPECT_EQ(save(window, u""), E_INVALIDARG);
    EXPECT_TRUE(FreeLibrary(library));

    const auto requests = tpcutil::SaveNumberRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].window, 0x5a17u);
    EXPECT_EQ(requests[0].number, u"+44 20 7946 0018");
    EXPECT_EQ(requests[1].window, 0u);
    EXPECT_EQ(requests[1].number, u"555 \"x\"\n\x00e9");
}

TEST_F(TpcutilLibrary, OnlyTheInstalledNameAndOrdinalAreFound) {
    EXPECT_EQ(LoadLibrary(u"tpcutil2.dll"), nullptr);
    HMODULE library = LoadLibrary(u"\\Windows\\TPCUTIL.DLL");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCEW(78)), nullptr);
    EXPECT_NE(GetProcAddress(library, u"SaveNumberToContact"), nullptr);
    FreeLibrary(library);
}

}  // namespace
