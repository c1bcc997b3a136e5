// SMS conversations over the message-store stand-in, each beside its floor.
// Opening one, with 2,000, 5,000 and 20,000 messages in the "SMS" store (one
// in ten exchanged with the correspondent, half of those sent):
// - BM_OpenConversation: a new conversation until it is complete, every
//   message of the correspondent loaded and inserted, the UI thread's jobs
//   run;
// - BM_OpenConversationFloor: bare SQLite reading the correspondent's
//   messages (by sender address or by a recipient's name) with their time,
//   sender and text from the stand-in's tables, newest first.
// Opening one of 500 people's conversations, 40 texts (half received, half
// sent), with 2,000 and 20,000 texts in the "SMS" store:
// - BM_OpenPersonConversation: as BM_OpenConversation;
// - BM_OpenPersonConversationFloor: bare SQLite finding that person's texts
//   by indexes of senders' addresses and recipients' names (made for it when
//   the store lacks them, after the conversation's cases of that size ran),
//   with the values a list reads of each (sender, address, text, time, size,
//   class, flags and status) and their To names, newest first.
// The message page's list of conversations, with 2,000 and 20,000 texts of
// that layout in the "SMS" store:
// - BM_ListConversations: MailDatabase::Select of the inbox by delivery
//   time, newest first, and every item's sender read to group them (texts
//   counted by sender), as the page's group function does;
// - BM_ListConversationsFloor: bare SQLite reading the inbox's rows with the
//   nine values a list reads (number, sender, address, text, time, size,
//   class, flags, status), newest first, grouped the same way.
// Deleting a conversation of 10,000 texts, half received and half sent:
// - BM_DeleteConversation: DeleteThread on the open conversation, then the
//   UI thread's jobs run until the conversation is empty; the texts are
//   delivered and the conversation opened before each iteration, untimed;
// - BM_DeleteConversationFloor: bare SQLite deleting 10,000 rows one by one
//   in one transaction, in a file of its own beside the store, with the
//   store's write-ahead log and synchronous=NORMAL; the rows are written
//   before each iteration, untimed.
// Each iteration's writing, untimed, ends with the write-ahead file copied
// into the database, so that the delete does not pay for copying what was
// written before it.
// The brief run of the test command deletes 500, which keeps its setup
// short under the sanitizers.
// The first and the second conversation opened in a process, with 2,000 and
// 20,000 texts of the people's layout, 40 of them exchanged with each of two
// people, and a contact for each of the 500 people:
// - BM_FirstAndSecondConversation/texts/wait: a fresh process of this
//   program makes what the shell has at its start (the "SMS" mail database
//   and the contact database with its favourites), waits `wait` ms (300:
//   about when a page shows; 0: at once), then opens one person's
//   conversation as the message page does (MessageThreader until complete,
//   which finds the person's contact by number, and the contact found by
//   number for the page), then another person's; first_ms and second_ms
//   are the medians of their times over the processes, ratio the median of
//   first over second. Its floor is BM_OpenPersonConversationFloor of the
//   same size in the same run. The brief run starts one process for each.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "FreshProcess.h"
#include "VirtualScreen.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/poom.h"
#include "platform/utf.h"
#include "platform/window.h"
#include "veltra/services/contacts/PoomDatabase.h"
#include "veltra/services/host/ServiceHost.h"
#include "veltra/services/messaging/MailDatabase.h"
#include "veltra/services/messaging/MailQueryResult.h"
#include "veltra/services/messaging/MessageThreader.h"

namespace {

constexpr char16_t kNumber[] = u"+4917000001";
constexpr int kDeletedTexts = 10000;
constexpr int kBriefDeletedTexts = 500;

int DeletedTexts() {
    return bench::BriefRun() ? kBriefDeletedTexts : kDeletedTexts;
}

FILETIME Minute(int64_t minute) {
    const uint64_t units = 0x01DC000000000000ull + static_cast<uint64_t>(minute) * 600000000ull;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

class Host : public Veltra::Services::Host::IServiceHost {
public:
    HWND GetMainWindow() override { return nullptr; }
    bool GetVisibility() override { return true; }
    nuvex::Movie* GetRootMovie() override { return nullptr; }
    boost::intrusive_ptr<Veltra::Log::IScopedLog> GetScopedLog(const Bstrlib::BString&) override {
        return nullptr;
    }
};

std::u16string PersonNumber(int person) {
    std::u16string digits;
    for (int i = 0, n = person; i < 5; ++i, n /= 10)
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
    return u"+49170" + digits;
}

// The people of the second layout, and the texts exchanged with the person
// of kNumber (PersonNumber(1)) there.
constexpr int kPeople = 500;
constexpr int kTheirs = 40;

// Delivers `texts` texts, text i exchanged with `numberOf(i)` at minute
// `minuteOf(i)`, every other one sent, in one write per folder.
void DeliverTexts(int texts, const std::function<std::u16string(int)>& numberOf,
                  const std::function<int64_t(int)>& minuteOf) {
    std::vector<platform::mapi::IncomingMessage> inbox, sentItems;
    for (int i = 0; i < texts; ++i) {
        const std::u16string number = numberOf(i);
        platform::mapi::IncomingMessage message;
        message.messageClass = u"IPM.SMStext";
        message.subject = u"Text";
        message.deliveryTime = Minute(minuteOf(i));
        if (i % 2) {
            message.senderName = u"Me";
            message.recipients = {{MAPI_TO, number, number, u"SMS"}};
            sentItems.push_back(std::move(message));
        } else {
            message.senderName = number;
            message.senderAddress = number;
            inbox.push_back(std::move(message));
        }
    }
    platform::mapi::DeliverMessages(u"SMS", inbox, platform::mapi::FolderKind::Inbox);
    platform::mapi::DeliverMessages(u"SMS", sentItems, platform::mapi::FolderKind::SentItems);
}

// The second layout: `messages` texts exchanged with kPeople people, kTheirs
// of them with the person of kNumber, every other one sent.
void DeliverPeoplesTexts(int messages) {
    DeliverTexts(
        messages, [](int i) { return PersonNumber(i < kTheirs ? 1 : 2 + (i * 7) % (kPeople - 1)); },
        [](int i) { return (static_cast<int64_t>(i) * 7919) % 100000; });
}

// A device root whose "SMS" store holds `messages` texts, the UI thread's
// dispatcher and the contact database's host. With `people`, the texts are
// those of DeliverPeoplesTexts.
struct Setup {
    Setup(int messages, bool people) : size(messages), people(people) {
        platform::mapi::AddMessageStore(u"SMS", u"SMS");
        if (people) {
            // The test command's brief run delivers a tenth.
            DeliverPeoplesTexts(bench::BriefRun() ? messages / 10 : messages);
            conversation = kTheirs;
            CThreadDispatcher::RegisterMain(&dispatcher);
            Veltra::Services::Host::ServiceHost::Set(&host);
            return;
        }
        std::vector<platform::mapi::IncomingMessage> inbox, sentItems;
        for (int i = 0; i < messages; ++i) {
            const bool ours = i % 10 == 0;
            const bool sent = ours && i % 20 == 0;
            const std::u16string other = u"+49170" + std::u16string(1, static_cast<char16_t>(u'1' + i % 9));
            platform::mapi::IncomingMessage message;
            message.messageClass = u"IPM.SMStext";
            message.subject = u"Text";
            // Out of order, so that the inserts have work to do.
            message.deliveryTime = Minute((static_cast<int64_t>(i) * 7919) % 100000);
            if (sent) {
                message.senderName = u"Me";
                message.recipients = {{MAPI_TO, kNumber, kNumber, u"SMS"}};
            } else {
                message.senderName = ours ? kNumber : other;
                message.senderAddress = ours ? kNumber : other;
            }
            (sent ? sentItems : inbox).push_back(std::move(message));
            if (ours) ++conversation;
        }
        platform::mapi::DeliverMessages(u"SMS", inbox, platform::mapi::FolderKind::Inbox);
        platform::mapi::DeliverMessages(u"SMS", sentItems, platform::mapi::FolderKind::SentItems);
        CThreadDispatcher::RegisterMain(&dispatcher);
        Veltra::Services::Host::ServiceHost::Set(&host);
    }
    ~Setup() {
        Veltra::Services::Contacts::PoomDatabase::Destroy();
        Veltra::Services::Host::ServiceHost::Set(nullptr);
        CThreadDispatcher::UnregisterMain();
    }
    int size;
    bool people;
    int conversation = 0;
    // A second person's conversation and the people's contacts were added.
    bool contacts = false;
    platform::ScopedDeviceRoot root;
    CThreadDispatcher dispatcher;
    Host host;
};

// The store of that size and layout; another replaces it.
Setup& TheSetup(int messages, bool people = false) {
    static std::unique_ptr<Setup> setup;
    if (!setup || setup->size != messages || setup->people != people) {
        setup.reset();
        setup = std::make_unique<Setup>(messages, people);
    }
    return *setup;
}

void RunUiThread(CThreadDispatcher& dispatcher) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    dispatcher.RunAll();
}

void OpenConversation(benchmark::State& state, Setup& setup) {
    for (auto _ : state) {
        auto* conversation = new Veltra::Services::Messaging::MessageThreader(
            Bstrlib::BString(kNumber), Bstrlib::BString(kNumber), nullptr);
        conversation->AddRef();
        while (conversation->GetCount() < setup.conversation) RunUiThread(setup.dispatcher);
        state.counters["entries"] = conversation->GetCount();
        conversation->Release();
    }
}

void BM_OpenConversation(benchmark::State& state) {
    OpenConversation(state, TheSetup(static_cast<int>(state.range(0))));
}

void BM_OpenPersonConversation(benchmark::State& state) {
    OpenConversation(state, TheSetup(static_cast<int>(state.range(0)), true));
}

void BM_OpenPersonConversationFloor(benchmark::State& state) {
    Setup& setup = TheSetup(static_cast<int>(state.range(0)), true);
    sqlite3* db = nullptr;
    sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                    nullptr);
    sqlite3_busy_timeout(db, 10000);
    const std::string indexes =
        "CREATE INDEX IF NOT EXISTS floor_senders ON message_props(value) WHERE tag = " +
        std::to_string(PR_SENDER_EMAIL_ADDRESS) +
        "; CREATE INDEX IF NOT EXISTS floor_names ON recipients(name)";
    sqlite3_exec(db, indexes.c_str(), nullptr, nullptr, nullptr);
    // The values a conversation lists of each message (as the mail list
    // does), and its To names.
    std::string values, joins;
    const ULONG tags[] = {
        PR_SENDER_NAME,    PR_SENDER_EMAIL_ADDRESS, PR_SUBJECT,       PR_MESSAGE_DELIVERY_TIME,
        PR_CONTENT_LENGTH, PR_MESSAGE_CLASS,        PR_MESSAGE_FLAGS, PR_MSG_STATUS};
    for (size_t i = 0; i < std::size(tags); ++i) {
        const std::string v = "v" + std::to_string(i);
        values += ", " + v + ".value";
        joins += " LEFT JOIN message_props " + v + " ON " + v + ".message = m.id AND " + v +
                 ".tag = " + std::to_string(tags[i]);
    }
    const std::string sql =
        "SELECT m.id" + values +
        ", (SELECT group_concat(r.name, '; ') FROM recipients r WHERE r.message = m.id AND r.type = 1) "
        "FROM (SELECT message FROM message_props WHERE tag = " +
        std::to_string(PR_SENDER_EMAIL_ADDRESS) +
        " AND value = ?4 UNION SELECT message FROM recipients WHERE name = ?4) c "
        "JOIN messages m ON m.id = c.message" +
        joins + " ORDER BY v3.value DESC";
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    sqlite3_bind_text16(select, 4, kNumber, static_cast<int>(sizeof kNumber - sizeof(char16_t)),
                        SQLITE_STATIC);
    for (auto _ : state) {
        int rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int column : {1, 2, 3, 6, 9})
                benchmark::DoNotOptimize(sqlite3_column_text16(select, column));
            for (int column : {0, 4, 5, 7, 8}) benchmark::DoNotOptimize(sqlite3_column_int64(select, column));
            ++rows;
        }
        sqlite3_reset(select);
        state.counters["rows"] = rows;
    }
    state.counters["expected"] = setup.conversation;
    sqlite3_finalize(select);
    sqlite3_close(db);
}

void BM_OpenConversationFloor(benchmark::State& state) {
    Setup& setup = TheSetup(static_cast<int>(state.range(0)));
    sqlite3* db = nullptr;
    // Read and write, as the store's own connections open it: a read-only
    // connection cannot make the shared-memory file of a write-ahead log that
    // the store removed when its last connection closed.
    sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                    nullptr);
    const std::string sql =
        "SELECT m.id, t.value, s.value, b.value FROM messages m "
        "JOIN message_props t ON t.message = m.id AND t.tag = ?1 "
        "LEFT JOIN message_props s ON s.message = m.id AND s.tag = ?2 "
        "LEFT JOIN message_props b ON b.message = m.id AND b.tag = ?3 "
        "WHERE EXISTS (SELECT 1 FROM message_props a WHERE a.message = m.id AND a.tag = ?4 AND a.value = ?5) "
        "OR EXISTS (SELECT 1 FROM recipients r WHERE r.message = m.id AND r.name = ?5) "
        "ORDER BY t.value DESC";
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    sqlite3_bind_int64(select, 1, PR_MESSAGE_DELIVERY_TIME);
    sqlite3_bind_int64(select, 2, PR_SENDER_NAME);
    sqlite3_bind_int64(select, 3, PR_SUBJECT);
    sqlite3_bind_int64(select, 4, PR_SENDER_EMAIL_ADDRESS);
    sqlite3_bind_text16(select, 5, kNumber, static_cast<int>(sizeof kNumber - sizeof(char16_t)),
                        SQLITE_STATIC);
    for (auto _ : state) {
        int rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 1));
            benchmark::DoNotOptimize(sqlite3_column_text16(select, 2));
            benchmark::DoNotOptimize(sqlite3_column_text16(select, 3));
            ++rows;
        }
        sqlite3_reset(select);
        state.counters["rows"] = rows;
    }
    state.counters["expected"] = setup.conversation;
    sqlite3_finalize(select);
    sqlite3_close(db);
}

void BM_ListConversations(benchmark::State& state) {
    TheSetup(static_cast<int>(state.range(0)), true);
    Veltra::Services::Messaging::MailDatabase database(Bstrlib::BString(u"SMS"), nullptr);
    Veltra::Services::Messaging::MailSortBy newestFirst(
        Bstrlib::BString(u"DeliveryTime"), Veltra::Services::Database::SortDirection::Descending);
    for (auto _ : state) {
        auto result = database.Select(nullptr, &newestFirst);
        std::unordered_map<std::u16string, int> texts;
        for (int i = 0; i < result->GetCount(); ++i)
            ++texts[std::u16string(result->GetItem(i)->GetSender().View())];
        state.counters["rows"] = result->GetCount();
        state.counters["people"] = static_cast<double>(texts.size());
    }
}

void BM_ListConversationsFloor(benchmark::State& state) {
    TheSetup(static_cast<int>(state.range(0)), true);
    sqlite3* db = nullptr;
    sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                    nullptr);
    sqlite3_busy_timeout(db, 10000);
    std::string values, joins;
    const ULONG tags[] = {
        PR_SENDER_NAME,    PR_SENDER_EMAIL_ADDRESS, PR_SUBJECT,       PR_MESSAGE_DELIVERY_TIME,
        PR_CONTENT_LENGTH, PR_MESSAGE_CLASS,        PR_MESSAGE_FLAGS, PR_MSG_STATUS};
    for (size_t i = 0; i < std::size(tags); ++i) {
        const std::string v = "v" + std::to_string(i);
        values += ", " + v + ".value";
        joins += " LEFT JOIN message_props " + v + " ON " + v + ".message = m.id AND " + v +
                 ".tag = " + std::to_string(tags[i]);
    }
    // The inbox is the store's first folder of kind 1.
    const std::string sql = "SELECT m.id" + values + " FROM messages m" + joins +
                            " WHERE m.folder = (SELECT f.id FROM folders f WHERE f.kind = 1 ORDER BY f.id "
                            "LIMIT 1) ORDER BY v3.value DESC, m.id";
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    for (auto _ : state) {
        std::unordered_map<std::u16string, int> texts;
        int rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto* sender = static_cast<const char16_t*>(sqlite3_column_text16(select, 1));
            ++texts[sender ? std::u16string(sender) : std::u16string()];
            for (int column : {2, 3, 6}) benchmark::DoNotOptimize(sqlite3_column_text16(select, column));
            for (int column : {0, 4, 5, 7, 8}) benchmark::DoNotOptimize(sqlite3_column_int64(select, column));
            ++rows;
        }
        sqlite3_reset(select);
        state.counters["rows"] = rows;
        state.counters["people"] = static_cast<double>(texts.size());
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
}

// Delivers `texts` texts exchanged with the correspondent, every other one
// sent, in one write per folder.
void DeliverConversation(int texts) {
    DeliverTexts(
        texts, [](int) { return std::u16string(kNumber); }, [](int i) { return int64_t{i}; });
}

// Copies the write-ahead file into the database and empties it. A
// connection that has read nothing yet does not know the file's log, so it
// reads first.
void Checkpoint(sqlite3* db) {
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

void BM_DeleteConversation(benchmark::State& state) {
    Setup& setup = TheSetup(0);
    const int texts = DeletedTexts();
    sqlite3* store = nullptr;
    sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &store, SQLITE_OPEN_READWRITE,
                    nullptr);
    sqlite3_busy_timeout(store, 10000);
    for (auto _ : state) {
        state.PauseTiming();
        DeliverConversation(texts);
        auto* conversation = new Veltra::Services::Messaging::MessageThreader(
            Bstrlib::BString(kNumber), Bstrlib::BString(kNumber), nullptr);
        conversation->AddRef();
        while (conversation->GetCount() < texts) RunUiThread(setup.dispatcher);
        Checkpoint(store);
        state.ResumeTiming();

        conversation->DeleteThread();
        while (conversation->GetCount() > 0) RunUiThread(setup.dispatcher);

        state.PauseTiming();
        state.counters["texts"] = texts;
        state.counters["left_in_store"] = static_cast<double>(
            platform::mapi::FolderMessages(u"SMS", platform::mapi::FolderKind::Inbox).size() +
            platform::mapi::FolderMessages(u"SMS", platform::mapi::FolderKind::SentItems).size());
        conversation->Release();
        state.ResumeTiming();
    }
    sqlite3_close(store);
}

void BM_DeleteConversationFloor(benchmark::State& state) {
    TheSetup(0);
    const int rows = DeletedTexts();
    sqlite3* db = nullptr;
    sqlite3_open(platform::DeviceSystemPath("floor_rows.db").c_str(), &db);
    sqlite3_exec(
        db,
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
        "CREATE TABLE IF NOT EXISTS rows(id INTEGER PRIMARY KEY, sender TEXT, text TEXT, time INTEGER)",
        nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rows(id, sender, text, time) VALUES(?, ?, 'Text', ?)", -1, &insert,
                       nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM rows WHERE id = ?", -1, &remove, nullptr);
    if (!insert || !remove) {
        state.SkipWithError(sqlite3_errmsg(db));
    } else {
        for (auto _ : state) {
            state.PauseTiming();
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (int i = 1; i <= rows; ++i) {
                sqlite3_bind_int64(insert, 1, i);
                sqlite3_bind_text16(insert, 2, kNumber, -1, SQLITE_STATIC);
                sqlite3_bind_int64(insert, 3, i);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            Checkpoint(db);
            state.ResumeTiming();

            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            int deleted = 0;
            for (int i = 1; i <= rows; ++i) {
                sqlite3_bind_int64(remove, 1, i);
                if (sqlite3_step(remove) == SQLITE_DONE) deleted += sqlite3_changes(db);
                sqlite3_reset(remove);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            state.counters["rows"] = deleted;
        }
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(remove);
    sqlite3_close(db);
}

// The person opened second in a fresh process: nobody else of the layout.
const std::u16string kSecondNumber = PersonNumber(0);
constexpr CEPROPID kFileAs = 0x0080001F;
constexpr CEPROPID kMobile = 0x0096001F;

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Opens the conversation with `number` as the message page does, until its
// `texts` entries are in; false when they do not come in a minute (which
// only ends a hung process).
bool OpenAsThePageDoes(CThreadDispatcher& dispatcher, const std::u16string& number, int texts) {
    const Bstrlib::BString text(number);
    auto* conversation = new Veltra::Services::Messaging::MessageThreader(text, text, nullptr);
    conversation->AddRef();
    const auto start = std::chrono::steady_clock::now();
    while (conversation->GetCount() < texts && MillisecondsSince(start) < 60000) RunUiThread(dispatcher);
    const bool complete = conversation->GetCount() == texts;
    const bool found =
        Veltra::Services::Contacts::PoomDatabase::Instance()->GetContactByNumber(text) != nullptr;
    conversation->Release();
    return complete && found;
}

// In a fresh process over a store of the people's layout: what the shell
// makes at its start, a pause, then two people's conversations opened, each
// timed.
std::vector<double> FirstAndSecondConversation(int wait) {
    CThreadDispatcher dispatcher;
    Host host;
    CThreadDispatcher::RegisterMain(&dispatcher);
    Veltra::Services::Host::ServiceHost::Set(&host);
    std::vector<double> figures;
    {
        Veltra::Services::Messaging::MailDatabase mail(Bstrlib::BString(u"SMS"), nullptr);
        Veltra::Services::Contacts::PoomDatabase::Instance()->GetFavorite();
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        for (const std::u16string& number : {std::u16string(kNumber), kSecondNumber}) {
            const auto start = std::chrono::steady_clock::now();
            if (!OpenAsThePageDoes(dispatcher, number, kTheirs)) {
                figures.clear();
                break;
            }
            figures.push_back(MillisecondsSince(start));
        }
    }
    Veltra::Services::Contacts::PoomDatabase::Destroy();
    Veltra::Services::Host::ServiceHost::Set(nullptr);
    CThreadDispatcher::UnregisterMain();
    return figures;
}

[[maybe_unused]] const bool g_freshWorks = [] {
    bench::FreshWorks()["conversations-0"] = [] { return FirstAndSecondConversation(0); };
    bench::FreshWorks()["conversations-300"] = [] { return FirstAndSecondConversation(300); };
    return true;
}();

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2.0;
}

void BM_FirstAndSecondConversation(benchmark::State& state) {
    Setup& setup = TheSetup(static_cast<int>(state.range(0)), true);
    if (!setup.contacts) {
        DeliverTexts(
            kTheirs, [](int) { return kSecondNumber; }, [](int i) { return int64_t{i} * 13 + 5; });
        Veltra::Services::Contacts::PoomDatabase::Instance();
        for (int person = 0; person < kPeople; ++person)
            platform::poom::AddContact(
                {platform::poom::Text(kFileAs, u"Person " + platform::Utf8ToUtf16(std::to_string(person))),
                 platform::poom::Text(kMobile, PersonNumber(person))});
        Veltra::Services::Contacts::PoomDatabase::Destroy();
        setup.contacts = true;
    }
    const std::string work = "conversations-" + std::to_string(state.range(1));
    std::vector<double> firsts, seconds, ratios;
    for (auto _ : state) {
        const std::vector<double> figures = bench::RunFresh(work, platform::DeviceRoot());
        if (figures.size() != 2) {
            state.SkipWithError("the fresh process failed");
            return;
        }
        state.SetIterationTime(figures[0] / 1000);
        firsts.push_back(figures[0]);
        seconds.push_back(figures[1]);
        ratios.push_back(figures[0] / figures[1]);
    }
    state.counters["first_ms"] = Median(firsts);
    state.counters["second_ms"] = Median(seconds);
    state.counters["ratio"] = Median(ratios);
}

BENCHMARK(BM_OpenConversation)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenConversationFloor)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenConversation)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenConversationFloor)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenConversation)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenConversationFloor)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPersonConversation)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPersonConversationFloor)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPersonConversation)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPersonConversationFloor)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListConversations)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListConversationsFloor)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListConversations)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListConversationsFloor)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteConversation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteConversationFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const int fresh = bench::RunFreshIfAsked(argc, argv);
    if (fresh >= 0) return fresh;
    bench::ReadBriefRun(argc, argv);
    // After the others, whose stores it adds to; each iteration is a process.
    for (const int texts : {2000, 20000}) {
        for (const int wait : {300, 0}) {
            benchmark::RegisterBenchmark("BM_FirstAndSecondConversation", BM_FirstAndSecondConversation)
                ->ArgNames({"texts", "wait"})
                ->Args({texts, wait})
                ->UseManualTime()
                ->Iterations(bench::BriefRun() ? 1 : 5)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
