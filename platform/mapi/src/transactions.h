// The store's transactions: a write of one call, which journals its
// changes and keeps the folders' counts, and a read transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "folder_counts.h"
#include "platform/mapi_store.h"
#include "store_database.h"

namespace platform::mapi::detail {

// A write of one call: every change it journals is one batch, delivered in
// one OnNotify.
class Write {
public:
    Write() : m_database(OpenDatabase()) {
        if (m_database && m_database->Execute("BEGIN IMMEDIATE")) {
            // Where a write fails on the disk (a page spilled into the
            // write-ahead file), SQLite rolls the transaction back itself,
            // and a statement the call still runs would commit on its own:
            // until this write ends, the connection commits nothing but it.
            sqlite3_commit_hook(Handle(), &OnlyItsOwnCommit, this);
            // What a file of an earlier build lacks is made by a write, which
            // holds the lock anyway: every write names the key columns.
            m_completes = m_database->CompletionDue();
            if (m_completes && (!m_database->Complete() || sqlite3_get_autocommit(Handle()))) return;
            Statement next(*m_database, "SELECT COALESCE(MAX(seq), 0) + 1 FROM changes");
            if (next.Step() == SQLITE_ROW) {
                m_batch = next.Int(0);
                m_open = true;
                // Counts that do not stand for the journal (another build
                // wrote since) are counted anew here, within the write: a
                // reader never stores them.
                m_countsCurrent = CountsCurrent(*m_database);
                if (!m_countsCurrent) m_countsCurrent = m_recounted = Recount(*m_database);
            }
        }
    }
    ~Write() {
        if (m_open) m_database->Execute("ROLLBACK");
        if (m_database) sqlite3_commit_hook(Handle(), nullptr, nullptr);
    }

    // Whether the write began: not when the store cannot be opened, or
    // another process held its write lock past the busy wait. A call that
    // cannot begin its write answers MAPI_E_CALL_FAILED, whatever it was to
    // write: nothing it names was looked for.
    bool Ok() const { return m_open; }
    Database& Db() { return *m_database; }
    sqlite3* Handle() { return m_database->Handle(); }

    void Journal(int64_t store, ULONG event, std::string_view entry, std::string_view parent,
                 std::string_view oldParent = {}, const std::vector<ULONG>& tags = {},
                 std::string_view oldEntry = {}) {
        std::string tagText;
        for (ULONG tag : tags) tagText += std::to_string(tag) + " ";
        Statement insert(
            Db(),
            "INSERT INTO changes(batch, store, event, entry, parent, old_parent, tags, old_entry) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        insert.BindInt(1, m_batch);
        insert.BindInt(2, store);
        insert.BindInt(3, event);
        insert.BindBlob(4, entry);
        insert.BindBlob(5, parent);
        insert.BindBlob(6, oldParent);
        insert.BindText(7, std::u16string(tagText.begin(), tagText.end()));
        insert.BindBlob(8, oldEntry);
        if (insert.Step() != SQLITE_DONE) m_failed = true;
        ++m_journaled;
    }

    // One change of the kind for each entry id that `entries` (a query of
    // one column) gives, in its order: one statement for them all.
    void JournalEach(int64_t store, ULONG event, std::string_view parent, const std::string& entries) {
        const std::string sql =
            "INSERT INTO changes(batch, store, event, entry, parent, old_parent, tags, old_entry) "
            "SELECT ?1, ?2, ?3, e.entry, ?4, x'', '', x'' FROM (" +
            entries + ") e";
        Statement insert(Db(), sql.c_str());
        insert.BindInt(1, m_batch);
        insert.BindInt(2, store);
        insert.BindInt(3, event);
        insert.BindBlob(4, parent);
        if (insert.Step() != SQLITE_DONE) m_failed = true;
        m_journaled += sqlite3_changes(Handle());
    }

    void Fail() { m_failed = true; }

    // Whether this write keeps the folders' counts: they stood for the
    // journal when it began.
    bool KeepsCounts() const { return m_countsCurrent; }
    // Adds to a folder's counts when this write keeps them; false when that
    // failed.
    bool AddToCounts(int64_t folder, int64_t total, int64_t unread) {
        if (!m_countsCurrent || (total == 0 && unread == 0)) return true;
        Statement upsert(Db(),
                         "INSERT INTO folder_counts(folder, total, unread) VALUES(?1, ?2, ?3) "
                         "ON CONFLICT(folder) DO UPDATE SET total = total + ?2, unread = unread + ?3");
        upsert.BindInt(1, folder);
        upsert.BindInt(2, total);
        upsert.BindInt(3, unread);
        return upsert.Step() == SQLITE_DONE;
    }

    // Commits what went well; false (and nothing written) otherwise.
    bool Commit();

private:
    static int OnlyItsOwnCommit(void* write) { return static_cast<Write*>(write)->m_committing ? 0 : 1; }

    DatabaseLease m_database;
    int64_t m_batch = 0;
    bool m_open = false;
    bool m_committing = false;  // its own COMMIT runs
    bool m_failed = false;
    bool m_countsCurrent = false;
    bool m_recounted = false;  // counted them anew
    bool m_completes = false;  // makes what the file lacks
    int64_t m_journaled = 0;   // the changes this write journaled

    bool CutJournal();
};

// A read transaction: every read in it sees the database as one commit left
// it, whatever other processes commit meanwhile. Within one the connection
// is in already (a thread's reading together, ReadDatabase) it is that one.
class Snapshot {
public:
    explicit Snapshot(Database& database)
        : m_database(database),
          m_begun(sqlite3_get_autocommit(database.Handle()) != 0 && database.Execute("BEGIN")),
          m_open(sqlite3_get_autocommit(database.Handle()) == 0) {}
    ~Snapshot() {
        if (m_begun) m_database.Execute("COMMIT");
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    bool Ok() const { return m_open; }

private:
    Database& m_database;
    bool m_begun;  // by this one
    bool m_open;
};

}  // namespace platform::mapi::detail
