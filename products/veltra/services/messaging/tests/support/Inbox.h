// A store's inbox and Sent Items, opened as the mail service opens them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/mapi_store.h"

namespace messaging_test {

// The store's receive folder, or null (a test failure) when it cannot be
// opened. The caller releases it.
inline IMAPIFolder* OpenInbox(IMsgStore* store) {
    std::string inboxId;
    EXPECT_EQ(store->GetReceiveFolder(nullptr, 0, &inboxId), S_OK);
    ULONG type = 0;
    IMAPIProp* inbox = nullptr;
    EXPECT_EQ(store->OpenEntry(static_cast<ULONG>(inboxId.size()),
                               reinterpret_cast<const BYTE*>(inboxId.data()), nullptr, 0, &type, &inbox),
              S_OK);
    return static_cast<IMAPIFolder*>(inbox);
}

// The entry identifier of the store's Sent Items, or "" (a test failure).
inline std::string SentItemsId(IMsgStore* store) {
    const ULONG tag = PR_IPM_SENTMAIL_ENTRYID;
    ULONG count = 0;
    MapiPropValue* values = nullptr;
    EXPECT_EQ(store->GetProps(&tag, 1, 0, &count, &values), S_OK);
    std::string id = values ? values[0].bytes : std::string();
    MAPIFreeBuffer(values);
    return id;
}

}  // namespace messaging_test
