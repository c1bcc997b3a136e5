// How a store connection takes the locks of its write-ahead index, and how
// it waits for other processes' locks: the policy that the store layer's
// file layer asks for each lock of the index, and the connection's busy
// handler. Writers take the write lock in turn (writer_turns.h).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>

#include "writer_turns.h"

namespace platform::detail {

// The index locks of one connection's store file, and its waits.
class IndexLocks {
public:
    explicit IndexLocks(std::string path) : m_path(std::move(path)) {}

    // Asks SQLite's layer (`system`, the store file of SQLite's own layer)
    // for the lock of the index that SQLite asks for, as this policy has it.
    int Ask(sqlite3_file* system, int offset, int count, int flags);
    // The connection lets go of the index (it closes, or leaves write-ahead
    // mode): it holds none of its locks, its turn ends, and it lets go of
    // the store's turns.
    void Unmapped();

    // Has the connection wait up to `busyMilliseconds` for other processes'
    // locks (0: not at all) through this policy's busy handler.
    void WaitHere(sqlite3* db, int busyMilliseconds);

    // Takes a turn at the write lock for work of the connection's own that
    // takes the lock only where it is free (a checkpoint that starts the log
    // anew), and waits up to `longest` for the writers before it: where
    // writers hand the lock on at once it is never free otherwise. True when
    // the turn came; LeaveTurn ends it either way.
    bool WaitInTurn(std::chrono::milliseconds longest);
    void LeaveTurn() { EndTurn(); }

private:
    using Clock = WriterTurns::Clock;

    static int BusyHandler(void* context, int count);
    int Wait(int count);
    // The store's turns, mapped (made where `make` and there are none
    // yet); null when they cannot be had or there are none to map.
    WriterTurns* Turns(bool make = true);
    // The write is done, or waited for no longer: the next turn's writer
    // may go.
    void EndTurn();

    std::string m_path;
    // The locks this connection holds, a bit each; whether it holds the
    // checkpoint's lock for a start of the log anew.
    unsigned m_held = 0;
    bool m_startsTheLogAnew = false;
    // How the connection waits for other processes' locks where it waits
    // here: up to `m_busyMilliseconds` a statement, this one since
    // `m_busySince`; whether it has looked at the lock once past that time.
    bool m_waitsHere = false;
    int m_busyMilliseconds = 0;
    Clock::time_point m_busySince;
    bool m_lookedPastTime = false;
    // The writers' turns at the store's write lock, once the connection
    // asked for the lock for a write; whether the lock was refused to its
    // last ask for a write, whether it may take the lock now (its turn came,
    // or it waits without one), whether it holds the lock for a write, and
    // how many releases of the lock it knew of when it last asked.
    std::unique_ptr<WriterTurns> m_turns;
    bool m_writeLockRefused = false;
    bool m_mayTakeWriteLock = false;
    bool m_writing = false;
    uint32_t m_releasesSeen = 0;
};

}  // namespace platform::detail
