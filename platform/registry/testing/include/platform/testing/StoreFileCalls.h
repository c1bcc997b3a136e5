// What this process's store connections ask of SQLite's file layer, for
// tests of how a commit treats the readers of a store and of a writer killed
// in the middle of its commit (never of how long anything takes). The layer
// that counts lies beneath every store file opened after it is put in place,
// so a test puts it in place before its process opens a store: at start, from
// the initializer of a global.
#pragma once

#include <cstdint>
#include <functional>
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

// The times so far that a connection took the write lock of a write-ahead
// file's shared memory (its index) while it held none of the index's other
// locks: as a reader does to read the index's header again, or to mend it.
// A write or a checkpoint holds other locks of the index when it takes it.
uint64_t IndexWriteLocksTakenToRead();

// Runs `between`, once, the next time a connection on this thread reads the
// header of a write-ahead index to begin a read: between its reads of the
// header's two copies, as if the thread were stopped there while `between`
// ran.
void BetweenNextIndexHeaderCopies(std::function<void()> between);

// From now on, the process kills itself (SIGKILL) at its next write to a
// store file itself, not its journal or write-ahead file: in the write-ahead
// log only a checkpoint writes there, after the commits it copies.
void KillAtNextStoreWrite();

}  // namespace platform::testing
