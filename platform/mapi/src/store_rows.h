// The rows of stores, folders, messages and their values and recipients:
// where each is found, and the steps of a write that change them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi_store.h"
#include "store_database.h"
#include "transactions.h"

namespace platform::mapi::detail {

// Folder rows of a store, made on first use: only then is it a write, which
// waits for other processes' writes.
int64_t FolderId(Database& database, int64_t store, platform::mapi::FolderKind kind);

struct StoreRow {
    int64_t id = 0;
    std::u16string name;
};

bool FindStoreByName(Database& database, std::u16string_view name, StoreRow& store);
bool FindStoreById(Database& database, int64_t id, StoreRow& store);

// Where a message lies: its folder and the folder's store.
struct Location {
    int64_t folder = 0;
    int64_t store = 0;
};

// What a failed step of a read answers: damage as damage (traced), not as
// absence.
HRESULT ReadFailure(Database& database, int result);

// S_OK, MAPI_E_NOT_FOUND, or the failure of the read.
HRESULT FindMessage(Database& database, int64_t message, Location& location);
bool LocateMessage(Database& database, int64_t message, Location& location);
bool LocateFolder(Database& database, int64_t folder, int64_t& store, int& kind);

// The values of a message of the folder.
bool SetMessageProps(Write& write, int64_t message, int64_t folder, const std::vector<MapiPropValue>& values);

// S_OK, MAPI_E_NOT_FOUND when the message lacks the property, or the failure
// of the read.
HRESULT FindMessageProp(Database& database, int64_t message, ULONG tag, MapiPropValue& value);
bool ReadMessageProp(Database& database, int64_t message, ULONG tag, MapiPropValue& value);

bool AddRecipient(Database& database, int64_t message, const platform::mapi::Recipient& recipient);

// Removes a message of the folder with its values and recipients.
bool RemoveMessage(Write& write, int64_t message, int64_t folder);
// Moves the counts of a message from one folder to another.
bool MoveCounts(Write& write, int64_t message, int64_t from, int64_t to);
// Moves a message between folders.
bool MoveMessageRow(Write& write, int64_t message, int64_t from, int64_t to);

}  // namespace platform::mapi::detail
