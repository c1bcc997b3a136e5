// Turns at a store's write lock for the writers of every process. SQLite
// gives the lock to whoever asks for it while it is free, and a writer that
// found it taken looks again only after a sleep: where others commit one
// short transaction after another, the lock is free for moments between
// them that a sleeping writer seldom meets, and it can go without the lock
// until it gives up. So a writer that is refused the lock takes a turn, and
// a writer that finds others waiting for theirs takes one behind them
// rather than take the lock ahead of them: each then takes the lock after
// the writers before it, one transaction each.
//
// The turns of a store are kept in a small shared memory object of the
// machine, named after the store file's device and inode (so they follow a
// store that is moved, and nothing of them lies in the store's folder),
// that the store's writers map while they have the store open; the last to
// let go of it removes it, as it closes the store or as its process exits
// normally. A turn is a number given out in order, and a
// byte-range lock that its writer holds on the object from the turn's
// taking until its transaction ends (the lock belongs to the open object,
// so that the turn goes with its writer however it ends, and a child forked
// meanwhile holds none of it). The writer of turn n sleeps in the kernel
// until the writer of turn n - 1 is done, which wakes it; it wakes now and
// then besides, to say that it still waits and to pass a writer before it
// that ended, or that stopped saying it waits (stopped in a debugger). A
// writer that lets go of the write lock wakes the writers waiting for it.
// The object holds nothing of the store: where it cannot be had, writers
// wait for the lock as SQLite has them wait. Its maker reserves its memory
// (the first touch of memory that a full /dev/shm cannot give would kill the
// process), and marks it, before it takes the name; and only an object that
// this layer made for this user is used or removed. Where none can be made,
// or anything else lies at the name, the writers go without turns, and what
// lies there is left as it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform::detail {

class WriterTurns {
public:
    using Clock = std::chrono::steady_clock;

    explicit WriterTurns(std::string storePath) : m_storePath(std::move(storePath)) {}
    // Ends the turn held, and lets go of the store's turns: the last to let
    // go of them removes them.
    ~WriterTurns();
    WriterTurns(const WriterTurns&) = delete;
    WriterTurns& operator=(const WriterTurns&) = delete;

    // Maps the store's turns, making them where no writer has yet when
    // `make`; false when they cannot be had (then a writer waits without a
    // turn), or when there are none and they are not to be made.
    bool Attach(bool make = true);

    // How often writers of this layer let go of the write lock so far: read
    // before the lock is asked for, so that a wait after a refusal wakes at
    // a release that came in between.
    uint32_t Releases() const;
    // The connection let go of the write lock: wakes who waits for it.
    void Released();
    // Waits until a writer lets go of the write lock after `seen` releases,
    // and at most until `until` or a short while, whichever is first.
    void WaitForRelease(uint32_t seen, Clock::time_point until);

    // Whether writers hold turns that have not ended: a writer that has
    // none of its own is to take one behind them.
    bool OthersHoldTurns() const;
    // Takes the next turn; false when none can be had.
    bool Take();
    bool Holds() const { return m_holds; }
    // Waits until the writer of the turn before this one is done (it let go
    // of its turn, gave up waiting, ended, or has not said for long that it
    // waits), at most until `until`; true when it is done.
    bool WaitForTurnBefore(Clock::time_point until);
    // Says that the writer of this turn still waits.
    void StillWaiting();
    // Says that the writer of this turn took the write lock: the writer of
    // the next turn wakes, to take the lock as soon as it is let go.
    void Writing();
    // Ends the turn, when this holds one.
    void Leave();

    // Lets go of the store's turns as the connection's index goes: the last
    // to let go of them removes them, and one that never mapped them
    // removes them where nobody uses them (left by writers that ended
    // without closing the store). Mapped again when next asked for.
    void LetGo();

    // The object's layout.
    struct Shared;
    struct Slot;

private:
    bool Usable() const;
    void Detach();
    void Say(Clock::time_point now);
    // Advances the count of the turns that ended in order over those that
    // ended since.
    void AdvanceEnded();
    // Marks turn `turn`, whose writer is gone, as ended.
    void Pass(uint64_t turn);
    bool SlotHeldElsewhere(uint64_t turn) const;

    std::string m_storePath;
    std::string m_name;
    int m_fd = -1;
    Shared* m_shared = nullptr;
    // The fork generation the object was mapped in: a child uses nothing of
    // its parent's.
    uint64_t m_generation = 0;
    // When the turns last could not be had: they are tried again only a
    // while later, not at every write.
    Clock::time_point m_failedAt;
    bool m_failed = false;
    uint64_t m_turn = 0;
    bool m_holds = false;
    bool m_slotLocked = false;
    Clock::time_point m_said;
};

// The name of the shared memory object that holds the turns of the store
// file at `storePath` (as it is now), for shm_open; empty when the file
// cannot be found.
std::string WriterTurnsName(const std::string& storePath);

// Removes the turns of the store at `storePath` where nobody uses them: for
// a store about to be moved, replaced or deleted while nobody has it open,
// and as a connection's index goes.
void RemoveWriterTurns(const std::string& storePath);

}  // namespace platform::detail
