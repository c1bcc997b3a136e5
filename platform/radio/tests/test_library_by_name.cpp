/*
 * Loads the radio library by name and drives the radio through the function pointers found in it.
 * A load is also tried before the library is installed and after it is removed, to show that the
 * name resolves only in between.
 */
#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/loader.h"
#include "platform/radio.h"

namespace {

using Initialize = HRESULT (*)(DWORD, RILRESULTCALLBACK, RILNOTIFYCALLBACK, DWORD, DWORD, HRIL*);
using Deinitialize = HRESULT (*)(HRIL);
using GetUserIdentity = HRESULT (*)(HRIL);

TEST(RadioLibrary, LoadsByNameOnlyWhileInstalledAndDrivesThisProcesssRadio) {
    platform::ScopedDeviceRoot root;
    EXPECT_EQ(LoadLibrary(u"ril.dll"), nullptr);
    ASSERT_TRUE(platform::SetRadioLibraryPresent(true));
    HMODULE library = LoadLibrary(u"ril.dll");
    ASSERT_NE(library, nullptr);
    auto initialize = reinterpret_cast<Initialize>(GetProcAddress(library, u"RIL_Initialize"));
    auto deinitialize = reinterpret_cast<Deinitialize>(GetProcAddress(library, u"RIL_Deinitialize"));
    auto identity = reinterpret_cast<GetUserIdentity>(GetProcAddress(library, u"RIL_GetUserIdentity"));
    ASSERT_TRUE(initialize && deinitialize && identity);
    EXPECT_NE(GetProcAddress(library, u"RIL_DevSpecific"), nullptr);

    HRIL ril = nullptr;
    ASSERT_EQ(initialize(1, nullptr, nullptr, RIL_NCLASS_ALL, 0, &ril), S_OK);
    // The handle opened through the library is found in this process's own table, so both work on
    // one radio.
    EXPECT_TRUE(platform::IsRadioHandleOpen(ril));
    EXPECT_EQ(identity(ril), E_NOTIMPL);
    EXPECT_EQ(deinitialize(ril), S_OK);
    EXPECT_EQ(identity(ril), E_INVALIDARG);
    // Availability is process-wide, so it is switched back on before the test ends.
    platform::SetRadioAvailable(false);
    EXPECT_EQ(initialize(1, nullptr, nullptr, RIL_NCLASS_ALL, 0, &ril), E_FAIL);
    platform::SetRadioAvailable(true);
    EXPECT_TRUE(FreeLibrary(library));

    ASSERT_TRUE(platform::SetRadioLibraryPresent(false));
    EXPECT_EQ(LoadLibrary(u"ril.dll"), nullptr);
    // Removing a file that is already gone counts as success.
    EXPECT_TRUE(platform::SetRadioLibraryPresent(false));
}

}  // namespace
