#include "store_locks.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "index_header.h"
#include "page_runs.h"
#include "platform/store_file.h"

namespace platform::detail {

namespace {

// Pauses between looks at a lock that no turn or release tells of (a read
// waiting for another's mending of the index, or a writer whose store's
// turns cannot be had): a sixteenth of the time waited so far, within
// bounds, so that one that waits briefly looks again within moments, and
// one that waits long costs little.
constexpr auto kShortestPause = std::chrono::microseconds(20);
constexpr auto kLongestPause = std::chrono::milliseconds(1);

void PauseAfter(WriterTurns::Clock::duration waited) {
    std::this_thread::sleep_for(
        std::clamp<WriterTurns::Clock::duration>(waited / 16, kShortestPause, kLongestPause));
}

unsigned Bits(int offset, int count) {
    return ((1u << count) - 1) << offset;
}

}  // namespace

WriterTurns* IndexLocks::Turns(bool make) {
    if (!m_turns) m_turns = std::make_unique<WriterTurns>(m_path);
    return m_turns->Attach(make) ? m_turns.get() : nullptr;
}

void IndexLocks::EndTurn() {
    m_writeLockRefused = m_mayTakeWriteLock = m_writing = false;
    if (m_turns) m_turns->Leave();
}

// A read transaction of the write-ahead log begins and ends here. A
// connection that holds none of the index's locks asks for its write lock
// only to read the header: when the copies it read disagreed, it takes the
// lock so that no writer changes the header while it reads it again, and
// mends the index if it is still not whole. Most often the reader only read
// while a writer wrote the header, or was stopped in the middle of reading
// it while others wrote; then the header is whole by now, and holding the
// writers' lock for it would let a reader stopped at that moment hold up
// every writer. It is refused as a lock held elsewhere would be, and SQLite
// reads the header again without it. A header that is not whole is mended
// as before: the reader's ask goes on (and fails while a writer holds the
// lock). Writes and checkpoints hold other locks of the index when they ask.
//
// A write transaction asks for the write lock while it holds a read mark
// (and no checkpoint's lock). A connection that waits here asks in turn:
// while writers of other connections hold turns, one that was given no
// turn of its own is refused as if the lock were held, and its wait takes
// a turn behind them. Whenever the lock is refused to it for a write, its
// wait is told so; whenever it lets go of the lock, the writers waiting for
// it are woken.
//
// A writer that finds every frame of the write-ahead log copied into the
// store starts the log anew from its beginning, under the write lock and
// the locks of every read mark but the first; SQLite has it take no lock
// that a checkpoint holds. A checkpoint that read the index's header just
// before (and so knows the log as it was) would then copy the new log's
// frames by the old log's map, and writes pages of the store with the data
// of others: the store is damaged. So a writer starts the log anew only
// while it holds the checkpoint's lock too, taken without waiting; while a
// checkpoint runs it writes on at the log's end, as SQLite has it do while
// readers use the log.
int IndexLocks::Ask(sqlite3_file* system, int offset, int count, int flags) {
    constexpr int kOtherReadMarksAt = kIndexFirstReadMarkAt + 1;
    constexpr int kOtherReadMarks = kIndexReadMarkCount - 1;
    const auto shmLock = system->pMethods->xShmLock;
    if (offset == kOtherReadMarksAt && count == kOtherReadMarks && (m_held & kIndexWriteLockBit) &&
        !(m_held & kIndexCheckpointLockBit)) {
        if (flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE)) {
            const int checkpoint = shmLock(system, kIndexCheckpointLockAt, 1, flags);
            if (checkpoint != SQLITE_OK) return checkpoint;
            const int result = shmLock(system, offset, count, flags);
            if (result != SQLITE_OK) {
                shmLock(system, kIndexCheckpointLockAt, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
                return result;
            }
            m_startsTheLogAnew = true;
            m_held |= Bits(offset, count);
            return SQLITE_OK;
        }
        if (flags == (SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE) && m_startsTheLogAnew) {
            const int result = shmLock(system, offset, count, flags);
            shmLock(system, kIndexCheckpointLockAt, 1, flags);
            m_startsTheLogAnew = false;
            m_held &= ~Bits(offset, count);
            return result;
        }
    }
    const bool asksWriteLock =
        flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) && offset == kIndexWriteLock && count == 1;
    if (asksWriteLock && m_held == 0 && IndexHeaderWhole(system)) return SQLITE_BUSY;
    const bool forWrite = asksWriteLock && m_waitsHere && (m_held & kIndexReadMarks) != 0 &&
                          (m_held & kIndexCheckpointLockBit) == 0;
    if (forWrite) {
        // A writer that meets no other makes no turns: the first that must
        // wait makes them, and every writer after looks at them.
        WriterTurns* turns = Turns(false);
        if (turns) m_releasesSeen = turns->Releases();
        if (!m_mayTakeWriteLock && turns && turns->OthersHoldTurns()) {
            m_writeLockRefused = true;
            return SQLITE_BUSY;
        }
    }
    const int result = shmLock(system, offset, count, flags);
    if (forWrite) {
        if ((result & 0xff) == SQLITE_BUSY) m_writeLockRefused = true;
        m_writing = result == SQLITE_OK;
        if (m_writing && m_turns) m_turns->Writing();
    }
    if (result == SQLITE_OK && offset >= 0 && count >= 0 && offset + count <= SQLITE_SHM_NLOCK) {
        const unsigned locks = Bits(offset, count);
        if (flags & SQLITE_SHM_LOCK) {
            // A read begins: a refusal of the write lock to an earlier one
            // that no wait was told of (SQLite answers it at once to a read
            // that would turn into a write) is no longer this one's.
            if ((locks & kIndexReadMarks) && !(m_held & kIndexReadMarks)) m_writeLockRefused = false;
            m_held |= locks;
        } else {
            m_held &= ~locks;
            if (locks & kIndexWriteLockBit) {
                if (m_turns) m_turns->Released();
                if (m_writing) EndTurn();
            }
        }
    }
    return result;
}

void IndexLocks::Unmapped() {
    m_held = 0;
    m_startsTheLogAnew = false;
    EndTurn();
    if (m_turns)
        m_turns->LetGo();
    else
        RemoveWriterTurns(m_path);
}

void IndexLocks::WaitHere(sqlite3* db, int busyMilliseconds) {
    m_busyMilliseconds = std::max(busyMilliseconds, 0);
    m_waitsHere = true;
    // A refusal before now was answered as the wait then was.
    m_writeLockRefused = false;
    if (busyMilliseconds <= 0 && !m_writing) EndTurn();
    sqlite3_busy_handler(db, busyMilliseconds > 0 ? &IndexLocks::BusyHandler : nullptr, this);
}

bool IndexLocks::WaitInTurn(std::chrono::milliseconds longest) {
    WriterTurns* turns = Turns();
    if (!turns || turns->Holds() || !turns->Take()) return false;
    return turns->WaitForTurnBefore(Clock::now() + longest);
}

int IndexLocks::BusyHandler(void* context, int count) {
    return static_cast<IndexLocks*>(context)->Wait(count);
}

// SQLite's busy handler of a connection that waits here; `count` is how
// often it was called in this wait. It waits up to the connection's time,
// asleep until what it waits for happens. A write that was refused the lock
// first takes a turn and waits for the writer of the turn before it; once
// its turn came (or where it cannot take one) it waits for a writer to let
// go of the lock. Once past its time it has SQLite look at the lock once
// more before it gives up: a writer stopped or kept from running past its
// time finds a lock that was let go meanwhile.
int IndexLocks::Wait(int count) {
    const Clock::time_point now = Clock::now();
    if (count == 0) {
        m_busySince = now;
        m_lookedPastTime = false;
    }
    const Clock::time_point until = m_busySince + std::chrono::milliseconds(m_busyMilliseconds);
    if (now >= until) {
        if (std::exchange(m_lookedPastTime, true)) {
            EndTurn();
            return 0;
        }
        return 1;
    }
    const bool refused = std::exchange(m_writeLockRefused, false);
    WriterTurns* turns = m_turns ? Turns(refused) : nullptr;
    if (refused && turns) {
        if (!m_mayTakeWriteLock) {
            if (turns->Take()) turns->WaitForTurnBefore(until);
            m_mayTakeWriteLock = true;
        } else {
            turns->WaitForRelease(m_releasesSeen, until);
        }
    } else {
        // A writer whose store's turns cannot be had waits as SQLite has it
        // wait.
        if (refused) m_mayTakeWriteLock = true;
        PauseAfter(now - m_busySince);
        if (turns) turns->StillWaiting();
    }
    if (Clock::now() >= until) m_lookedPastTime = true;
    return 1;
}

}  // namespace platform::detail

namespace platform {

bool WaitForStoreLocks(sqlite3* db, int busyMilliseconds) {
    detail::IndexLocks* locks = detail::IndexLocksOf(db);
    if (!locks) {
        sqlite3_busy_timeout(db, busyMilliseconds);
        return false;
    }
    locks->WaitHere(db, busyMilliseconds);
    return true;
}

}  // namespace platform
