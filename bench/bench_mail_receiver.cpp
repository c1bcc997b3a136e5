// A mail's receiver as the conversations and the scripts ask for it, beside
// its floor:
// - BM_GetReceiver/<KB>: GetReceiver of 20 mails kept as MIME sources of
//   10 KB and of 10 MB (10,240 KB), a fresh message object each time, so
//   each is opened, loaded and its source read from the store each time. A
//   source holds its "To:" among its first header lines, a short text part
//   and a base64 attachment that fills it to its size;
// - BM_GetReceiverFloor/<KB>: bare SQLite on the same store file: for each
//   mail, the row of its source found by the message's number, the source
//   read 4 KB at a time through incremental blob I/O up to its first empty
//   line, and the value of its "To:" line taken.
// Each case reports `peak_resident`, the process's peak resident size while
// it ran, and `peak_growth`, how far that rose above what the process held
// before its first iteration. The brief run of the test command writes 2
// mails of each size, which keeps its setup short under the sanitizers.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MailSession.h"
#include "VirtualScreen.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/utf.h"
#include "veltra/services/messaging/MailMessage.h"

namespace {

constexpr int kMails = 20;
constexpr int kBriefMails = 2;
constexpr int64_t kSizesKb[] = {10, 10 * 1024};

int Mails() {
    return bench::BriefRun() ? kBriefMails : kMails;
}

std::string Receiver(int64_t sizeKb, int mail) {
    return "Bob " + std::to_string(sizeKb) + "-" + std::to_string(mail) + " <bob@example.com>";
}

std::string Subject(int64_t sizeKb, int mail) {
    return "report " + std::to_string(sizeKb) + "-" + std::to_string(mail);
}

// A source of about `bytes` whose "To:" is its first header line.
std::string Source(size_t bytes, const std::string& to) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string source = "To: " + to +
                         "\r\nFrom: Ann <ann@example.com>\r\nSubject: report\r\nMIME-Version: 1.0\r\n"
                         "Content-Type: multipart/mixed; boundary=\"part-boundary\"\r\n\r\n"
                         "--part-boundary\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                         "Here is the report, see the attachment.\r\n--part-boundary\r\n"
                         "Content-Type: application/octet-stream; name=\"report.bin\"\r\n"
                         "Content-Transfer-Encoding: base64\r\n\r\n";
    const std::string end = "--part-boundary--\r\n";
    source.reserve(bytes + 128);
    for (size_t i = 0; source.size() + end.size() + 2 < bytes; ++i) {
        source += alphabet[(i * 7 + i / 5) % 64];
        if (i % 76 == 75) source += "\r\n";
    }
    return source + "\r\n" + end;
}

// A store "Work" with the mails of each size, and a session on it; the
// device root goes when the benchmark ends.
struct Store {
    Store() {
        platform::mapi::AddMessageStore(u"Work", u"SMTP");
        for (int64_t sizeKb : kSizesKb) {
            for (int mail = 0; mail < Mails(); ++mail) {
                platform::mapi::IncomingMessage incoming;
                incoming.subject = platform::Utf8ToUtf16(Subject(sizeKb, mail));
                incoming.recipients = {{MAPI_TO, u"bob@example.com", u"Bob"}};
                incoming.mimeSource = Source(static_cast<size_t>(sizeKb) * 1024, Receiver(sizeKb, mail));
                ids[sizeKb].push_back(platform::mapi::DeliverMessage(u"Work", incoming));
            }
        }
        mail = std::make_unique<bench::MailSession>();
        store = mail->store;
    }
    platform::ScopedDeviceRoot root;
    // Released before the device root goes.
    std::unique_ptr<bench::MailSession> mail;
    IMsgStore* store = nullptr;
    std::map<int64_t, std::vector<std::string>> ids;
};

Store& TheStore() {
    static std::unique_ptr<Store> store = std::make_unique<Store>();
    return *store;
}

// Peak memory of the iterations, from what the process holds before them.
class PeakMemory {
public:
    PeakMemory() : m_before(bench::ResetPeakResident()) {}
    void Report(benchmark::State& state) const {
        const double peak = bench::ResidentBytes("VmHWM");
        state.counters["peak_resident"] = peak;
        state.counters["peak_growth"] = peak - m_before;
    }

private:
    double m_before;
};

void BM_GetReceiver(benchmark::State& state) {
    Store& store = TheStore();
    const int64_t sizeKb = state.range(0);
    std::vector<Veltra::Services::Messaging::MessageID> ids(store.ids[sizeKb].size());
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string& entryId = store.ids[sizeKb][i];
        ids[i].Init(static_cast<ULONG>(entryId.size()), reinterpret_cast<const BYTE*>(entryId.data()));
    }
    const PeakMemory peak;
    for (auto _ : state) {
        for (size_t i = 0; i < ids.size(); ++i) {
            Veltra::Services::Messaging::MailMessage message;
            message.Init(ids[i], store.store);
            const Bstrlib::BString receiver = message.GetReceiver();
            if (receiver.ToUtf8() != Receiver(sizeKb, static_cast<int>(i))) {
                state.SkipWithError("a receiver other than the source's");
                break;
            }
        }
    }
    peak.Report(state);
    state.counters["mails"] = static_cast<double>(ids.size());
}

// The value of the source's "To:" line, read from the store up to the
// source's first empty line; empty when it has none.
std::string FloorReceiver(sqlite3* db, sqlite3_stmt* find, int64_t message) {
    sqlite3_bind_int64(find, 1, message);
    sqlite3_bind_int64(find, 2, PR_CE_MIME_TEXT);
    const int64_t row = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
    sqlite3_reset(find);
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db, "main", "message_props", "value", row, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return {};
    }
    const int size = sqlite3_blob_bytes(blob);
    std::string head;
    char block[4096];
    size_t headers = std::string::npos;
    for (int at = 0; at < size && headers == std::string::npos;) {
        const int count = std::min<int>(sizeof block, size - at);
        if (sqlite3_blob_read(blob, block, count, at) != SQLITE_OK) break;
        head.append(block, static_cast<size_t>(count));
        at += count;
        headers = head.find("\r\n\r\n");
    }
    sqlite3_blob_close(blob);
    head.resize(std::min(headers, head.size()));
    // The last "To:" line counts.
    size_t to = head.rfind("\r\nTo: ");
    if (to != std::string::npos) {
        to += 2;
    } else if (head.compare(0, 4, "To: ") == 0) {
        to = 0;
    } else {
        return {};
    }
    const size_t end = head.find("\r\n", to);
    return head.substr(to + 4, end == std::string::npos ? std::string::npos : end - to - 4);
}

void BM_GetReceiverFloor(benchmark::State& state) {
    TheStore();
    const int64_t sizeKb = state.range(0);
    sqlite3* db = nullptr;
    // Read and write, as the store's own connections open it: a read-only
    // connection cannot make the shared-memory file of a write-ahead log that
    // the store removed when its last connection closed.
    sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                    nullptr);
    std::vector<int64_t> messages;
    sqlite3_stmt* bySubject = nullptr;
    sqlite3_prepare_v2(db, "SELECT message FROM message_props WHERE tag = ?1 AND value = ?2", -1, &bySubject,
                       nullptr);
    for (int mail = 0; mail < Mails(); ++mail) {
        const std::string subject = Subject(sizeKb, mail);
        sqlite3_bind_int64(bySubject, 1, PR_SUBJECT);
        sqlite3_bind_text(bySubject, 2, subject.c_str(), static_cast<int>(subject.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(bySubject) == SQLITE_ROW) messages.push_back(sqlite3_column_int64(bySubject, 0));
        sqlite3_reset(bySubject);
    }
    sqlite3_finalize(bySubject);
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid FROM message_props WHERE message = ?1 AND tag = ?2", -1, &find,
                       nullptr);
    if (messages.size() != static_cast<size_t>(Mails())) state.SkipWithError("the mails were not found");
    const PeakMemory peak;
    for (auto _ : state) {
        for (size_t i = 0; i < messages.size(); ++i) {
            if (FloorReceiver(db, find, messages[i]) != Receiver(sizeKb, static_cast<int>(i))) {
                state.SkipWithError("a receiver other than the source's");
                break;
            }
        }
    }
    peak.Report(state);
    state.counters["mails"] = static_cast<double>(messages.size());
    sqlite3_finalize(find);
    sqlite3_close(db);
}

BENCHMARK(BM_GetReceiver)->Arg(kSizesKb[0])->Arg(kSizesKb[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetReceiverFloor)->Arg(kSizesKb[0])->Arg(kSizesKb[1])->Unit(benchmark::kMillisecond);

}  // namespace

VELTRA_WINDOW_BENCHMARK_MAIN()
