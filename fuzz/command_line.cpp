// Command lines from any text (UTF-8 here, as the seeds are written), as the
// shell's own and as another program's: see CommandLineChecks.h.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "CommandLineChecks.h"
#include "platform/utf.h"

FUZZ_USES_DEVICE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string line =
        platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::CheckCommandLine(line, Veltra::CommandLineSource::Own);
    fuzz::CheckCommandLine(line, Veltra::CommandLineSource::Other);
    return 0;
}
