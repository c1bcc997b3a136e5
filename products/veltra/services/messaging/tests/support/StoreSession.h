// What the message tests share: a device root with the stores "SMS" and
// "Work", a logged-on session with "Work" open, registry values written as
// the phone's programs write them, and messages made from delivered ones.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "corvane/RegistryKey.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/utf.h"
#include "veltra/services/messaging/MailMessage.h"

namespace messaging_test {

// ASSERT_TRUE returns only from this helper, which must therefore return void. A failed write
// marks the test as failed, but the caller runs on unless it checks HasFatalFailure.
inline void SetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
    RegistryKey key(root, path);
    ASSERT_TRUE(key.WriteDWORD(name, value)) << platform::Utf16ToUtf8(path);
}

inline void SetString(HKEY root, const char16_t* path, const char16_t* name, const char16_t* value) {
    RegistryKey key(root, path);
    ASSERT_TRUE(key.WriteString(name, value)) << platform::Utf16ToUtf8(path);
}

class StoreSession : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of these two calls counts: the lookup below takes index 1 as "Work", so a
        // store added before it would shift that index.
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"SMS", u"SMS"));
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work", u"SMTP"));
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), S_OK);
        const std::string id = platform::mapi::MessageStores()[1].entryId;
        ASSERT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(id.size()),
                                        reinterpret_cast<const BYTE*>(id.data()), nullptr, 0, &store),
                  S_OK);
    }
    // GoogleTest calls this even when an assertion in SetUp stopped it early, so either pointer
    // may still be null. The store goes before the session it was opened from, and both before
    // MAPI is shut down.
    void TearDown() override {
        if (store) store->Release();
        if (session) session->Release();
        MAPIUninitialize();
    }

    // A message object for a message of "Work".
    std::unique_ptr<Veltra::Services::Messaging::MailMessage> Message(const std::string& entryId) {
        Veltra::Services::Messaging::MessageID id;
        id.Init(static_cast<ULONG>(entryId.size()), reinterpret_cast<const BYTE*>(entryId.data()));
        auto message = std::make_unique<Veltra::Services::Messaging::MailMessage>();
        message->Init(id, store);
        return message;
    }

    std::unique_ptr<Veltra::Services::Messaging::MailMessage> Deliver(
        const platform::mapi::IncomingMessage& incoming) {
        const std::string id = platform::mapi::DeliverMessage(u"Work", incoming);
        // An ASSERT cannot be used in a function that returns a value, so after a failed delivery
        // this goes on and builds a message from an empty id.
        EXPECT_FALSE(id.empty());
        return Message(id);
    }

    // As a member, the root exists before SetUp adds stores and is destroyed only after TearDown.
    platform::ScopedDeviceRoot root;
    IMapiSession* session = nullptr;
    IMsgStore* store = nullptr;
};

}  // namespace messaging_test
