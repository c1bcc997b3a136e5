/*
 * Reads and writes named DWORD settings under one fixed key of the current user's registry,
 * opening the key for each call and returning whether the access succeeded.
 */
#include "Settings.h"

#include "corvane/RegistryKey.h"

namespace Veltra::Services::HTTP {

namespace {
constexpr char16_t kKey[] = u"Software\\NTQ\\Veltra";
}

bool ReadHttpSetting(const char16_t* name, DWORD& value) {
    RegistryKey key(HKEY_CURRENT_USER, Bstrlib::BString(kKey));
    return key.ReadDWORD(Bstrlib::BString(name), value);
}

bool WriteHttpSetting(const char16_t* name, DWORD value) {
    RegistryKey key(HKEY_CURRENT_USER, Bstrlib::BString(kKey));
    return key.WriteDWORD(Bstrlib::BString(name), value);
}

}  // namespace Veltra::Services::HTTP
