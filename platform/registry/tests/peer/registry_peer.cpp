// A second process for the registry tests. Commands (the root comes from
// VELTRA_DEVICE_ROOT):
//   get <subkey> <value>          prints the REG_SZ value of HKCU\subkey
//   set <subkey> <value> <text>   writes a REG_SZ value
//   count <subkey> <prefix> <n>   writes values prefix0..prefix(n-1), one write each
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/registry.h"
#include "platform/utf.h"

namespace {

// Opens the key if it exists already; null means failure, and otherwise the caller closes the key.
HKEY CreateKey(const std::u16string& path) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                       &disposition) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

bool SetString(HKEY key, const std::u16string& name, const std::u16string& text) {
    // The size is in bytes and includes the terminating null: "x" takes (1 + 1) * 2 = 4.
    return RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string command = argv[1];
    const std::u16string path = platform::Utf8ToUtf16(argv[2]);
    const std::u16string name = platform::Utf8ToUtf16(argv[3]);

    if (command == "get") {
        HKEY key = nullptr;
        // Opening instead of creating lets a missing key answer 3 and keeps a read from adding
        // one.
        if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 3;
        char16_t buffer[256] = {};
        // In bytes, so 512: a text of up to 255 units and its null fit, and a longer one fails the
        // query and exits with 4.
        DWORD size = sizeof buffer;
        DWORD type = 0;
        const LONG result =
            RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        // Closed before the result is looked at, so that both ways out release the key.
        RegCloseKey(key);
        if (result != ERROR_SUCCESS || type != REG_SZ) return 4;
        std::fputs(platform::Utf16ToUtf8(buffer).c_str(), stdout);
        return 0;
    }
    HKEY key = CreateKey(path);
    if (!key) return 5;
    bool ok = true;
    if (command == "set" && argc == 5) {
        ok = SetString(key, name, platform::Utf8ToUtf16(argv[4]));
    } else if (command == "count" && argc == 5) {
        const int count = std::atoi(argv[4]);
        // Stops at the first failed write. With prefix "p0-" and 40 the names run from p0-0 to
        // p0-39, so peers given different prefixes write different values.
        for (int i = 0; i < count && ok; ++i)
            ok = SetString(key, name + platform::Utf8ToUtf16(std::to_string(i)), u"x");
    } else {
        ok = false;
    }
    RegCloseKey(key);
    // 6 stands for a failed write as well as an unknown command or a wrong number of arguments.
    return ok ? 0 : 6;
}
