#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/DamagedFile.h"
#include "platform/testing/LogWriteFaults.h"

namespace {

using platform::testing::ChildProcess;

// Properties that one SetProps always writes together, with the same value.
constexpr ULONG kSet[] = {0x66100003u, 0x66110003u, 0x66120003u, 0x66130003u,
                          0x66140003u, 0x66150003u, 0x66160003u, 0x66170003u};
constexpr ULONG kSetSize = sizeof kSet / sizeof kSet[0];

std::vector<MapiPropValue> SetOf(ULONG value) {
    std::vector<MapiPropValue> props;
    for (ULONG tag : kSet) props.push_back(platform::mapi::LongProp(tag, value));
    return props;
}

// The value every property of the set has; -1 when they differ, -2 when the
// message could not be read.
int64_t ReadSet(IMessage* message) {
    ULONG count = 0;
    MapiPropValue* values = nullptr;
    if (FAILED(message->GetProps(kSet, kSetSize, MAPI_UNICODE, &count, &values)) || count != kSetSize)
        return -2;
    int64_t common = values[0].ul;
    for (ULONG i = 0; i < count; ++i) {
        if (values[i].tag != kSet[i] || values[i].ul != values[0].ul) common = -1;
    }
    MAPIFreeBuffer(values);
    return common;
}

// A store "Work" with one message in its inbox, open in a logged-on session.
class MessageStoreProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work", u"SMTP"));
        platform::mapi::IncomingMessage incoming;
        incoming.props = SetOf(0);
        entryId = platform::mapi::DeliverMessage(u"Work", incoming);
        ASSERT_FALSE(entryId.empty());
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), S_OK);
        const std::string storeId = platform::mapi::MessageStores()[0].entryId;
        ASSERT_EQ(
            session->OpenMsgStore(0, static_cast<ULONG>(storeId.size()), Bytes(storeId), nullptr, 0, &store),
            S_OK);
        IMAPIProp* object = nullptr;
        ULONG type = 0;
        ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(entryId.size()), Bytes(entryId), nullptr, MAPI_MODIFY,
                                   &type, &object),
                  S_OK);
        message = static_cast<IMessage*>(object);
    }
    void TearDown() override {
        if (message) message->Release();
        if (store) store->Release();
        if (session) session->Release();
        MAPIUninitialize();
    }

    static const BYTE* Bytes(const std::string& id) { return reinterpret_cast<const BYTE*>(id.data()); }

    platform::ScopedDeviceRoot root;
    std::string entryId;
    IMapiSession* session = nullptr;
    IMsgStore* store = nullptr;
    IMessage* message = nullptr;
};

TEST_F(MessageStoreProcesses, GetPropsNeverMixesTwoWritesOfAnotherProcess) {
    IMessage* shared = message;
    ChildProcess writer([shared](const ChildProcess::Report& report) {
        for (ULONG value = 1;; ++value) {
            const std::vector<MapiPropValue> props = SetOf(value);
            if (shared->SetProps(kSetSize, props.data(), nullptr) == S_OK) report(value);
        }
    });
    ASSERT_TRUE(writer.Started());
    // Reads until the writer's commits have been seen change the set often,
    // however many reads that takes (a bound that only ends a hung test).
    constexpr int kChangesSeen = 100;
    int torn = 0;
    int changes = 0;
    int64_t last = 0;
    const auto hung = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (changes < kChangesSeen && std::chrono::steady_clock::now() < hung) {
        const int64_t value = ReadSet(message);
        ASSERT_NE(value, -2);
        if (value == -1) {
            ++torn;
        } else if (value != last) {
            ++changes;
            last = value;
        }
    }
    const std::vector<int64_t> committed = writer.Kill();
    EXPECT_EQ(changes, kChangesSeen);
    EXPECT_EQ(torn, 0);
    ASSERT_FALSE(committed.empty());
    const int64_t after = ReadSet(message);
    EXPECT_GE(after, committed.back());
}

using platform::testing::Damage;

TEST_F(MessageStoreProcesses, ADamagedFileIsRefusedAsDamagedAndLeftAsItIs) {
    // A file that is no database keeps anyone from logging on; damaged pages
    // are found by the reads that reach them.
    const struct {
        Damage damage;
        HRESULT logon;
    } cases[] = {{Damage::Emptied, MAPI_E_CORRUPT_DATA},
                 {Damage::Truncated, MAPI_E_CORRUPT_DATA},
                 {Damage::Garbage, MAPI_E_CORRUPT_DATA},
                 {Damage::Pages, S_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::testing::DamageName(c.damage));
        platform::ScopedDeviceRoot root;
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work", u"SMTP"));
        platform::mapi::IncomingMessage incoming;
        incoming.plainBody = std::string(2000, 'b');
        std::string id;
        for (int i = 0; i < 40; ++i) id = platform::mapi::DeliverMessage(u"Work", incoming);
        ASSERT_FALSE(id.empty());
        IMAPIProp* object = nullptr;
        ULONG type = 0;
        ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), Bytes(id), nullptr, 0, &type, &object),
                  S_OK);
        auto* delivered = static_cast<IMessage*>(object);

        const std::string path = platform::DeviceSystemPath("message_stores.db");
        ASSERT_TRUE(platform::testing::DamageStoreFile(path, c.damage));
        const std::string damaged = platform::testing::HostFileBytes(path);
        platform::DebugCapture trace;
        IMapiSession* another = nullptr;
        EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &another), c.logon);
        if (another) another->Release();
        const ULONG tags[] = {PR_SUBJECT, PR_BODY};
        ULONG count = 0;
        MapiPropValue* values = nullptr;
        EXPECT_EQ(delivered->GetProps(tags, 2, MAPI_UNICODE, &count, &values), MAPI_E_CORRUPT_DATA);
        EXPECT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), Bytes(id), nullptr, 0, &type, &object),
                  MAPI_E_CORRUPT_DATA);
        delivered->Release();
        EXPECT_NE(trace.Text().find("message_stores.db"), std::string::npos) << trace.Text();
        EXPECT_EQ(platform::testing::HostFileBytes(path), damaged) << "the damaged file is left as it is";
    }
}

TEST_F(MessageStoreProcesses, ABodyWhoseLastPageTheFileLostIsDamageNotZeros) {
    // A body of megabytes, whose commit is copied into the store file at
    // once: its last page is the file's. A later commit stays in the
    // write-ahead file, which then gives SQLite the size of the database.
    constexpr size_t kPage = 4096;
    platform::mapi::IncomingMessage incoming;
    incoming.mimeSource.resize((10 << 20) + 3);
    for (size_t i = 0; i < incoming.mimeSource.size(); ++i)
        incoming.mimeSource[i] = static_cast<char>('a' + (i * 7 + i / kPage) % 26);
    const std::string id = platform::mapi::DeliverMessage(u"Work", incoming);
    ASSERT_FALSE(id.empty());
    const std::vector<MapiPropValue> later = SetOf(1);
    ASSERT_EQ(message->SetProps(kSetSize, later.data(), nullptr), S_OK);
    const std::string path = platform::DeviceSystemPath("message_stores.db");
    const std::string file = platform::testing::HostFileBytes(path);
    ASSERT_NE(file.find(incoming.mimeSource.substr(incoming.mimeSource.size() - 1000), file.size() - kPage),
              std::string::npos)
        << "the file ends with the body's last page";
    IMAPIProp* object = nullptr;
    ULONG type = 0;
    ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), Bytes(id), nullptr, 0, &type, &object), S_OK);
    auto* delivered = static_cast<IMessage*>(object);

    // Another process cuts that page off.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(file.size() - kPage)), 0);
    const auto traced = [](const platform::DebugCapture& trace) {
        size_t lines = 0;
        for (const std::u16string& line : trace.Lines()) {
            if (line.find(u"message_stores.db is damaged") != std::u16string::npos) ++lines;
        }
        return lines;
    };
    {
        // The stream reads the store as it is read: the pages before the
        // lost one read as stored, and the read that reaches it fails as
        // damage, as every read after it does, traced once.
        platform::DebugCapture trace;
        IStream* stream = nullptr;
        ASSERT_EQ(delivered->OpenProperty(PR_CE_MIME_TEXT, nullptr, 0, 0, &stream), S_OK);
        std::string bytes(incoming.mimeSource.size(), '\0');
        ULONG read = 0;
        ASSERT_EQ(stream->Read(bytes.data(), kPage, &read), S_OK);
        EXPECT_TRUE(bytes.compare(0, kPage, incoming.mimeSource, 0, kPage) == 0);
        EXPECT_EQ(traced(trace), 0u) << trace.Text();
        EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size() - kPage), &read),
                  MAPI_E_CORRUPT_DATA);
        EXPECT_EQ(read, 0u);
        EXPECT_EQ(stream->Read(bytes.data(), 1, &read), MAPI_E_CORRUPT_DATA);
        stream->Release();
        EXPECT_EQ(traced(trace), 1u) << trace.Text();
    }
    {
        platform::DebugCapture trace;
        const ULONG tags[] = {PR_CE_MIME_TEXT};
        ULONG count = 0;
        MapiPropValue* values = nullptr;
        EXPECT_EQ(delivered->GetProps(tags, 1, MAPI_UNICODE, &count, &values), MAPI_E_CORRUPT_DATA);
        MAPIFreeBuffer(values);
        EXPECT_EQ(traced(trace), 1u) << trace.Text();
    }
    delivered->Release();
}

// Every message of the inbox: the number a whole one was delivered with,
// -1 for one whose subject and properties tell different numbers.
std::vector<int64_t> WholeMessages(IMsgStore* store) {
    std::vector<int64_t> numbers;
    for (const std::string& id : platform::mapi::FolderMessages(u"Work", platform::mapi::FolderKind::Inbox)) {
        IMAPIProp* object = nullptr;
        ULONG type = 0;
        if (store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<const BYTE*>(id.data()), nullptr,
                             0, &type, &object) != S_OK)
            continue;
        std::vector<ULONG> tags{PR_SUBJECT};
        tags.insert(tags.end(), kSet, kSet + kSetSize);
        ULONG count = 0;
        MapiPropValue* values = nullptr;
        if (SUCCEEDED(object->GetProps(tags.data(), static_cast<ULONG>(tags.size()), MAPI_UNICODE, &count,
                                       &values))) {
            const std::string subject(values[0].text.begin(), values[0].text.end());
            int64_t number = std::atoll(subject.c_str());
            for (ULONG i = 1; i < count; ++i) {
                if (values[i].tag != tags[i] || values[i].ul != static_cast<ULONG>(number)) number = -1;
            }
            numbers.push_back(number);
            MAPIFreeBuffer(values);
        }
        object->Release();
    }
    return numbers;
}

TEST_F(MessageStoreProcesses, AWriterKilledAnywhereLosesNoCommittedMessageAndNoReaderSeesHalfOfOne) {
    const auto write = [](int64_t first, const ChildProcess::Report& report) {
        for (int64_t n = first;; ++n) {
            platform::mapi::IncomingMessage incoming;
            const std::string subject = std::to_string(n);
            incoming.subject.assign(subject.begin(), subject.end());
            incoming.props = SetOf(static_cast<ULONG>(n));
            if (platform::mapi::DeliverMessage(u"Work", incoming).empty()) return;
            report(n);
        }
    };
    IMsgStore* shared = store;
    const auto find = [shared](const ChildProcess::Report& report) {
        for (int64_t number : WholeMessages(shared)) report(number);
    };
    ChildProcess reader([shared](const ChildProcess::Report& report) {
        for (;;) {
            for (int64_t number : WholeMessages(shared)) {
                if (number < 0) report(number);
            }
        }
    });
    const auto killed =
        platform::testing::KillWritersAtRandom(24, std::chrono::milliseconds(20), write, find);
    EXPECT_TRUE(reader.Kill().empty()) << "a reader saw half of a message";
    EXPECT_TRUE(killed.found);
    EXPECT_GT(killed.committed, 0u);
    EXPECT_TRUE(killed.lost.empty()) << killed.lost.size() << " committed messages lost";
}

// The rows of recipients and of the journal's changes in the store, as plain
// SQLite reads them.
std::pair<int64_t, int64_t> RecipientsAndChanges() {
    std::pair<int64_t, int64_t> rows{-1, -1};
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    if (sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT (SELECT COUNT(*) FROM recipients), (SELECT COUNT(*) FROM changes)", -1,
                           &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
        rows = {sqlite3_column_int64(count, 0), sqlite3_column_int64(count, 1)};
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

// A call whose write fails partway, as on a failing disk (the first write
// of the write-ahead file fails once: pages the call spills while it still
// writes), is whole or leaves nothing: SQLite rolls the write's transaction
// back itself there, and the statements the call still runs commit nothing
// on their own.
TEST_F(MessageStoreProcesses, ACallWhoseWriteFailsPartwayIsWholeOrLeavesNothing) {
    MapiAddressList recipients;
    for (char16_t i = 0; i < 100; ++i) {
        MapiRow row;
        row.props = {platform::mapi::TextProp(PR_EMAIL_ADDRESS, std::u16string(30000, u'a' + i % 26))};
        recipients.entries.push_back(row);
    }
    const MapiPropValue body = platform::mapi::BinaryProp(PR_BODY, std::string(3 << 20, 'b'));
    using Rows = std::pair<int64_t, int64_t>;  // recipients and changes
    const struct {
        const char* name;
        std::function<HRESULT()> call;
        Rows adds;
    } calls[] = {
        {"recipients added", [&] { return message->ModifyRecipients(MODRECIP_ADD, &recipients); }, {100, 0}},
        {"a body set", [&] { return message->SetProps(1, &body, nullptr); }, {0, 1}},
    };
    for (const auto& c : calls) {
        for (const uint64_t failing : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (failing ? ", a write failing" : ""));
            const Rows before = RecipientsAndChanges();
            ChildProcess writer([&](const ChildProcess::Report& report) {
                const platform::testing::LogWriteFaults faults(failing, 1, EIO);
                report(c.call() == S_OK);
            });
            const bool succeeded = writer.Wait() == std::vector<int64_t>{1};
            if (!failing) EXPECT_TRUE(succeeded);
            const Rows whole{before.first + c.adds.first, before.second + c.adds.second};
            EXPECT_EQ(RecipientsAndChanges(), succeeded ? whole : before)
                << (succeeded ? "the call succeeded" : "the call failed");
        }
    }
}

// What a write that the store refuses, or that finds the disk full, leaves
// behind: every message it was to add goes, and the process writes and reads
// again once there is room.
struct AfterARefusedWrite {
    bool refused = false;     // the call answered that it added nothing
    int64_t logWrites = 0;    // the writes of the write-ahead file it made
    bool wroteAfter = false;  // the next message was written once there was room
    bool readAfter = false;   // and the inbox read gave it alone
};

// Delivers three messages of a megabyte each and a fourth that the store
// refuses (a trigger stands in for any refusal after the call has written),
// in a child process whose writes of the write-ahead file fail with ENOSPC
// from the `first`-th on (0: none fail); then, with room again, delivers
// another and reads the inbox. The megabytes outgrow the connection's cache,
// which spills pages into the write-ahead file before the refusal; the
// rollback reads none of them back.
AfterARefusedWrite DeliverRefusedOnAFullDisk(uint64_t first) {
    platform::ScopedDeviceRoot root;
    ChildProcess writer([first](const ChildProcess::Report& report) {
        if (!platform::mapi::AddMessageStore(u"Work", u"SMTP")) return;
        sqlite3* db = nullptr;
        const bool refusing =
            sqlite3_open(platform::DeviceSystemPath("message_stores.db").c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db,
                         ("CREATE TRIGGER refuse BEFORE INSERT ON message_props WHEN NEW.tag = " +
                          std::to_string(PR_SUBJECT) +
                          " AND NEW.value = 'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                             .c_str(),
                         nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (!refusing) return;
        std::vector<platform::mapi::IncomingMessage> messages(4);
        for (size_t i = 0; i < 3; ++i) messages[i].plainBody.assign(1 << 20, static_cast<char>('a' + i));
        messages[3].subject = u"refused";
        {
            const platform::testing::LogWriteFaults full(first, UINT64_MAX, ENOSPC);
            const std::vector<std::string> ids = platform::mapi::DeliverMessages(u"Work", messages);
            report(std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return id.empty(); }));
            report(static_cast<int64_t>(full.Writes()));
        }
        platform::mapi::IncomingMessage after;
        after.subject = u"after";
        const std::string id = platform::mapi::DeliverMessage(u"Work", after);
        report(!id.empty());
        report(platform::mapi::FolderMessages(u"Work", platform::mapi::FolderKind::Inbox) ==
               std::vector<std::string>{id});
    });
    const std::vector<int64_t> reported = writer.Wait();
    AfterARefusedWrite outcome;
    if (reported.size() != 4) {
        ADD_FAILURE() << "the writer reported " << reported.size() << " numbers";
        return outcome;
    }
    return {reported[0] == 1, reported[1], reported[2] == 1, reported[3] == 1};
}

// A full disk while a write rolls back after it spilled pages into the
// write-ahead file leaves the connection, which the process's pool lends
// again, working once there is room: from each write of that file the call
// makes on, and from none.
TEST(MessageStoreFullDisk, AWriteRolledBackOnAFullDiskLeavesTheStoreWorkingOnceThereIsRoom) {
    const AfterARefusedWrite clean = DeliverRefusedOnAFullDisk(0);
    EXPECT_TRUE(clean.refused);
    EXPECT_GT(clean.logWrites, 0) << "the call spilled pages";
    EXPECT_TRUE(clean.wroteAfter && clean.readAfter);
    for (int64_t first = 1; first <= clean.logWrites + 1; ++first) {
        SCOPED_TRACE("writes of the write-ahead file fail from write " + std::to_string(first) + " of " +
                     std::to_string(clean.logWrites));
        const AfterARefusedWrite outcome = DeliverRefusedOnAFullDisk(static_cast<uint64_t>(first));
        EXPECT_TRUE(outcome.refused);
        EXPECT_TRUE(outcome.wroteAfter) << "the next message was written";
        EXPECT_TRUE(outcome.readAfter) << "and read";
    }
}

}  // namespace
