/*
 * Gives the launcher tests a main window with a service host, and writes, trims and reads back
 * lists in the registry. A TestHost installs itself as the service host once its window has been
 * created, and withdraws before destroying that window. The registry helpers share no state: each
 * opens its own key from the path it is given and closes it again.
 */
#include "support/LauncherTest.h"

#include "platform/registry.h"

namespace launcher_test {

TestHost::TestHost() {
    WNDCLASS cls{};
    cls.lpfnWndProc = DefWindowProc;
    cls.lpszClassName = u"LauncherTestMain";
    RegisterClass(&cls);
    m_window =
        CreateWindow(cls.lpszClassName, u"Veltra", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Veltra::Services::Host::ServiceHost::Set(this);
}

TestHost::~TestHost() {
    Veltra::Services::Host::ServiceHost::Set(nullptr);
    DestroyWindow(m_window);
}

void SeedList(const std::u16string& rootPath, const std::vector<Slot>& slots) {
    HKEY list = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, rootPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &list, &disposition),
              ERROR_SUCCESS);
    for (const Slot& slot : slots) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(list, slot.subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                 &disposition),
                  ERROR_SUCCESS);
        for (const auto& [name, text] : {std::pair{u"DispName", slot.name}, std::pair{u"Path", slot.path}}) {
            // An empty field leaves its value out of the key altogether, so a slot can lack a name
            // or a path.
            if (text.empty()) continue;
            // The size is in bytes and includes the terminator: "Calc" takes (4 + 1) * 2 = 10.
            RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        }
        RegCloseKey(key);
    }
    RegCloseKey(list);
}

void DeleteSubkey(const std::u16string& rootPath, const std::u16string& subkey) {
    HKEY list = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, rootPath.c_str(), 0, KEY_ALL_ACCESS, &list), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(list, subkey.c_str()), ERROR_SUCCESS);
    RegCloseKey(list);
}

std::u16string ReadValue(HKEY root, const std::u16string& keyPath, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<missing>";
    char16_t buffer[512] = {};
    // One character is held back, so the zeroed buffer stays terminated even if the stored text is
    // not.
    DWORD size = sizeof buffer - sizeof(char16_t);
    DWORD type = 0;
    const LONG result =
        RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buffer) : u"<missing>";
}

}  // namespace launcher_test
