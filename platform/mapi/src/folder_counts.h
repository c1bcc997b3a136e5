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
// the stamp, which leaves them to be counted again once, by the first count
// after it; until then no write keeps them. A folder whose unread count is
// NULL has it counted from its messages at its next count: a delete that
// takes most of a folder reads the flags of those that stay, not of those
// that go. A file without the tables (it could not take them) has its
// folders counted each time.

// Whether the counts stand for the journal as it is.
bool CountsCurrent(Database& database);

// The SQL condition that the message whose id is `message` lacks the read
// flag, with PR_MESSAGE_FLAGS bound to the parameter `flagsTag`.
std::string UnreadSql(const char* message, const char* flagsTag);

// 1 for a message without the read flag, 0 for one with it.
int64_t Unread(Database& database, int64_t message);

// Makes the folder's counts stand for its messages: every folder's, stamped
// with the journal's last change, when the counts do not stand for the
// journal; otherwise the folder's unread count when it is to be counted.
// False when the file cannot be written (or has no counts).
bool Recount(Database& database, int64_t folder);

}  // namespace platform::mapi::detail
