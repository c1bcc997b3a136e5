/*
 * Tests the display settings through the public call and through the direct functions that stand
 * for the user, checking that both see one shared orientation. Query and Turn wrap the call in its
 * reading and its changing form.
 */
#include <gtest/gtest.h>

#include "platform/display_settings.h"

namespace {

class DisplaySettingsTest : public ::testing::Test {
protected:
    // The settings outlive a test, so both are put back; otherwise a turn or refusal would leak
    // into the next one.
    void TearDown() override {
        platform::SetDisplaySettingsRefused(false);
        platform::SetDisplayOrientation(DMDO_0);
    }

    // Clears the record first, so that an orientation found in it afterwards was written by the
    // call.
    static LONG Query(DEVMODE& mode) {
        mode = DEVMODE{};
        mode.dmSize = sizeof mode;
        mode.dmFields = DM_DISPLAYORIENTATION;
        return ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr);
    }
    static LONG Turn(DWORD orientation) {
        DEVMODE mode{};
        mode.dmSize = sizeof mode;
        mode.dmFields = DM_DISPLAYORIENTATION;
        mode.dmDisplayOrientation = orientation;
        return ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_RESET, nullptr);
    }
};

TEST_F(DisplaySettingsTest, QueriesAndTurnsTheOrientation) {
    DEVMODE mode;
    ASSERT_EQ(Query(mode), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(mode.dmDisplayOrientation, DMDO_0);

    EXPECT_EQ(Turn(DMDO_270), DISP_CHANGE_SUCCESSFUL);
    ASSERT_EQ(Query(mode), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(mode.dmDisplayOrientation, DMDO_270);

    platform::SetDisplayOrientation(DMDO_90);  // the user turns the phone
    ASSERT_EQ(Query(mode), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(mode.dmDisplayOrientation, DMDO_90);

    // Replaces the field mask, so this query asks for the possible orientations alone.
    mode.dmFields = DM_DISPLAYQUERYORIENTATION;
    ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(mode.dmDisplayQueryOrientation, DMDO_90 | DMDO_180 | DMDO_270);
}

TEST_F(DisplaySettingsTest, BadRequestsAndRefusalsChangeNothing) {
    // 3 combines the values for 90 and 180 degrees and is not an orientation itself.
    EXPECT_EQ(Turn(3), DISP_CHANGE_BADMODE);
    EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, nullptr, nullptr, CDS_TEST, nullptr), DISP_CHANGE_BADPARAM);
    DEVMODE mode{};
    mode.dmFields = DM_DISPLAYORIENTATION;
    // A valid orientation, so the device name is what makes the next call fail.
    mode.dmDisplayOrientation = DMDO_180;
    EXPECT_EQ(ChangeDisplaySettingsEx(u"DISPLAY2", &mode, nullptr, 0, nullptr), DISP_CHANGE_BADPARAM);
    EXPECT_EQ(platform::DisplayOrientation(), DMDO_0);

    platform::SetDisplaySettingsRefused(true);
    EXPECT_EQ(Turn(DMDO_90), DISP_CHANGE_FAILED);
    EXPECT_EQ(Query(mode), DISP_CHANGE_FAILED);
    EXPECT_EQ(platform::DisplayOrientation(), DMDO_0);
}

}  // namespace
