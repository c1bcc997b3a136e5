// A mail's body text as the message pages ask for it, beside its floor, the
// reference MIME library parsing the same source and decoding the same text
// part:
// - BM_GetBodyMultipart: GetBody of a 1 MB (and a 10 MB) multipart/mixed
//   mail, a short text part and a base64 attachment (a fresh message each
//   time, so the source is read from the store and parsed each time);
// - BM_GetBodyMultipartReused: the same, written after bodies of mixed sizes
//   were written and deleted round after round, so that its pages are those
//   the deleted bodies left, seldom one after another;
// - BM_GetBodyHtml: GetBody of a 100 KB (and a 1 MB) quoted-printable HTML
//   mail, turned into plain text;
// - the *Floor runs: the reference library on the same bytes (no HTML
//   conversion: it has none);
// - BM_ReadMultipart, BM_ReadHtml: the MIME reader alone on the same bytes,
//   without the store.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MailSession.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "veltra/services/messaging/MailMessage.h"
#include "veltra/services/messaging/MimeBody.h"

namespace {

std::string Base64Lines(size_t bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes / 3 * 4; ++i) {
        out += alphabet[(i * 7 + i / 5) % 64];
        if (i % 76 == 75) out += "\r\n";
    }
    return out + "\r\n";
}

// Each source at 1 and 10 times its size.
std::string MakeMultipartSource(size_t scale) {
    return "To: Bob <bob@example.com>\r\nSubject: report\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"part-boundary\"\r\n\r\n"
           "--part-boundary\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\nHere is the report, see the attachment.=\r\n"
           " Gr=C3=BC=C3=9Fe\r\n--part-boundary\r\nContent-Type: application/octet-stream; "
           "name=\"report.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           Base64Lines(scale * 760 * 1024) + "--part-boundary--\r\n";
}

std::string MakeHtmlSource(size_t scale) {
    std::string html = "<html><head><title>News</title><style>p { margin: 0 }</style></head><body>";
    while (html.size() < scale * 100 * 1024)
        html +=
            "<div class=3D\"item\"><p>Caf=C3=A9 &amp; news,   item&nbsp;text</p>=\r\n"
            "<table><tr><td>1</td><td>2</td></tr></table></div>\r\n";
    return "To: Bob <bob@example.com>\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
           html + "</body></html>\r\n";
}

const std::string& MultipartSource(int64_t scale) {
    static std::map<int64_t, std::string> sources;
    auto& source = sources[scale];
    if (source.empty()) source = MakeMultipartSource(static_cast<size_t>(scale));
    return source;
}

const std::string& HtmlSource(int64_t scale) {
    static std::map<int64_t, std::string> sources;
    auto& source = sources[scale];
    if (source.empty()) source = MakeHtmlSource(static_cast<size_t>(scale));
    return source;
}

constexpr int64_t kScales[] = {1, 10};

// Rounds of the store's reuse: each writes bodies of these sizes (in a
// turning order) and deletes one in kReuseDeleted of those kept, spread over
// them; what is kept grows to more than the mails written after.
constexpr int kReuseRounds = 50;
constexpr size_t kReuseSizes[] = {6 * 1024, 90 * 1024, 1200 * 1024, 20 * 1024, 700 * 1024};
constexpr size_t kReuseDeleted = 8;

std::string DeliverSource(const std::string& source) {
    platform::mapi::IncomingMessage message;
    message.mimeSource = source;
    return platform::mapi::DeliverMessage(u"Work", message);
}

// The multipart mails of each size written into pages that many bodies used
// before them, once all of those are deleted.
std::map<int64_t, std::string> DeliverIntoReusedPages() {
    std::vector<std::string> kept;
    const size_t sizes = std::size(kReuseSizes);
    for (int round = 0; round < kReuseRounds; ++round) {
        for (size_t i = 0; i < sizes; ++i)
            kept.push_back(DeliverSource(std::string(kReuseSizes[(round + i) % sizes], 'a' + round % 26)));
        std::vector<std::string> left;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (i % kReuseDeleted == static_cast<size_t>(round) % kReuseDeleted)
                platform::mapi::DeleteMessage(kept[i]);
            else
                left.push_back(kept[i]);
        }
        kept = std::move(left);
    }
    for (const std::string& id : kept) platform::mapi::DeleteMessage(id);
    std::map<int64_t, std::string> ids;
    for (int64_t scale : kScales) ids[scale] = DeliverSource(MultipartSource(scale));
    return ids;
}

// A store "Work" with the mails of each size, and a session on it; the
// device root, with the store's tens of megabytes, goes when the benchmark
// ends.
struct Store {
    Store() {
        platform::mapi::AddMessageStore(u"Work", u"SMTP");
        for (int64_t scale : kScales) {
            multipartIds[scale] = DeliverSource(MultipartSource(scale));
            htmlIds[scale] = DeliverSource(HtmlSource(scale));
        }
        reusedIds = DeliverIntoReusedPages();
        mail = std::make_unique<bench::MailSession>();
        store = mail->store;
    }
    platform::ScopedDeviceRoot root;
    // Released before the device root goes.
    std::unique_ptr<bench::MailSession> mail;
    IMsgStore* store = nullptr;
    std::map<int64_t, std::string> multipartIds;
    std::map<int64_t, std::string> htmlIds;
    std::map<int64_t, std::string> reusedIds;
};

Store& TheStore() {
    static std::unique_ptr<Store> store = std::make_unique<Store>();
    return *store;
}

void GetBody(benchmark::State& state, const std::string& entryId, size_t sourceSize) {
    Store& store = TheStore();
    Veltra::Services::Messaging::MessageID id;
    id.Init(static_cast<ULONG>(entryId.size()), reinterpret_cast<const BYTE*>(entryId.data()));
    for (auto _ : state) {
        Veltra::Services::Messaging::MailMessage message;
        message.Init(id, store.store);
        benchmark::DoNotOptimize(message.GetBody());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sourceSize));
}

// The first text part's decoded bytes, as the reference library gives them.
std::string ReferenceText(const std::string& source) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(source.data(), source.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    std::string text;
    GMimeObject* part = g_mime_message_get_mime_part(message);
    if (GMIME_IS_MULTIPART(part)) part = g_mime_multipart_get_part(GMIME_MULTIPART(part), 0);
    if (GMIME_IS_PART(part)) {
        GMimeStream* out = g_mime_stream_mem_new();
        g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out);
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
        text.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
        g_object_unref(out);
    }
    g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(stream);
    return text;
}

void Floor(benchmark::State& state, const std::string& source) {
    g_mime_init();
    for (auto _ : state) benchmark::DoNotOptimize(ReferenceText(source));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void Read(benchmark::State& state, const std::string& source) {
    for (auto _ : state) {
        Bstrlib::BString body;
        Veltra::Services::Messaging::MimeBodySink sink(nullptr, &body);
        sink.Parse(reinterpret_cast<const BYTE*>(source.data()), static_cast<ULONG>(source.size()));
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_GetBodyMultipart(benchmark::State& state) {
    GetBody(state, TheStore().multipartIds[state.range(0)], MultipartSource(state.range(0)).size());
}
void BM_GetBodyMultipartReused(benchmark::State& state) {
    GetBody(state, TheStore().reusedIds[state.range(0)], MultipartSource(state.range(0)).size());
}
void BM_GetBodyMultipartFloor(benchmark::State& state) {
    Floor(state, MultipartSource(state.range(0)));
}
void BM_GetBodyHtml(benchmark::State& state) {
    GetBody(state, TheStore().htmlIds[state.range(0)], HtmlSource(state.range(0)).size());
}
void BM_GetBodyHtmlFloor(benchmark::State& state) {
    Floor(state, HtmlSource(state.range(0)));
}

void BM_ReadMultipart(benchmark::State& state) {
    Read(state, MultipartSource(state.range(0)));
}
void BM_ReadHtml(benchmark::State& state) {
    Read(state, HtmlSource(state.range(0)));
}

BENCHMARK(BM_GetBodyMultipart)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBodyMultipartReused)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMultipart)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBodyMultipartFloor)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBodyHtml)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHtml)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBodyHtmlFloor)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
