// Change signals of the stores that every process of the device root opens
// (the registry, the database volumes, the contact and message stores). Each
// store has a counter in a small mapping shared by the processes of the root;
// a writer raises it after each commit, and a watching thread sleeps on the
// counters of its stores (a futex), so that it wakes on a change at once and
// never otherwise.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class StoreChangeSignal {
public:
    // An inert signal: raising it does nothing, watching it hears nothing.
    StoreChangeSignal() = default;
    // The signal of the store file at the host path, in the current device
    // root. Inert when the root's shared counters cannot be mapped.
    explicit StoreChangeSignal(const std::string& storePath);

    // Called after each commit: wakes the store's watchers in every process.
    void Raise() const;
    // The counter as it stands; false for an inert signal.
    bool Read(uint32_t* value) const;

    bool operator==(const StoreChangeSignal&) const = default;

private:
    friend class StoreChangeListener;
    uint32_t* m_counter = nullptr;
};

// What one watching thread sleeps on: the signals of the stores it follows,
// and a wake of its own process (a new registration, a stop request). Watch,
// Unwatch and Wake may be called from any thread; Wait from the watching
// thread only.
class StoreChangeListener {
public:
    StoreChangeListener() = default;
    StoreChangeListener(const StoreChangeListener&) = delete;
    StoreChangeListener& operator=(const StoreChangeListener&) = delete;

    // Follows the store (once more when followed already) and wakes the
    // watching thread, so that it reads its stores again with this one: a
    // change committed after Watch started is heard. False when the thread
    // already sleeps on as many counters as one wait can hold.
    bool Watch(const StoreChangeSignal& signal);
    // Ends one Watch of the store.
    void Unwatch(const StoreChangeSignal& signal);
    // Ends the current wait, or the next one at once.
    void Wake();

    // Sleeps until a followed store has changed or Wake was called since the
    // last Wait returned (since the store was followed, for a new one). The
    // caller reads its stores after each return: a change committed from
    // then on ends the next wait. With a time-out in milliseconds (-1: none),
    // false when it passed without a change.
    bool Wait(int timeoutMilliseconds = -1);

private:
    struct Entry {
        uint32_t* counter;
        uint32_t seen;
    };
    // Under m_mutex.
    bool Moved() const;
    void TakeValues();

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    alignas(uint32_t) uint32_t m_wakes = 0;
    uint32_t m_wakesSeen = 0;
};

}  // namespace platform
