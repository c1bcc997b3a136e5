/*
 * Checks RegistryValue from both sides: reads and writes through its constructor forms, and change
 * events delivered on the UI thread. A write goes through SetValue into the registry under kPath,
 * or a child key of it, and is then checked with direct registry calls that bypass the object. A
 * watched change takes a longer path: the registry's report queues a job in the fixture's
 * dispatcher, and the event fires only when the test runs that queue. The conversion helpers share
 * g_calls, which therefore has to be cleared before each sequence that is compared. The last test
 * needs no registry and covers FunctionHolder alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane/AssertHandler.h"
#include "platform/debug_output.h"
#include "platform/testing/RegistryPeer.h"
#include "veltra/services/machine_status/RegistryValue.h"

namespace {

using Bstrlib::BString;
using Veltra::Services::MachineStatus::RegistryValue;

// Key and ReadDword both use this path, so the value objects and the direct registry calls meet at
// one key. The peer process calls spell the same path in narrow characters and have to change with
// it.
constexpr char16_t kPath[] = u"Software\\NTQ\\Status";

// What the conversions below were asked, in order.
std::vector<std::string> g_calls;

// Makes converted and raw values differ by one: a stored 3 reads as 4. A default is a raw value
// too and passes through here, so a default of 40 reads as 41. It logs nothing, which leaves
// g_calls to the writing side.
unsigned int PlusOne(const unsigned int& raw) {
    return raw + 1;
}

// Keeps the current raw value visible in the result: current * 100 + new.
unsigned int Merge(const unsigned int& current, const unsigned int& value) {
    // Logged so that the table can prove the setter runs first when a form has both.
    g_calls.push_back("unconverter");
    return current * 100 + value;
}

// Only logs and never touches the registry, so a form with a setter but no unconverter leaves
// nothing stored.
void Record(const unsigned int& value) {
    g_calls.push_back("setter " + std::to_string(value));
}

bool NonEmpty(const Veltra::Services::MachineStatus::string& raw) {
    return raw.length() > 0;
}

// The size is tested before the first byte is touched, because a value without bytes has nothing
// to index. 0xEE differs from the stored 0x42, so a result of 0xEE tells that the converter was
// given no bytes.
unsigned char FirstByte(const BinaryRegistryData& raw) {
    return raw.size ? raw.data[0] : 0xEE;
}

// Values made as locals in a test body are destroyed before TearDown, so they normally go while
// the dispatcher is still registered.
class RegistryValueTest : public ::testing::Test {
protected:
    // The base library's own assertion report (a debug-output line), whatever
    // else the test program happens to link.
    void SetUp() override {
        // The log is global and outlives each test object, so entries of an earlier test would
        // otherwise stay in it.
        g_calls.clear();
        // Has to come before the test body, since constructing a RegistryValue without a
        // registered main dispatcher throws.
        CThreadDispatcher::RegisterMain(&m_ui);
        m_previousAssert = corvane::SetAssertHandler(nullptr);
    }
    void TearDown() override {
        // The handler that SetUp replaced goes back, so other tests in the same program keep their
        // own assertion handling.
        corvane::SetAssertHandler(m_previousAssert);
        // Also runs after the test that unregisters the dispatcher itself, so a second call in a
        // row must do no harm.
        CThreadDispatcher::UnregisterMain();
    }

    // Each call makes a new RegistryKey object, so two values in one test share the registry path
    // but not the key object.
    static boost::shared_ptr<RegistryKey> Key(const char16_t* path = kPath) {
        return boost::shared_ptr<RegistryKey>(new RegistryKey(HKEY_CURRENT_USER, BString(path)));
    }

    // Reads the raw DWORD without any converter, which shows what was really stored.
    static bool ReadDword(const char16_t* name, DWORD& value) {
        return RegistryGetDWORD(HKEY_CURRENT_USER, kPath, name, &value) == S_OK;
    }

    // Runs, on this thread (the UI thread), every job that the reports of the
    // writes made so far have queued.
    void DeliverChanges() {
        // Waiting comes first, because a report still on its way has not queued its job and RunAll
        // would miss it. A failure here ends only this helper; the calling test goes on.
        ASSERT_TRUE(platform::WaitForRegistryNotifications());
        m_ui.RunAll();
    }

    platform::ScopedDeviceRoot m_root;
    CThreadDispatcher m_ui;
    corvane::AssertHandler m_previousAssert = nullptr;
};

// Counts the firings of one value's event and where they ran.
struct Listener {
    void OnChanged() {
        ++fired;
        threads.push_back(std::this_thread::get_id());
        // Reading at the moment of firing records what the value holds on delivery, not what it
        // held when the write was made. Tests that only count firings leave the function empty.
        if (read) seen.push_back(read());
    }
    int fired = 0;
    std::vector<std::thread::id> threads;
    std::function<unsigned int()> read;
    std::vector<unsigned int> seen;
};

// Runs the same steps on each constructor form: read with nothing stored, write 7, then compare
// the calls made, the raw DWORD and the value read back.
TEST_F(RegistryValueTest, ConstructorFormsReadTheDefaultAndWriteThroughSetterThenUnconverter) {
    using Value = RegistryValue<unsigned int>;
    struct Form {
        const char* name;
        // A factory rather than a finished value, because the key path is chosen inside the loop.
        std::function<std::unique_ptr<Value>(boost::shared_ptr<RegistryKey>, BString)> make;
        // The default, or 0 without one, after the converter: 40 with PlusOne gives 41.
        unsigned int missing;            // GetValue with no value stored
        bool stores;                     // SetValue(7) writes the registry
        DWORD stored;                    // what it writes
        unsigned int readBack;           // GetValue after the write
        // The order of the entries counts, since the whole list is compared.
        std::vector<std::string> calls;  // what SetValue(7) called
    };
    const std::vector<std::string> none, setter{"setter 7"}, both{"setter 7", "unconverter"},
        unconverter{"unconverter"};
    // Without a converter the 7 is stored as it is. With Merge the current raw value takes part:
    // no default gives 0 * 100 + 7 = 7, read back as 8, while a default of 40 gives 40 * 100 + 7 =
    // 4007, read back as 4008. A form with a converter but no unconverter stores nothing and keeps
    // reading its missing value.
    const std::vector<Form> forms = {
        {"identity", [](auto k, auto n) { return std::make_unique<Value>(k, n); }, 0, true, 7, 7, none},
        {"default", [](auto k, auto n) { return std::make_unique<Value>(k, n, 40u); }, 40, true, 7, 7, none},
        {"converter", [](auto k, auto n) { return std::make_unique<Value>(k, n, &PlusOne); }, 1, false, 0, 1,
         none},
        {"converter default", [](auto k, auto n) { return std::make_unique<Value>(k, n, &PlusOne, 40u); }, 41,
         false, 0, 41, none},
        {"converter unconverter",
         [](auto k, auto n) { return std::make_unique<Value>(k, n, &PlusOne, &Merge); }, 1, true, 7, 8,
         unconverter},
        {"converter unconverter default",
         [](auto k, auto n) { return std::make_unique<Value>(k, n, &PlusOne, &Merge, 40u); }, 41, true, 4007,
         4008, unconverter},
        {"converter setter", [](auto k, auto n) { return std::make_unique<Value>(k, n, &PlusOne, &Record); },
         1, false, 0, 1, setter},
        {"converter unconverter setter",
         [](auto k, auto n) { return std::make_unique<Value>(k, n, &PlusOne, &Merge, &Record); }, 1, true, 7,
         8, both},
        {"default converter unconverter setter",
         [](auto k, auto n) { return std::make_unique<Value>(k, n, 40u, &PlusOne, &Merge, &Record); }, 41,
         true, 4007, 4008, both},
    };
    int index = 0;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        // SetUp clears the log once per test, but here each form needs an empty one.
        g_calls.clear();
        // Each form gets a key of its own that does not exist yet.
        const std::u16string path = std::u16string(kPath) + u"\\" + char16_t(u'a' + index++);
        auto value = form.make(Key(path.c_str()), BString(u"Level"));
        EXPECT_EQ(value->GetValue(), form.missing);
        EXPECT_FALSE(value->GetExists());

        platform::DebugCapture capture;
        value->SetValue(7);
        EXPECT_EQ(g_calls, form.calls);
        EXPECT_EQ(value->GetValue(), form.readBack);
        EXPECT_EQ(value->GetExists(), form.stores);
        DWORD stored = 0;
        EXPECT_EQ(RegistryGetDWORD(HKEY_CURRENT_USER, path.c_str(), u"Level", &stored) == S_OK, form.stores);
        // Forms that store nothing stop here: there is no DWORD to compare, and those with neither
        // setter nor unconverter have reported an assertion, so their captured text is not empty.
        if (!form.stores) continue;
        EXPECT_EQ(stored, form.stored);
        EXPECT_EQ(capture.Text(), "");
    }
}

// The refused write must leave the stored 3 alone, so the value still reads 3 + 1 = 4 afterwards.
TEST_F(RegistryValueTest, AValueWithNeitherSetterNorUnconverterOnlyReportsAnAssertion) {
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, kPath, u"Level", 3), S_OK);
    RegistryValue<unsigned int> converted(Key(), BString(u"Level"), &PlusOne);
    platform::DebugCapture capture;
    converted.SetValue(9);
    // The report is compared as a whole, including the position it names, so a change to any part
    // of that text fails here.
    EXPECT_EQ(capture.Text(),
              "ASSERT FAIL! [DISABLE ASSERTS BEFORE SHIP] - _unconverter != NULL || _setter != NULL in "
              "services\\machine_status\\registryvalue at line 170");
    EXPECT_EQ(converted.GetValue(), 4u);
}

// The values are stored with direct registry calls first, so the reads do not depend on
// RegistryValue's own writing.
TEST_F(RegistryValueTest, StringAndBinaryStorage) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const BYTE bytes[] = {0x42, 0x43};
    ASSERT_EQ(RegSetValueEx(key, u"Flags", 0, REG_BINARY, bytes, sizeof bytes), ERROR_SUCCESS);
    // The size of 0 makes this a value that exists but has no bytes, although the pointer is
    // valid.
    ASSERT_EQ(RegSetValueEx(key, u"Empty", 0, REG_BINARY, bytes, 0), ERROR_SUCCESS);
    ASSERT_EQ(RegistrySetString(HKEY_CURRENT_USER, kPath, u"Name", u"Ann"), S_OK);
    // At 4096 characters the string is longer than the value will read, so tooLong gives its
    // default even though the name exists.
    ASSERT_EQ(RegistrySetString(HKEY_CURRENT_USER, kPath, u"Long", std::u16string(4096, u'x').c_str()), S_OK);
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, kPath, u"Signed", 0xFFFFFFFEu), S_OK);
    RegCloseKey(key);

    // The first type is the one stored, the second the one callers see; FirstByte turns the two
    // stored bytes into 0x42.
    RegistryValue<BinaryRegistryData, unsigned char> flags(Key(), BString(u"Flags"), &FirstByte);
    RegistryValue<BinaryRegistryData, unsigned char> empty(Key(), BString(u"Empty"), &FirstByte);
    EXPECT_EQ(flags.GetValue(), 0x42);
    EXPECT_EQ(empty.GetValue(), 0xEE);  // a zero-length value reads as missing
    EXPECT_TRUE(empty.GetExists());
    {
        platform::DebugCapture capture;
        flags.SetValue(1);
        EXPECT_NE(capture.Text().find("_unconverter != NULL || _setter != NULL"), std::string::npos);
    }
    EXPECT_EQ(flags.GetValue(), 0x42);

    RegistryValue<Veltra::Services::MachineStatus::string> name(Key(), BString(u"Name"), BString(u"nobody"));
    RegistryValue<Veltra::Services::MachineStatus::string> missing(Key(), BString(u"Nameless"),
                                                                   BString(u"nobody"));
    RegistryValue<Veltra::Services::MachineStatus::string> tooLong(Key(), BString(u"Long"),
                                                                   BString(u"nobody"));
    // The same stored name seen as a bool. The last argument is the raw default, an empty string,
    // and is not used here because "Ann" is stored.
    RegistryValue<Veltra::Services::MachineStatus::string, bool> named(Key(), BString(u"Name"), &NonEmpty,
                                                                       BString());
    EXPECT_EQ(name.GetValue(), BString(u"Ann"));
    EXPECT_EQ(missing.GetValue(), BString(u"nobody"));
    EXPECT_EQ(tooLong.GetValue(), BString(u"nobody"));
    EXPECT_TRUE(named.GetValue());
    name.SetValue(BString(u"Bob"));
    WCHAR text[8] = {};
    ASSERT_EQ(RegistryGetString(HKEY_CURRENT_USER, kPath, u"Name", text, 8), S_OK);
    EXPECT_EQ(std::u16string(text), u"Bob");

    // The same 32 bits seen as int.
    RegistryValue<unsigned int, int> signedValue(Key(), BString(u"Signed"));
    // The stored 0xFFFFFFFE is -2 as a signed 32-bit number, and writing -3 stores 0xFFFFFFFD. No
    // converter is given, so the bits pass through unchanged both ways.
    EXPECT_EQ(signedValue.GetValue(), -2);
    signedValue.SetValue(-3);
    DWORD raw = 0;
    ASSERT_TRUE(ReadDword(u"Signed", raw));
    EXPECT_EQ(raw, 0xFFFFFFFDu);
}

TEST_F(RegistryValueTest, EachReportedChangeFiresOnceOnTheUiThread) {
    RegistryValue<unsigned int> value(Key(), BString(u"Level"));
    Listener listener;
    listener.read = [&] { return value.GetValue(); };

    // Unwatched until the first connection: this write is never reported.
    value.SetValue(1);
    // Empties the queue before the listener connects, so a job left by the first write could not
    // be mistaken for a later one.
    DeliverChanges();
    ASSERT_TRUE(value.OnValueChanged.Connect(&listener, &Listener::OnChanged));

    // A write fires nothing by itself; the broker's report does, on this thread.
    value.SetValue(2);
    EXPECT_EQ(listener.fired, 0);
    DeliverChanges();
    EXPECT_EQ(listener.fired, 1);

    // Another process's write, and two changes before the UI thread runs.
    ASSERT_EQ(platform::testing::RunRegistryPeer({"dword", "HKCU", "Software\\NTQ\\Status", "level", "5"}),
              0);
    DeliverChanges();
    value.SetValue(6);
    value.SetValue(7);
    value.SetValue(7);  // unchanged: not reported
    DeliverChanges();
    // The first two deliveries read 2 and 5. The writes of 6 and 7 queue two jobs that both run
    // after the second write, so each reads 7 and the 6 is never seen. The repeated 7 adds no
    // entry.
    EXPECT_EQ(listener.seen, (std::vector<unsigned int>{2, 5, 7, 7}));
    for (std::thread::id thread : listener.threads) EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(RegistryValueTest, OneRegistrationServesEveryConnection) {
    RegistryValue<unsigned int> value(Key(), BString(u"Level"));
    Listener first, second;
    ASSERT_TRUE(value.OnValueChanged.Connect(&first, &Listener::OnChanged));
    ASSERT_TRUE(value.OnValueChanged.Connect(&second, &Listener::OnChanged));
    value.SetValue(1);
    DeliverChanges();
    EXPECT_EQ(first.fired, 1);
    EXPECT_EQ(second.fired, 1);

    // Leaving and coming back neither ends the watch nor adds another one.
    value.OnValueChanged.Disconnect(&first, &Listener::OnChanged);
    value.OnValueChanged.Disconnect(&second, &Listener::OnChanged);
    // Nobody is connected now, so this report is delivered without raising either count.
    value.SetValue(2);
    DeliverChanges();
    ASSERT_TRUE(value.OnValueChanged.Connect(&first, &Listener::OnChanged));
    value.SetValue(3);
    DeliverChanges();
    // One firing for the write of 1 and one for the write of 3. A second registration made on
    // reconnecting would have fired twice for the 3 and given 3 here.
    EXPECT_EQ(first.fired, 2);
    EXPECT_EQ(second.fired, 1);
}

TEST_F(RegistryValueTest, TheFirstConnectionAfterAFailedRegistrationTriesAgain) {
    // A device root whose registry cannot be opened: registration fails.
    platform::ScopedDeviceRoot broken;
    const std::string system = broken.Path() + "/.system";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // value tries to register. It blocks the registry until it is removed below.
    std::ofstream(system).put('x');
    RegistryValue<unsigned int> value(Key(), BString(u"Level"));
    Listener first, second;
    // Connecting succeeds even though the registration behind it fails, and the listener stays
    // connected.
    ASSERT_TRUE(value.OnValueChanged.Connect(&first, &Listener::OnChanged));

    std::filesystem::remove(system);
    // This connection makes the registration that failed before, and it serves the first listener
    // too, so both counts below are 1.
    ASSERT_TRUE(value.OnValueChanged.Connect(&second, &Listener::OnChanged));
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, kPath, u"Level", 1), S_OK);
    DeliverChanges();
    EXPECT_EQ(first.fired, 1);
    EXPECT_EQ(second.fired, 1);
}

TEST_F(RegistryValueTest, AChangeJobReopensAKeyThatWasMissing) {
    RegistryValue<unsigned int> value(Key(), BString(u"Level"), 40u);
    EXPECT_EQ(value.GetValue(), 40u);  // the key's opening failed
    Listener listener;
    listener.read = [&] { return value.GetValue(); };
    ASSERT_TRUE(value.OnValueChanged.Connect(&listener, &Listener::OnChanged));

    ASSERT_EQ(platform::testing::RunRegistryPeer({"dword", "HKCU", "Software\\NTQ\\Status", "Level", "8"}),
              0);
    EXPECT_EQ(value.GetValue(), 40u);  // not tried again by reads
    DeliverChanges();
    // The read inside the firing already gives 8, so the job has to reopen the key before it fires
    // the event.
    EXPECT_EQ(listener.seen, std::vector<unsigned int>{8});
}

TEST_F(RegistryValueTest, DestroyingAValueCancelsItsQueuedChanges) {
    auto value = std::make_unique<RegistryValue<unsigned int>>(Key(), BString(u"Level"));
    auto other = std::make_unique<RegistryValue<unsigned int>>(Key(), BString(u"Other"));
    Listener listener, kept;
    ASSERT_TRUE(value->OnValueChanged.Connect(&listener, &Listener::OnChanged));
    ASSERT_TRUE(other->OnValueChanged.Connect(&kept, &Listener::OnChanged));
    value->SetValue(1);
    other->SetValue(1);
    value->SetValue(2);
    // Waits without running the queue, unlike DeliverChanges, so the jobs are still pending when
    // the value is destroyed.
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    // Two jobs belong to value and one to other. Destroying value may cancel only its own two,
    // which leaves one firing for kept.
    ASSERT_EQ(m_ui.jobs.size(), 3u);
    value.reset();
    m_ui.RunAll();
    EXPECT_EQ(listener.fired, 0);
    EXPECT_EQ(kept.fired, 1);
}

TEST_F(RegistryValueTest, WithoutAUiThreadDispatcherReportsAreDroppedWithATrace) {
    auto value = std::make_unique<RegistryValue<unsigned int>>(Key(), BString(u"Level"));
    Listener listener;
    ASSERT_TRUE(value->OnValueChanged.Connect(&listener, &Listener::OnChanged));
    // Comes after the value is made and connected, because both a registration and a report
    // without a dispatcher are wanted here.
    CThreadDispatcher::UnregisterMain();
    EXPECT_THROW(RegistryValue<unsigned int>(Key(), BString(u"Level")), std::exception);

    platform::DebugCapture capture;
    value->SetValue(1);
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    EXPECT_EQ(capture.Text(), "RegistryValue: registry change dropped, no UI-thread dispatcher\n");
    // Destroying a watched value also has to work while no dispatcher is registered.
    value.reset();
    EXPECT_TRUE(m_ui.jobs.empty());
}

TEST(FunctionHolder, CopiesCompareAndCallTheirTarget) {
    using Holder = FunctionHolder<unsigned int(const unsigned int&)>;
    Holder plain(&PlusOne);
    Holder copy = plain;
    EXPECT_EQ(copy(1), 2u);
    EXPECT_TRUE(copy == plain);
    EXPECT_EQ(plain.Kind(), Holder::kPlainFunction);

    Listener a, b;
    // The leading plus turns this lambda into a plain function pointer. It takes only the bound
    // Listener, so the 5 passed to alsoA does not reach it.
    auto touch = [](Listener* l) { ++l->fired; };
    FunctionHolder<void(int)> boundA(+touch, &a), boundB(+touch, &b);
    FunctionHolder<void(int)> alsoA = boundA;
    alsoA(5);
    // The call went through a copy of the holder, yet a itself was counted, because the holder
    // carries the pointer and not a Listener of its own.
    EXPECT_EQ(a.fired, 1);
    EXPECT_EQ(boundA.Kind(), FunctionHolder<void(int)>::kBoundFunction);
    EXPECT_TRUE(alsoA == boundA);
    // Both hold the same function, so the bound pointer has to take part in the comparison.
    EXPECT_FALSE(boundA == boundB);

    Holder empty;
    EXPECT_FALSE(empty);
    EXPECT_FALSE(empty == plain);
    // Calling an empty holder throws the standard exception that an empty std::function throws.
    EXPECT_THROW(empty(1), std::bad_function_call);
}

}  // namespace
