// The write-ahead index that SQLite keeps beside a store (its "-shm" file,
// mapped in regions): where its locks lie, and what the store layer reads of
// its header.
#pragma once

#include <sqlite3.h>

namespace platform::detail {

// The index's locks: the lock a write holds (the first of them), the
// checkpoint's, and the read marks (one of which every reader holds while it
// reads), the first of which is a reader's of the store file alone.
constexpr int kIndexWriteLock = 0;
constexpr int kIndexCheckpointLockAt = 1;
constexpr int kIndexFirstReadMarkAt = 3;
constexpr int kIndexReadMarkCount = 5;
constexpr unsigned kIndexWriteLockBit = 1u << kIndexWriteLock;
constexpr unsigned kIndexCheckpointLockBit = 1u << kIndexCheckpointLockAt;
constexpr unsigned kIndexReadMarks = ((1u << kIndexReadMarkCount) - 1) << kIndexFirstReadMarkAt;

// Whether the header at the head of the index of the store file `system`
// (a file of SQLite's own layer) is whole: its two copies agree, it is
// marked as made, and its checksum holds. SQLite's writer writes the second
// copy, then the first; a header that is not whole is being written, or was
// left half written, or was never made.
bool IndexHeaderWhole(sqlite3_file* system);

// Whether the index says that every frame of the write-ahead log is in the
// store: its header is whole, the log has frames, and a checkpoint copied
// them all.
bool LogCopiedWhole(sqlite3_file* system);

}  // namespace platform::detail
