// ParseWidgetData over any bytes the outside widget service leaves in its
// block: never more entries than the block can hold, none when it has no
// count, and no text longer than the block.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "veltra/operators/zyp/ZypManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto entries = Veltra::Operators::Zyp::ParseWidgetData(data, size);
    FUZZ_CHECK(entries.size() <= Veltra::Operators::Zyp::kMaxWidgetEntries);
    if (size < 4) FUZZ_CHECK(entries.empty());
    for (const auto& entry : entries) FUZZ_CHECK(entry.text.size() * 2 <= size);
    return 0;
}
