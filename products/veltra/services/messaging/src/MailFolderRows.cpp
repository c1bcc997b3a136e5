#include "MailFolderRows.h"

#include <algorithm>
#include <iterator>

#include "MapiHeld.h"
#include "veltra/services/database/Exception.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

namespace {

// Failures carry the name that the database's readers know them by.
constexpr char kRead[] = "Veltra::database::MailDatabase::ReadMessagesFromFolder";
constexpr ULONG kRowBatch = 10;

constexpr ULONG kMessageColumns[] = {
    PR_ENTRYID,        PR_SENDER_NAME,   PR_SENDER_EMAIL_ADDRESS, PR_SUBJECT,    PR_MESSAGE_DELIVERY_TIME,
    PR_CONTENT_LENGTH, PR_MESSAGE_CLASS, PR_MESSAGE_FLAGS,        PR_MSG_STATUS, PR_DISPLAY_TO};
static_assert(std::size(kMessageColumns) == kRowColumnCount);

void Check(HRESULT hr, int line) {
    if (FAILED(hr)) throw Database::Exception(hr, kRead, line);
}

ULONG SortTag(const BString& field) {
    const struct {
        const char16_t* name;
        ULONG tag;
    } keys[] = {{u"DeliveryTime", PR_MESSAGE_DELIVERY_TIME},
                {u"Sender", PR_SENDER_NAME},
                {u"SenderAddress", PR_EMAIL_ADDRESS},
                {u"Subject", PR_SUBJECT},
                {u"Size", PR_CONTENT_LENGTH}};
    for (const auto& key : keys) {
        if (BString(field).caselessEqual(BString(key.name)) == 1) return key.tag;
    }
    return 0;
}

}  // namespace

void ReadFolderRows(IMAPIFolder& folder, IMsgStore* store, const boost::intrusive_ptr<Log::IScopedLog>& log,
                    const MailWhereCondition* where, const Database::ISortBy* sortBy, bool inbox,
                    std::vector<std::shared_ptr<MailMessage>>& matched,
                    std::vector<std::shared_ptr<MailMessage>>& undecided) {
    IMapiTable* rawTable = nullptr;
    Check(folder.GetContentsTable(0, &rawTable), 266);
    Held<IMapiTable> table(rawTable);
    if (sortBy) {
        MapiSortOrderSet order;
        order.keys.push_back(
            {SortTag(sortBy->GetField()), sortBy->GetDirection() == Database::SortDirection::Descending
                                              ? TABLE_SORT_DESCEND
                                              : TABLE_SORT_ASCEND});
        table->SortTable(&order, 0);  // an unknown field still lists the messages
    }
    MailRowScope scope(inbox);
    // The store reads only the messages that may match: those it finds by
    // its indexes for the condition's comparisons. Every row it gives is
    // still decided by the condition, as any other row would be; a store
    // that cannot restrict its table gives every row.
    MapiRestriction anyOf;
    if (where && where->StoreTerms(anyOf, scope)) table->Restrict(&anyOf, 0);
    // The To names only where the condition or the order asks for the
    // receiver, which they tell: another list reads each shown message's
    // receiver when it is asked for.
    const BString receiver(u"Receiver");
    const bool receivers = (where && where->TestsField(receiver)) ||
                           (sortBy && BString(sortBy->GetField()).caselessEqual(receiver) == 1);
    Check(table->SetColumns(kMessageColumns, std::size(kMessageColumns) - (receivers ? 0 : 1), 0), 318);
    ULONG remaining = 0;
    Check(table->GetRowCount(0, &remaining), 323);
    while (remaining > 0) {
        const ULONG batch = remaining > kRowBatch ? kRowBatch : remaining;
        MapiRowSet* rawRows = nullptr;
        if (FAILED(table->QueryRows(static_cast<LONG>(batch), 0, &rawRows)) || !rawRows)
            throw Database::Exception(BString(u"Couldn't find the Mail store"), kRead, 344);
        std::unique_ptr<MapiRowSet, RowsFreer> rows(rawRows);
        if (rows->rows.empty()) break;  // the folder shrank meanwhile
        remaining -= std::min<ULONG>(remaining, static_cast<ULONG>(rows->rows.size()));
        for (const MapiRow& row : rows->rows) {
            const int answer = where ? where->IsMatch(row, scope) : kMatch;
            if (answer == kNoMatch) continue;
            const std::string& id = row.props.empty() ? std::string() : row.props[kRowEntryId].bytes;
            MessageID messageId;
            messageId.Init(static_cast<ULONG>(id.size()), reinterpret_cast<const BYTE*>(id.data()));
            auto message = std::make_shared<MailMessage>();
            message->InitFromRow(messageId, store, row);
            message->SetLog(log);
            (answer == kMatch ? matched : undecided).push_back(std::move(message));
        }
    }
}

}  // namespace Veltra::Services::Messaging
