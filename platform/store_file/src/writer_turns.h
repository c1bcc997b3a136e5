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
// The turns are kept in a small file beside the store ("<store>-writers"),
// made by the first writer that waits, by byte-range locks that belong to
// the open file (so that a writer's turn goes with it however it ends) and
// a counter of the turns given out. A turn is a lock on one of the file's
// slots, held from its taking until the writer's transaction ends; the
// writer of turn n waits until nobody holds the slot of turn n - 1. A writer
// that waits says so now and then beside its slot; one that stopped saying
// so (stopped in a debugger, or its turn's lock kept by a process forked
// while it waited) is waited for no longer. The file holds nothing of the
// store: where it is missing, or cannot be made, writers wait for the lock
// as SQLite has them wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform::detail {

class WriterTurns {
public:
    using Clock = std::chrono::steady_clock;

    explicit WriterTurns(std::string storePath) : m_path(std::move(storePath) + kSuffix) {}
    ~WriterTurns();
    WriterTurns(const WriterTurns&) = delete;
    WriterTurns& operator=(const WriterTurns&) = delete;

    static constexpr const char* kSuffix = "-writers";

    // Whether a writer of another connection holds a turn now: one that has
    // none of its own is to take one behind it.
    bool OthersHoldTurns();
    // Takes the next turn; false when none can be had by `until` (the file
    // cannot be made, or another process held the counter all the while).
    bool Take(Clock::time_point until);
    bool Holds() const { return m_holds; }
    // Whether the writer of the turn before this one is done: it let go of
    // its turn, gave up waiting or ended; or it has not said for long that
    // it waits.
    bool BeforeIsDone();
    // Says that the writer of this turn still waits (now and then: a call
    // soon after the last one says nothing).
    void StillWaiting();
    // Ends the turn, when this holds one.
    void Leave();

private:
    // Opens the file, making it when asked; false when it is not there.
    bool Open(bool make);
    // Writes the time beside this turn's slot.
    void Say(Clock::time_point now);

    std::string m_path;
    int m_fd = -1;
    // When the file was last found missing: it is looked for again only
    // a while later, not at every write.
    Clock::time_point m_missingAt;
    bool m_missing = false;
    uint64_t m_turn = 0;
    bool m_holds = false;
    Clock::time_point m_said;
};


}  // namespace platform::detail
