// The log of a volume's changes, and the thread that posts the changes of
// watched databases to their windows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/cedb.h"
#include "platform/store_changes.h"
#include "volume.h"

namespace platform::cedb::detail {

// Posts the changes of watched databases to their windows from a thread of
// its own, reading each volume's change log whenever a volume it watches
// changed.
class Notifier {
public:
    static Notifier& Instance();

    // 0 when the thread cannot follow one more volume.
    uint64_t Add(const std::shared_ptr<Volume>& volume, CEOID database, HWND window, int64_t since);

    void Remove(uint64_t id);

private:
    struct Watch {
        std::weak_ptr<Volume> volume;
        platform::StoreChangeSignal signal;
        CEOID database;
        HWND window;
        int64_t position;
    };

    void Run();

    static int64_t Deliver(const Watch& watch);

    std::mutex m_mutex;
    std::map<uint64_t, Watch> m_watches;
    uint64_t m_nextId = 1;
    platform::StoreChangeListener m_listener;
    std::thread m_thread;
};

}  // namespace platform::cedb::detail
