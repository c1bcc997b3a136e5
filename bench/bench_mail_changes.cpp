// Bulk changes to an open mail list over the message-store stand-in, each
// case beside its floor. A device root of each size holds the store "Work",
// whose inbox has 5,000 or 50,000 mails with 3 to 10 "To" recipients each,
// and the store "Marker", whose deliveries tell when the process's delivery
// thread has handed every earlier change to every sink. The list is the
// inbox by delivery time, newest first, its first screen of rows read, as
// the shell shows it. The UI thread's busy time is what is measured (manual
// time), not the waits for the store's delivery thread in between:
// - BM_Delete/<mails>/<deleted>: MailDatabase::DeleteMessages of that many
//   mails spread over the list, plus the UI thread's jobs until the list
//   has announced every removal (the two parts as the counters call_ms and
//   jobs_ms);
// - BM_DeleteFloor/<mails>/<deleted>: bare SQLite deleting those mails' rows
//   (the message, its values, its recipients) by their indexes in one
//   transaction;
// - BM_MarkRead/<mails>/<marked>: another process (this program again,
//   started with --mark-read) marks that many mails read through the store,
//   one change each; the UI thread's jobs until the list has announced every
//   change, the writer untimed;
// - BM_MarkReadFloor/<mails>/<marked>: bare SQLite setting those mails' read
//   flags in one transaction.
// Each iteration opens the list anew, untimed; the deleted mails are
// replaced by as many new ones afterwards, untimed, so the store keeps its
// size. The stores are filled with bare SQLite in one transaction, laid out
// as the stand-in lays out delivered mail and journaled as one delivery. The
// floors run after every case of their size, on the store as the cases left
// it. The test command's brief run fills a fiftieth and changes a fiftieth.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MailSession.h"
#include "VirtualScreen.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/window.h"
#include "veltra/services/messaging/MailDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;
using Veltra::Services::Messaging::MailDatabase;
using Veltra::Services::Messaging::MailMessage;
using Veltra::Services::Messaging::MailQueryResult;

constexpr char16_t kStore[] = u"Work";
constexpr char16_t kMarker[] = u"Marker";
constexpr char kMarkReadFlag[] = "--mark-read";
constexpr int kBodyBytes = 1500;
// The rows a list's first screen shows.
constexpr int kScreenRows = 15;
// Delivery times lie within this many minutes.
constexpr int64_t kMinutes = 1000000;
// A prime: a stride of it visits every row of a store of these sizes once.
constexpr int64_t kStride = 7919;
// The longest wait for the delivery thread before a case gives up.
constexpr auto kDeliveryBound = std::chrono::seconds(120);

int Brief(int count) {
    return bench::BriefRun() ? count / 50 : count;
}

FILETIME Minute(int64_t minute) {
    const uint64_t units = 0x01DC000000000000ull + static_cast<uint64_t>(minute) * 600000000ull;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

int64_t FileTimeValue(FILETIME time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

std::u16string Numbered(const char16_t* prefix, int64_t number) {
    std::u16string digits;
    for (int i = 0; i < 6; ++i, number /= 10)
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + number % 10));
    return prefix + digits;
}

// Mail i of the store: its sender and time spread over the store, a third
// unread, and 3 to 10 To recipients.
platform::mapi::IncomingMessage Mail(int64_t i) {
    platform::mapi::IncomingMessage mail;
    mail.senderName = Numbered(u"Sender ", (i * kStride) % 100000);
    mail.senderAddress = Numbered(u"sender", i) + u"@example.com";
    mail.subject = Numbered(u"Subject ", i);
    mail.deliveryTime = Minute((i * kStride) % kMinutes);
    mail.flags = i % 3 == 0 ? 0 : MSGFLAG_READ;
    mail.plainBody = std::string(kBodyBytes, static_cast<char>('a' + i % 26));
    const int recipients = 3 + static_cast<int>(i % 8);
    for (int r = 0; r < recipients; ++r) {
        const int64_t person = (i * 31 + r * 17) % 5000;
        mail.recipients.push_back(
            {MAPI_TO, Numbered(u"person", person) + u"@example.com", Numbered(u"Person ", person)});
    }
    return mail;
}

// Bare SQLite on the store file, as its own connections open it: read and
// write, since a read-only connection cannot make the shared-memory file of a
// write-ahead log that the store removed when its last connection closed.
sqlite3* OpenStoreFile() {
    sqlite3* db = nullptr;
    sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                    nullptr);
    sqlite3_busy_timeout(db, 10000);
    // As the store's connections commit: without waiting for the write-ahead
    // file to reach the disk.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return db;
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr); }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* operator*() const { return m_statement; }
    bool Ok() const { return m_statement != nullptr; }
    // Runs it with what is bound, then makes it ready for the next values.
    int Run() {
        const int result = sqlite3_step(m_statement);
        sqlite3_reset(m_statement);
        return result;
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

void BindText(sqlite3_stmt* statement, int index, const std::u16string& text) {
    sqlite3_bind_text16(statement, index, text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                        SQLITE_TRANSIENT);
}

// The entry id as the stand-in makes it: its kind, then the row number's
// bytes from the lowest.
std::string EntryId(const char* kind, int64_t row) {
    std::string entry = kind;
    for (int shift = 0; shift < 64; shift += 8) entry.push_back(static_cast<char>((row >> shift) & 0xFF));
    return entry;
}

int64_t RowOf(const std::string& entryId) {
    uint64_t row = 0;
    for (int i = 7; i >= 0; --i)
        row = (row << 8) | static_cast<unsigned char>(entryId[4 + static_cast<size_t>(i)]);
    return static_cast<int64_t>(row);
}

// Fills the store's inbox with `mails` mails in one transaction, as the
// stand-in lays out a delivery of them and journals it.
bool Fill(int mails) {
    if (!platform::mapi::AddMessageStore(kStore, u"SMTP")) return false;
    // The inbox, made as the store makes its folders.
    const std::string first = platform::mapi::DeliverMessage(kStore, Mail(0));
    sqlite3* db = OpenStoreFile();
    bool filled = false;
    {
        Statement folder(db, "SELECT folder FROM messages ORDER BY id DESC LIMIT 1");
        Statement message(db, "INSERT INTO messages(folder) VALUES(?)");
        Statement value(db, "INSERT INTO message_props(message, tag, value) VALUES(?, ?, ?)");
        Statement recipient(db,
                            "INSERT INTO recipients(message, type, address_type, address, name) "
                            "VALUES(?, ?, 'SMTP', ?, ?)");
        Statement journal(db,
                          "INSERT INTO changes(batch, store, event, entry, parent, old_parent, tags) "
                          "VALUES(?5, (SELECT f.store FROM folders f WHERE f.id = ?2), ?3, ?1, ?4, x'', '')");
        Statement batch(db, "SELECT COALESCE(MAX(seq), 0) + 1 FROM changes");
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        const int64_t inbox =
            folder.Ok() && sqlite3_step(*folder) == SQLITE_ROW ? sqlite3_column_int64(*folder, 0) : 0;
        const int64_t delivery =
            batch.Ok() && sqlite3_step(*batch) == SQLITE_ROW ? sqlite3_column_int64(*batch, 0) : 0;
        sqlite3_reset(*folder);
        sqlite3_reset(*batch);
        filled = !first.empty() && inbox && message.Ok() && value.Ok() && recipient.Ok() && journal.Ok();
        const std::string parent = EntryId("MFLD", inbox);
        for (int64_t i = 1; filled && i < mails; ++i) {
            const platform::mapi::IncomingMessage mail = Mail(i);
            sqlite3_bind_int64(*message, 1, inbox);
            filled = message.Run() == SQLITE_DONE;
            const int64_t id = sqlite3_last_insert_rowid(db);
            const auto text = [&](ULONG tag, const std::u16string& content) {
                sqlite3_bind_int64(*value, 1, id);
                sqlite3_bind_int64(*value, 2, tag);
                BindText(*value, 3, content);
                return value.Run() == SQLITE_DONE;
            };
            const auto number = [&](ULONG tag, int64_t content) {
                sqlite3_bind_int64(*value, 1, id);
                sqlite3_bind_int64(*value, 2, tag);
                sqlite3_bind_int64(*value, 3, content);
                return value.Run() == SQLITE_DONE;
            };
            sqlite3_bind_int64(*value, 1, id);
            sqlite3_bind_int64(*value, 2, PR_BODY);
            sqlite3_bind_blob(*value, 3, mail.plainBody.data(), static_cast<int>(mail.plainBody.size()),
                              SQLITE_STATIC);
            filled = filled && value.Run() == SQLITE_DONE && text(PR_MESSAGE_CLASS, mail.messageClass) &&
                     text(PR_SENDER_NAME, mail.senderName) &&
                     text(PR_SENDER_EMAIL_ADDRESS, mail.senderAddress) && text(PR_SUBJECT, mail.subject) &&
                     number(PR_MESSAGE_FLAGS, mail.flags) &&
                     number(PR_MESSAGE_DELIVERY_TIME, FileTimeValue(mail.deliveryTime)) &&
                     number(PR_MSG_STATUS, MSGSTATUS_HAS_PR_BODY) &&
                     number(PR_CONTENT_LENGTH, static_cast<int64_t>(mail.plainBody.size()));
            for (const platform::mapi::Recipient& to : mail.recipients) {
                sqlite3_bind_int64(*recipient, 1, id);
                sqlite3_bind_int64(*recipient, 2, to.type);
                BindText(*recipient, 3, to.address);
                BindText(*recipient, 4, to.name);
                filled = filled && recipient.Run() == SQLITE_DONE;
            }
            const std::string entry = EntryId("MMSG", id);
            sqlite3_bind_blob(*journal, 1, entry.data(), static_cast<int>(entry.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(*journal, 2, inbox);
            sqlite3_bind_int64(*journal, 3, fnevObjectCreated);
            sqlite3_bind_int64(*journal, 5, delivery);
            sqlite3_bind_blob(*journal, 4, parent.data(), static_cast<int>(parent.size()), SQLITE_TRANSIENT);
            filled = filled && journal.Run() == SQLITE_DONE;
        }
        sqlite3_exec(db, filled ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return filled;
}

// One device root with both stores of a size, and the UI thread's
// dispatcher.
struct Setup {
    explicit Setup(int mails) : size(mails) {
        filled = Fill(Brief(mails)) && platform::mapi::AddMessageStore(kMarker, u"SMTP") &&
                 !platform::mapi::DeliverMessage(kMarker, platform::mapi::IncomingMessage{}).empty();
        // The fill is copied into the store file now, so that no case pays
        // for it. A connection that has read nothing yet does not know the
        // write-ahead file, so it reads first.
        sqlite3* db = OpenStoreFile();
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_close(db);
        // The inbox's unread count, as the shell shows it from the start.
        MailDatabase(Bstrlib::BString(kStore), nullptr).GetUnreadMessageCount();
        CThreadDispatcher::RegisterMain(&dispatcher);
    }
    ~Setup() { CThreadDispatcher::UnregisterMain(); }
    int size;
    bool filled = true;
    int64_t replaced = 0;
    platform::ScopedDeviceRoot root;
    CThreadDispatcher dispatcher;
};

// The stores of that size; another size replaces them.
Setup* TheSetup(benchmark::State& state) {
    static std::unique_ptr<Setup> setup;
    const int mails = static_cast<int>(state.range(0));
    if (!setup || setup->size != mails) {
        setup.reset();
        setup = std::make_unique<Setup>(mails);
    }
    if (!setup->filled) {
        state.SkipWithError("the stores could not be filled");
        return nullptr;
    }
    if (bench::BriefRun())
        state.SetLabel("brief run: " + std::to_string(Brief(mails)) + " mails, " +
                       std::to_string(Brief(static_cast<int>(state.range(1)))) + " changed");
    return setup.get();
}

void RunUiThread(CThreadDispatcher& dispatcher) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    dispatcher.RunAll();
}

double Seconds(Clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

// A watch on the marker store. The process's one delivery thread hands the
// journal's changes out in order, each to every sink before the next, so
// once a marker delivered now is heard, every earlier change has reached the
// mail database's sink too, and its jobs are posted.
class Marker {
public:
    Marker() : m_session(1) {
        if (m_session.store) m_session.store->Advise(0, nullptr, fnevObjectCreated, &m_sink, &m_connection);
    }
    ~Marker() {
        if (m_connection) m_session.store->Unadvise(m_connection);
    }
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;

    bool Pass() {
        const ULONG before = m_sink.heard;
        if (!m_connection ||
            platform::mapi::DeliverMessage(kMarker, platform::mapi::IncomingMessage{}).empty())
            return false;
        const auto end = Clock::now() + kDeliveryBound;
        while (m_sink.heard == before) {
            if (Clock::now() > end) return false;
            std::this_thread::yield();
        }
        return true;
    }

private:
    bench::MailSession m_session;
    bench::CountingSink m_sink;
    ULONG m_connection = 0;
};

// Entry ids of `count` inbox mails, spread over the store (and so over the
// list, whose order is the mails' times): every stride-th row from `start`.
std::vector<std::string> Spread(int count, int64_t start) {
    const std::vector<std::string> inbox =
        platform::mapi::FolderMessages(kStore, platform::mapi::FolderKind::Inbox);
    std::vector<std::string> chosen;
    const int64_t size = static_cast<int64_t>(inbox.size());
    for (int64_t k = 0; k < count && k < size; ++k)
        chosen.push_back(inbox[static_cast<size_t>((start + k * kStride) % size)]);
    return chosen;
}

// As many new mails as were deleted, in one delivery, their notices passed
// before the next list opens.
bool Replace(Setup& setup, size_t count, Marker* marker) {
    std::vector<platform::mapi::IncomingMessage> mails;
    for (size_t i = 0; i < count; ++i) mails.push_back(Mail(1000000 + setup.replaced++));
    const std::vector<std::string> ids = platform::mapi::DeliverMessages(kStore, mails);
    if (ids.empty() || ids.front().empty()) return false;
    if (marker && !marker->Pass()) return false;
    RunUiThread(setup.dispatcher);
    return true;
}

struct Announcements {
    void Removed(int, int count) { removed += count; }
    void Replaced(int, int count) { replaced += count; }
    int removed = 0;
    int replaced = 0;
};

boost::intrusive_ptr<MailQueryResult> Select(MailDatabase& database) {
    Veltra::Services::Messaging::MailSortBy newestFirst(
        Bstrlib::BString(u"DeliveryTime"), Veltra::Services::Database::SortDirection::Descending);
    auto result = boost::static_pointer_cast<MailQueryResult>(database.Select(nullptr, &newestFirst));
    for (int i = 0; i < kScreenRows && i < result->GetCount(); ++i) result->GetItem(i);
    return result;
}

void BM_Delete(benchmark::State& state) {
    Setup* setup = TheSetup(state);
    if (!setup) return;
    const int deleted = Brief(static_cast<int>(state.range(1)));
    MailDatabase database(Bstrlib::BString(kStore), nullptr);
    Marker marker;
    int64_t start = 0;
    Clock::duration calls{}, jobRuns{};
    for (auto _ : state) {
        auto result = Select(database);
        Announcements announcements;
        result->ItemsRemoved.Connect(&announcements, &Announcements::Removed);
        const std::vector<std::string> ids = Spread(deleted, start++);
        std::vector<std::unique_ptr<MailMessage>> mails;
        std::vector<MailMessage*> doomed;
        for (const std::string& id : ids) {
            Veltra::Services::Messaging::MessageID messageId;
            messageId.Init(static_cast<ULONG>(id.size()), reinterpret_cast<const BYTE*>(id.data()));
            mails.push_back(std::make_unique<MailMessage>());
            mails.back()->Init(messageId, nullptr);
            doomed.push_back(mails.back().get());
        }
        state.counters["items"] = result->GetCount();

        const Clock::time_point call = Clock::now();
        const auto answer = database.DeleteMessages(doomed);
        const Clock::duration called = Clock::now() - call;
        if (answer != Veltra::Services::Database::DatabaseOperationResult::Success || !marker.Pass()) {
            state.SkipWithError("the mails were not deleted");
            break;
        }
        const Clock::time_point jobs = Clock::now();
        RunUiThread(setup->dispatcher);
        const Clock::duration ran = Clock::now() - jobs;
        state.SetIterationTime(Seconds(called + ran));
        calls += called;
        jobRuns += ran;

        if (announcements.removed != deleted) {
            state.SkipWithError("the list did not lose every deleted mail");
            break;
        }
        result.reset();
        if (!Replace(*setup, ids.size(), &marker)) {
            state.SkipWithError("the deleted mails could not be replaced");
            break;
        }
    }
    // The parts: the database's call, and the list's jobs.
    const double iterations = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["call_ms"] = Seconds(calls) * 1000 / iterations;
    state.counters["jobs_ms"] = Seconds(jobRuns) * 1000 / iterations;
}

void BM_DeleteFloor(benchmark::State& state) {
    Setup* setup = TheSetup(state);
    if (!setup) return;
    const int deleted = Brief(static_cast<int>(state.range(1)));
    sqlite3* db = OpenStoreFile();
    {
        Statement messages(db, "DELETE FROM messages WHERE id = ?");
        Statement values(db, "DELETE FROM message_props WHERE message = ?");
        Statement recipients(db, "DELETE FROM recipients WHERE message = ?");
        int64_t start = 0, rows = 0;
        for (auto _ : state) {
            const std::vector<std::string> ids = Spread(deleted, start++);
            const Clock::time_point begin = Clock::now();
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (const std::string& id : ids) {
                for (Statement* statement : {&messages, &values, &recipients}) {
                    sqlite3_bind_int64(**statement, 1, RowOf(id));
                    if (statement->Run() == SQLITE_DONE) rows += sqlite3_changes(db);
                }
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            state.SetIterationTime(Seconds(Clock::now() - begin));
            if (!Replace(*setup, ids.size(), nullptr)) {
                state.SkipWithError("the deleted mails could not be replaced");
                break;
            }
        }
        state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
    }
    sqlite3_close(db);
}

// Starts this program to mark the mails read, one change each, and waits
// for it to end.
bool MarkReadInAnotherProcess(const std::vector<std::string>& ids) {
    std::string rows;
    for (const std::string& id : ids) rows += std::to_string(RowOf(id)) + ",";
    const pid_t writer =
        platform::testing::StartOnDeviceRoot("/proc/self/exe", {kMarkReadFlag, rows}, nullptr);
    return platform::testing::WaitForExit(writer) == 0;
}

// The other process: marks read the mails of the comma-separated rows.
int RunMarkRead(const char* rows) {
    int failed = 0;
    for (const char* at = rows; *at;) {
        char* end = nullptr;
        const long long row = std::strtoll(at, &end, 10);
        if (end == at) break;
        if (!platform::mapi::ChangeMessage(EntryId("MMSG", row),
                                           {platform::mapi::LongProp(PR_MESSAGE_FLAGS, MSGFLAG_READ)}))
            ++failed;
        at = *end == ',' ? end + 1 : end;
    }
    return failed == 0 ? 0 : 1;
}

void BM_MarkRead(benchmark::State& state) {
    Setup* setup = TheSetup(state);
    if (!setup) return;
    const int marked = Brief(static_cast<int>(state.range(1)));
    MailDatabase database(Bstrlib::BString(kStore), nullptr);
    Marker marker;
    int64_t start = 0;
    for (auto _ : state) {
        auto result = Select(database);
        Announcements announcements;
        result->ItemsReplaced.Connect(&announcements, &Announcements::Replaced);
        state.counters["items"] = result->GetCount();
        if (!MarkReadInAnotherProcess(Spread(marked, start++)) || !marker.Pass()) {
            state.SkipWithError("the mails were not marked read");
            break;
        }

        const Clock::time_point jobs = Clock::now();
        RunUiThread(setup->dispatcher);
        state.SetIterationTime(Seconds(Clock::now() - jobs));
        if (announcements.replaced != marked) {
            state.SkipWithError("the list did not announce every change");
            break;
        }
    }
}

void BM_MarkReadFloor(benchmark::State& state) {
    if (!TheSetup(state)) return;
    const int marked = Brief(static_cast<int>(state.range(1)));
    sqlite3* db = OpenStoreFile();
    {
        Statement flags(db, "UPDATE message_props SET value = ?3 WHERE message = ?1 AND tag = ?2");
        sqlite3_bind_int64(*flags, 2, PR_MESSAGE_FLAGS);
        sqlite3_bind_int64(*flags, 3, MSGFLAG_READ);
        int64_t start = 0, rows = 0;
        for (auto _ : state) {
            const std::vector<std::string> ids = Spread(marked, start++);
            const Clock::time_point begin = Clock::now();
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (const std::string& id : ids) {
                sqlite3_bind_int64(*flags, 1, RowOf(id));
                if (flags.Run() == SQLITE_DONE) rows += sqlite3_changes(db);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            state.SetIterationTime(Seconds(Clock::now() - begin));
        }
        state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
    }
    sqlite3_close(db);
}

// Size by size, so that each device root is filled once: the system's cases
// on the store as it was filled, then the floors. A case opens a list before
// each iteration and replaces what it deleted after it, so it runs a few
// times; once in a brief run.
void Register() {
    const int iterations = bench::BriefRun() ? 1 : 3;
    const struct {
        int mails;
        std::vector<int> deleted;
    } sizes[] = {{5000, {1000}}, {50000, {1000, 10000}}};
    for (const auto& size : sizes) {
        for (const int deleted : size.deleted) {
            benchmark::RegisterBenchmark("BM_Delete", BM_Delete)
                ->Args({size.mails, deleted})
                ->Iterations(iterations)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark("BM_MarkRead", BM_MarkRead)
            ->Args({size.mails, 1000})
            ->Iterations(iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        for (const int deleted : size.deleted) {
            benchmark::RegisterBenchmark("BM_DeleteFloor", BM_DeleteFloor)
                ->Args({size.mails, deleted})
                ->Iterations(iterations)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark("BM_MarkReadFloor", BM_MarkReadFloor)
            ->Args({size.mails, 1000})
            ->Iterations(iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kMarkReadFlag) == 0) return RunMarkRead(argv[2]);
    bench::ReadBriefRun(argc, argv);
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
