#include "notifier.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/store_changes.h"
#include "store_database.h"
#include "transactions.h"

namespace platform::mapi::detail {

namespace {

struct Change {
    int64_t seq = 0;
    int64_t batch = 0;
    int64_t store = 0;
    NOTIFICATION notification;
};

// The delivery thread's wakes in this process.
std::atomic<size_t> g_wakes{0};

// How soon the delivery thread looks again at a store that a write was
// under way in: soon at first, as most writes are short, then, while the
// write still holds the store, after twice the wait before each time, up
// to the last wait. A long write, or a writer stopped while it holds the
// store, costs a watcher a look a second; a writer killed after its commit
// is heard at the next look.
constexpr int kFirstLookMilliseconds = 20;
constexpr int kLastLookMilliseconds = 1000;

// One delivery thread per process while any sink is advised: it sleeps until
// the journal that every process writes has changed, and hands each store's
// sinks the batches they asked for.
class Notifier {
public:
    ~Notifier() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_listener.Wake();
        if (m_thread.joinable()) m_thread.join();
    }

    // 0 when the thread cannot follow one more database.
    ULONG Advise(int64_t store, ULONG mask, IMAPIAdviseSink* sink) {
        const platform::StoreChangeSignal signal = DatabaseSignal();
        const int64_t last = LastSeq();
        std::lock_guard<std::mutex> lock(m_lock);
        // Changes after `last` that came before the watch are read by the
        // pass that watching wakes.
        if (!m_listener.Watch(signal)) return 0;
        sink->AddRef();
        const ULONG connection = m_next++;
        m_connections[connection] = {store, mask, sink, last, signal};
        if (!m_running) {
            // A thread that found no sinks left has ended or is ending
            // without the lock.
            if (m_thread.joinable()) m_thread.join();
            m_running = true;
            m_cursor = last;
            m_thread = std::thread([this] { Run(); });
        }
        return connection;
    }

    bool Unadvise(ULONG connection) {
        IMAPIAdviseSink* sink = nullptr;
        {
            // Waits for a delivery under way (unless it is this thread's).
            std::lock_guard<std::recursive_mutex> delivering(m_delivering);
            std::lock_guard<std::mutex> lock(m_lock);
            auto found = m_connections.find(connection);
            if (found == m_connections.end()) return false;
            sink = found->second.sink;
            m_listener.Unwatch(found->second.signal);
            m_connections.erase(found);
            // The last one lets the thread end.
            if (m_connections.empty()) m_listener.Wake();
        }
        sink->Release();
        return true;
    }

private:
    struct Connection {
        int64_t store = 0;
        ULONG mask = 0;
        IMAPIAdviseSink* sink = nullptr;
        int64_t after = 0;  // changes up to this one happened before Advise
        platform::StoreChangeSignal signal;
    };

    static int64_t LastSeq() {
        auto database = OpenDatabase();
        if (!database) return 0;
        Statement select(*database, "SELECT COALESCE(MAX(seq), 0) FROM changes");
        return select.Step() == SQLITE_ROW ? select.Int(0) : 0;
    }

    // The journal's changes after `after`, in order, with the first change
    // it still holds (0 when it holds none), read in one snapshot.
    static bool ReadChanges(Database& database, int64_t after, std::vector<Change>& changes, int64_t& first) {
        Snapshot snapshot(database);
        if (!snapshot.Ok()) return false;
        {
            Statement oldest(database, "SELECT COALESCE(MIN(seq), 0) FROM changes");
            if (oldest.Step() != SQLITE_ROW) return false;
            first = oldest.Int(0);
        }
        Statement select(
            database,
            "SELECT seq, batch, store, event, entry, parent, old_parent, tags, old_entry FROM changes "
            "WHERE seq > ? ORDER BY seq");
        select.BindInt(1, after);
        while (select.Step() == SQLITE_ROW) {
            Change change;
            change.seq = select.Int(0);
            change.batch = select.Int(1);
            change.store = select.Int(2);
            NOTIFICATION& n = change.notification;
            n.journalPosition = change.seq;
            n.ulEventType = static_cast<ULONG>(select.Int(3));
            n.obj.entryId = select.Blob(4);
            n.obj.objectType = MAPI_MESSAGE;
            n.obj.parentId = select.Blob(5);
            n.obj.oldParentId = select.Blob(6);
            if (n.ulEventType == fnevObjectMoved) n.obj.oldId = n.obj.entryId;
            if (const std::string oldEntry = select.Blob(8); !oldEntry.empty()) n.obj.oldId = oldEntry;
            const std::u16string tags = select.Text(7);
            std::string text(tags.begin(), tags.end());
            for (char* p = text.data(); *p;) {
                char* end = nullptr;
                const unsigned long tag = std::strtoul(p, &end, 10);
                if (end == p) break;
                n.obj.changedTags.push_back(static_cast<ULONG>(tag));
                p = end;
            }
            changes.push_back(std::move(change));
        }
        return true;
    }

    void Run() {
        pthread_setname_np(pthread_self(), "mapi-notify");
        int timeout = -1;  // none
        for (;;) {
            const bool woken = m_listener.Wait(timeout);
            g_wakes.fetch_add(1, std::memory_order_relaxed);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_stop || m_connections.empty()) {
                    m_running = false;
                    return;
                }
            }
            // A connection is taken for each read, and given back before the
            // sinks run, as any call does. A write raises the signal while it
            // holds the store's write lock, before its commit is every
            // reader's, and a writer killed after its commit raises nothing
            // more. So a read that began while a write was under way is
            // followed by looks, whatever it found, for as long as one is
            // under way, further apart the longer it lasts; once none is,
            // every write that raised the signal has committed or is undone,
            // and the read after that finds what it left. A store that
            // cannot be opened is looked at again only when a write wakes the
            // thread.
            std::vector<Change> changes;
            int64_t first = 0;
            bool underWay = false;
            {
                const DatabaseLease database = OpenDatabase();
                if (!database) {
                    timeout = -1;
                    continue;
                }
                underWay = database->WriteUnderWay();
                if (!woken && underWay) {
                    timeout = std::min(timeout * 2, kLastLookMilliseconds);
                    continue;
                }
                if (!ReadChanges(*database, m_cursor, changes, first)) {
                    timeout = -1;
                    continue;
                }
            }
            timeout = underWay ? kFirstLookMilliseconds : -1;
            // Changes after the cursor that the journal no longer holds were
            // cut while this process was not reading: the sinks that would
            // have heard them are told so before the changes that remain.
            if (first > m_cursor + 1) TellMissed(first);
            for (size_t begin = 0; begin < changes.size();) {
                size_t end = begin;
                while (end < changes.size() && changes[end].batch == changes[begin].batch) ++end;
                Deliver(changes, begin, end);
                m_cursor = changes[end - 1].seq;
                begin = end;
            }
        }
    }

    // Every sink whose changes from `first` back the journal no longer
    // holds (the process fell behind its cut) hears one fnevCriticalError of
    // its store, whatever its mask.
    void TellMissed(int64_t first) {
        std::lock_guard<std::recursive_mutex> delivering(m_delivering);
        std::vector<ULONG> connections;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& [id, connection] : m_connections) {
                if (connection.after + 1 < first) connections.push_back(id);
            }
        }
        for (ULONG id : connections) {
            Connection connection;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                auto found = m_connections.find(id);
                if (found == m_connections.end()) continue;
                // Heard once: what follows is heard change by change again.
                found->second.after = first - 1;
                connection = found->second;
            }
            NOTIFICATION missed;
            missed.ulEventType = fnevCriticalError;
            missed.obj.objectType = MAPI_STORE;
            missed.obj.entryId = MakeEntryId(kStorePrefix, connection.store);
            connection.sink->OnNotify(1, &missed);
        }
    }

    void Deliver(const std::vector<Change>& changes, size_t begin, size_t end) {
        std::lock_guard<std::recursive_mutex> delivering(m_delivering);
        std::vector<ULONG> connections;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& [id, connection] : m_connections) connections.push_back(id);
        }
        for (ULONG id : connections) {
            Connection connection;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                auto found = m_connections.find(id);
                if (found == m_connections.end()) continue;  // unadvised by an earlier sink
                connection = found->second;
            }
            std::vector<NOTIFICATION> batch;
            for (size_t i = begin; i < end; ++i) {
                const Change& change = changes[i];
                if (change.store == connection.store && change.seq > connection.after &&
                    (change.notification.ulEventType & connection.mask))
                    batch.push_back(change.notification);
            }
            if (!batch.empty()) connection.sink->OnNotify(static_cast<ULONG>(batch.size()), batch.data());
        }
    }

    std::mutex m_lock;
    std::recursive_mutex m_delivering;
    platform::StoreChangeListener m_listener;
    std::map<ULONG, Connection> m_connections;
    ULONG m_next = 1;
    std::thread m_thread;
    bool m_running = false;
    bool m_stop = false;
    int64_t m_cursor = 0;
};

Notifier& Notifications() {
    static Notifier notifier;
    return notifier;
}

}  // namespace

ULONG AdviseChanges(int64_t store, ULONG mask, IMAPIAdviseSink* sink) {
    return Notifications().Advise(store, mask, sink);
}

bool UnadviseChanges(ULONG connection) {
    return Notifications().Unadvise(connection);
}

}  // namespace platform::mapi::detail

namespace platform::mapi {

size_t DeliveryWakes() {
    return detail::g_wakes.load(std::memory_order_relaxed);
}

}  // namespace platform::mapi
