// What the mail database tests share: a device root with the stores "SMS"
// and "Work", the UI thread's dispatcher and message queue under a frozen
// clock, a recorded log, a session of the test's own for reading the stores,
// and a listener that writes down a result's changes.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/window.h"
#include "veltra/services/messaging/MailDatabase.h"
#include "veltra/testing/RecordingLog.h"
#include "veltra/testing/Wait.h"

namespace messaging_test {

// Times in whole minutes after a fixed day, so that order is easy to read.
inline FILETIME Minute(int minute) {
    const uint64_t units = 0x01DC000000000000ull + static_cast<uint64_t>(minute) * 600000000ull;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

// A result's announcements as "+index", "-index", "=index" and "created",
// "deleted", "changed", "moved".
class ResultChanges {
public:
    explicit ResultChanges(Veltra::Services::Messaging::MailQueryResult& result) {
        result.ItemsAdded.Connect(this, &ResultChanges::Added);
        result.ItemsRemoved.Connect(this, &ResultChanges::Removed);
        result.ItemsReplaced.Connect(this, &ResultChanges::Replaced);
        result.MessageCreated.Connect(this, &ResultChanges::Created);
        result.MessageDeleted.Connect(this, &ResultChanges::Deleted);
        result.MessageChanged.Connect(this, &ResultChanges::Changed);
        result.MessageMoved.Connect(this, &ResultChanges::Moved);
    }

    void Added(int index, int count) { Note("+", index, count); }
    void Removed(int index, int count) { Note("-", index, count); }
    void Replaced(int index, int count) { Note("=", index, count); }
    void Created(Veltra::Services::Messaging::MessageID) { seen.push_back("created"); }
    void Deleted(Veltra::Services::Messaging::MessageID) { seen.push_back("deleted"); }
    void Changed(Veltra::Services::Messaging::MessageID) { seen.push_back("changed"); }
    void Moved(Veltra::Services::Messaging::MessageID) { seen.push_back("moved"); }

    std::vector<std::string> seen;

private:
    void Note(const char* kind, int index, int count) {
        seen.push_back(kind + std::to_string(index) + (count == 1 ? "" : "x" + std::to_string(count)));
    }
};

class MailDatabaseSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"SMS", u"SMS"));
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work", u"SMTP"));
        CThreadDispatcher::RegisterMain(&dispatcher);
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), S_OK);
    }

    void TearDown() override {
        for (IMsgStore* store : m_stores) store->Release();
        if (session) session->Release();
        MAPIUninitialize();
        CThreadDispatcher::UnregisterMain();
        Pump();
    }

    std::unique_ptr<Veltra::Services::Messaging::MailDatabase> Open(const char16_t* name) {
        return std::make_unique<Veltra::Services::Messaging::MailDatabase>(Bstrlib::BString(name), log.Log());
    }

    static boost::intrusive_ptr<Veltra::Services::Messaging::MailQueryResult> Select(
        Veltra::Services::Messaging::MailDatabase& database,
        Veltra::Services::Database::IWhereCondition* where, Veltra::Services::Database::ISortBy* sortBy) {
        return boost::static_pointer_cast<Veltra::Services::Messaging::MailQueryResult>(
            database.Select(where, sortBy));
    }

    std::string Deliver(const char16_t* sender, FILETIME time,
                        platform::mapi::FolderKind folder = platform::mapi::FolderKind::Inbox,
                        const char16_t* store = u"Work") {
        platform::mapi::IncomingMessage incoming;
        incoming.senderName = sender;
        incoming.subject = sender;
        incoming.deliveryTime = time;
        incoming.plainBody = "text";
        return platform::mapi::DeliverMessage(store, incoming, folder);
    }

    // The store as the test's own session opens it.
    IMsgStore* Store(const char16_t* name) {
        for (const auto& known : platform::mapi::MessageStores()) {
            if (known.displayName != name) continue;
            IMsgStore* store = nullptr;
            EXPECT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(known.entryId.size()),
                                            reinterpret_cast<const BYTE*>(known.entryId.data()), nullptr, 0,
                                            &store),
                      S_OK);
            if (store) m_stores.push_back(store);
            return store;
        }
        return nullptr;
    }

    std::shared_ptr<Veltra::Services::Messaging::MailMessage> Message(const std::string& id,
                                                                      const char16_t* store = u"Work") {
        Veltra::Services::Messaging::MessageID messageId;
        messageId.Init(static_cast<ULONG>(id.size()), reinterpret_cast<const BYTE*>(id.data()));
        auto message = std::make_shared<Veltra::Services::Messaging::MailMessage>();
        message->Init(messageId, Store(store));
        return message;
    }

    static std::vector<std::string> Senders(Veltra::Services::Messaging::MailQueryResult& result) {
        std::vector<std::string> senders;
        for (int i = 0; i < result.GetCount(); ++i)
            senders.push_back(result.GetItem(i)->GetSender().ToUtf8());
        return senders;
    }

    // The UI thread's message loop until its queue is empty: due timers post
    // their tick jobs.
    static void Pump() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }

    // Runs the UI thread's jobs until done() holds, or the test hung: the
    // store's notifications arrive on its own thread meanwhile.
    template <class Done>
    bool RunUntil(Done done) {
        const auto end = std::chrono::steady_clock::now() + veltra::testing::kHangBound;
        for (;;) {
            Pump();
            dispatcher.RunAll();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Moves the frozen clock and runs what became due.
    void Elapse(DWORD milliseconds) {
        clock.Advance(milliseconds);
        Pump();
        dispatcher.RunAll();
    }

    platform::ScopedDeviceRoot root;
    platform::TestClock clock;
    CThreadDispatcher dispatcher;
    veltra::testing::RecordingLog log{u"Messaging"};
    IMapiSession* session = nullptr;

private:
    std::vector<IMsgStore*> m_stores;
};

}  // namespace messaging_test
