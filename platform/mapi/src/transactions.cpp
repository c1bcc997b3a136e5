#include "transactions.h"

namespace platform::mapi::detail {

namespace {

// Changes kept for the notifications of other processes, besides those of
// the last write however many they are: a watcher that is further behind
// loses the older ones. The journal is cut back so many changes further than
// that, so that it is cut once every so many writes, not at every one. It is
// cut from its front only: its last change, which the kept counts stand for,
// stays.
constexpr int64_t kJournalLength = 4096;
constexpr int64_t kJournalCut = 64;

}  // namespace

bool Write::CutJournal() {
    int64_t first = 0, last = 0;
    {
        Statement ends(Db(), "SELECT (SELECT MIN(seq) FROM changes), (SELECT MAX(seq) FROM changes)");
        if (ends.Step() != SQLITE_ROW) return false;
        first = ends.Int(0);
        last = ends.Int(1);
    }
    if (last - first < kJournalLength + m_journaled) return true;
    Statement cut(Db(), "DELETE FROM changes WHERE seq <= ?");
    cut.BindInt(1, last - m_journaled - (kJournalLength - kJournalCut));
    return cut.Step() == SQLITE_DONE;
}

bool Write::Commit() {
    if (!m_open) return false;
    m_open = false;
    if (m_failed || (m_journaled && !CutJournal())) {
        m_database->Execute("ROLLBACK");
        return false;
    }
    if (m_countsCurrent && (m_journaled || m_recounted) &&
        !m_database->Execute("INSERT OR REPLACE INTO counts_journaled(id, seq) "
                             "SELECT 1, COALESCE(MAX(seq), 0) FROM changes")) {
        m_database->Execute("ROLLBACK");
        return false;
    }
    // The store's watchers wake twice: now, while this write holds the
    // store, and as part of the commit (see Database::Open). A commit is
    // every reader's a moment before any of the process's code runs after
    // it, so a writer killed then wakes nobody after it; the watchers woken
    // now see a write under way and look again soon whatever becomes of it.
    m_database->Signal().Raise();
    m_committing = true;
    if (!m_database->Execute("COMMIT")) {
        m_database->Execute("ROLLBACK");
        return false;
    }
    if (m_completes) m_database->Completed();
    return true;
}

}  // namespace platform::mapi::detail
