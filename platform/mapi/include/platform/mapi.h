// The mail interface's stand-in: a logon session over the phone's message
// stores and the session's table of stores (display name, entry identifier
// and transport provider), kept in one SQLite database of the device root
// that every process shares and that tests seed; and the mail composer,
// which records every message it is asked to compose. The stores' folders,
// messages and notifications are in platform/mapi_store.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/types.h"

// Property tags: the property's identifier in the upper 16 bits, its type in
// the lower 16.
#define PT_LONG 0x0003u
#define PT_ERROR 0x000Au
#define PT_BOOLEAN 0x000Bu
#define PT_STRING8 0x001Eu
#define PT_UNICODE 0x001Fu
#define PT_SYSTIME 0x0040u
#define PT_BINARY 0x0102u
#define PROP_TYPE(tag) ((tag)&0xFFFFu)
#define PROP_ID(tag) (((tag) >> 16) & 0xFFFFu)
#define PR_DISPLAY_NAME 0x3001001Fu
#define PR_ENTRYID 0x0FFF0102u
// The store table's name of the store's transport provider.
#define PR_CE_TRANSPORT_PROVIDER 0x8117001Fu

#define MAPI_E_CALL_FAILED E_FAIL
#define MAPI_E_INVALID_PARAMETER E_INVALIDARG
#define MAPI_E_LOGON_FAILED ((HRESULT)0x80040111L)
#define MAPI_E_NOT_INITIALIZED ((HRESULT)0x80040605L)
#define MAPI_E_NOT_FOUND ((HRESULT)0x8004010FL)
#define MAPI_E_INVALID_ENTRYID ((HRESULT)0x80040107L)
#define MAPI_W_ERRORS_RETURNED ((HRESULT)0x00040380L)
#define MAPI_E_TOO_COMPLEX ((HRESULT)0x80040117L)

#define TABLE_SORT_ASCEND 0u
#define TABLE_SORT_DESCEND 1u

// One property: text for PT_UNICODE; bytes for PT_BINARY and PT_STRING8;
// ul for PT_LONG (and the error of PT_ERROR); b for PT_BOOLEAN; ft for
// PT_SYSTIME. A column the row does not have comes back with the type
// PT_ERROR.
struct MapiPropValue {
    ULONG tag = 0;
    std::u16string text;
    std::string bytes;
    ULONG ul = 0;
    BOOL b = FALSE;
    FILETIME ft{};
};

// One sort key of SortTable: the property and TABLE_SORT_ASCEND or
// TABLE_SORT_DESCEND.
struct MapiSortKey {
    ULONG tag = 0;
    ULONG order = TABLE_SORT_ASCEND;
};
struct MapiSortOrderSet {
    std::vector<MapiSortKey> keys;
};

// A restriction of a table's rows (IMapiTable::Restrict): one term, or any
// of several (RES_OR, whose children are the terms).
// - RES_PROPERTY: the property `tag` equals `value` (op RELOP_EQ);
// - RES_CONTENT: the text property `tag` is `value` whole (op FL_FULLSTRING),
//   with FL_IGNORECASE compared unit by unit as u16tolower maps them, up to
//   a NUL;
// - RES_BITMASK: the long property `tag` has some bit of `mask` set (op
//   BMR_NEZ);
// - RES_SUBRESTRICTION: some row of the subobject `tag` (a message's
//   recipients, PR_MESSAGE_RECIPIENTS) meets the one child.
#define RES_OR 0x00000001u
#define RES_CONTENT 0x00000003u
#define RES_PROPERTY 0x00000004u
#define RES_BITMASK 0x00000006u
#define RES_SUBRESTRICTION 0x00000009u
#define RELOP_EQ 4u
#define FL_FULLSTRING 0x00000000u
#define FL_IGNORECASE 0x00010000u
#define BMR_NEZ 1u
#define PR_MESSAGE_RECIPIENTS 0x0E12000Du

struct MapiRestriction {
    ULONG type = RES_OR;
    ULONG op = 0;
    ULONG tag = 0;
    MapiPropValue value;
    ULONG mask = 0;
    std::vector<MapiRestriction> children;
};

class IMsgStore;

struct MapiRow {
    std::vector<MapiPropValue> props;
};

struct MapiRowSet {
    std::vector<MapiRow> rows;
};

// Counted objects: the creator holds the first reference.
class IMapiTable {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // The properties of the rows that later queries return, in this order.
    virtual HRESULT SetColumns(const ULONG* tags, ULONG count, ULONG flags) = 0;
    // Up to `count` rows from the cursor on, which moves past them; no rows
    // at the end. Free the set with FreeProws.
    virtual HRESULT QueryRows(LONG count, ULONG flags, MapiRowSet** rows) = 0;
    // Orders the rows by the keys, the first the most significant; a row
    // without a key's property sorts below every value; text compares
    // without case. The cursor goes back to the first row.
    virtual HRESULT SortTable(const MapiSortOrderSet* order, ULONG flags) = 0;
    virtual HRESULT GetRowCount(ULONG flags, ULONG* count) = 0;
    // Limits the rows to those that meet the restriction, or, for none, lets
    // every row back; the cursor goes back to the first row. MAPI_E_TOO_COMPLEX
    // for a restriction the table cannot answer, which leaves it as it was.
    virtual HRESULT Restrict(const MapiRestriction* restriction, ULONG flags) = 0;

protected:
    virtual ~IMapiTable() = default;
};

class IMapiSession {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // The message stores as they are now, in the order they were added.
    virtual HRESULT GetMsgStoresTable(ULONG flags, IMapiTable** table) = 0;
    // The store of an entry identifier from the store table (interface and
    // flags are not used); MAPI_E_NOT_FOUND when no such store exists.
    virtual HRESULT OpenMsgStore(UINT_PTR uiParam, ULONG size, const BYTE* entryId, const void* iid,
                                 ULONG flags, IMsgStore** store) = 0;
    // *result is TRUE when both identifiers name the same object.
    virtual HRESULT CompareEntryIDs(ULONG size1, const BYTE* entryId1, ULONG size2, const BYTE* entryId2,
                                    ULONG flags, ULONG* result) = 0;
    // Removes the store, its folders and messages from the device.
    virtual HRESULT DeleteMsgStore(ULONG size, const BYTE* entryId) = 0;
    // After logging off the session answers MAPI_E_LOGON_FAILED.
    virtual HRESULT Logoff(UINT_PTR uiParam, ULONG flags, ULONG reserved) = 0;

protected:
    virtual ~IMapiSession() = default;
};

// Counted per process: logging on needs at least one initialisation that
// was not undone.
HRESULT MAPIInitialize(void* reserved);
void MAPIUninitialize();
// Profile and password are not used (the phone has one profile). Fails with
// MAPI_E_LOGON_FAILED when the store database cannot be opened, MAPI_E_CORRUPT_DATA
// (mapi_store.h) when its file is there but damaged: it is left as it is.
HRESULT MAPILogonEx(UINT_PTR uiParam, LPCWSTR profile, LPCWSTR password, ULONG flags, IMapiSession** session);
void FreeProws(MapiRowSet* rows);

// The composer's fields; null texts count as empty.
struct MailComposeFields {
    DWORD size = sizeof(MailComposeFields);
    DWORD flags = 0;
    LPCWSTR account = nullptr;
    LPCWSTR messageClass = nullptr;
    LPCWSTR to = nullptr;
    LPCWSTR cc = nullptr;
    LPCWSTR bcc = nullptr;
    LPCWSTR subject = nullptr;
    LPCWSTR body = nullptr;
    DWORD attachmentCount = 0;
    LPCWSTR attachments = nullptr;
};

// Records the request for the composer; E_INVALIDARG for no fields or a
// size that is not the record's, E_FAIL when it could not be recorded.
HRESULT MailComposeMessage(const MailComposeFields* fields);

namespace platform {
namespace mapi {

struct MessageStore {
    std::u16string displayName;
    std::string entryId;
    std::u16string transportProvider;
    // A column whose value comes back as the whole tag PT_ERROR (0: none).
    ULONG errorColumn = 0;
};

// Adds a store after the others; its entry identifier is made unique.
bool AddMessageStore(std::u16string_view displayName, std::u16string_view transportProvider = u"");
// From now on the store table gives the named stores' column `tag` as a
// value whose whole tag is PT_ERROR, as a damaged row does.
bool SetStoreColumnError(std::u16string_view displayName, ULONG tag);
bool RemoveAllMessageStores();
std::vector<MessageStore> MessageStores();

struct ComposedMessage {
    DWORD flags = 0;
    std::u16string account, messageClass, to, cc, bcc, subject, body, attachments;
    DWORD attachmentCount = 0;
};

// Every message the composer was asked for, oldest first, by any process.
std::vector<ComposedMessage> ComposedMessages();

}  // namespace mapi
}  // namespace platform
