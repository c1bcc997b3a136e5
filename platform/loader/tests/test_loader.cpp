#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/device.h"
#include "platform/loader.h"

namespace {

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::InstallLibrary(u"\\Windows\\Counting.dll", LOADER_FIXTURE));
    }

    static int Call(HMODULE module, const char16_t* name) {
        auto function = reinterpret_cast<int (*)()>(GetProcAddress(module, name));
        return function ? function() : -1;
    }

    platform::ScopedDeviceRoot root;
};

TEST_F(LoaderTest, TheEntryRunsOnTheFirstLoadAndTheLastFree) {
    EXPECT_EQ(GetModuleHandle(u"Counting"), nullptr);
    // A bare name is looked up in \Windows, with ".dll" added, without case.
    HMODULE first = LoadLibrary(u"counting");
    ASSERT_NE(first, nullptr);
    const int attaches = Call(first, u"Attaches");
    const int detaches = Call(first, u"Detaches");
    HMODULE second = LoadLibrary(u"\\Windows\\COUNTING.DLL");
    EXPECT_EQ(second, first);
    EXPECT_EQ(GetModuleHandle(u"Counting.dll"), first);
    EXPECT_EQ(Call(first, u"Attaches"), attaches);

    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(Call(first, u"Detaches"), detaches);
    EXPECT_TRUE(FreeLibrary(first));
    // The library stays mapped: its counter can still be read.
    EXPECT_EQ(Call(first, u"Detaches"), detaches + 1);
    EXPECT_EQ(GetModuleHandle(u"Counting"), nullptr);
    EXPECT_FALSE(FreeLibrary(first));

    // Loaded again, it is set up again.
    HMODULE again = LoadLibrary(u"Counting");
    EXPECT_EQ(Call(again, u"Attaches"), attaches + 1);
    FreeLibrary(again);
}

TEST_F(LoaderTest, MissingLibrariesExportsAndRefusingEntriesFail) {
    EXPECT_EQ(LoadLibrary(u"Missing"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // A library that is not on the device does not load from the host's
    // search path, even when the host has one of that name.
    EXPECT_EQ(LoadLibraryW(u"libc.so.6"), nullptr);
    EXPECT_EQ(LoadLibraryW(u"libm"), nullptr);

    HMODULE module = LoadLibrary(u"Counting");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, u"NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // Ordinals come from the library's own table.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddressW(module, MAKEINTRESOURCEW(3))),
              reinterpret_cast<void*>(GetProcAddress(module, u"Attaches")));
    for (WORD ordinal : {0, 4, 240}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEW(ordinal)), nullptr) << ordinal;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    // Decorated names come from the library's table of export names.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, u"?Attaches@Counting@@QAAHXZ")),
              reinterpret_cast<void*>(GetProcAddress(module, u"Attaches")));
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, u"?Gone@Counting@@QAAHXZ"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    FreeLibrary(module);

    setenv("LOADER_FIXTURE_REFUSE", "1", 1);
    EXPECT_EQ(LoadLibrary(u"Counting"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    unsetenv("LOADER_FIXTURE_REFUSE");
    EXPECT_EQ(GetModuleHandle(u"Counting"), nullptr);
}

}  // namespace
