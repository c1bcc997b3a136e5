// What this process's store connections ask of SQLite's file layer, for
// tests of how a commit treats the readers of a store and of a writer killed
// in the middle of its commit (never of how long anything takes). The layer
// that counts lies beneath every store file opened after it is put in place,
// so a test puts it in place before its process opens a store: at start, from
// the initializer of a global.
#pragma once

#include <cstdint>
#include <string>

namespace platform::testing {

// Puts the counting layer beneath the store files this process opens from
// now on; false when it could not be registered.
bool WatchStoreFileCalls();

// The store files opened through the layer so far: none where the layer came
// too late to lie beneath them.
uint64_t StoreFilesWatched();

// The times so far that a connection asked for a lock of a write-ahead
// file's shared memory and was refused because another connection held it,
// as a checkpoint is while it waits for the readers of older snapshots.
uint64_t RefusedSharedLocks();

// What this process's connections asked of the files of one store since the
// layer was put in place: syncs of the store file and of its write-ahead
// file, and the writes to the write-ahead file since its last sync, which
// the system may still lose with its power.
struct StoreFileSyncs {
    uint64_t store = 0;
    uint64_t writeAhead = 0;
    uint64_t writeAheadWritesSinceSync = 0;
};

// Those of the store whose file is at `path` (as the process opened it).
StoreFileSyncs SyncsOf(const std::string& path);

// From now on, the process kills itself (SIGKILL) at its next write to a
// store file itself, not its journal or write-ahead file: in the write-ahead
// log only a checkpoint writes there, after the commits it copies.
void KillAtNextStoreWrite();

}  // namespace platform::testing
