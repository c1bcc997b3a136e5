#include "folder_object.h"

#include <optional>
#include <string>
#include <vector>

#include "folder_contents.h"
#include "folder_counts.h"
#include "message_object.h"
#include "prop_values.h"
#include "store_database.h"
#include "store_rows.h"
#include "transactions.h"

namespace platform::mapi::detail {

namespace {

using platform::mapi::BinaryProp;
using platform::mapi::LongProp;
using platform::mapi::TextProp;

const char16_t* FolderName(int kind) {
    switch (static_cast<platform::mapi::FolderKind>(kind)) {
        case platform::mapi::FolderKind::Inbox:
            return u"Inbox";
        case platform::mapi::FolderKind::SentItems:
            return u"Sent Items";
        default:
            return u"Drafts";
    }
}

class Folder final : public Counted<IMAPIFolder> {
public:
    Folder(int64_t id, int64_t store, int kind) : m_id(id), m_store(store), m_kind(kind) {}

    HRESULT GetProps(const ULONG* tags, ULONG count, ULONG, ULONG* valueCount,
                     MapiPropValue** values) override {
        DatabaseLease database;
        if (const HRESULT started = StartGetProps(tags, valueCount, values, database); started != S_OK)
            return started;
        std::vector<MapiPropValue> answer;
        for (ULONG i = 0; i < count; ++i) {
            if (tags[i] == PR_ENTRYID) {
                answer.push_back(BinaryProp(PR_ENTRYID, MakeEntryId(kFolderPrefix, m_id)));
            } else if (tags[i] == PR_DISPLAY_NAME) {
                answer.push_back(TextProp(PR_DISPLAY_NAME, FolderName(m_kind)));
            } else if (tags[i] == PR_CONTENT_COUNT || tags[i] == PR_CONTENT_UNREAD) {
                ULONG messages = 0;
                if (const HRESULT counted = Count(*database, tags[i] == PR_CONTENT_UNREAD, messages);
                    FAILED(counted))
                    return counted;
                answer.push_back(LongProp(tags[i], messages));
            } else {
                answer.push_back(MissingColumn(tags[i]));
            }
        }
        return HandOut(answer, valueCount, values);
    }

    // A folder's own properties are the store's to keep.
    HRESULT SetProps(ULONG, const MapiPropValue*, void*) override { return MAPI_E_CALL_FAILED; }

    HRESULT GetContentsTable(ULONG, IMapiTable** table) override {
        if (!table) return MAPI_E_INVALID_PARAMETER;
        *table = nullptr;
        HRESULT failure = MAPI_E_CALL_FAILED;
        if (!ReadDatabase(&failure)) return failure;
        *table = NewTable(NewFolderContents(m_id), {PR_ENTRYID});
        return S_OK;
    }

    HRESULT CreateMessage(const void*, ULONG, IMessage** message) override {
        if (!message) return MAPI_E_INVALID_PARAMETER;
        *message = nullptr;
        Write write;
        if (!write.Ok()) return MAPI_E_CALL_FAILED;
        Statement insert(write.Db(), "INSERT INTO messages(folder) VALUES(?)");
        insert.BindInt(1, m_id);
        if (insert.Step() != SQLITE_DONE) return MAPI_E_CALL_FAILED;
        const int64_t id = sqlite3_last_insert_rowid(write.Handle());
        if (!write.AddToCounts(m_id, 1, 1)) return MAPI_E_CALL_FAILED;
        write.Journal(m_store, fnevObjectCreated, MakeEntryId(kMessagePrefix, id),
                      MakeEntryId(kFolderPrefix, m_id));
        if (!write.Commit()) return MAPI_E_CALL_FAILED;
        *message = NewMessage(id);
        return S_OK;
    }

    // Every entry of the list in one write: an entry that is not a message
    // of this folder (any more), or that the list named before, is passed
    // over and makes the answer MAPI_W_PARTIAL_COMPLETION; the others go. A
    // failure of the store takes back the whole list and answers
    // MAPI_E_CALL_FAILED: the messages stay and no deletion is reported. The
    // deletions are reported after the commit, in the list's order, in one
    // batch.
    HRESULT DeleteMessages(const MapiEntryList* entries, UINT_PTR, void*, ULONG) override {
        if (!entries) return MAPI_E_INVALID_PARAMETER;
        Write write;
        if (!write.Ok()) return MAPI_E_CALL_FAILED;
        // The list goes into a table of this connection only, and the
        // messages, their values and recipients go with one statement each:
        // thousands of messages cost a pass over each table, not thousands
        // of statements (and the recipients have no index by message). The
        // table leaves with the write, whether it commits or not.
        if (!write.Db().Execute("CREATE TEMP TABLE IF NOT EXISTS deleting("
                                "id INTEGER PRIMARY KEY, place INTEGER NOT NULL, entry BLOB NOT NULL)"))
            return MAPI_E_CALL_FAILED;
        Statement add(write.Db(), "INSERT OR IGNORE INTO temp.deleting(id, place, entry) VALUES(?1, ?2, ?3)");
        bool partial = false;
        int64_t listed = 0;
        for (const std::string& entryId : entries->entryIds) {
            int64_t id = 0;
            if (!ParseEntryId(entryId, kMessagePrefix, id)) {
                partial = true;
                continue;
            }
            add.Reset();
            add.BindInt(1, id);
            add.BindInt(2, listed);
            add.BindBlob(3, entryId);
            if (add.Step() != SQLITE_DONE) return MAPI_E_CALL_FAILED;
            if (sqlite3_changes(write.Handle()) == 0) partial = true;  // named before
            ++listed;
        }
        Statement passOver(write.Db(),
                           "DELETE FROM temp.deleting WHERE NOT EXISTS (SELECT 1 FROM messages m "
                           "WHERE m.id = deleting.id AND m.folder = ?1)");
        passOver.BindInt(1, m_id);
        if (passOver.Step() != SQLITE_DONE) return MAPI_E_CALL_FAILED;
        if (sqlite3_changes(write.Handle()) > 0) partial = true;
        if (write.KeepsCounts() && !CountLeaving(write)) return MAPI_E_CALL_FAILED;
        for (const char* sql : {"DELETE FROM messages WHERE id IN (SELECT id FROM temp.deleting)",
                                "DELETE FROM message_props WHERE message IN (SELECT id FROM temp.deleting)",
                                "DELETE FROM recipients WHERE message IN (SELECT id FROM temp.deleting)"}) {
            Statement remove(write.Db(), sql);
            if (remove.Step() != SQLITE_DONE) return MAPI_E_CALL_FAILED;
        }
        if (listed > 0)
            write.JournalEach(m_store, fnevObjectDeleted, MakeEntryId(kFolderPrefix, m_id),
                              "SELECT entry FROM temp.deleting ORDER BY place");
        if (!write.Db().Execute("DELETE FROM temp.deleting")) return MAPI_E_CALL_FAILED;
        if (!write.Commit()) return MAPI_E_CALL_FAILED;
        return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
    }

private:
    // Takes the messages of temp.deleting from the folder's counts, reading
    // the flags of those that go, or, when fewer stay, counting the unread
    // ones among those.
    bool CountLeaving(Write& write) const {
        Statement leaving(write.Db(),
                          "SELECT COUNT(*), COALESCE((SELECT total FROM folder_counts WHERE folder = ?1), 0) "
                          "FROM temp.deleting");
        leaving.BindInt(1, m_id);
        if (leaving.Step() != SQLITE_ROW) return false;
        const int64_t going = leaving.Int(0);
        if (going > leaving.Int(1) - going) {
            Statement update(write.Db(),
                             ("UPDATE folder_counts SET total = total - ?2, unread = (SELECT COUNT(*) FROM "
                              "messages m WHERE m.folder = ?1 AND m.id NOT IN (SELECT id FROM temp.deleting) "
                              "AND " +
                              UnreadSql("m.id", "?3") + ") WHERE folder = ?1")
                                 .c_str());
            update.BindInt(1, m_id);
            update.BindInt(2, going);
            update.BindInt(3, PR_MESSAGE_FLAGS);
            return update.Step() == SQLITE_DONE;
        }
        Statement unread(write.Db(),
                         ("SELECT COUNT(*) FROM temp.deleting d WHERE " + UnreadSql("d.id", "?1")).c_str());
        unread.BindInt(1, PR_MESSAGE_FLAGS);
        return unread.Step() == SQLITE_ROW && write.AddToCounts(m_id, -going, -unread.Int(0));
    }

    // Messages of the folder, or those without the read flag: as the file
    // keeps them, or, when they do not stand for the journal (a writer that
    // does not keep them wrote since) or cannot be kept, counted from the
    // folder's messages, storing nothing: the next write here counts them
    // anew. A count whose read fails answers its failure, never the
    // messages counted before it.
    HRESULT Count(Database& database, bool unreadOnly, ULONG& messages) const {
        const auto kept = [&]() -> std::optional<ULONG> {
            Snapshot snapshot(database);
            if (!snapshot.Ok() || !CountsCurrent(database)) return std::nullopt;
            Statement select(database, "SELECT total, unread FROM folder_counts WHERE folder = ?");
            select.BindInt(1, m_id);
            const int result = select.Step();
            if (result == SQLITE_DONE) return 0;
            const int column = unreadOnly ? 1 : 0;
            if (result != SQLITE_ROW || sqlite3_column_type(select.Get(), column) == SQLITE_NULL)
                return std::nullopt;
            return static_cast<ULONG>(select.Int(column));
        };
        const std::optional<ULONG> count = kept();
        if (count) {
            messages = *count;
            return S_OK;
        }
        const std::string sql = "SELECT COUNT(*) FROM messages m WHERE m.folder = ?1 AND (?2 = 0 OR " +
                                UnreadSql("m.id", "?3") + ")";
        Statement select(database, sql.c_str());
        select.BindInt(1, m_id);
        select.BindInt(2, unreadOnly ? 1 : 0);
        select.BindInt(3, PR_MESSAGE_FLAGS);
        if (const int step = select.Step(); step != SQLITE_ROW) return ReadFailure(database, step);
        messages = static_cast<ULONG>(select.Int(0));
        return S_OK;
    }

    int64_t m_id;
    int64_t m_store;
    int m_kind;
};

}  // namespace

IMAPIFolder* NewFolder(int64_t id, int64_t store, int kind) {
    return new Folder(id, store, kind);
}

}  // namespace platform::mapi::detail
