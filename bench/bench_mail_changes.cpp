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
#include "MailStoreFill.h"
#include "VirtualScreen.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/window.h"
#include "veltra/services/messaging/MailDatabase.h"

namespace {

using bench::OpenStoreFile;
using bench::Statement;
using Clock = std::chrono::steady_clock;
using Veltra::Services::Messaging::MailDatabase;
using Veltra::Services::Messaging::MailMessage;

constexpr char16_t kStore[] = u"Work";
constexpr char16_t kMarker[] = u"Marker";
constexpr char kMarkReadFlag[] = "--mark-read";
// A prime: a stride of it visits every row of a store of these sizes once.
constexpr int64_t kStride = 7919;
// The longest wait for the delivery thread before a case gives up.
constexpr auto kDeliveryBound = std::chrono::seconds(120);

int Brief(int count) {
    return bench::BriefRun() ? count / 50 : count;
}

// Mail i of the store, with 3 to 10 To recipients.
platform::mapi::IncomingMessage Mail(int64_t i) {
    return bench::HeavyMail(i, 3 + static_cast<int>(i % 8));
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

bool Fill(int mails) {
    return bench::FillInbox(kStore, mails, [](int64_t i) { return 3 + static_cast<int>(i % 8); });
}

// One device root with both stores of a size, and the UI thread's
// dispatcher.
struct Setup : bench::FilledRoot {
    explicit Setup(int mails)
        : FilledRoot(mails, kStore, [mails] {
              return Fill(Brief(mails)) && platform::mapi::AddMessageStore(kMarker, u"SMTP") &&
                     !platform::mapi::DeliverMessage(kMarker, platform::mapi::IncomingMessage{}).empty();
          }) {}
    int64_t replaced = 0;
};

// The stores of that size; another size replaces them.
Setup* TheSetup(benchmark::State& state) {
    const int mails = static_cast<int>(state.range(0));
    return bench::SetupOfSize<Setup>(state, mails,
                                     std::to_string(Brief(mails)) + " mails, " +
                                         std::to_string(Brief(static_cast<int>(state.range(1)))) +
                                         " changed");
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

void BM_Delete(benchmark::State& state) {
    Setup* setup = TheSetup(state);
    if (!setup) return;
    const int deleted = Brief(static_cast<int>(state.range(1)));
    MailDatabase database(Bstrlib::BString(kStore), nullptr);
    Marker marker;
    int64_t start = 0;
    Clock::duration calls{}, jobRuns{};
    for (auto _ : state) {
        auto result = bench::OpenMailList(database);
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
        auto result = bench::OpenMailList(database);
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
    return bench::RunBenchmarks(argc, argv, Register);
}
