// The file layer that store connections are opened on: it reads runs of
// pages with a few large reads where SQLite reads one page at a time.
#pragma once

#include <sqlite3.h>

namespace platform::detail {

// The name the layer is registered under, registering it on first use; null
// when it could not be.
const char* PageRunsVfs();

}  // namespace platform::detail
