// The registry's test line of any type and bytes: only a string is read, up
// to its first zero unit, and what is read parses as CommandLineChecks.h
// says, as another program's line.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "CommandLineChecks.h"
#include "platform/registry.h"

FUZZ_USES_DEVICE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HKEY key = [] {
        HKEY opened = nullptr;
        if (RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\NTQ", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &opened, nullptr) != ERROR_SUCCESS)
            std::abort();
        return opened;
    }();
    FuzzedDataProvider input(data, size);
    static constexpr DWORD kTypes[] = {REG_SZ,        REG_SZ,       REG_SZ,     REG_SZ,
                                       REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD};
    const DWORD type = kTypes[input.ConsumeIntegral<uint8_t>() % std::size(kTypes)];
    const std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
    if (RegSetValueEx(key, u"VeltraTestCommandLine", 0, type, bytes.data(),
                      static_cast<DWORD>(bytes.size())) != ERROR_SUCCESS)
        return 0;

    Bstrlib::BString line;
    if (!Veltra::ReadTestCommandLine(line)) {
        // Only a string too long for the shell's buffer is left unread.
        DWORD stored = 0;
        FUZZ_CHECK(RegQueryValueEx(key, u"VeltraTestCommandLine", nullptr, nullptr, nullptr, &stored) ==
                   ERROR_SUCCESS);
        FUZZ_CHECK(type != REG_SZ || stored > Veltra::kTestCommandLineUnits * sizeof(char16_t));
        return 0;
    }
    FUZZ_CHECK(type == REG_SZ);
    const std::u16string_view text = line.View();
    FUZZ_CHECK(text.size() <= (bytes.size() + 1) / 2);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t unit = 0;
        std::memcpy(&unit, bytes.data() + 2 * i, std::min<size_t>(sizeof unit, bytes.size() - 2 * i));
        FUZZ_CHECK(unit == text[i] && unit != 0);
    }
    fuzz::CheckCommandLine(text, Veltra::CommandLineSource::Other);
    return 0;
}
