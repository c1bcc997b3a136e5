// A second process for the tests of registry watches: writes through the
// broker's registry functions, or one read (see platform/testing/RegistryPeer.h).
#include <cstdlib>
#include <string>

#include "platform/broker.h"
#include "platform/utf.h"

// Exits with 0 on success, 1 when the command failed or was not recognised, and 2 when there are
// too few arguments to name a value.
int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::string command = argv[1];
    const std::string rootName = argv[2];
    // Any root other than "HKLM" selects the current user.
    const HKEY root = rootName == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const std::u16string subKey = platform::Utf8ToUtf16(argv[3]);
    const std::u16string name = platform::Utf8ToUtf16(argv[4]);
    // Stays in place when no command matches or the number of arguments is wrong, so such a call
    // exits with 1.
    HRESULT result = E_INVALIDARG;
    if (command == "dword" && argc == 6) {
        // Base 0 lets the number be decimal, hexadecimal or octal: "0x10" is 16.
        result = RegistrySetDWORD(root, subKey.c_str(), name.c_str(),
                                  static_cast<DWORD>(std::strtoul(argv[5], nullptr, 0)));
    } else if (command == "string" && argc == 6) {
        result =
            RegistrySetString(root, subKey.c_str(), name.c_str(), platform::Utf8ToUtf16(argv[5]).c_str());
    } else if (command == "count" && argc == 6) {
        const DWORD count = static_cast<DWORD>(std::strtoul(argv[5], nullptr, 0));
        // A count of 0 writes nothing and succeeds; otherwise the first failed write ends the
        // loop.
        result = S_OK;
        for (DWORD i = 1; i <= count && SUCCEEDED(result); ++i)
            result = RegistrySetDWORD(root, subKey.c_str(), name.c_str(), i);
    } else if (command == "expect-dword" && argc == 6) {
        DWORD value = 0;
        result = RegistryGetDWORD(root, subKey.c_str(), name.c_str(), &value);
        if (SUCCEEDED(result) && value != static_cast<DWORD>(std::strtoul(argv[5], nullptr, 0)))
            result = E_FAIL;
    } else if (command == "delete" && argc == 5) {
        HKEY key = nullptr;
        // When the key can't be opened, the result remains E_INVALIDARG and the exit status is 1.
        if (RegOpenKeyEx(root, subKey.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            result = RegDeleteValue(key, name.c_str()) == ERROR_SUCCESS ? S_OK : E_FAIL;
            RegCloseKey(key);
        }
    }
    return SUCCEEDED(result) ? 0 : 1;
}
