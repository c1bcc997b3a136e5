// The file layer that store connections are opened on: it reads runs of
// pages with a few large reads where SQLite reads one page at a time.
#pragma once

#include <sqlite3.h>

namespace platform::detail {

// The name the layer is registered under, registering it on first use; null
// when it could not be.
const char* PageRunsVfs();

// Has the writes to the main file of a connection opened on the layer, where
// they continue one another (a new file written from start to end), gathered
// and written 64 KB at once; false when the connection cannot.
bool GatherWrites(sqlite3* db);
// Writes what the connection gathered so far; SQLite's result.
int WriteGatheredWrites(sqlite3* db);

class IndexLocks;
// The index locks of a connection opened on the layer; null for another.
IndexLocks* IndexLocksOf(sqlite3* db);

}  // namespace platform::detail
