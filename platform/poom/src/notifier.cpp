/*
 * Turns changes recorded in stores into window messages. WatchChanges registers a session, a store
 * and a starting position with the process's one Notifier, whose thread waits on the listener,
 * copies the watches under the mutex and delivers to each without it. The position each delivery
 * reaches goes back into the shared map, so the next pass resumes there. EndWatch takes the
 * identifier that WatchChanges returned.
 */
#include "notifier.h"

#include <pthread.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/store_changes.h"

namespace platform::poom {
namespace {

// Posts the store's changes to the logged-on windows from a thread of its
// own, which runs while some session watches and sleeps until a watched store
// changed.
class Notifier {
public:
    static Notifier& Instance() {
        static Notifier* notifier = new Notifier;  // outlives static destructors
        return *notifier;
    }

    // 0 when the thread cannot follow one more store.
    uint64_t Add(std::shared_ptr<Session> session, std::shared_ptr<Store> store, int64_t after) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Changes after `after` that came before the watch are read by the
        // pass that watching wakes.
        if (!m_listener.Watch(store->Signal())) return 0;
        const uint64_t id = m_nextId++;
        m_watches[id] = Watch{std::move(session), std::move(store), after};
        if (!m_thread.joinable()) {
            m_stop = false;
            m_thread = std::thread([this] { Run(); });
        }
        return id;
    }

    void Remove(uint64_t id) {
        std::thread finished;
        {
            // The lock ends with this block, before the join: Run takes the same mutex after it
            // wakes, so joining while holding it would deadlock.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_watches.find(id);
            if (it == m_watches.end()) return;
            m_listener.Unwatch(it->second.store->Signal());
            m_watches.erase(it);
            if (!m_watches.empty() || !m_thread.joinable()) return;
            m_stop = true;
            finished = std::move(m_thread);
        }
        m_listener.Wake();
        finished.join();
    }

private:
    struct Watch {
        std::shared_ptr<Session> session;
        std::shared_ptr<Store> store;
        int64_t position = 0;
    };

    void Run() {
        pthread_setname_np(pthread_self(), "poom-notify");
        for (;;) {
            m_listener.Wait();
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stop) return;
            // The copy's shared pointers keep sessions and stores alive through the pass, even
            // when Remove erases a watch meanwhile.
            std::map<uint64_t, Watch> watches = m_watches;
            lock.unlock();
            for (auto& [id, watch] : watches) watch.position = Deliver(watch);
            lock.lock();
            for (auto& [id, watch] : watches) {
                // Looked up again, as the watch may be gone by now; identifiers only count up, so
                // the position cannot land on another watch.
                auto it = m_watches.find(id);
                if (it != m_watches.end()) it->second.position = watch.position;
            }
        }
    }

    static int64_t Deliver(const Watch& watch) {
        std::vector<Change> changes;
        try {
            changes = watch.store->ChangesAfter(watch.position);
        } catch (const StoreFailure&) {
            // The position stays, so the next pass asks for the same changes again.
            return watch.position;
        }
        const DWORD wanted = watch.session->notifications;
        for (const Change& change : changes) {
            const DWORD side = change.local ? PIMFOLDERNOTIFICATION_LOCAL : PIMFOLDERNOTIFICATION_REMOTE;
            if (!(wanted & side)) continue;
            const UINT base = change.local ? PIM_ITEM_CREATED_LOCAL : PIM_ITEM_CREATED_REMOTE;
            // The kind is an offset from the side's "created" message, so its values must follow
            // the order of the message numbers.
            PostMessage(watch.session->window, base + static_cast<UINT>(change.kind), change.oid,
                        olFolderContacts);
        }
        // Changes the session did not ask for are passed too: from 7, with changes 8 and 9 both
        // filtered out, the position becomes 9.
        return changes.empty() ? watch.position : changes.back().seq;
    }

    std::mutex m_mutex;
    platform::StoreChangeListener m_listener;
    std::map<uint64_t, Watch> m_watches;
    // Starts at 1, since 0 tells the caller that the watch failed.
    uint64_t m_nextId = 1;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace

uint64_t WatchChanges(std::shared_ptr<Session> session, std::shared_ptr<Store> store, int64_t after) {
    return Notifier::Instance().Add(std::move(session), std::move(store), after);
}

void EndWatch(uint64_t id) {
    Notifier::Instance().Remove(id);
}

}  // namespace platform::poom
