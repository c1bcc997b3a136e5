/*
 * Serves one stored message through IMessage: its properties, recipients, submission and property
 * streams. An object holds just the row id, so each call that touches the store opens it and looks
 * the message up again, and notices when it has been moved or deleted meanwhile. Changing calls
 * take one path: Begin locates the message inside a Write, a failed change marks that Write as
 * failed, and Commit gives the answer. Reading calls report a failed read instead of handing out
 * part of the data.
 */
#include "message_object.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "blob_stream.h"
#include "platform/locale.h"
#include "prop_values.h"
#include "store_database.h"
#include "store_rows.h"
#include "transactions.h"

namespace platform::mapi::detail {

namespace {

using platform::mapi::BinaryProp;
using platform::mapi::LongProp;
using platform::mapi::TextProp;

class Message final : public Counted<IMessage> {
public:
    explicit Message(int64_t id) : m_id(id) {}

    HRESULT GetProps(const ULONG* tags, ULONG count, ULONG, ULONG* valueCount,
                     MapiPropValue** values) override {
        DatabaseLease database;
        if (const HRESULT started = StartGetProps(tags, valueCount, values, database); started != S_OK)
            return started;
        // One snapshot for every tag: the properties one write set together
        // are read together.
        std::vector<MapiPropValue> answer;
        {
            Snapshot snapshot(*database);
            if (!snapshot.Ok()) return MAPI_E_CALL_FAILED;
            Location location;
            // Checked even when just PR_ENTRYID is asked for, which could be answered from m_id
            // alone, so a deleted message does not appear to exist.
            if (const HRESULT found = FindMessage(*database, m_id, location); found != S_OK) return found;
            for (ULONG i = 0; i < count; ++i) {
                MapiPropValue value;
                if (tags[i] == PR_ENTRYID) {
                    answer.push_back(BinaryProp(PR_ENTRYID, MakeEntryId(kMessagePrefix, m_id)));
                } else if (tags[i] == PR_PARENT_ENTRYID) {
                    // The parent is the folder the message lies in at this snapshot, so it changes
                    // once SubmitMessage has moved the message.
                    answer.push_back(
                        BinaryProp(PR_PARENT_ENTRYID, MakeEntryId(kFolderPrefix, location.folder)));
                } else if (const HRESULT read = FindMessageProp(*database, m_id, tags[i], value);
                           read == S_OK) {
                    answer.push_back(std::move(value));
                } else if (read == MAPI_E_NOT_FOUND) {
                    // An absent property fills its own place in the answer and the rest go on,
                    // keeping one value per tag in the order asked; any other failure gives up the
                    // whole call.
                    answer.push_back(MissingColumn(tags[i]));
                } else {
                    return read;
                }
            }
        }
        return HandOut(answer, valueCount, values);
    }

    HRESULT SetProps(ULONG count, const MapiPropValue* values, void*) override {
        // Null values with a count of 0 pass: the copy below is then an empty vector.
        if (!values && count > 0) return MAPI_E_INVALID_PARAMETER;
        const std::vector<MapiPropValue> changed(values, values + count);
        Write write;
        Location location;
        if (const HRESULT begun = Begin(write, location); begun != S_OK) return begun;
        // A failure is recorded rather than returned here, and the answer comes from Commit below.
        if (!SetMessageProps(write, m_id, location.folder, changed)) write.Fail();
        write.Journal(location.store, fnevObjectModified, MakeEntryId(kMessagePrefix, m_id),
                      MakeEntryId(kFolderPrefix, location.folder), {}, Tags(changed));
        return write.Commit() ? S_OK : MAPI_E_CALL_FAILED;
    }

    HRESULT ModifyRecipients(ULONG flags, const MapiAddressList* recipients) override {
        // Adding is the one supported change; recipients already stored are left as they are, and
        // adding the same one again makes no check for duplicates here.
        if (!recipients || flags != MODRECIP_ADD) return MAPI_E_INVALID_PARAMETER;
        Write write;
        Location location;
        if (const HRESULT begun = Begin(write, location); begun != S_OK) return begun;
        for (const MapiRow& entry : recipients->entries) {
            platform::mapi::Recipient recipient;
            // Drops whatever address type a new Recipient starts with, so an entry without
            // PR_ADDRTYPE is stored with an empty one instead of that default.
            recipient.addressType.clear();
            for (const MapiPropValue& value : entry.props) {
                // Tags other than these four are ignored, and if one occurs twice in an entry, the
                // later value wins.
                if (value.tag == PR_RECIPIENT_TYPE) recipient.type = value.ul;
                if (value.tag == PR_ADDRTYPE) recipient.addressType = value.text;
                if (value.tag == PR_EMAIL_ADDRESS) recipient.address = value.text;
                if (value.tag == PR_DISPLAY_NAME) recipient.name = value.text;
            }
            if (!AddRecipient(write.Db(), m_id, recipient)) write.Fail();
        }
        return write.Commit() ? S_OK : MAPI_E_CALL_FAILED;
    }

    // Marks the message as sent and read, dates it if it has no delivery time, and moves it to the
    // store's Sent Items, all in one write, so no reader finds it sent but still in its old
    // folder.
    HRESULT SubmitMessage(ULONG) override {
        Write write;
        Location location;
        if (const HRESULT begun = Begin(write, location); begun != S_OK) return begun;
        std::vector<TableRow> recipients;
        if (const HRESULT read = RecipientRows(write.Db(), recipients); FAILED(read)) return read;
        // Checked before the first change, so a message without recipients stays as it was.
        if (recipients.empty()) return MAPI_E_NO_RECIPIENTS;
        const int64_t sent = FolderId(write.Db(), location.store, platform::mapi::FolderKind::SentItems);
        // Starts as a tagged 0, so that a message with no stored flags still gets a complete
        // property to write back.
        MapiPropValue flags = LongProp(PR_MESSAGE_FLAGS, 0);
        ReadMessageProp(write.Db(), m_id, PR_MESSAGE_FLAGS, flags);
        // Other flags are kept. With MSGFLAG_UNSENT as 8 and MSGFLAG_READ as 1, a draft holding 8
        // becomes 1, and one holding 24 becomes 17.
        flags.ul = (flags.ul & ~MSGFLAG_UNSENT) | MSGFLAG_READ;
        std::vector<MapiPropValue> changed{flags};
        MapiPropValue time;
        // A delivery time already set is kept; otherwise the present time is stored and joins the
        // tags reported as changed.
        if (!ReadMessageProp(write.Db(), m_id, PR_MESSAGE_DELIVERY_TIME, time)) {
            time.tag = PR_MESSAGE_DELIVERY_TIME;
            GetSystemTimeAsFileTime(&time.ft);
            changed.push_back(time);
        }
        // The order matters: the properties are set while the message still lies in
        // location.folder, the folder named to SetMessageProps, and only then is the row moved. A
        // `sent` of 0 means no Sent Items folder was found, and neither step is tried.
        if (!sent || !SetMessageProps(write, m_id, location.folder, changed) ||
            !MoveMessageRow(write, m_id, location.folder, sent))
            write.Fail();
        const std::string entry = MakeEntryId(kMessagePrefix, m_id);
        const std::string from = MakeEntryId(kFolderPrefix, location.folder);
        // The change is journaled before the move and names the old folder as parent; the move
        // then names the new parent, with the old one last.
        write.Journal(location.store, fnevObjectModified, entry, from, {}, Tags(changed));
        write.Journal(location.store, fnevObjectMoved, entry, MakeEntryId(kFolderPrefix, sent), from);
        return write.Commit() ? S_OK : MAPI_E_CALL_FAILED;
    }

    HRESULT GetRecipientTable(ULONG, IMapiTable** table) override {
        if (!table) return MAPI_E_INVALID_PARAMETER;
        *table = nullptr;
        HRESULT failure = MAPI_E_CALL_FAILED;
        auto database = ReadDatabase(&failure);
        if (!database) return failure;
        Location location;
        if (const HRESULT found = FindMessage(*database, m_id, location); FAILED(found)) return found;
        std::vector<TableRow> rows;
        if (const HRESULT read = RecipientRows(*database, rows); FAILED(read)) return read;
        // An empty list is an answer of its own, not an empty table, so callers must expect
        // MAPI_E_NO_RECIPIENTS here.
        if (rows.empty()) return MAPI_E_NO_RECIPIENTS;
        *table =
            NewTable(std::move(rows), {PR_RECIPIENT_TYPE, PR_ADDRTYPE, PR_EMAIL_ADDRESS, PR_DISPLAY_NAME});
        return S_OK;
    }

    HRESULT OpenProperty(ULONG tag, const void*, ULONG, ULONG, IStream** stream) override {
        if (!stream) return MAPI_E_INVALID_PARAMETER;
        *stream = nullptr;
        HRESULT failure = MAPI_E_CALL_FAILED;
        auto database = OpenDatabase(&failure);
        if (!database) return failure;
        // The row is found and its blob opened in one snapshot, which the
        // blob's stream keeps while it is read. Text is kept as UTF-8 and
        // streamed as UTF-16, so only blobs are streamed as they are stored,
        // read apart from the row; any other value comes with it.
        sqlite3_blob* blob = nullptr;
        std::string bytes;
        {
            Snapshot snapshot(*database);
            if (!snapshot.Ok()) return MAPI_E_CALL_FAILED;
            // Column 1 says whether to stream the blob in place, and column 2 is then NULL so its
            // bytes are not loaded with the row. For a blob under a binary tag they are 1 and
            // NULL; for text under a PT_UNICODE tag, 0 and the text.
            Statement select(*database,
                             "SELECT rowid, typeof(value) = 'blob' AND ?3, "
                             "CASE WHEN typeof(value) = 'blob' AND ?3 THEN NULL ELSE value END "
                             "FROM message_props WHERE message = ?1 AND tag = ?2");
            select.BindInt(1, m_id);
            select.BindInt(2, tag);
            select.BindInt(3, PROP_TYPE(tag) != PT_UNICODE);
            // Having no row for the tag also lands here, with SQLITE_DONE as the step result that
            // ReadFailure turns into the answer.
            if (const int found = select.Step(); found != SQLITE_ROW) return ReadFailure(*database, found);
            if (select.Int(1)) {
                if (const HRESULT opened = OpenBlob(*database, select.Int(0), &blob); FAILED(opened))
                    return opened;
            } else {
                bytes = StreamBytes(ReadValue(select, 2, tag));
            }
        }
        if (blob) {
            // The snapshot has ended, but the open blob holds its read
            // transaction until the stream closes it.
            *stream = NewBlobStream(database, blob);
            if (*stream) return S_OK;
            // Without a stream nobody else would close the blob, and its read transaction would
            // stay open.
            sqlite3_blob_close(blob);
            return E_OUTOFMEMORY;
        }
        // The callback refers to the local `bytes`, so the memory has to be filled before this
        // method returns. An empty value gives a size of 0 and copies nothing.
        return platform::CreateStreamFilledBy(
            bytes.size(),
            [&bytes](BYTE* memory) {
                std::copy(bytes.begin(), bytes.end(), memory);
                return S_OK;
            },
            stream);
    }

private:
    // Where the message lies, read within the write that changes it:
    // MAPI_E_CALL_FAILED when the write could not begin (another process
    // held the store's write lock past the busy wait), as every call that
    // cannot write the store answers; MAPI_E_NOT_FOUND only when the
    // message is gone; or the failure of the read.
    HRESULT Begin(Write& write, Location& location) const {
        // Must come before the lookup, which uses the write's database.
        if (!write.Ok()) return MAPI_E_CALL_FAILED;
        return FindMessage(write.Db(), m_id, location);
    }

    // The message's recipients; a read that fails partway answers its
    // failure, never the recipients read before it.
    HRESULT RecipientRows(Database& database, std::vector<TableRow>& rows) const {
        // Cleared at the start and again on failure, so `rows` holds this message's full list or
        // nothing, whatever the caller passed in.
        rows.clear();
        Statement select(
            database,
            "SELECT type, address_type, address, name FROM recipients WHERE message = ? ORDER BY id");
        select.BindInt(1, m_id);
        int step;
        while ((step = select.Step()) == SQLITE_ROW) {
            TableRow row;
            row.props = {LongProp(PR_RECIPIENT_TYPE, static_cast<ULONG>(select.Int(0))),
                         TextProp(PR_ADDRTYPE, select.Text(1)), TextProp(PR_EMAIL_ADDRESS, select.Text(2)),
                         TextProp(PR_DISPLAY_NAME, select.Text(3))};
            rows.push_back(std::move(row));
        }
        if (step == SQLITE_DONE) return S_OK;
        rows.clear();
        return ReadFailure(database, step);
    }

    // The message's row id, from which its entry ID is made; the folder is not kept here because
    // it can change.
    int64_t m_id;
};

}  // namespace

// Does not check that the row exists; a missing message shows up in the later calls that look it
// up.
IMessage* NewMessage(int64_t id) {
    return new Message(id);
}

}  // namespace platform::mapi::detail
