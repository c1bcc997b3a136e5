// Bodies of 1 MB and 10 MB, plain and gzip-encoded, fetched from the loopback
// test server through the HTTP client (connection manager, the platform's
// HTTP layer, 576-byte reads, inflating) into memory and into a file. Their
// floor (BM_CurlFetch*) is a bare libcurl fetch of the same bytes, decoded by
// libcurl for gzip, into memory or a file; BM_CurlFetchToFlushedFile also
// flushes the file to the disk after every 16,384 bytes, as the client's file
// stream does.
//
// Bodies over the memory stream's 5,000,000-byte cap go into a memory stream
// without one. The world is warmed up by one fetch each way before anything
// is measured.
//
// BM_SubmitRequest submits (and cancels) a request that waits behind another
// to the same server, with 10,000 entries in the Last-Modified cache and
// with none: submission must not depend on the cache.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "corvane/ThreadDispatcher.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "veltra/services/http/ResponseStreams.h"
#include "veltra/services/http/WinInetHTTPClient.h"
#include "veltra/testing/DispatcherPump.h"
#include "veltra/testing/HttpTestServer.h"

namespace {

using namespace Veltra::Services::HTTP;
using veltra::testing::HttpResponse;
using veltra::testing::HttpTestServer;

constexpr size_t kSizes[] = {1 << 20, 10 << 20};

// Memory without a cap.
class StringResponseStream : public IResponseStream {
public:
    StringResponseStream() : IResponseStream(&m_buffer) {}
    size_t GetSize() {
        return static_cast<size_t>(m_buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::out));
    }

private:
    std::stringbuf m_buffer;
};

size_t ToString(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A file the floor writes, flushed to the disk after every 16,384 bytes when
// asked to.
struct FileSink {
    FILE* file = nullptr;
    bool flush = false;
    size_t unflushed = 0;
};

size_t ToFile(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    const size_t written = std::fwrite(data, size, count, sink->file) * size;
    sink->unflushed += written;
    if (sink->flush && sink->unflushed >= FileResponseBuffer::kBufferSize) {
        std::fflush(sink->file);
        fsync(fileno(sink->file));
        sink->unflushed %= FileResponseBuffer::kBufferSize;
    }
    return written;
}

// Fetches the URL with libcurl alone, one easy handle per fetch as the client
// opens one request per fetch; gzip bodies decoded by libcurl.
bool CurlFetch(const std::string& url, bool gzip, std::string* body, FileSink* file) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    if (gzip) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip,deflate");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, file ? &ToFile : &ToString);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, file ? static_cast<void*>(file) : static_cast<void*>(body));
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return result == CURLE_OK;
}

// One server, one device root and one UI-thread dispatcher for the run.
struct World {
    World() {
        platform::SetDebugOutputHook([](const std::u16string&) {});
        CThreadDispatcher::RegisterMain(&ui);
        for (size_t size : kSizes) {
            const std::string text = veltra::testing::SampleText(size);
            HttpResponse plain;
            plain.body = text;
            server.Route(Path(size, false), plain);
            HttpResponse gzip;
            gzip.body = veltra::testing::Gzip(text);
            gzip.headers = {{"Content-Encoding", "gzip"}};
            server.Route(Path(size, true), gzip);
        }
        server.Route("/small", HttpResponse{});
        // The first fetch of a process sets up what every later one reuses.
        auto warm = boost::make_shared<MemoryResponseStream>();
        Fetch("/small", warm);
        std::string body;
        CurlFetch(server.Url("/small"), false, &body, nullptr);
    }

    static std::string Path(size_t size, bool gzip) {
        return "/" + std::to_string(size) + (gzip ? ".gz" : ".txt");
    }

    // Fetches the body through the client into the stream; the final status.
    Status::Value Fetch(const std::string& path, const boost::shared_ptr<IResponseStream>& stream) {
        RequestInfo info;
        info.url = corvane::WebURL(Bstrlib::BString::__UTF8ToBString(server.Url(path).c_str()));
        Status::Value last = Status::WaitingForNetwork;
        client->SubmitRequest(
            info, [&](RequestID, Status::Value status) { last = status; }, HeadersCallback(), stream, 2);
        veltra::testing::PumpUntil(
            ui, [&] { return Status::HasEnded(last); }, std::chrono::seconds(60));
        return last;
    }

    platform::ScopedDeviceRoot root;
    CThreadDispatcher ui;
    HttpTestServer server;
    boost::intrusive_ptr<WinInetHTTPClient> client{new WinInetHTTPClient};
};

World& TheWorld() {
    static World* world = new World;
    return *world;
}

void BM_ClientToMemory(benchmark::State& state) {
    World& world = TheWorld();
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string path = World::Path(size, state.range(1) != 0);
    for (auto _ : state) {
        size_t received = 0;
        Status::Value status;
        if (size <= MemoryResponseBuffer::kMaximumSize) {
            auto stream = boost::make_shared<MemoryResponseStream>();
            status = world.Fetch(path, stream);
            received = stream->GetSize();
        } else {
            auto stream = boost::make_shared<StringResponseStream>();
            status = world.Fetch(path, stream);
            received = stream->GetSize();
        }
        if (status != Status::Completed || received != size) {
            state.SkipWithError("the fetch did not complete");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ClientToFile(benchmark::State& state) {
    World& world = TheWorld();
    const bool gzip = state.range(1) != 0;
    const std::string path = World::Path(static_cast<size_t>(state.range(0)), gzip);
    for (auto _ : state) {
        auto stream = boost::make_shared<FileResponseStream>();
        stream->Open(u"\\body.bin");
        if (world.Fetch(path, stream) != Status::Completed || !stream->Close()) {
            state.SkipWithError("the fetch did not complete");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The floor: libcurl alone doing the same fetch.
void CurlFloor(benchmark::State& state, bool toFile, bool flush) {
    World& world = TheWorld();
    const bool gzip = state.range(1) != 0;
    const std::string url = world.server.Url(World::Path(static_cast<size_t>(state.range(0)), gzip));
    std::string hostPath;
    platform::DevicePathToHost(u"\\curl.bin", hostPath);
    for (auto _ : state) {
        std::string body;
        FileSink sink{toFile ? std::fopen(hostPath.c_str(), "wb") : nullptr, flush};
        const bool fetched = CurlFetch(url, gzip, &body, toFile ? &sink : nullptr);
        if (sink.file) std::fclose(sink.file);
        if (!fetched || (!toFile && body.size() != static_cast<size_t>(state.range(0)))) {
            state.SkipWithError("the fetch did not complete");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CurlFetchToMemory(benchmark::State& state) {
    CurlFloor(state, false, false);
}

void BM_CurlFetchToFile(benchmark::State& state) {
    CurlFloor(state, true, false);
}

void BM_CurlFetchToFlushedFile(benchmark::State& state) {
    CurlFloor(state, true, true);
}

void BM_SubmitRequest(benchmark::State& state) {
    World& world = TheWorld();
    WinInetHTTPClient client;
    client.GetLastModifiedCache().Clear();
    for (int64_t i = 0; i < state.range(0); ++i) {
        const std::string url = "http://cached.example/" + std::to_string(i);
        client.GetLastModifiedCache().Update(Bstrlib::BString::__UTF8ToBString(url.c_str()),
                                             Bstrlib::BString(u"Tue, 01 Jan 2008 00:00:00 GMT"));
    }
    RequestInfo info;
    info.url = corvane::WebURL(Bstrlib::BString::__UTF8ToBString(world.server.Url("/small").c_str()));
    info.useLastModifiedCache = 1;
    // The request ahead holds the server; the ones measured wait behind it.
    const RequestID ahead = client.SubmitRequest(info, StatusCallback(), HeadersCallback(), nullptr, 2);
    for (auto _ : state) {
        const RequestID id = client.SubmitRequest(info, StatusCallback(), HeadersCallback(), nullptr, 2);
        client.CancelRequest(id);
    }
    client.CancelRequest(ahead);
    world.ui.RunAll();
}

void Bodies(benchmark::internal::Benchmark* bench) {
    for (size_t size : kSizes) {
        for (int gzip : {0, 1}) bench->Args({static_cast<int64_t>(size), gzip});
    }
    bench->ArgNames({"bytes", "gzip"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ClientToMemory)->Apply(Bodies);
BENCHMARK(BM_CurlFetchToMemory)->Apply(Bodies);
BENCHMARK(BM_ClientToFile)->Apply(Bodies);
BENCHMARK(BM_CurlFetchToFile)->Apply(Bodies);
BENCHMARK(BM_CurlFetchToFlushedFile)->Apply(Bodies);
BENCHMARK(BM_SubmitRequest)->Arg(0)->Arg(10000)->ArgName("cached");

}  // namespace
