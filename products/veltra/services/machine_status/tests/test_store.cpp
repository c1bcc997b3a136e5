/*
 * Checks the Store's two lifetimes, which take different paths. Application values stay in a
 * memory provider that fires its event inside the write. Permanent values go to the registry,
 * where a change is reported, queued as a job in the fixture's dispatcher and fired when the test
 * runs the queue. Peer processes write and check the same key, to show that the data is really
 * shared. The last test kills writing processes while another one reads, and checks that stored
 * values survive and are never seen half written.
 */
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/RegistryPeer.h"
#include "platform/utf.h"
#include "veltra/services/machine_status/Store.h"

namespace {

using Bstrlib::BString;
using Veltra::Services::MachineStatus::IStorageProvider;
using Veltra::Services::MachineStatus::Lifetime;
using Veltra::Services::MachineStatus::MemoryStorageProvider;
using Veltra::Services::MachineStatus::PersistantStorageProvider;
using Veltra::Services::MachineStatus::Store;

// The place where permanent values are expected. Tests look here directly, and the peer calls
// repeat the path in narrow characters.
constexpr char16_t kPermanentKey[] = u"Software\\NTQ\\Veltra";

class StoreTest : public ::testing::Test {
protected:
    // Asking for the event of a new permanent name throws without a registered dispatcher. The
    // store itself is made earlier, together with the fixture object, so its construction cannot
    // count on this call.
    void SetUp() override { CThreadDispatcher::RegisterMain(&m_ui); }
    void TearDown() override { CThreadDispatcher::UnregisterMain(); }

    void DeliverChanges() {
        // Without the wait, RunAll could find the queue empty while a report is still on its way.
        ASSERT_TRUE(platform::WaitForRegistryNotifications());
        m_ui.RunAll();
    }

    platform::ScopedDeviceRoot m_root;
    CThreadDispatcher m_ui;
    // Unless a test resets it, the store is destroyed with the fixture object, after TearDown has
    // unregistered the dispatcher, so its destructor must work without one.
    boost::intrusive_ptr<Store> m_store{new Store};
};

// Records each firing, with what the provider held at that moment.
struct Listener {
    void OnChanged() {
        ++fired;
        threads.push_back(std::this_thread::get_id());
        // Calls back into the provider while a memory write may still be in progress, so the
        // provider must accept a read from within its own write. The name is fixed to "a"; without
        // a provider only the firings are recorded.
        if (provider) seen.push_back(provider->GetIntValue(BString(u"a")));
    }
    int fired = 0;
    std::vector<std::thread::id> threads;
    IStorageProvider* provider = nullptr;
    std::vector<int> seen;
};

BinaryRegistryData Bytes(std::initializer_list<BYTE> bytes) {
    const std::vector<BYTE> copy(bytes);
    return BinaryRegistryData(copy.data(), static_cast<DWORD>(copy.size()));
}

// Writes one name twice for each ordered pair of types and checks the result, the firings and what
// all three getters then return.
TEST_F(StoreTest, TheMemoryProviderKeepsOneTypePerName) {
    enum Kind { Int, String, Binary };
    struct Case {
        Kind first;
        Kind second;
        bool accepted;
    };
    // The six mixed pairs are refused and the three equal ones accepted.
    const Case cases[] = {
        {Int, String, false}, {String, Int, false},    {Binary, Int, false},
        {Int, Binary, false}, {String, Binary, false}, {Binary, String, false},
        {Int, Int, true},     {String, String, true},  {Binary, Binary, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        // A new provider for each case, because a name keeps its type once written.
        MemoryStorageProvider provider;
        Listener listener;
        ASSERT_TRUE(provider.GetValueChangedEvent(BString(u"a"))->Connect(&listener, &Listener::OnChanged));
        // The second argument makes the two writes differ, so it shows which one is held: 5 then
        // 6, "x" then "y", byte 1 then byte 2.
        auto write = [&](Kind kind, int n) {
            switch (kind) {
                case Int:
                    return provider.SetIntValue(BString(u"a"), 5 + n);
                case String:
                    return provider.SetStringValue(BString(u"a"), BString(n ? u"y" : u"x"));
                case Binary:
                    return provider.SetBinaryValue(BString(u"a"), Bytes({BYTE(1 + n)}));
            }
            // Not reached for the three kinds above; it gives the lambda a result after the
            // switch.
            return false;
        };
        ASSERT_TRUE(write(c.first, 0));
        EXPECT_EQ(write(c.second, 1), c.accepted);
        // A refused write fires nothing, so the count stays at the 1 from the first write.
        EXPECT_EQ(listener.fired, c.accepted ? 2 : 1);
        // The name keeps the type of its first write; other types read empty.
        const Kind kept = c.first;
        // 1 when the second write took effect, 0 when the first value still stands. Int then Int
        // therefore reads 5 + 1 = 6, and Int then String still reads 5.
        const int last = c.accepted ? 1 : 0;
        EXPECT_EQ(provider.GetIntValue(BString(u"a")), kept == Int ? 5 + last : 0);
        EXPECT_EQ(provider.GetStringValue(BString(u"a")),
                  kept == String ? BString(last ? u"y" : u"x") : BString());
        const BinaryRegistryData binary = provider.GetBinaryValue(BString(u"a"));
        EXPECT_EQ(binary.size, kept == Binary ? 1u : 0u);
        if (kept == Binary) EXPECT_EQ(binary.data[0], 1 + last);
        // A name of another type gives no bytes and a null pointer, so callers have to look at the
        // size first.
        if (kept != Binary) EXPECT_EQ(binary.data, nullptr);
    }
}

TEST_F(StoreTest, MemoryEventsFireInsideEverySuccessfulWrite) {
    IStorageProvider* provider = m_store->GetProvider(Lifetime::Application);
    // Written before anyone listened: nobody hears it.
    m_store->SetIntValue(Lifetime::Application, BString(u"a"), 1);
    Listener listener;
    // Makes the listener read the value back during each firing, which is how the test sees that
    // the new value is in place before the event fires.
    listener.provider = provider;
    ASSERT_TRUE(m_store->GetValueChangedEvent(Lifetime::Application, BString(u"a"))
                    ->Connect(&listener, &Listener::OnChanged));
    EXPECT_EQ(listener.fired, 0);

    // Begins after the connection, so the first captured line comes from the write of 2.
    platform::DebugCapture capture;
    m_store->SetIntValue(Lifetime::Application, BString(u"a"), 2);
    // The same value again still fires. This differs from a registry value, where an unchanged
    // write is not reported.
    m_store->SetIntValue(Lifetime::Application, BString(u"a"), 2);
    m_store->SetStringValue(Lifetime::Application, BString(u"a"), BString(u"refused"));
    // Each firing ran inside its write, on this thread, and saw the new value.
    EXPECT_EQ(listener.seen, (std::vector<int>{2, 2}));
    EXPECT_EQ(listener.threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
    const std::vector<std::u16string> lines = capture.Lines();
    // The later writes may trace lines of their own, so only the first two are checked.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"MemoryStorageProvider::SetIntValue: a 2\n");
    // The trace of the listener's read follows directly on that of the write, which shows that the
    // read happened inside it.
    EXPECT_EQ(lines[1], u"MemoryStorageProvider::GetIntValue: a\n");
}

TEST_F(StoreTest, ApplicationValuesNamesAndLifetimesWithoutProvider) {
    EXPECT_EQ(m_store->GetIntValue(Lifetime::Application, BString(u"never")), 0);
    EXPECT_EQ(m_store->GetStringValue(Lifetime::Application, BString(u"never")), BString());
    const BinaryRegistryData none = m_store->GetBinaryValue(BString(u"never"));
    EXPECT_EQ(none.size, 0u);
    EXPECT_EQ(none.data, nullptr);

    // Serialised objects pass through names of their own.
    const BString name = m_store->NewValueName();
    // The number starts at 0 for a new store and goes up with each call, so two serialised objects
    // do not share a name.
    EXPECT_EQ(name, BString(u"store_0"));
    EXPECT_EQ(m_store->NewValueName(), BString(u"store_1"));
    // Written through the Application provider and read back through the store's GetBinaryValue,
    // which takes no lifetime, so the two have to meet in the same provider.
    ASSERT_TRUE(m_store->GetProvider(Lifetime::Application)->SetBinaryValue(name, Bytes({9, 8})));
    const BinaryRegistryData kept = m_store->GetBinaryValue(name);
    ASSERT_EQ(kept.size, 2u);
    EXPECT_EQ(kept.data[1], 8);

    // A lifetime without a provider. Writes to it are dropped quietly, and reads give 0, an empty
    // string and a null event instead of failing.
    const auto other = static_cast<Lifetime>(2);
    EXPECT_EQ(m_store->GetProvider(other), nullptr);
    m_store->SetIntValue(other, BString(u"n"), 3);
    m_store->SetStringValue(other, BString(u"n"), BString(u"x"));
    EXPECT_EQ(m_store->GetIntValue(other, BString(u"n")), 0);
    EXPECT_EQ(m_store->GetStringValue(other, BString(u"n")), BString());
    EXPECT_EQ(m_store->GetValueChangedEvent(other, BString(u"n")), nullptr);
    EXPECT_EQ(m_store->GetProvider(other), nullptr);
    HKEY key = nullptr;
    // Nothing above may have created the permanent key: neither the Application values nor the
    // writes that were dropped. The open fails, so there is no handle to close.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kPermanentKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(StoreTest, PermanentValuesLiveInTheRegistryAndFireOnTheUiThreadOnceRequested) {
    m_store->SetIntValue(Lifetime::Permanent, BString(u"n"), 7);
    DWORD stored = 0;
    ASSERT_EQ(RegistryGetDWORD(HKEY_CURRENT_USER, kPermanentKey, u"n", &stored), S_OK);
    EXPECT_EQ(stored, 7u);
    // A separate process finds the 7, so the value is not merely held in this process.
    EXPECT_EQ(platform::testing::RunRegistryPeer({"expect-dword", "HKCU", "Software\\NTQ\\Veltra", "n", "7"}),
              0);
    // The name holds a number, so reading it as a string gives an empty one.
    EXPECT_EQ(m_store->GetStringValue(Lifetime::Permanent, BString(u"n")), BString());
    // The value is stored as an unsigned 32-bit number, and this checks that the sign survives the
    // way there and back.
    m_store->SetIntValue(Lifetime::Permanent, BString(u"minus"), -1);
    EXPECT_EQ(m_store->GetIntValue(Lifetime::Permanent, BString(u"minus")), -1);

    Listener listener;
    DeliverChanges();  // the write before the request is never heard
    corvane::event<void()>* event = m_store->GetValueChangedEvent(Lifetime::Permanent, BString(u"n"));
    // Asking again for a name returns the same event, so everyone interested in that name connects
    // to one object.
    EXPECT_EQ(m_store->GetValueChangedEvent(Lifetime::Permanent, BString(u"n")), event);
    ASSERT_TRUE(event->Connect(&listener, &Listener::OnChanged));

    m_store->SetIntValue(Lifetime::Permanent, BString(u"n"), 8);
    EXPECT_EQ(listener.fired, 0);  // not inside the write
    DeliverChanges();
    EXPECT_EQ(listener.fired, 1);
    // Replaces the number with a string. A permanent name is not tied to the type of its first
    // write as a memory name is, and the change of type is reported like any other.
    ASSERT_EQ(platform::testing::RunRegistryPeer({"string", "HKCU", "Software\\NTQ\\Veltra", "n", "text"}),
              0);
    DeliverChanges();
    EXPECT_EQ(listener.fired, 2);
    EXPECT_EQ(m_store->GetStringValue(Lifetime::Permanent, BString(u"n")), BString(u"text"));
    EXPECT_EQ(listener.threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

TEST_F(StoreTest, PermanentBinaryValuesOnlyReplaceExistingOnes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kPermanentKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr),
              ERROR_SUCCESS);
    // Three bytes, later replaced by two, so the size read back shows that no old tail remains.
    const BYTE old[] = {5, 5, 5};
    ASSERT_EQ(RegSetValueEx(key, u"b", 0, REG_BINARY, old, sizeof old), ERROR_SUCCESS);
    RegCloseKey(key);
    m_store->SetStringValue(Lifetime::Permanent, BString(u"s"), BString(u"text"));

    IStorageProvider* provider = m_store->GetProvider(Lifetime::Permanent);
    // A name that does not exist is not created, and in the next line one that holds a string is
    // not overwritten. Only the existing binary value "b" is accepted.
    EXPECT_FALSE(provider->SetBinaryValue(BString(u"new"), Bytes({1})));
    EXPECT_FALSE(provider->SetBinaryValue(BString(u"s"), Bytes({1})));
    EXPECT_EQ(provider->GetBinaryValue(BString(u"new")).size, 0u);
    EXPECT_EQ(provider->GetBinaryValue(BString(u"s")).size, 0u);
    EXPECT_TRUE(provider->SetBinaryValue(BString(u"b"), Bytes({1, 2})));
    const BinaryRegistryData read = provider->GetBinaryValue(BString(u"b"));
    ASSERT_EQ(read.size, 2u);
    EXPECT_EQ(read.data[1], 2);
}

TEST_F(StoreTest, AKeyMadeByAnotherProcessIsReadAfterItsReport) {
    Listener listener;
    EXPECT_EQ(m_store->GetIntValue(Lifetime::Permanent, BString(u"n")), 0);  // no key yet
    ASSERT_TRUE(m_store->GetValueChangedEvent(Lifetime::Permanent, BString(u"n"))
                    ->Connect(&listener, &Listener::OnChanged));
    ASSERT_EQ(platform::testing::RunRegistryPeer({"dword", "HKCU", "Software\\NTQ\\Veltra", "n", "4"}), 0);
    DeliverChanges();
    // The read before the key existed must not keep the store from being told about it, nor from
    // reading the 4 afterwards.
    EXPECT_EQ(listener.fired, 1);
    EXPECT_EQ(m_store->GetIntValue(Lifetime::Permanent, BString(u"n")), 4);
}

// Without a watch, too: a store that read before the key existed opens it
// once another process has made it, as a new store would.
TEST_F(StoreTest, AKeyMadeByAnotherProcessIsReadWithoutAWatch) {
    // Both reads find no key. The store may not remember that failure, as no event is requested
    // here that could prompt it to look again.
    EXPECT_EQ(m_store->GetIntValue(Lifetime::Permanent, BString(u"n")), 0);
    EXPECT_EQ(m_store->GetStringValue(Lifetime::Permanent, BString(u"s")), BString());
    ASSERT_EQ(platform::testing::RunRegistryPeer({"dword", "HKCU", "Software\\NTQ\\Veltra", "n", "4"}), 0);
    EXPECT_EQ(m_store->GetIntValue(Lifetime::Permanent, BString(u"n")), 4);
    boost::intrusive_ptr<Store> fresh(new Store);
    EXPECT_EQ(fresh->GetIntValue(Lifetime::Permanent, BString(u"n")), 4);
}

TEST_F(StoreTest, DestroyingTheStoreCancelsQueuedPermanentFirings) {
    Listener listener;
    ASSERT_TRUE(m_store->GetValueChangedEvent(Lifetime::Permanent, BString(u"n"))
                    ->Connect(&listener, &Listener::OnChanged));
    m_store->SetIntValue(Lifetime::Permanent, BString(u"n"), 1);
    // Waits but leaves the job in the queue, so it is still pending when the store goes.
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    ASSERT_EQ(m_ui.jobs.size(), 1u);
    // The fixture holds the only reference the test makes, so this destroys the store, and the
    // queued job may no longer fire the event.
    m_store.reset();
    m_ui.RunAll();
    EXPECT_EQ(listener.fired, 0);
}

TEST_F(StoreTest, WithoutAUiThreadDispatcherPermanentReportsAreDroppedAndTheStoreStillGoes) {
    Listener listener;
    // Requested while the dispatcher is still registered, so the watch exists when the later
    // report arrives.
    ASSERT_TRUE(m_store->GetValueChangedEvent(Lifetime::Permanent, BString(u"n"))
                    ->Connect(&listener, &Listener::OnChanged));
    CThreadDispatcher::UnregisterMain();
    // A name without an event yet needs the dispatcher, so the request throws; the event for "n"
    // stays in place.
    EXPECT_THROW(m_store->GetValueChangedEvent(Lifetime::Permanent, BString(u"other")), std::exception);

    platform::DebugCapture capture;
    m_store->SetIntValue(Lifetime::Permanent, BString(u"n"), 1);
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    // The write itself goes through; only its report is dropped, with this one line as the trace.
    EXPECT_EQ(capture.Text(),
              "PersistantStorageProvider: registry change dropped, no UI-thread dispatcher\n");
    m_store.reset();
    EXPECT_TRUE(m_ui.jobs.empty());
    EXPECT_EQ(listener.fired, 0);
}

// The text of write n: its length and every unit tell n, so that a value cut
// short or mixed from two writes shows.
std::u16string TextOf(int64_t number) {
    // The length runs from 20 to 380 units and the letter from a to z. For 10 this gives 20 + 3 *
    // 60 = 200 times "k", for 11 it gives 260 times "l". Neighbouring numbers differ in both, so a
    // mix of two consecutive writes cannot match either text.
    return std::u16string(static_cast<size_t>(20 + number % 7 * 60),
                          static_cast<char16_t>(u'a' + number % 26));
}

BString NameOf(int64_t number) {
    return BString(platform::Utf8ToUtf16("v" + std::to_string(number)));
}

// The settings store's permanent values, written by processes killed at
// random points (each write flushes its key) while another process reads.
TEST(StoreProcesses, AWriterKilledAnywhereLosesNoStoredValueAndNoReaderSeesHalfOfOne) {
    // Declared before the reader process object, so the root is still there when the reader is
    // ended. No events are requested in this test, so it needs no dispatcher and no fixture.
    platform::ScopedDeviceRoot root;
    using platform::testing::ChildProcess;
    constexpr int kKills = 24;
    // Keeps the writers' numbers apart: the search below expects them to start at 1000000, 2000000
    // and so on up to 24000000. A writer has to be killed before it fills its million.
    constexpr int64_t kNumbersPerKill = 1000000;
    // Each write stores "v<n>" and then "current", which carries n and the
    // text of n; the reader checks that the two parts of it always agree.
    const auto write = [](int64_t first, const ChildProcess::Report& report) {
        boost::intrusive_ptr<Store> store(new Store);
        IStorageProvider* values = store->GetProvider(Lifetime::Permanent);
        // Has no end of its own: the writer runs until it is killed or a write is refused.
        for (int64_t n = first;; ++n) {
            if (!values->SetStringValue(NameOf(n), BString(TextOf(n)))) return;
            // Reported only after the write has succeeded, so each reported number stands for a
            // value that must be found later. Reporting it earlier would count a write cut off by
            // the kill as lost.
            report(n);
            // For 10 this stores "10:" followed by 200 times "k". The result is ignored, because
            // only the numbered values are checked for loss.
            values->SetStringValue(BString(u"current"),
                                   BString(platform::Utf8ToUtf16(std::to_string(n) + ":") + TextOf(n)));
        }
    };
    // A writer's stored values run from its first number without a gap.
    const auto find = [](const ChildProcess::Report& report) {
        boost::intrusive_ptr<Store> store(new Store);
        for (int64_t kill = 1; kill <= kKills; ++kill) {
            // Stops at the first value that is missing or differs from its text, so anything
            // stored after a gap would not be reported as found.
            for (int64_t n = kill * kNumbersPerKill;
                 store->GetStringValue(Lifetime::Permanent, NameOf(n)).View() == TextOf(n); ++n)
                report(n);
        }
    };
    ChildProcess reader([](const ChildProcess::Report& report) {
        boost::intrusive_ptr<Store> store(new Store);
        for (;;) {
            // Copied into a string of its own, because the returned BString is gone at the end of
            // this statement and a view into it would dangle.
            const std::u16string read(store->GetStringValue(Lifetime::Permanent, BString(u"current")).View());
            // Nothing is stored until the first writer gets that far, which is not an error.
            if (read.empty()) continue;
            const size_t colon = read.find(u':');
            const int64_t number = std::atoll(platform::Utf16ToUtf8(read.substr(0, colon)).c_str());
            // A missing colon is tested first, so the rest is compared only when there is a
            // separator. The reader reports mismatches and nothing else, so an empty report means
            // that each value it read was whole.
            if (colon == std::u16string::npos || read.substr(colon + 1) != TextOf(number)) report(number);
        }
    });
    // Each write flushes, so writers are given longer than the registry's.
    const auto killed =
        platform::testing::KillWritersAtRandom(kKills, std::chrono::milliseconds(50), write, find);
    // The reader is ended only after the writers are done, so it was reading while they were
    // killed.
    EXPECT_TRUE(reader.Kill().empty()) << "a reader saw half of a value";
    EXPECT_TRUE(killed.found);
    // Without this the test would also pass if no writer had stored anything, as nothing could
    // then be lost.
    EXPECT_GT(killed.committed, 0u);
    EXPECT_TRUE(killed.lost.empty()) << killed.lost.size() << " stored values lost";
}

}  // namespace
