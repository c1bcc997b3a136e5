// The list process of the reload test, on the device root that
// VELTRA_DEVICE_ROOT names: the shell's lists of the "SMS" store, one for
// each case of support/ReloadCases.h, and a conversation with the
// correspondent, made at its start; it says "listed" once they are. With the
// argument "backlog-during-reload", the changes the store still tells after
// saying it missed some are held back until half of the lists have begun
// reading their folders again, so that they arrive while the lists are read.
// With "counting-throughout", it reads the inbox's unread count all along,
// and reports once the marker came, however many times the lists reset.
// Then its
// UI thread runs, under a frozen clock that it moves on, until every list
// has reset itself and the marker has come; it prints a line for each list,
// and one for the conversation:
//   <name> TAB <resets> TAB <items> TAB <a Select's items> TAB <first item
//   that differs, or -1> TAB <the list's item there> TAB <the Select's>
// where the Select is made in this process at that moment. Exit status 3
// when the lists or the marker did not come within the hang bound.
#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/clock.h"
#include "platform/mapi_store.h"
#include "platform/window.h"
#include "support/ReloadCases.h"
#include "veltra/services/contacts/PoomDatabase.h"
#include "veltra/services/host/ServiceHost.h"
#include "veltra/services/messaging/MailDatabase.h"
#include "veltra/services/messaging/MessageThreader.h"
#include "veltra/testing/RecordingLog.h"
#include "veltra/testing/Wait.h"

namespace {

using Bstrlib::BString;
using messaging_test::reload::ListCase;
using Veltra::Services::Messaging::MailDatabase;
using Veltra::Services::Messaging::MailQueryResult;
using Veltra::Services::Messaging::MessageID;
using Veltra::Services::Messaging::MessageThreader;

constexpr DWORD kFlushMilliseconds = 500;

class Host : public Veltra::Services::Host::IServiceHost {
public:
    HWND GetMainWindow() override { return reinterpret_cast<HWND>(uintptr_t{0x4d41}); }
    bool GetVisibility() override { return true; }
    nuvex::Movie* GetRootMovie() override { return nullptr; }
    boost::intrusive_ptr<Veltra::Log::IScopedLog> GetScopedLog(const BString&) override { return nullptr; }
};

// Hears the first message created in the marker store.
class MarkerSink : public IMAPIAdviseSink {
public:
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    ULONG OnNotify(ULONG count, NOTIFICATION* notifications) override {
        for (ULONG i = 0; i < count; ++i) {
            if (notifications[i].ulEventType == fnevObjectCreated) m_heard = true;
        }
        return 0;
    }
    bool Heard() const { return m_heard; }

private:
    std::atomic<bool> m_heard{false};
};

// Counts the lists that have begun reading their folders again.
class ReloadLog : public veltra::testing::RecordingLog {
public:
    ReloadLog() : RecordingLog(u"Messaging") {}
    void Write(const boost::posix_time::ptime& time, int level, const BString& category,
               const BString& text) override {
        if (text.ToUtf8().find("missed; reloading") != std::string::npos) ++m_reloads;
        RecordingLog::Write(time, level, category, text);
    }
    int Reloads() const { return m_reloads; }

private:
    std::atomic<int> m_reloads{0};
};

// Advised before the lists' sink, so that the store's delivery thread tells
// it each change first: once the store has said that changes were missed,
// it keeps the thread at the first change after that until `open` holds (or
// the hang bound passed).
class BacklogGate : public IMAPIAdviseSink {
public:
    explicit BacklogGate(std::function<bool()> open) : m_open(std::move(open)) {}
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    ULONG OnNotify(ULONG count, NOTIFICATION* notifications) override {
        bool change = false;
        for (ULONG i = 0; i < count; ++i) {
            if (notifications[i].ulEventType == fnevCriticalError)
                m_missed = true;
            else
                change = true;
        }
        if (m_missed && change && !m_opened) {
            veltra::testing::WaitUntil(m_open);
            m_opened = true;
        }
        return 0;
    }

private:
    std::function<bool()> m_open;
    bool m_missed = false;  // the delivery thread's
    bool m_opened = false;
};

struct Resets {
    void Reset() { ++count; }
    int count = 0;
};

std::string Hex(const MessageID& id) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (ULONG i = 0; i < id.GetLength(); ++i) {
        hex += kDigits[id.GetBuffer()[i] >> 4];
        hex += kDigits[id.GetBuffer()[i] & 15];
    }
    return hex;
}

// Each item as a holder reads it: its id and what a list shows of it.
std::vector<std::string> Items(MailQueryResult& result) {
    std::vector<std::string> items;
    for (int i = 0; i < result.GetCount(); ++i) {
        auto* message = result.GetItem(i);
        items.push_back(Hex(message->GetID()) + " " + message->GetSender().ToUtf8() + " <" +
                        message->GetSenderAddress().ToUtf8() + "> to " + message->GetReceiver().ToUtf8() +
                        " \"" + message->GetSubject().ToUtf8() + "\" at " +
                        std::to_string(message->GetTimeReceived().GetFileTimeInt64()) +
                        (message->GetUnread() ? " unread" : " read"));
    }
    return items;
}

std::vector<std::string> Entries(MessageThreader& conversation) {
    std::vector<std::string> entries;
    for (int i = 0; i < conversation.GetCount(); ++i) {
        auto* entry = conversation.GetItem(i);
        entries.push_back(Hex(entry->GetMessageID()) + " " + entry->GetSender().ToUtf8() + " to " +
                          entry->GetReceiver().ToUtf8() + " \"" + entry->GetMessageBody().ToUtf8() +
                          "\" at " + std::to_string(entry->GetReceivedTime().GetFileTimeInt64()));
    }
    return entries;
}

void Report(const std::string& name, int resets, const std::vector<std::string>& listed,
            const std::vector<std::string>& selected) {
    size_t differs = 0;
    while (differs < listed.size() && differs < selected.size() && listed[differs] == selected[differs])
        ++differs;
    const bool same = listed.size() == selected.size() && differs == listed.size();
    std::printf("%s\t%d\t%zu\t%zu\t%lld\t%s\t%s\n", name.c_str(), resets, listed.size(), selected.size(),
                same ? -1LL : static_cast<long long>(differs),
                differs < listed.size() ? listed[differs].c_str() : "(none)",
                differs < selected.size() ? selected[differs].c_str() : "(none)");
}

class ListProcess {
public:
    ListProcess() {
        CThreadDispatcher::RegisterMain(&m_dispatcher);
        Veltra::Services::Host::ServiceHost::Set(&m_host);
        MAPIInitialize(nullptr);
        MAPILogonEx(0, nullptr, nullptr, 0, &m_session);
    }
    ~ListProcess() {
        if (m_marker) m_marker->Unadvise(m_markerConnection);
        if (m_marker) m_marker->Release();
        if (m_session) m_session->Release();
        MAPIUninitialize();
        Veltra::Services::Contacts::PoomDatabase::Destroy();
        Veltra::Services::Host::ServiceHost::Set(nullptr);
        CThreadDispatcher::UnregisterMain();
    }

    int Run(const std::string& mode) {
        const std::vector<ListCase> cases = messaging_test::reload::ListCases();
        std::vector<Resets> resets(cases.size() + 1);
        const int half = static_cast<int>(cases.size() / 2);
        BacklogGate gate([this, half] { return m_log.Reloads() >= half; });
        IMsgStore* sms = OpenStore(u"SMS");
        if (!sms) return 2;
        ULONG gateConnection = 0;
        if (mode == messaging_test::reload::kBacklogDuringReload &&
            sms->Advise(0, nullptr,
                        fnevObjectCreated | fnevObjectDeleted | fnevObjectModified | fnevObjectMoved, &gate,
                        &gateConnection) != S_OK)
            return 2;
        const bool counting = mode == messaging_test::reload::kCountingThroughout;
        MailDatabase database(BString(u"SMS"), m_log.Log());
        std::vector<boost::intrusive_ptr<MailQueryResult>> lists;
        for (size_t i = 0; i < cases.size(); ++i) {
            lists.push_back(Select(database, cases[i]));
            lists.back()->CollectionReset.Connect(&resets[i], &Resets::Reset);
        }
        const BString correspondent(messaging_test::reload::kCorrespondent);
        const auto conversation = Conversation(correspondent);
        conversation->CollectionReset.Connect(&resets.back(), &Resets::Reset);
        if (!AdviseMarker()) return 2;
        std::printf("%s\n", messaging_test::reload::kListed);
        std::fflush(stdout);

        const bool heard = RunUntil([&] {
            if (counting) {
                ReadUnreadCount(*sms);
                return m_markerSink.Heard();
            }
            for (const Resets& list : resets) {
                if (list.count == 0) return false;
            }
            return m_markerSink.Heard();
        });
        // What the lists heard before the marker, and the arrivals it left
        // waiting for the flush timer.
        m_dispatcher.RunAll();
        Elapse(kFlushMilliseconds);
        for (size_t i = 0; i < cases.size(); ++i)
            Report(cases[i].name, resets[i].count, Items(*lists[i]), Items(*Select(database, cases[i])));
        Report("the conversation", resets.back().count, Entries(*conversation),
               Entries(*Conversation(correspondent)));
        std::fflush(stdout);
        if (gateConnection) sms->Unadvise(gateConnection);
        sms->Release();
        return heard ? 0 : 3;
    }

private:
    struct Release {
        void operator()(MessageThreader* threader) const { threader->Release(); }
    };

    boost::intrusive_ptr<MailQueryResult> Select(MailDatabase& database, const ListCase& list) {
        Veltra::Services::Messaging::MailSortBy sortBy = list.sortBy;
        return boost::static_pointer_cast<MailQueryResult>(database.Select(list.where.get(), &sortBy));
    }

    std::unique_ptr<MessageThreader, Release> Conversation(const BString& number) {
        std::unique_ptr<MessageThreader, Release> conversation(
            new MessageThreader(number, number, m_log.Log().get()));
        conversation->AddRef();
        return conversation;
    }

    IMsgStore* OpenStore(const char16_t* name) {
        for (const auto& known : platform::mapi::MessageStores()) {
            if (known.displayName != name) continue;
            IMsgStore* store = nullptr;
            m_session->OpenMsgStore(0, static_cast<ULONG>(known.entryId.size()),
                                    reinterpret_cast<const BYTE*>(known.entryId.data()), nullptr, 0, &store);
            return store;
        }
        return nullptr;
    }

    // As a shown unread count reads it.
    static void ReadUnreadCount(IMsgStore& store) {
        std::string inbox;
        ULONG type = 0;
        IMAPIProp* folder = nullptr;
        if (store.GetReceiveFolder(nullptr, 0, &inbox) != S_OK ||
            store.OpenEntry(static_cast<ULONG>(inbox.size()), reinterpret_cast<const BYTE*>(inbox.data()),
                            nullptr, 0, &type, &folder) != S_OK)
            return;
        const ULONG tag = PR_CONTENT_UNREAD;
        ULONG count = 0;
        MapiPropValue* values = nullptr;
        if (SUCCEEDED(folder->GetProps(&tag, 1, 0, &count, &values))) MAPIFreeBuffer(values);
        folder->Release();
    }

    bool AdviseMarker() {
        m_marker = OpenStore(messaging_test::reload::kMarkerStore);
        return m_marker &&
               m_marker->Advise(0, nullptr, fnevObjectCreated, &m_markerSink, &m_markerConnection) == S_OK;
    }

    // The UI thread's messages and jobs until done() holds, or the hang
    // bound passed; the store's notifications arrive on its own thread.
    bool RunUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + veltra::testing::kHangBound;
        for (;;) {
            Pump();
            m_dispatcher.RunAll();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void Elapse(DWORD milliseconds) {
        m_clock.Advance(milliseconds);
        Pump();
        m_dispatcher.RunAll();
    }

    static void Pump() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }

    platform::TestClock m_clock;
    CThreadDispatcher m_dispatcher;
    Host m_host;
    ReloadLog m_log;
    IMapiSession* m_session = nullptr;
    IMsgStore* m_marker = nullptr;
    ULONG m_markerConnection = 0;
    MarkerSink m_markerSink;
};

}  // namespace

int main(int argc, char** argv) {
    ListProcess process;
    return process.Run(argc > 1 ? argv[1] : "");
}
