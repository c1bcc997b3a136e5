// How soon a change made by one process is heard by another. A writer process
// (this program again, started with --writer <kind>) makes one change each
// time it is told and answers the monotonic times at which the write began
// and returned; this process hears the change the way a program does and
// takes the difference from the beginning. Each benchmark reports the median
// and the 99th percentile of the delay in microseconds (median_us, p99_us),
// and the median time the write itself took (write_us); the goal is a median
// of at most 2 ms and a 99th percentile of at most 10 ms for each store.
// - BM_Floor: a bare pipe wake between the two processes;
// - BM_RegistryValue: a DWORD written with RegistrySetDWORD, heard by a
//   RegistryNotifyCallback;
// - BM_DatabaseRecord: a record rewritten with CeWriteRecordProps, heard as
//   DB_CEOID_CHANGED by a window watching the database;
// - BM_Contact: a contact changed, heard as PIM_ITEM_CHANGED_REMOTE by the
//   window of a logon with remote notifications;
// - BM_Message: a message delivered to a store, heard by an advise sink;
// - BM_NamedEvent: a named event set, heard by WaitForSingleObject.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/broker.h"
#include "platform/cedb.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/device.h"
#include "platform/mapi.h"
#include "platform/mapi_store.h"
#include "platform/poom.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/window.h"

extern char** environ;

namespace {

constexpr char16_t kKey[] = u"Software\\NTQ\\Bench";
constexpr char16_t kVolume[] = u"\\Bench\\bench.vol";
constexpr char16_t kDatabase[] = u"changes";
constexpr CEPROPID kCount = (1 << 16) | CEVT_I4;
constexpr CEPROPID kFileAs = 0x0080001F;
constexpr char16_t kStore[] = u"Bench";
constexpr char16_t kEvent[] = u"BenchChange";
// The writer reads its orders from this descriptor and answers on the next.
constexpr int kOrders = 3;
constexpr int kAnswers = 4;

// Neither process runs a test clock: this is the host's monotonic clock,
// which both read alike.
int64_t Now() {
    return platform::MonotonicNanoseconds();
}

bool ReadAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size) {
        const ssize_t n = read(fd, bytes, size);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// ---- the writer process ----

int RunWriter(const std::string& kind, const std::string& argument) {
    std::function<bool(LONG)> change;
    CEGUID volume{};
    HANDLE database = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    if (kind == "registry") {
        change = [](LONG i) {
            return SUCCEEDED(RegistrySetDWORD(HKEY_CURRENT_USER, kKey, u"Value", static_cast<DWORD>(i)));
        };
    } else if (kind == "record") {
        if (!CeMountDBVolEx(&volume, kVolume, nullptr, OPEN_EXISTING)) return 1;
        CEOID oid = 0;
        database = CeOpenDatabaseInSession(nullptr, &volume, &oid, kDatabase, nullptr, 0, nullptr);
        if (database == INVALID_HANDLE_VALUE) return 1;
        const CEOID record = static_cast<CEOID>(std::stoul(argument));
        change = [database, record](LONG i) {
            CEPROPVAL value{};
            value.propid = kCount;
            value.val.lVal = i;
            return CeWriteRecordProps(database, record, 1, &value) == record;
        };
    } else if (kind == "contact") {
        const CEOID contact = static_cast<CEOID>(std::stoul(argument));
        change = [contact](LONG i) {
            return platform::poom::SetContactProperties(
                contact, {platform::poom::Text(kFileAs, u"Name " + std::u16string(1, u'A' + i % 26))});
        };
    } else if (kind == "message") {
        change = [](LONG) {
            return !platform::mapi::DeliverMessage(kStore, platform::mapi::IncomingMessage{}).empty();
        };
    } else if (kind == "event") {
        event = CreateEvent(nullptr, FALSE, FALSE, kEvent);
        if (!event) return 1;
        change = [event](LONG) { return SetEvent(event) != FALSE; };
    } else if (kind != "pipe") {
        return 2;
    }
    const int64_t ready = 0;
    if (write(kAnswers, &ready, sizeof ready) != sizeof ready) return 1;
    char order = 0;
    for (LONG i = 1; read(kOrders, &order, 1) == 1; ++i) {
        int64_t times[2] = {Now(), 0};
        if (change && !change(i)) return 1;
        times[1] = Now();
        if (write(kAnswers, times, sizeof times) != sizeof times) return 1;
    }
    if (database != INVALID_HANDLE_VALUE) CloseHandle(database);
    if (event) CloseHandle(event);
    if (kind == "record") CeUnmountDBVol(&volume);
    return 0;
}

// ---- this process ----

class Writer {
public:
    Writer(const std::string& kind, const std::string& argument = "0") {
        int orders[2], answers[2];
        if (pipe2(orders, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) return;
        std::vector<std::string> environment = platform::testing::DeviceRootEnvironment();
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = "/proc/self/exe", flag = "--writer", kindArg = kind, extra = argument;
        char* argv[] = {program.data(), flag.data(), kindArg.data(), extra.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, orders[0], kOrders);
        posix_spawn_file_actions_adddup2(&actions, answers[1], kAnswers);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(orders[0]);
        close(answers[1]);
        m_orders = orders[1];
        m_answers = answers[0];
        int64_t ready = -1;
        m_ready = m_pid != -1 && ReadAll(m_answers, &ready, sizeof ready) && ready == 0;
    }
    ~Writer() {
        close(m_orders);
        close(m_answers);
        int status = 0;
        if (m_pid != -1) waitpid(m_pid, &status, 0);
    }

    bool Ready() const { return m_ready; }
    bool Order() { return write(m_orders, "c", 1) == 1; }
    // When the writer began the change it was told to make, and when its
    // write returned.
    bool Times(int64_t (&times)[2]) { return ReadAll(m_answers, times, sizeof times); }
    int Answers() const { return m_answers; }

private:
    pid_t m_pid = -1;
    int m_orders = -1;
    int m_answers = -1;
    bool m_ready = false;
};

// Where the listener's thread records when it heard.
struct Heard {
    std::mutex mutex;
    std::condition_variable arrived;
    int64_t at = 0;

    void Mark() {
        std::lock_guard<std::mutex> lock(mutex);
        at = Now();
        arrived.notify_all();
    }
    int64_t Take() {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait(lock, [&] { return at != 0; });
        const int64_t when = at;
        at = 0;
        return when;
    }
};

// Orders one change per iteration; `hear` blocks until it was heard and
// answers when.
void Measure(benchmark::State& state, Writer& writer, const std::function<int64_t()>& hear) {
    if (!writer.Ready()) {
        state.SkipWithError("the writer did not start");
        return;
    }
    std::vector<double> delays, writes;
    for (auto _ : state) {
        int64_t times[2] = {};
        if (!writer.Order()) break;
        const int64_t heard = hear();
        if (!writer.Times(times)) {
            state.SkipWithError("the writer failed");
            return;
        }
        delays.push_back(static_cast<double>(heard - times[0]) / 1000.0);
        writes.push_back(static_cast<double>(times[1] - times[0]) / 1000.0);
    }
    if (delays.empty()) return;
    std::sort(delays.begin(), delays.end());
    std::sort(writes.begin(), writes.end());
    state.counters["median_us"] = delays[delays.size() / 2];
    state.counters["p99_us"] = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    state.counters["write_us"] = writes[writes.size() / 2];
}

LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// A window of this thread for posted changes.
class Window {
public:
    Window() {
        WNDCLASS wc{};
        wc.lpfnWndProc = &WindowProc;
        wc.lpszClassName = u"BenchChangeWindow";
        RegisterClass(&wc);
        m_window =
            CreateWindow(u"BenchChangeWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    }
    ~Window() {
        DestroyWindow(m_window);
        UnregisterClass(u"BenchChangeWindow", nullptr);
    }
    HWND Handle() const { return m_window; }
    // Blocks until a message of the range arrives; answers when.
    int64_t Next(UINT first, UINT last) {
        MSG msg;
        GetMessage(&msg, m_window, first, last);
        return Now();
    }

private:
    HWND m_window = nullptr;
};

void BM_Floor(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    Writer writer("pipe");
    // The answer itself is the wake: the times it carries start the delay.
    Measure(state, writer, [&] {
        pollfd wait{writer.Answers(), POLLIN, 0};
        poll(&wait, 1, -1);
        return Now();
    });
}
BENCHMARK(BM_Floor)->Iterations(1000)->UseRealTime();

void BM_RegistryValue(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    RegistrySetDWORD(HKEY_CURRENT_USER, kKey, u"Value", 0);
    Heard heard;
    HREGNOTIFY watch = nullptr;
    RegistryNotifyCallback(
        HKEY_CURRENT_USER, kKey, u"Value",
        [](HREGNOTIFY, DWORD_PTR user, const BYTE*, UINT) { reinterpret_cast<Heard*>(user)->Mark(); },
        reinterpret_cast<DWORD_PTR>(&heard), nullptr, &watch);
    {
        Writer writer("registry");
        Measure(state, writer, [&] { return heard.Take(); });
    }
    RegistryCloseNotification(watch);
}
BENCHMARK(BM_RegistryValue)->Iterations(1000)->UseRealTime();

void BM_DatabaseRecord(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    CreateDirectory(u"\\Bench", nullptr);
    CEGUID volume{};
    CeMountDBVolEx(&volume, kVolume, nullptr, CREATE_ALWAYS);
    CEDBASEINFOEX info{};
    info.wVersion = CEDBASEINFOEX_VERSION;
    info.dwFlags = CEDB_VALIDNAME;
    std::u16string(kDatabase).copy(info.szDbaseName, std::size(kDatabase) - 1);
    CeCreateDatabaseWithProps(&volume, &info, 0, nullptr);
    Window window;
    CENOTIFYREQUEST request{sizeof(CENOTIFYREQUEST), window.Handle(), 0, nullptr, 0};
    CEOID oid = 0;
    HANDLE database = CeOpenDatabaseInSession(nullptr, &volume, &oid, kDatabase, nullptr, 0, &request);
    CEPROPVAL value{};
    value.propid = kCount;
    const CEOID record = CeWriteRecordProps(database, 0, 1, &value);
    window.Next(DB_CEOID_CREATED, DB_CEOID_CREATED);
    {
        Writer writer("record", std::to_string(record));
        Measure(state, writer, [&] { return window.Next(DB_CEOID_CHANGED, DB_CEOID_CHANGED); });
    }
    CloseHandle(database);
    CeUnmountDBVol(&volume);
}
BENCHMARK(BM_DatabaseRecord)->Iterations(1000)->UseRealTime();

void BM_Contact(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    const CEOID contact = platform::poom::AddContact({platform::poom::Text(kFileAs, u"Name")});
    Window window;
    platform::ComPtr<IPOutlookApp2> app;
    CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2, app.OutVoid());
    app->Logon(window.Handle());
    platform::ComPtr<IFolder> folder;
    app->GetDefaultFolder(olFolderContacts, folder.Out());
    platform::ComPtr<IItem> folderItem;
    folder->QueryInterface(IID_IItem, folderItem.OutVoid());
    CEPROPVAL notifications{};
    notifications.propid = PIMPR_FOLDERNOTIFICATIONS;
    notifications.val.ulVal = PIMFOLDERNOTIFICATION_REMOTE;
    folderItem->SetProps(0, 1, &notifications);
    {
        Writer writer("contact", std::to_string(contact));
        Measure(state, writer, [&] { return window.Next(PIM_ITEM_CHANGED_REMOTE, PIM_ITEM_CHANGED_REMOTE); });
    }
    app->Logoff();
}
BENCHMARK(BM_Contact)->Iterations(1000)->UseRealTime();

class MarkingSink : public IMAPIAdviseSink {
public:
    explicit MarkingSink(Heard& heard) : m_heard(heard) {}
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    ULONG OnNotify(ULONG, NOTIFICATION*) override {
        m_heard.Mark();
        return 0;
    }

private:
    Heard& m_heard;
};

void BM_Message(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    platform::mapi::AddMessageStore(kStore, u"SMTP");
    MAPIInitialize(nullptr);
    IMapiSession* session = nullptr;
    MAPILogonEx(0, nullptr, nullptr, 0, &session);
    const std::string id = platform::mapi::MessageStores()[0].entryId;
    IMsgStore* store = nullptr;
    session->OpenMsgStore(0, static_cast<ULONG>(id.size()), reinterpret_cast<const BYTE*>(id.data()), nullptr,
                          0, &store);
    Heard heard;
    MarkingSink sink(heard);
    ULONG connection = 0;
    store->Advise(0, nullptr, fnevObjectCreated, &sink, &connection);
    {
        Writer writer("message");
        Measure(state, writer, [&] { return heard.Take(); });
    }
    store->Unadvise(connection);
    store->Release();
    session->Release();
    MAPIUninitialize();
}
BENCHMARK(BM_Message)->Iterations(1000)->UseRealTime();

void BM_NamedEvent(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, kEvent);
    {
        Writer writer("event");
        Measure(state, writer, [&] {
            WaitForSingleObject(event, INFINITE);
            return Now();
        });
    }
    CloseHandle(event);
}
BENCHMARK(BM_NamedEvent)->Iterations(1000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--writer") == 0) return RunWriter(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
