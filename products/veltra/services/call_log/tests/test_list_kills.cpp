#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/cedb.h"
#include "platform/device.h"
#include "platform/poom.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/utf.h"
#include "support/CallLogTest.h"
#include "veltra/services/call_log/CallLogDatabase.h"
#include "veltra/services/contacts/PoomQuery.h"

namespace call_log_test {
namespace {

using contacts_test::AddContact;
using contacts_test::Id;
using Veltra::Services::CallLog::CallLogDatabase;

constexpr int kKills = 100;
// Each round's writer is killed once it has said it finished this many
// writes, cycling: the kill falls in the write after them, wherever that is.
constexpr int kMostWritesBeforeKill = 12;
// The writer keeps the stores about this small.
constexpr size_t kMostCalls = 60;
constexpr size_t kMostContacts = 30;

// Numbers of one form, so that a number is a contact's exactly where their
// texts are equal.
std::u16string Number(unsigned i) {
    return u"+31 6 1000 " + platform::Utf8ToUtf16(std::to_string(1000 + i % 40));
}

CEPROPID Mobile() {
    return Id(contacts_test::ContactPropertyID::MobileTelephoneNumber);
}

CEPROPID FileAs() {
    return Id(contacts_test::ContactPropertyID::FileAs);
}

bool DeleteOldestCall() {
    CEGUID volume{};
    if (!CeMountDBVolEx(&volume, platform::kCallLogVolume, nullptr, OPEN_EXISTING)) return false;
    CEOID oid = 0;
    HANDLE log =
        CeOpenDatabaseInSession(nullptr, &volume, &oid, platform::kCallLogDatabase, nullptr, 0, nullptr);
    bool deleted = false;
    if (log != INVALID_HANDLE_VALUE) {
        const CEOID record = CeSeekDatabaseEx(log, CEDB_SEEK_BEGINNING, 0, 0, nullptr);
        deleted = record && CeDeleteRecord(log, record);
        CloseHandle(log);
    }
    CeUnmountDBVol(&volume);
    return deleted;
}

// What another program does to the stores until it is killed: calls
// recorded and deleted, contacts added, renumbered and deleted, each write
// its own commit, with a line said after each. Start times are the seed's
// own, so that no two calls share one.
void WriteUntilKilled(unsigned seed, CEPROPID mobile, CEPROPID fileAs) {
    std::mt19937 random(seed);
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    for (unsigned write = 0;; ++write) {
        const std::vector<CEOID> contacts = platform::poom::Contacts();
        switch (random() % 5) {
            case 0:
            case 1: {
                platform::RecordedCall call;
                call.kind = static_cast<IOM>(random() % 3);
                call.start = At(static_cast<int>(seed * 1000 + write));
                call.end = At(static_cast<int>(seed * 1000 + write + 1));
                call.number = Number(random());
                if (!platform::RecordCall(call)) return;
                if (LogStarts().size() > kMostCalls) DeleteOldestCall();
                break;
            }
            case 2:
                platform::poom::AddContact(
                    {platform::poom::Text(fileAs,
                                          u"P" + platform::Utf8ToUtf16(std::to_string(random() % 1000))),
                     platform::poom::Text(mobile, Number(random()))});
                if (contacts.size() >= kMostContacts) platform::poom::DeleteContact(contacts.front());
                break;
            case 3:
                if (!contacts.empty())
                    platform::poom::SetContactProperties(contacts[random() % contacts.size()],
                                                         {platform::poom::Text(mobile, Number(random()))});
                break;
            default:
                if (!contacts.empty()) platform::poom::DeleteContact(contacts[random() % contacts.size()]);
                break;
        }
        std::fputs("w\n", stdout);
        std::fflush(stdout);
    }
}

// The writer is this program started anew with kWriterSeed set: a process of
// its own, not a fork of this one, whose other threads may hold a lock at the
// moment of a fork that the child would then wait for for ever.
constexpr char kWriterSeed[] = "VELTRA_CALL_LOG_KILLS_WRITER";
constexpr char kWriterProperties[] = "VELTRA_CALL_LOG_KILLS_PROPERTIES";
const bool kIsWriter = [] {
    const char* seed = std::getenv(kWriterSeed);
    const char* properties = std::getenv(kWriterProperties);
    if (!seed || !properties) return false;
    unsigned long mobile = 0, fileAs = 0;
    if (std::sscanf(properties, "%lx %lx", &mobile, &fileAs) != 2) std::_Exit(2);
    WriteUntilKilled(static_cast<unsigned>(std::atoi(seed)), static_cast<CEPROPID>(mobile),
                     static_cast<CEPROPID>(fileAs));
    std::_Exit(0);
}();

// Starts a writer with the seed and reads its lines: its process and the
// descriptor of its output once it writes, or -1.
pid_t StartWriter(int seed, int* output) {
    char properties[32];
    std::snprintf(properties, sizeof properties, "%lx %lx", static_cast<unsigned long>(Mobile()),
                  static_cast<unsigned long>(FileAs()));
    setenv(kWriterSeed, std::to_string(seed).c_str(), 1);
    setenv(kWriterProperties, properties, 1);
    const pid_t pid = platform::testing::StartOnDeviceRoot("/proc/self/exe", {}, output);
    unsetenv(kWriterSeed);
    unsetenv(kWriterProperties);
    return pid;
}

// Reads a line of the writer's; false at its end.
bool ReadLine(int output, std::string* line) {
    line->clear();
    for (char c; read(output, &c, 1) == 1;) {
        if (c == '\n') return true;
        line->push_back(c);
    }
    return false;
}

// Bare SQLite on the stores' files.
class StoreRows {
public:
    StoreRows() {
        std::string host;
        platform::DevicePathToHost(platform::kCallLogVolume, host);
        sqlite3_open_v2(host.c_str(), &m_log, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_open_v2(platform::DeviceSystemPath("contacts.db").c_str(), &m_contacts, SQLITE_OPEN_READONLY,
                        nullptr);
        sqlite3_busy_timeout(m_log, 60000);
        sqlite3_busy_timeout(m_contacts, 60000);
    }
    ~StoreRows() {
        sqlite3_close(m_log);
        sqlite3_close(m_contacts);
    }
    StoreRows(const StoreRows&) = delete;
    StoreRows& operator=(const StoreRows&) = delete;

    // Each call's start time and number, newest first.
    std::vector<std::pair<int64_t, std::u16string>> Calls() {
        std::vector<std::pair<int64_t, std::u16string>> calls;
        sqlite3_stmt* find = nullptr;
        sqlite3_prepare_v2(m_log, "SELECT oid FROM databases", -1, &find, nullptr);
        const std::string table =
            sqlite3_step(find) == SQLITE_ROW ? "d" + std::to_string(sqlite3_column_int64(find, 0)) : "";
        sqlite3_finalize(find);
        if (table.empty()) return calls;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(m_log,
                           ("SELECT s.v, n.v FROM " + table + " s LEFT JOIN " + table +
                            " n ON n.rec = s.rec AND n.propid = ?2 WHERE s.propid = ?1 ORDER BY s.v DESC")
                               .c_str(),
                           -1, &select, nullptr);
        sqlite3_bind_int64(select, 1, platform::calllog::kStartTime);
        sqlite3_bind_int64(select, 2, platform::calllog::kNumber);
        while (sqlite3_step(select) == SQLITE_ROW) {
            // Texts are UTF-16 big-endian with their terminator.
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(select, 1));
            std::u16string number;
            for (int i = 0; i + 1 < sqlite3_column_bytes(select, 1); i += 2)
                number.push_back(static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]));
            while (!number.empty() && number.back() == u'\0') number.pop_back();
            calls.emplace_back(sqlite3_column_int64(select, 0), number);
        }
        sqlite3_finalize(select);
        return calls;
    }

    // Each contact with its file-as name, by identifier.
    std::map<CEOID, std::u16string> Contacts() {
        std::map<CEOID, std::u16string> contacts;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(m_contacts,
                           "SELECT c.oid, p.value FROM contacts c LEFT JOIN props p ON p.oid = c.oid AND "
                           "p.propid = ?1",
                           -1, &select, nullptr);
        sqlite3_bind_int64(select, 1, FileAs());
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(select, 1));
            contacts[static_cast<CEOID>(sqlite3_column_int64(select, 0))] = text ? text : u"";
        }
        sqlite3_finalize(select);
        return contacts;
    }

    // The contact that owns the number: the first by identifier whose
    // mobile number is its text; 0 for nobody.
    CEOID Owner(const std::u16string& number) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(m_contacts, "SELECT MIN(oid) FROM props WHERE propid = ?1 AND value = ?2", -1,
                           &select, nullptr);
        sqlite3_bind_int64(select, 1, Mobile());
        sqlite3_bind_text16(select, 2, number.data(), static_cast<int>(number.size() * sizeof(char16_t)),
                            SQLITE_TRANSIENT);
        const CEOID owner =
            sqlite3_step(select) == SQLITE_ROW ? static_cast<CEOID>(sqlite3_column_int64(select, 0)) : 0;
        sqlite3_finalize(select);
        return owner;
    }

private:
    sqlite3* m_log = nullptr;
    sqlite3* m_contacts = nullptr;
};

int64_t Ticks(const FILETIME& time) {
    return static_cast<int64_t>(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
}

using ListKills = CallLogTest;

// A writer of calls and contacts killed at any moment while the call log's
// list and the contacts list are open here leaves both stores whole: the
// lists opened anew hold the stores' rows, each call with the contact that
// owns its number.
TEST_F(ListKills, AWriterKilledAtAnyMomentLeavesTheListsAsTheStoresHoldThem) {
    Database();
    for (unsigned i = 0; i < 10; ++i)
        AddContact({{contacts_test::ContactPropertyID::FileAs, u"Seed"},
                    {contacts_test::ContactPropertyID::MobileTelephoneNumber, Number(i * 3)}});
    for (int i = 0; i < 10; ++i) Record(IOM_INCOMING, At(i), At(i + 1), Number(static_cast<unsigned>(i)));
    CallLogDatabase log;
    const auto openCalls = log.Select(nullptr, nullptr);
    const auto openContacts = Database().Select(nullptr, nullptr);
    StoreRows store;
    int owned = 0;
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE(round);
        int output = -1;
        const pid_t writer = StartWriter(round + 1, &output);
        ASSERT_NE(writer, -1);
        std::string line;
        bool writing = ReadLine(output, &line) && line == "writing";
        for (int writes = 0; writing && writes < round % kMostWritesBeforeKill; ++writes)
            writing = ReadLine(output, &line) && line == "w";
        kill(writer, SIGKILL);
        ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
        close(output);
        ASSERT_TRUE(writing) << "the writer stopped: " << line;

        const auto calls = store.Calls();
        const auto listed = log.Select(nullptr, nullptr);
        ASSERT_EQ(listed->GetCount(), static_cast<int>(calls.size()));
        for (int i = 0; i < listed->GetCount(); ++i) {
            const auto& call = *listed->GetItem(i);
            EXPECT_EQ(Ticks(call.GetEntry().ftStartTime), calls[i].first);
            EXPECT_EQ(std::u16string(call.GetNumber().value().View()), calls[i].second);
            const auto contact = call.GetPoomContact();
            owned += contact.has_value();
            EXPECT_EQ(contact ? static_cast<CEOID>(contact.value()->GetOid()) : 0,
                      store.Owner(calls[i].second))
                << platform::Utf16ToUtf8(calls[i].second);
        }

        // The contacts list shows a screen of the contacts, by identifier.
        const auto contacts = store.Contacts();
        const auto reopened = Database().Select(nullptr, nullptr);
        auto& live = dynamic_cast<Veltra::Services::Contacts::PoomQueryResult&>(*reopened);
        EXPECT_EQ(live.GetCollectionCount(), contacts.size());
        std::map<CEOID, std::u16string> screen;
        for (const auto& contact : contacts) {
            if (screen.size() == Veltra::Services::Contacts::PoomQueryResult::kMaximumCount) break;
            screen.insert(contact);
        }
        std::map<CEOID, std::u16string> listedContacts;
        for (int i = 0; i < reopened->GetCount(); ++i) {
            auto* contact = reopened->GetItem(i);
            ASSERT_NE(contact, nullptr);
            const auto fileAs = contact->GetFileAs();
            listedContacts[static_cast<CEOID>(contact->GetOid())] =
                fileAs ? std::u16string(fileAs.value().View()) : std::u16string();
        }
        EXPECT_EQ(listedContacts, screen);

        // The lists open all along still read.
        for (int i = 0; i < openCalls->GetCount(); ++i) openCalls->GetItem(i)->GetNumber();
        for (int i = 0; i < openContacts->GetCount(); ++i) openContacts->GetItem(i);
    }
    // Calls of contacts were among them.
    EXPECT_GT(owned, kKills);
}

}  // namespace
}  // namespace call_log_test
