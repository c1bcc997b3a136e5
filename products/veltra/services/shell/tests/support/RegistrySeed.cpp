/*
 * Writes the registry values that the shell reads in the location tests, creating keys as needed
 * and reporting failures to gtest.
 */
#include "support/RegistrySeed.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"

namespace shell_test {

namespace {

void SetValue(HKEY root, const std::u16string& path, const char16_t* name, DWORD type, const void* data,
              DWORD size) {
    HKEY key = nullptr;
    // A failed ASSERT leaves only this function: the test is marked as failed but runs on without
    // the value.
    ASSERT_EQ(RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetString(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& text) {
    // The size is in bytes and includes the terminating null, as REG_SZ wants it: "MMS" gives (3 +
    // 1) * 2 = 8.
    SetValue(root, path, name, REG_SZ, text.c_str(),
             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

}  // namespace

void SetMmsClient() {
    // Has to equal the key ComposeMms reads, or the client looks absent.
    const std::u16string key = u"SOFTWARE\\ArcSoft\\ArcSoft MMS UA\\Config\\UI";
    SetString(HKEY_LOCAL_MACHINE, key, u"MMSClassName", u"IPM.MMS");
    SetString(HKEY_LOCAL_MACHINE, key, u"MMSAccountName", u"MMS");
}

void SetExchangePartner(DWORD enabled) {
    const std::u16string partner = u"Software\\Microsoft\\ActiveSync\\Partners\\{1234}";
    SetString(HKEY_CURRENT_USER, partner, u"Name", u"Microsoft Exchange");
    SetValue(HKEY_CURRENT_USER, partner + u"\\{C6D47067-6E92-480E-B0FC-4BA82182FAC7}", u"Enabled", REG_DWORD,
             &enabled, sizeof(enabled));
}

}  // namespace shell_test
