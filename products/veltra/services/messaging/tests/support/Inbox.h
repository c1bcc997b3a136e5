// A store's inbox, opened as the mail service opens it.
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

}  // namespace messaging_test
