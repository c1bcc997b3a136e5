// Each folder's kept counts of its messages and of those without the read
// flag.
#pragma once

#include <cstdint>
#include <string>

#include "store_database.h"

namespace platform::mapi::detail {

// A folder's messages, and those without the read flag, are kept in
// folder_counts, so that counting reads no message. Once they stand for the
// journal as it is (counts_journaled holds its last change), every write here
// keeps them and stamps them with its own last change. A build that does not
// keep them (an earlier one, on the same file) journals its writes without
// the stamp, which leaves them to be counted again by the next write here,
// within that write; until then readers count the folder's messages
// themselves, storing nothing, so that no reader ever takes the write lock.
// An unread count of NULL (an earlier build left it to be counted) makes
// them so too. A file without the tables (it could not take them) has its
// folders counted each time.

// Whether the counts stand for the journal as it is.
bool CountsCurrent(Database& database);

// The SQL condition that the message whose id is `message` lacks the read
// flag, with PR_MESSAGE_FLAGS bound to the parameter `flagsTag`.
std::string UnreadSql(const char* message, const char* flagsTag);

// 1 for a message without the read flag, 0 for one with it.
int64_t Unread(Database& database, int64_t message);

// Counts every folder's messages anew and stamps them with the journal's
// last change, within the write transaction under way. False when the file
// has no counts (or cannot be written), which leaves them as they were.
bool Recount(Database& database);

}  // namespace platform::mapi::detail
