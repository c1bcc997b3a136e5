// WM_COPYDATA records of any bytes, at any alignment: the line is the
// record's units up to the first zero unit or its end, never beyond, and it
// parses as CommandLineChecks.h says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CommandLineChecks.h"

FUZZ_USES_DEVICE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte places the record's bytes one byte off an even address
    // or not; the copy's end is the end of its allocation, so a read past the
    // record is caught.
    const size_t offset = data[0] & 1;
    std::vector<uint8_t> buffer(offset + size - 1);
    if (size > 1) std::memcpy(buffer.data() + offset, data + 1, size - 1);
    const COPYDATASTRUCT record{1, static_cast<DWORD>(size - 1), size > 1 ? buffer.data() + offset : nullptr};
    const Bstrlib::BString line = Veltra::CommandLineFromCopyData(record);

    const std::u16string_view text = line.View();
    FUZZ_CHECK(text.size() <= (size - 1) / 2);
    FUZZ_CHECK(text.find(u'\0') == std::u16string_view::npos);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t unit = 0;
        std::memcpy(&unit, data + 1 + 2 * i, sizeof unit);
        FUZZ_CHECK(unit == text[i]);
    }
    if (2 * text.size() + 2 <= size - 1) {
        char16_t end = 1;
        std::memcpy(&end, data + 1 + 2 * text.size(), sizeof end);
        FUZZ_CHECK(end == 0);
    }
    fuzz::CheckCommandLine(text, Veltra::CommandLineSource::Other);
    return 0;
}
