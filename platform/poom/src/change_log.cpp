// The log of changes that other processes' notifiers read.
#include <unistd.h>

#include "statement.h"
#include "store.h"

namespace platform::poom {
namespace {

// Changes kept for the notifications of other processes.
constexpr int64_t kChangeLogLength = 4096;

}  // namespace

// Takes no lock here, unlike the two readers below. The row carries this process's id so that
// ChangesAfter can tell its own changes from those of others.
void Store::LogChange(CEOID oid, ChangeKind kind) {
    Prepare("INSERT INTO changes(oid, kind, pid) VALUES(?1, ?2, ?3)")
        .Bind(1, static_cast<int64_t>(oid))
        .Bind(2, static_cast<int64_t>(kind))
        .Bind(3, static_cast<int64_t>(getpid()))
        .Run();
    // Read straight after the insert, since a later insert on this connection would replace it.
    // With last at 5000, rows up to 904 go and 905 to 5000 stay, which is 4096 changes.
    const int64_t last = sqlite3_last_insert_rowid(m_db);
    Prepare("DELETE FROM changes WHERE seq <= ?1").Bind(1, last - kChangeLogLength).Run();
    ++m_localWrites;
}

std::vector<Change> Store::ChangesAfter(int64_t seq) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<Change> changes;
    Statement select = Prepare("SELECT seq, oid, kind, pid FROM changes WHERE seq > ?1 ORDER BY seq");
    select.Bind(1, seq);
    const int64_t self = getpid();
    while (select.Step())
        changes.push_back({select.Int(0), static_cast<CEOID>(select.Int(1)),
                           static_cast<ChangeKind>(select.Int(2)), select.Int(3) == self});
    return changes;
}

// An empty log gives 0 rather than null, so the result can be handed to ChangesAfter as a starting
// point either way.
int64_t Store::LastChange() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement select = Prepare("SELECT COALESCE(MAX(seq), 0) FROM changes");
    select.Step();
    return select.Int(0);
}

}  // namespace platform::poom
