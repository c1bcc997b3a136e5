// The music program's list of storage cards as the library reads it from the
// registry: slot 0 stays "device", at most six slots are taken, and every
// name taken is terminated within its slot and holds no ";".
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "platform/debug_output.h"
#include "veltra/services/tunedeck/LibraryStorage.h"

using namespace Veltra::Services::Tunedeck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const platform::DebugOutputHook quiet = platform::SetDebugOutputHook([](const std::u16string&) {});
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * sizeof(char16_t));
    StorageNames names;
    std::memcpy(names.names[0], u"device", sizeof u"device");
    ParseStorageNames(text.data(), text.size(), names);
    FUZZ_CHECK(names.count >= 1 && names.count <= kStorageSlots);
    FUZZ_CHECK(std::u16string(names.names[0]) == u"device");
    for (uint32_t i = 1; i < names.count; ++i) {
        const std::u16string_view name(names.names[i]);
        FUZZ_CHECK(name.size() < kStorageNameUnits - 1);
        FUZZ_CHECK(name.find(u';') == std::u16string_view::npos);
    }
    return 0;
}
