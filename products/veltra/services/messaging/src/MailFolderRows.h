// One folder of a mail query read from its contents table, the way every
// listing of a query reads it (a Select, and a list's reload): restricted by
// the store to the messages that may match, sorted by the store, each row
// decided by the condition's row test without opening its message.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <vector>

#include "corvane/Log.h"
#include "platform/mapi_store.h"
#include "veltra/services/database/Query.h"
#include "veltra/services/messaging/MailMessage.h"
#include "veltra/services/messaging/MailWhereCondition.h"

namespace Veltra::Services::Messaging {

// The messages of the folder's rows in the store's order: those whose rows
// match go to `matched`, those whose rows cannot decide the condition (a
// receiver among several To names or in a MIME source) to `undecided`. Throws
// Veltra::Services::Database::Exception when the folder cannot be read.
void ReadFolderRows(IMAPIFolder& folder, IMsgStore* store, const boost::intrusive_ptr<Log::IScopedLog>& log,
                    const MailWhereCondition* where, const Database::ISortBy* sortBy, bool inbox,
                    std::vector<std::shared_ptr<MailMessage>>& matched,
                    std::vector<std::shared_ptr<MailMessage>>& undecided);

}  // namespace Veltra::Services::Messaging
