// The shell's lists in a process that was stopped while the messaging
// program wrote more changes than the store's journal keeps: once it runs
// again, each list reads its folders anew and is what a Select made then
// gives, with the same members, order and values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/tapi.h"
#include "platform/testing/DeviceProcess.h"
#include "support/ReloadCases.h"
#include "veltra/testing/Wait.h"

namespace {

using platform::mapi::FolderKind;
using platform::mapi::IncomingMessage;
namespace reload = messaging_test::reload;

// Changes written while the list process is stopped: more than the 4,096
// that the journal keeps besides those of the last write.
constexpr size_t kChangesWhileStopped = 4600;
// Writes made while the list process reads its folders again.
constexpr int kWritesAfterwards = 300;
constexpr size_t kSeeded = 400;

FILETIME Minute(uint32_t minute) {
    const uint64_t units = 0x01DC000000000000ull + static_cast<uint64_t>(minute) * 600000000ull;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

template <class T, size_t N>
const T& Pick(std::mt19937& random, const T (&choices)[N]) {
    return choices[random() % N];
}

// A text as the phone's transport delivers it into the inbox, or as the
// phone sent it: senders whose names differ in case, the correspondent's
// number, a quoted address and its bare form, one To name or several, and
// sent texts whose MIME source names their receiver.
IncomingMessage Text(std::mt19937& random, FolderKind folder) {
    static const char16_t* const kSenders[] = {u"amy", u"BOB", u"Cara", u"dan", u"Eve", u"bob", u"Amy"};
    static const char16_t* const kAddresses[] = {reload::kQuotedAddress, u"ann@x.org", reload::kCorrespondent,
                                                 u"\"Bob\" <bob@x.org>", u"+4916660002"};
    static const std::vector<std::u16string> kTo[] = {
        {}, {reload::kOwnNumber}, {u"Kim"}, {u"Kim", u"Lee"}, {reload::kCorrespondent}, {u"kim"}};
    IncomingMessage text;
    text.messageClass = u"IPM.SMStext";
    const bool inbox = folder == FolderKind::Inbox;
    text.senderName = inbox ? Pick(random, kSenders) : u"Me";
    text.senderAddress = inbox ? Pick(random, kAddresses) : reload::kOwnNumber;
    for (const std::u16string& name : Pick(random, kTo))
        text.recipients.push_back({MAPI_TO, name, name, u"SMS"});
    if (!inbox && random() % 8 == 0) text.mimeSource = "To: Kim\r\n\r\nhi";
    for (unsigned letters = 1 + random() % 3; letters > 0; --letters)
        text.subject += static_cast<char16_t>((random() % 2 ? u'a' : u'A') + random() % 4);
    text.deliveryTime = Minute(random() % 100000);
    text.flags = random() % 2 ? MSGFLAG_READ : 0;
    return text;
}

// The messaging program's writes to the "SMS" store, with the messages it
// wrote in each folder.
class Writer {
public:
    explicit Writer(unsigned seed) : m_random(seed) {}

    // Texts in and out, a few to a write.
    size_t Deliver(size_t count) {
        const FolderKind folder = m_random() % 3 ? FolderKind::Inbox : FolderKind::SentItems;
        std::vector<IncomingMessage> texts;
        for (size_t i = 0; i < count; ++i) texts.push_back(Text(m_random, folder));
        const std::vector<std::string> ids = platform::mapi::DeliverMessages(u"SMS", texts, folder);
        EXPECT_FALSE(ids.front().empty());
        m_failed += ids.front().empty();
        Held(folder).insert(Held(folder).end(), ids.begin(), ids.end());
        return ids.size();
    }

    // One write of many kinds: texts in and out, deletes, moves between the
    // inbox and Sent Items, read flags set and cleared. The changes it made.
    size_t AnyWrite() {
        switch (m_random() % 8) {
            case 0:
            case 1:
            case 2:
                return Deliver(1 + m_random() % 8);
            case 3:
            case 4: {
                const FolderKind from = m_random() % 2 ? FolderKind::Inbox : FolderKind::SentItems;
                const FolderKind to = from == FolderKind::Inbox ? FolderKind::SentItems : FolderKind::Inbox;
                const std::string id = Take(from);
                if (id.empty()) return 0;
                Expect(platform::mapi::MoveMessage(id, to));
                Held(to).push_back(id);
                return 1;
            }
            default:
                return ChangeOrDelete();
        }
    }

    // A read flag set or cleared, or a delete: what leaves every list's
    // order and members as a Select gives them when a list applies it.
    size_t ChangeOrDelete() {
        const FolderKind folder = m_random() % 2 ? FolderKind::Inbox : FolderKind::SentItems;
        if (m_random() % 3 == 0) {
            const std::string id = Take(folder);
            if (id.empty()) return 0;
            Expect(platform::mapi::DeleteMessage(id));
            return 1;
        }
        std::vector<std::string>& held = Held(folder);
        if (held.empty()) return 0;
        Expect(platform::mapi::ChangeMessage(
            held[m_random() % held.size()],
            {platform::mapi::LongProp(PR_MESSAGE_FLAGS, m_random() % 2 ? MSGFLAG_READ : 0)}));
        return 1;
    }

    // The writes that failed.
    int Failed() const { return m_failed; }

private:
    void Expect(bool written) {
        EXPECT_TRUE(written);
        m_failed += !written;
    }

    std::vector<std::string>& Held(FolderKind folder) {
        return folder == FolderKind::Inbox ? m_inbox : m_sent;
    }

    // A message of the folder taken out of its list at random, or "".
    std::string Take(FolderKind folder) {
        std::vector<std::string>& held = Held(folder);
        if (held.empty()) return "";
        const size_t at = m_random() % held.size();
        std::string id = std::move(held[at]);
        held[at] = std::move(held.back());
        held.pop_back();
        return id;
    }

    std::mt19937 m_random;
    std::vector<std::string> m_inbox, m_sent;
    int m_failed = 0;
};

// The store's write-ahead index, opened to look at its locks; -1 when there
// is none. It stays open while this process lives: closing any descriptor
// of a file lets go of every lock the process holds on it, its own
// connections' to the store included.
int StoreIndex() {
    static std::map<std::string, int> indexes;  // by device root
    const std::string path = platform::DeviceSystemPath("message_stores.db") + "-shm";
    int& index = indexes.try_emplace(path, -1).first->second;
    if (index < 0) index = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return index;
}

// Whether another process holds the store's write lock: SQLite's lock of
// the index's byte 120, held by a connection from the start of its write
// to its commit or rollback. It is only looked at, which takes nothing that
// the other process could wait for, and sees no lock of this process's.
bool WriteLocked(int index) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 120;
    lock.l_len = 1;
    return index >= 0 && fcntl(index, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// The process stopped where it is.
bool Halt(pid_t process) {
    int status = 0;
    return kill(process, SIGSTOP) == 0 && waitpid(process, &status, WUNTRACED) == process &&
           WIFSTOPPED(status);
}

// The list process, stopped at a moment when it holds no write of the
// store (which no process that only reads or watches it ever holds). False
// when it could not be stopped so within the hang bound.
bool Stop(pid_t process) {
    return veltra::testing::WaitUntil([process] {
        if (!Halt(process)) return false;
        if (!WriteLocked(StoreIndex())) return true;
        kill(process, SIGCONT);
        return false;
    });
}

enum class Stopped { Not, Anywhere, HoldingTheWriteLock };

// The process, running while no other process writes the store, stopped
// while it holds the store's write lock if one of `looks` looks at the lock
// finds it held and it still holds it once stopped; otherwise stopped after
// the last look, wherever it is.
Stopped StopHoldingTheWriteLock(pid_t process, unsigned looks) {
    const int index = StoreIndex();
    for (unsigned look = 0; look < looks; ++look) {
        if (!WriteLocked(index)) continue;
        if (!Halt(process)) return Stopped::Not;
        if (WriteLocked(index)) return Stopped::HoldingTheWriteLock;
        if (kill(process, SIGCONT) != 0) return Stopped::Not;
    }
    return Halt(process) ? Stopped::Anywhere : Stopped::Not;
}

// The lines the process writes until it ends.
std::vector<std::string> Lines(int output) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(output, buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
        else if (errno != EINTR)
            break;
    }
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
    return fields;
}

// The list process's report, once it ends: every list, and the
// conversation, reset (once, or at least once) and then held what a Select
// made in that process gives.
void ExpectEveryListASelect(pid_t lists, int output, bool resetOnce) {
    const std::vector<std::string> lines = Lines(output);
    close(output);
    EXPECT_EQ(platform::testing::WaitForExit(lists), 0);
    ASSERT_EQ(lines.size(), reload::ListCases().size() + 1);
    for (const std::string& line : lines) {
        const std::vector<std::string> fields = Fields(line);
        ASSERT_EQ(fields.size(), 7u) << line;
        SCOPED_TRACE(fields[0]);
        if (resetOnce)
            EXPECT_EQ(fields[1], "1") << "resets";
        else
            EXPECT_GE(std::stoi(fields[1]), 1) << "resets";
        EXPECT_EQ(fields[2], fields[3]) << "items listed, and a Select's";
        EXPECT_NE(fields[3], "0") << "a Select's items";
        EXPECT_EQ(fields[4], "-1") << "first item that differs:\n  listed:   " << fields[5]
                                   << "\n  selected: " << fields[6];
    }
}

class ListReloads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"SMS", u"SMS"));
        ASSERT_TRUE(platform::mapi::AddMessageStore(reload::kMarkerStore, u"SMTP"));
        platform::SetLineDevices({{u"Cellular Line", reload::kOwnNumber}});
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    }
    void TearDown() override { MAPIUninitialize(); }

    platform::ScopedDeviceRoot root;

    // The list process is stopped while thousands of texts come and go,
    // move between the inbox and Sent Items and are read; it runs again
    // while more are read and deleted. Every list, and the conversation,
    // reset once and then hold what a Select made in that process gives.
    void StopWriteAndCompare(const std::vector<std::string>& arguments) {
        Writer writer(89);
        for (size_t seeded = 0; seeded < kSeeded;) seeded += writer.Deliver(10);
        int output = -1;
        const pid_t lists = platform::testing::StartOnDeviceRoot(LIST_PEER_PATH, arguments, &output);
        ASSERT_NE(lists, -1);
        char listed[sizeof reload::kListed] = {};
        ASSERT_EQ(read(output, listed, sizeof listed), static_cast<ssize_t>(sizeof listed));
        ASSERT_EQ(std::string(listed, sizeof listed - 1), reload::kListed);

        ASSERT_TRUE(Stop(lists));
        for (size_t changes = 0; changes < kChangesWhileStopped;) changes += writer.AnyWrite();
        ASSERT_EQ(kill(lists, SIGCONT), 0);
        for (int i = 0; i < kWritesAfterwards; ++i) writer.ChangeOrDelete();
        ASSERT_FALSE(platform::mapi::DeliverMessage(reload::kMarkerStore, IncomingMessage()).empty());

        ExpectEveryListASelect(lists, output, true);
    }
};

// The notices of what the journal still held come before the lists read
// their folders again.
TEST_F(ListReloads, AListReadAgainAfterTheJournalsCutIsWhatASelectGives) {
    StopWriteAndCompare({});
}

// They come while the lists read their folders: after half of them began,
// among them those whose row test and loaded test of a receiver disagree.
TEST_F(ListReloads, ABacklogThatArrivesWhileTheListsAreReadChangesNothingTheyRead) {
    StopWriteAndCompare({reload::kBacklogDuringReload});
}

// The inbox of the store "Passing", opened in the session.
IMAPIFolder* PassingInbox(IMapiSession& session) {
    for (const auto& known : platform::mapi::MessageStores()) {
        if (known.displayName != u"Passing") continue;
        IMsgStore* store = nullptr;
        if (session.OpenMsgStore(0, static_cast<ULONG>(known.entryId.size()),
                                 reinterpret_cast<const BYTE*>(known.entryId.data()), nullptr, 0,
                                 &store) != S_OK)
            return nullptr;
        std::string inbox;
        ULONG type = 0;
        IMAPIProp* folder = nullptr;
        store->GetReceiveFolder(nullptr, 0, &inbox);
        store->OpenEntry(static_cast<ULONG>(inbox.size()), reinterpret_cast<const BYTE*>(inbox.data()),
                         nullptr, 0, &type, &folder);
        store->Release();
        return static_cast<IMAPIFolder*>(folder);
    }
    return nullptr;
}

// The list process reads its folders' unread count all along; it is
// stopped at random moments, 200 times, while this process writes: texts in
// and out, moves, deletes and read flags, a write of another build that
// leaves the counts to be counted again, and every twentieth time more
// changes than the journal keeps, so that its lists reload. Every other
// stop comes the moment it is seen holding the store's write lock, should
// it ever take it. A stopped reader holds up no writer: every write
// commits, none fails for want of the lock. Once it runs again after the
// last reload, every list is what a Select gives.
TEST_F(ListReloads, AListProcessStoppedAnywhereHoldsUpNoWriter) {
    constexpr int kStops = 200;
    constexpr int kReloadEvery = 20;
    constexpr size_t kPassing = 4200;
    // The most looks at the store's write lock for such a stop: about as
    // many as it takes, under a sanitizer, to catch up after a stop.
    constexpr unsigned kLooks = 50000;
    ASSERT_TRUE(platform::mapi::AddMessageStore(u"Passing", u"SMTP"));
    Writer writer(95);
    for (size_t seeded = 0; seeded < kSeeded;) seeded += writer.Deliver(10);
    int output = -1;
    const pid_t lists =
        platform::testing::StartOnDeviceRoot(LIST_PEER_PATH, {reload::kCountingThroughout}, &output);
    ASSERT_NE(lists, -1);
    char listed[sizeof reload::kListed] = {};
    ASSERT_EQ(read(output, listed, sizeof listed), static_cast<ssize_t>(sizeof listed));
    ASSERT_EQ(std::string(listed, sizeof listed - 1), reload::kListed);

    // A write as a build that keeps no counts makes it: a change of no
    // store's, journaled without the counts' stamp.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &other,
                              SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(other, 10000);
    IMapiSession* session = nullptr;
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), S_OK);
    IMAPIFolder* passingInbox = PassingInbox(*session);
    ASSERT_NE(passingInbox, nullptr);
    std::mt19937 random(95);
    int failed = 0, writes = 0, holding = 0;
    MapiEntryList passing;
    // A write held up is what is looked for: the stops end at the first,
    // since each write held waits out its busy time.
    for (int stop = 1; stop <= kStops && failed + writer.Failed() == 0; ++stop) {
        Stopped stopped = Stopped::Not;
        if (stop % 2 == 1) {
            // While it catches up (looks at the store, counts, reloads), as
            // soon as it is seen holding the write lock: stops at random
            // seldom land in so short a time. Where it is not, after a
            // random number of looks.
            stopped = StopHoldingTheWriteLock(lists, random() % kLooks);
        } else {
            // Soon after it runs again, or later.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % (random() % 2 ? 3000 : 20000)));
            stopped = Halt(lists) ? Stopped::Anywhere : Stopped::Not;
        }
        ASSERT_NE(stopped, Stopped::Not);
        holding += stopped == Stopped::HoldingTheWriteLock;
        for (int i = 0; i < 3; ++i, ++writes) writer.AnyWrite();
        const int journaled =
            sqlite3_exec(other,
                         "BEGIN IMMEDIATE; INSERT INTO changes(batch, store, event, entry, "
                         "parent, old_parent, tags) SELECT COALESCE(MAX(seq), 0) + 1, 0, 4, "
                         "x'00', x'00', x'', '' FROM changes; COMMIT",
                         nullptr, nullptr, nullptr);
        if (journaled != SQLITE_OK) sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        failed += journaled != SQLITE_OK;
        ++writes;
        if (stop % kReloadEvery == 0) {
            // Mails that come, and go again the next time.
            if (passing.entryIds.empty()) {
                passing.entryIds =
                    platform::mapi::DeliverMessages(u"Passing", std::vector<IncomingMessage>(kPassing));
                failed += passing.entryIds.front().empty();
            } else {
                failed += passingInbox->DeleteMessages(&passing, 0, nullptr, 0) != S_OK;
                passing.entryIds.clear();
            }
            // The write after them cuts the journal.
            failed += platform::mapi::DeliverMessage(u"Passing", IncomingMessage()).empty();
            writes += 2;
        }
        ASSERT_EQ(kill(lists, SIGCONT), 0);
    }
    passingInbox->Release();
    session->Release();
    sqlite3_close(other);
    const int heldUp = failed + writer.Failed();
    EXPECT_EQ(heldUp, 0) << "of " << writes << " writes; stopped holding the write lock " << holding
                         << " times";
    if (heldUp != 0) {
        // Its lists may not have reloaded yet: they are not compared.
        kill(lists, SIGKILL);
        platform::testing::WaitForExit(lists);
        close(output);
        return;
    }
    ASSERT_FALSE(platform::mapi::DeliverMessage(reload::kMarkerStore, IncomingMessage()).empty());

    ExpectEveryListASelect(lists, output, false);
}

}  // namespace
