// The browser's hotlist from any bytes: the reader never faults, never reads
// past the text, and a count limit gives a prefix of the unlimited result.
#include <string>

#include "FuzzCheck.h"
#include "veltra/services/favorites/WebFavorites.h"

using Veltra::Services::Favorites::OperaFavoriteLoader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool skipFolders : {false, true}) {
        const auto all = OperaFavoriteLoader::Parse(text.c_str(), skipFolders, -1);
        const auto one = OperaFavoriteLoader::Parse(text.c_str(), skipFolders, 1);
        FUZZ_CHECK(!all == !one);
        if (!all) continue;
        FUZZ_CHECK(one->GetCount() == (all->GetCount() > 0 ? 1 : 0));
        if (one->GetCount() == 1) FUZZ_CHECK(one->GetItem(0)->Name == all->GetItem(0)->Name);
    }
    return 0;
}
