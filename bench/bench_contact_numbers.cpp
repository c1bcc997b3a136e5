// Contacts found by number, beside their floors:
// - BM_LookUps/contacts/fresh: 500 look-ups by number (PoomDatabase::
//   GetContactByNumber), half of them numbers of nobody, among 2,000 and
//   20,000 contacts with a mobile number each: the same numbers in each
//   pass (fresh 0), or texts never looked up before (1: other strangers,
//   and the contacts' numbers after as many blanks as passes before);
// - BM_LookUpsFloor/contacts: bare SQLite looking the same numbers up in the
//   contact store's file by the index the store files numbers under,
//   comparing the texts found with them;
// - BM_Conversation/after/which: the number look-up of the first (which 0)
//   and of the second (1) conversation opened in a fresh process of this
//   program, `after` milliseconds after the contact database was made (0:
//   at once, which waits for the phone-number library's set-up; 300: about
//   when a page of the shell shows).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FreshProcess.h"
#include "VirtualScreen.h"
#include "platform/device.h"
#include "platform/poom.h"
#include "platform/utf.h"
#include "veltra/services/contacts/PoomDatabase.h"

namespace {

constexpr int kLookUps = 500;
constexpr CEPROPID kFileAs = 0x0080001F;
constexpr CEPROPID kMobile = 0x0096001F;

std::u16string Number(int i) {
    return u"+44 7700 " + platform::Utf8ToUtf16(std::to_string(100000 + i));
}

// A number of the same form that nobody has.
std::u16string Stranger(int i) {
    return u"+44 7911 " + platform::Utf8ToUtf16(std::to_string(100000 + i));
}

int& Seeded() {
    static int* contacts = [] {
        static platform::ScopedDeviceRoot root;
        Veltra::Services::Contacts::PoomDatabase::Instance();
        return new int(0);
    }();
    return *contacts;
}

void SeedContacts(int contacts) {
    int& seeded = Seeded();
    for (; seeded < contacts; ++seeded)
        platform::poom::AddContact(
            {platform::poom::Text(kFileAs, u"Name " + platform::Utf8ToUtf16(std::to_string(seeded))),
             platform::poom::Text(kMobile, Number(seeded))});
}

// Every second wanted number is a contact's, spread over all of them; the
// pass makes texts of its own.
std::vector<std::u16string> Wanted(int contacts, int pass = 0) {
    std::vector<std::u16string> wanted;
    for (int i = 0; i < kLookUps; ++i)
        wanted.push_back(i % 2 ? std::u16string(static_cast<size_t>(pass), u' ') +
                                     Number(static_cast<int>(static_cast<int64_t>(i) * contacts / kLookUps))
                               : Stranger(i + pass * kLookUps));
    return wanted;
}

void BM_LookUps(benchmark::State& state) {
    const int contacts = static_cast<int>(state.range(0));
    SeedContacts(contacts);
    auto& database = *Veltra::Services::Contacts::PoomDatabase::Instance();
    const bool fresh = state.range(1) != 0;
    // Each run of a fresh case starts past the texts of the runs before.
    static int s_passes = 0;
    std::vector<Bstrlib::BString> wanted;
    for (const std::u16string& number : Wanted(contacts)) wanted.emplace_back(number);
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            wanted.clear();
            for (const std::u16string& number : Wanted(contacts, ++s_passes)) wanted.emplace_back(number);
            state.ResumeTiming();
        }
        int found = 0;
        for (const Bstrlib::BString& number : wanted) found += database.GetContactByNumber(number) != nullptr;
        if (found != kLookUps / 2) state.SkipWithError("the look-ups lost contacts");
    }
}

void BM_LookUpsFloor(benchmark::State& state) {
    const int contacts = static_cast<int>(state.range(0));
    SeedContacts(contacts);
    std::vector<std::string> wanted;
    std::vector<std::string> tails;
    for (const std::u16string& number : Wanted(contacts)) {
        wanted.push_back(platform::Utf16ToUtf8(number));
        std::string tail;
        for (auto it = wanted.back().rbegin(); it != wanted.back().rend() && tail.size() < 5; ++it)
            if (*it >= '0' && *it <= '9') tail += *it;
        tails.push_back(tail);
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(platform::DeviceSystemPath("contacts.db").c_str(), &db,
                    SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* owner = nullptr;
    sqlite3_prepare_v2(db, "SELECT oid, value FROM props WHERE number_tail = ?1", -1, &owner, nullptr);
    for (auto _ : state) {
        int found = 0;
        for (size_t i = 0; i < wanted.size(); ++i) {
            sqlite3_bind_text(owner, 1, tails[i].data(), static_cast<int>(tails[i].size()), SQLITE_STATIC);
            while (sqlite3_step(owner) == SQLITE_ROW) {
                if (wanted[i] == reinterpret_cast<const char*>(sqlite3_column_text(owner, 1))) {
                    ++found;
                    break;
                }
            }
            sqlite3_reset(owner);
        }
        if (found != kLookUps / 2) state.SkipWithError("the floor lost contacts");
    }
    sqlite3_finalize(owner);
    sqlite3_close_v2(db);
}

BENCHMARK(BM_LookUps)->ArgNames({"contacts", "fresh"})->Args({2000, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookUps)
    ->ArgNames({"contacts", "fresh"})
    ->Args({2000, 1})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookUpsFloor)->ArgName("contacts")->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookUps)->ArgNames({"contacts", "fresh"})->Args({20000, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookUps)
    ->ArgNames({"contacts", "fresh"})
    ->Args({20000, 1})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookUpsFloor)->ArgName("contacts")->Arg(20000)->Unit(benchmark::kMillisecond);

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// In a fresh process: the contact database made, a pause, then the number
// look-ups of two conversations, each timed.
std::vector<double> TwoConversations(int after) {
    auto& database = *Veltra::Services::Contacts::PoomDatabase::Instance();
    std::this_thread::sleep_for(std::chrono::milliseconds(after));
    std::vector<double> figures;
    for (int i = 0; i < 2; ++i) {
        const Bstrlib::BString number(Number(10 + i));
        const auto start = std::chrono::steady_clock::now();
        const bool found = database.GetContactByNumber(number) != nullptr;
        figures.push_back(MillisecondsSince(start));
        if (!found) return {};
    }
    return figures;
}

[[maybe_unused]] const bool g_freshWorks = [] {
    bench::FreshWorks()["conversations-0"] = [] { return TwoConversations(0); };
    bench::FreshWorks()["conversations-300"] = [] { return TwoConversations(300); };
    return true;
}();

void BM_Conversation(benchmark::State& state) {
    SeedContacts(2000);
    const std::string work = "conversations-" + std::to_string(state.range(0));
    const auto which = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        const std::vector<double> figures = bench::RunFresh(work, platform::DeviceRoot());
        if (figures.size() != 2) {
            state.SkipWithError("the fresh process failed");
            break;
        }
        state.SetIterationTime(figures[which] / 1000);
    }
}

BENCHMARK(BM_Conversation)
    ->ArgNames({"after", "which"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({300, 0})
    ->Args({300, 1})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const int fresh = bench::RunFreshIfAsked(argc, argv);
    if (fresh >= 0) return fresh;
    bench::ReadBriefRun(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
