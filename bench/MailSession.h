// A mail session on a message store of the device root (the first unless
// told), opened once the benchmark has filled the store and released when it
// goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/mapi_store.h"

namespace bench {

struct MailSession {
    explicit MailSession(size_t storeIndex = 0) {
        MAPIInitialize(nullptr);
        MAPILogonEx(0, nullptr, nullptr, 0, &session);
        const std::string id = platform::mapi::MessageStores()[storeIndex].entryId;
        session->OpenMsgStore(0, static_cast<ULONG>(id.size()), reinterpret_cast<const BYTE*>(id.data()),
                              nullptr, 0, &store);
    }
    ~MailSession() {
        if (store) store->Release();
        if (session) session->Release();
        MAPIUninitialize();
    }
    MailSession(const MailSession&) = delete;
    MailSession& operator=(const MailSession&) = delete;

    IMapiSession* session = nullptr;
    IMsgStore* store = nullptr;
};

// Counts the notifications a store's watch hears.
class CountingSink : public IMAPIAdviseSink {
public:
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    ULONG OnNotify(ULONG count, NOTIFICATION*) override {
        heard += count;
        return 0;
    }
    std::atomic<ULONG> heard{0};
};

}  // namespace bench
