// Commits of a message store while a reader keeps an older snapshot, beside
// the same commits without one and beside their floor:
// - BM_Deliveries/held:0 and held:1: 500 deliveries (DeliverMessage) of a
//   mail with a 20 KB body, without a reader, or with a stream over another
//   mail's body held open through them all (OpenProperty keeps its snapshot
//   until the stream is released); the write-ahead file passes the length at
//   which a commit copies it into the store on the way;
// - BM_Delivery/held:0 and held:1: one delivery of a mail with a short body,
//   in a store whose write-ahead file is past that length when a stream is
//   held (the deliveries of 20 KB before it are not timed);
// - BM_SqliteFloor_Deliveries/held, BM_SqliteFloor_Delivery/held: bare
//   SQLite committing the same bodies, one a transaction, into a table of a
//   file with the store's journal settings, with a read transaction held
//   open or none.
// Each reports the write-ahead file's size when it is done (wal_mb); the
// stores of the device root share one file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "MailSession.h"
#include "platform/device.h"
#include "platform/mapi_store.h"

namespace {

constexpr int kDeliveries = 500;
constexpr size_t kBodyBytes = 20 * 1024;
constexpr size_t kShortBody = 200;

double WalMegabytes(const std::string& file) {
    struct stat st {};
    return stat((file + "-wal").c_str(), &st) == 0 ? static_cast<double>(st.st_size) / (1024 * 1024) : 0;
}

// The device root with the store "Work", a session on it and a mail whose
// body a stream is opened over; and a bare SQLite file beside it.
struct Fixture {
    Fixture() {
        platform::mapi::AddMessageStore(u"Work", u"SMTP");
        platform::mapi::IncomingMessage held;
        held.subject = u"held";
        held.plainBody = std::string(kBodyBytes, 'h');
        heldId = platform::mapi::DeliverMessage(u"Work", held);
        mail = std::make_unique<bench::MailSession>();
        platform::DevicePathToHost(u"\\floor.db", floorPath);
        sqlite3_open(floorPath.c_str(), &floor);
        sqlite3_open(floorPath.c_str(), &floorReader);
        sqlite3_exec(floor,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE bodies(id INTEGER PRIMARY KEY, body BLOB NOT NULL)",
                     nullptr, nullptr, nullptr);
    }
    ~Fixture() {
        sqlite3_close(floorReader);
        sqlite3_close(floor);
    }

    platform::ScopedDeviceRoot root;
    std::string heldId;
    // Released before the device root goes.
    std::unique_ptr<bench::MailSession> mail;
    std::string floorPath;
    sqlite3* floor = nullptr;
    sqlite3* floorReader = nullptr;
};

// Made by the first case; it goes when they have all run (main), while the
// store's idle connections live on to the process's end, reading files no
// longer named.
Fixture* g_fixture = nullptr;

Fixture& TheFixture() {
    if (!g_fixture) g_fixture = new Fixture;
    return *g_fixture;
}

// A stream over the held mail's body, open while it lives.
class HeldStream {
public:
    HeldStream(Fixture& fixture, bool held) {
        if (!held) return;
        ULONG type = 0;
        IMAPIProp* object = nullptr;
        if (fixture.mail->store->OpenEntry(static_cast<ULONG>(fixture.heldId.size()),
                                           reinterpret_cast<const BYTE*>(fixture.heldId.data()), nullptr, 0,
                                           &type, &object) != S_OK)
            return;
        m_message = static_cast<IMessage*>(object);
        m_message->OpenProperty(PR_BODY, nullptr, 0, 0, &m_stream);
    }
    ~HeldStream() {
        if (m_stream) m_stream->Release();
        if (m_message) m_message->Release();
    }
    HeldStream(const HeldStream&) = delete;
    HeldStream& operator=(const HeldStream&) = delete;
    bool Open() const { return m_stream != nullptr; }

private:
    IMessage* m_message = nullptr;
    IStream* m_stream = nullptr;
};

bool Deliver(size_t bodyBytes) {
    platform::mapi::IncomingMessage message;
    message.subject = u"delivered";
    message.senderAddress = u"someone@example.com";
    message.plainBody = std::string(bodyBytes, 'b');
    return !platform::mapi::DeliverMessage(u"Work", message).empty();
}

void BM_Deliveries(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    const bool held = state.range(0) != 0;
    HeldStream stream(fixture, held);
    if (held && !stream.Open()) state.SkipWithError("no stream over the body");
    for (auto _ : state) {
        for (int i = 0; i < kDeliveries; ++i) {
            if (!Deliver(kBodyBytes)) state.SkipWithError("the delivery failed");
        }
    }
    state.counters["wal_mb"] = WalMegabytes(platform::DeviceSystemPath("message_stores.db"));
}

void BM_Delivery(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    const bool held = state.range(0) != 0;
    HeldStream stream(fixture, held);
    if (held && !stream.Open()) state.SkipWithError("no stream over the body");
    // Past the length at which a commit copies the write-ahead file.
    for (int i = 0; i < 200; ++i) Deliver(kBodyBytes);
    for (auto _ : state) {
        if (!Deliver(kShortBody)) state.SkipWithError("the delivery failed");
    }
    state.counters["wal_mb"] = WalMegabytes(platform::DeviceSystemPath("message_stores.db"));
}

// The floor: each body committed alone into the bare file, while the floor's
// reader holds a read transaction open or holds none.
class FloorReader {
public:
    FloorReader(sqlite3* reader, bool held) : m_reader(held ? reader : nullptr) {
        if (m_reader) sqlite3_exec(m_reader, "BEGIN; SELECT count(*) FROM bodies", nullptr, nullptr, nullptr);
    }
    ~FloorReader() {
        if (m_reader) sqlite3_exec(m_reader, "COMMIT", nullptr, nullptr, nullptr);
    }
    FloorReader(const FloorReader&) = delete;
    FloorReader& operator=(const FloorReader&) = delete;

private:
    sqlite3* m_reader;
};

bool FloorCommit(sqlite3* db, size_t bodyBytes) {
    static const std::string body(kBodyBytes, 'b');
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bodies(body) VALUES(?1)", -1, &insert, nullptr);
    sqlite3_bind_blob(insert, 1, body.data(), static_cast<int>(bodyBytes), SQLITE_STATIC);
    const bool done = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_finalize(insert);
    return done;
}

void BM_SqliteFloor_Deliveries(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    FloorReader reader(fixture.floorReader, state.range(0) != 0);
    for (auto _ : state) {
        for (int i = 0; i < kDeliveries; ++i) {
            if (!FloorCommit(fixture.floor, kBodyBytes)) state.SkipWithError("the floor's commit failed");
        }
    }
    state.counters["wal_mb"] = WalMegabytes(fixture.floorPath);
}

void BM_SqliteFloor_Delivery(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    FloorReader reader(fixture.floorReader, state.range(0) != 0);
    for (int i = 0; i < 200; ++i) FloorCommit(fixture.floor, kBodyBytes);
    for (auto _ : state) {
        if (!FloorCommit(fixture.floor, kShortBody)) state.SkipWithError("the floor's commit failed");
    }
    state.counters["wal_mb"] = WalMegabytes(fixture.floorPath);
}

BENCHMARK(BM_Deliveries)->ArgName("held")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFloor_Deliveries)
    ->ArgName("held")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delivery)->ArgName("held")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFloor_Delivery)->ArgName("held")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The device root, with its stores of some hundreds of megabytes, is removed
// when the cases are done.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_fixture;
    return 0;
}
