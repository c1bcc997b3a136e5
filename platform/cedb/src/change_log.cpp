#include "change_log.h"

#include <pthread.h>

#include <vector>

namespace platform::cedb::detail {

namespace {

// Changes kept for the notifications of other processes, besides those of
// the last write or transaction however many they are.
constexpr int64_t kChangeLogLength = 4096;
// The log is cut back so many changes further than that, so that it is cut
// once every so many writes, not at every one: a write then changes one page
// of the log, not two.
constexpr int64_t kChangeLogCut = 64;

}  // namespace

void Volume::LogChange(CEOID database, CEOID object, UINT kind) {
    Statement insert = Prepare("INSERT INTO changes(db, oid, kind) VALUES(?1, ?2, ?3)");
    insert.Bind(1, database).Bind(2, object).Bind(3, kind).Run();
    if (!m_inTransaction) CutChangeLog(1);
    CountWrite();
}

void Volume::LogEveryDeletion(CEOID database) {
    Prepare("INSERT INTO changes(db, oid, kind) SELECT ?1, oid, ?2 FROM objects WHERE db = ?1 ORDER BY oid")
        .Bind(1, database)
        .Bind(2, DB_CEOID_RECORD_DELETED)
        .Run();
    const int64_t logged = sqlite3_changes(m_db);
    if (!m_inTransaction && logged) CutChangeLog(logged);
    CountWrite();
}

int64_t Volume::LastChange() {
    Statement last = Prepare("SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'changes'), 0)");
    last.Step();
    return last.Int(0);
}

void Volume::CutChangeLog(int64_t own) {
    int64_t first = 0;
    int64_t last = 0;
    {
        Statement ends = Prepare("SELECT (SELECT min(seq) FROM changes), (SELECT max(seq) FROM changes)");
        ends.Step();
        first = ends.Int(0);
        last = ends.Int(1);
    }
    if (last - first < kChangeLogLength + own) return;
    Prepare("DELETE FROM changes WHERE seq <= ?1")
        .Bind(1, last - own - (kChangeLogLength - kChangeLogCut))
        .Run();
}

Notifier& Notifier::Instance() {
    static Notifier* notifier = new Notifier;  // its thread outlives static destructors
    return *notifier;
}

uint64_t Notifier::Add(const std::shared_ptr<Volume>& volume, CEOID database, HWND window, int64_t since) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Changes after `since` that came before the watch are read by the
    // pass that watching wakes.
    if (!m_listener.Watch(volume->Signal())) return 0;
    const uint64_t id = m_nextId++;
    m_watches.emplace(id, Watch{volume, volume->Signal(), database, window, since});
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    return id;
}

void Notifier::Remove(uint64_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_watches.find(id);
    if (it == m_watches.end()) return;
    m_listener.Unwatch(it->second.signal);
    m_watches.erase(it);
}

void Notifier::Run() {
    pthread_setname_np(pthread_self(), "cedb-notify");
    for (;;) {
        m_listener.Wait();
        std::map<uint64_t, Watch> watches;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            watches = m_watches;
        }
        for (auto& [id, watch] : watches) {
            const int64_t position = Deliver(watch);
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_watches.find(id);
            if (it != m_watches.end()) it->second.position = position;
        }
    }
}

int64_t Notifier::Deliver(const Watch& watch) {
    std::shared_ptr<Volume> volume = watch.volume.lock();
    if (!volume) return watch.position;
    std::vector<std::pair<int64_t, std::pair<CEOID, UINT>>> changes;
    {
        std::lock_guard<std::mutex> lock(volume->Mutex());
        if (!volume->Mounted()) return watch.position;
        try {
            Statement select =
                volume->Prepare("SELECT seq, oid, kind FROM changes WHERE db = ?1 AND seq > ?2 ORDER BY seq");
            select.Bind(1, watch.database).Bind(2, watch.position);
            while (select.Step())
                changes.push_back(
                    {select.Int(0), {static_cast<CEOID>(select.Int(1)), static_cast<UINT>(select.Int(2))}});
        } catch (const Failure&) {
            return watch.position;
        }
    }
    int64_t position = watch.position;
    for (const auto& change : changes) {
        PostMessage(watch.window, change.second.second, change.second.first,
                    static_cast<LPARAM>(watch.database));
        position = change.first;
    }
    return position;
}

}  // namespace platform::cedb::detail
