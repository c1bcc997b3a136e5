/*
 * Tests registry watches and the typed registry functions, with writes from this process and from
 * a peer process. Callbacks receive a pointer to a recording struct through their user value and
 * store what they are told under its mutex. Most watch tests make their writes, call
 * WaitForRegistryNotifications so that pending reports have arrived, and then compare the record.
 * Where timing matters, a callback that blocks on a future holds the broker up at a known point.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/broker.h"
#include "platform/testing/RegistryPeer.h"

namespace {

// What one watch was told, in order.
struct Heard {
    // The callback fills the lists on another thread than the one that checks them.
    std::mutex mutex;
    std::vector<std::string> data;  // "deleted" for a deletion
    std::vector<std::thread::id> threads;
    std::vector<HREGNOTIFY> handles;

    // The user value carries the address of the Heard, which must therefore outlive the watch.
    // Null data is recorded as "deleted"; other data is kept as raw bytes, with any terminator.
    static void Callback(HREGNOTIFY notification, DWORD_PTR userData, const BYTE* data, UINT size) {
        auto* heard = reinterpret_cast<Heard*>(userData);
        std::lock_guard<std::mutex> lock(heard->mutex);
        heard->data.push_back(data ? std::string(reinterpret_cast<const char*>(data), size) : "deleted");
        heard->threads.push_back(std::this_thread::get_id());
        heard->handles.push_back(notification);
    }
};

// Gives the number's bytes as they lie in memory, the form in which a callback receives a DWORD.
std::string DwordBytes(DWORD value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

class Broker : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each has its own root object.
    platform::ScopedDeviceRoot m_root;
};

TEST_F(Broker, ReportsEachChangingWriteOnceInOrderOnOneThread) {
    // Written before the watch: never reported.
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, u"Software\\NTQ", u"Other", 1), S_OK);
    Heard first, second;
    HREGNOTIFY one = nullptr, two = nullptr;
    // The key does not exist yet.
    ASSERT_EQ(RegistryNotifyCallback(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra", u"Volume", &Heard::Callback,
                                     reinterpret_cast<DWORD_PTR>(&first), nullptr, &one),
              S_OK);
    // Names the same value with a leading backslash and other letter case; both watches must hear
    // the same changes.
    ASSERT_EQ(RegistryNotifyCallback(HKEY_CURRENT_USER, u"\\software\\ntq\\VELTRA", u"volume",
                                     &Heard::Callback, reinterpret_cast<DWORD_PTR>(&second), nullptr, &two),
              S_OK);
    ASSERT_NE(one, two);

    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra", u"Volume", 3), S_OK);
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra", u"Volume", 3), S_OK);  // same
    // A change to another value of the same key must not reach watches that name Volume.
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra", u"Other", 9), S_OK);
    ASSERT_EQ(RegistrySetString(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra", u"Volume", u"x"), S_OK);
    // Written by another process and under another case of the name, yet it has to be reported
    // like a local write.
    ASSERT_EQ(platform::testing::RunRegistryPeer({"dword", "HKCU", "Software\\NTQ\\Veltra", "VOLUME", "7"}),
              0);
    ASSERT_EQ(platform::testing::RunRegistryPeer({"delete", "HKCU", "Software\\NTQ\\Veltra", "Volume"}), 0);
    // Reports arrive on another thread, so the record is complete only after this wait.
    ASSERT_TRUE(platform::WaitForRegistryNotifications());

    // Six operations give four reports, as the repeated 3 and the write to Other are left out. The
    // text "x" is two UTF-16 units with its terminator, hence four bytes, and needs an explicit
    // length because a plain literal would end at the first zero byte.
    const std::vector<std::string> expected{DwordBytes(3), std::string("x\0\0\0", 4), DwordBytes(7),
                                            "deleted"};
    for (Heard* heard : {&first, &second}) {
        std::lock_guard<std::mutex> lock(heard->mutex);
        EXPECT_EQ(heard->data, expected);
        for (std::thread::id thread : heard->threads) {
            EXPECT_NE(thread, std::this_thread::get_id());
            // Both watches are compared with the first one's thread, so one thread has to serve
            // them all.
            EXPECT_EQ(thread, first.threads.front());
        }
    }
    EXPECT_EQ(first.handles.front(), one);
    EXPECT_EQ(second.handles.front(), two);

    EXPECT_EQ(RegistryCloseNotification(one), S_OK);
    // A handle is good for one close; the second must fail.
    EXPECT_NE(RegistryCloseNotification(one), S_OK);
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra", u"Volume", 4), S_OK);
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    // The write of 4 came after the first watch was closed, so it still has four reports while the
    // second has five.
    EXPECT_EQ(first.data.size(), expected.size());
    EXPECT_EQ(second.data.size(), expected.size() + 1);
    EXPECT_EQ(RegistryCloseNotification(two), S_OK);
}

LRESULT TestWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// A window watch posts its message with the new DWORD in wParam and the user value in lParam.
TEST_F(Broker, WindowWatchesPostTheNewDwordAndTheUserValue) {
    WNDCLASS wc{};
    wc.lpfnWndProc = &TestWindowProc;
    wc.lpszClassName = u"BrokerTestWindow";
    RegisterClass(&wc);
    HWND window = CreateWindow(u"BrokerTestWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    HREGNOTIFY watch = nullptr;
    // 1026 is the message to post and 42 the user value; the PeekMessage filter below uses the
    // same number to take only these messages.
    ASSERT_EQ(RegistryNotifyWindow(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra", u"StopSign", window, 1026, 42,
                                   nullptr, &watch),
              S_OK);
    ASSERT_EQ(platform::testing::RunRegistryPeer({"dword", "HKCU", "Software\\NTQ\\Veltra", "StopSign", "1"}),
              0);
    // A text has no DWORD to post, so the message is still expected but with 0 in wParam.
    ASSERT_EQ(RegistrySetString(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra", u"StopSign", u"on"), S_OK);
    ASSERT_TRUE(platform::WaitForRegistryNotifications());

    std::vector<std::pair<WPARAM, LPARAM>> posted;
    MSG msg;
    while (PeekMessage(&msg, window, 1026, 1026, PM_REMOVE)) posted.emplace_back(msg.wParam, msg.lParam);
    const std::vector<std::pair<WPARAM, LPARAM>> expected{{1, 42}, {0, 42}};
    EXPECT_EQ(posted, expected);
    EXPECT_EQ(RegistryCloseNotification(watch), S_OK);
    // The window goes first, since a class can't be unregistered while a window of it exists.
    DestroyWindow(window);
    UnregisterClass(u"BrokerTestWindow", nullptr);
}

// Holds a callback at a known point: the test waits on `entered`, does its work while the callback
// is stuck, then fulfils the promise behind `release`.
struct Blocking {
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<bool> finished{false};
    std::atomic<bool> signalled{false};

    // Holds the broker up at its first report until released.
    static void Callback(HREGNOTIFY, DWORD_PTR userData, const BYTE*, UINT) {
        auto* self = reinterpret_cast<Blocking*>(userData);
        // Setting a promise twice throws, so exchange lets only the first call signal; later calls
        // go straight to the wait.
        if (!self->signalled.exchange(true)) self->entered.set_value();
        self->release.wait();
        // Set after the wait, so it shows that the callback got past its block.
        self->finished = true;
    }
};

// Closing a watch must not return while its callback still runs, or the user data could be
// destroyed under it.
TEST_F(Broker, ClosingWaitsForTheRunningCallback) {
    std::promise<void> release;
    Blocking blocking;
    blocking.release = release.get_future().share();
    HREGNOTIFY watch = nullptr;
    ASSERT_EQ(RegistryNotifyCallback(HKEY_LOCAL_MACHINE, u"System\\State", u"Busy", &Blocking::Callback,
                                     reinterpret_cast<DWORD_PTR>(&blocking), nullptr, &watch),
              S_OK);
    ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, u"System\\State", u"Busy", 1), S_OK);
    // From here on the callback is known to be running, so the close below meets it in progress.
    blocking.entered.get_future().wait();

    std::atomic<bool> finishedWhenClosed{false};
    // The close needs a thread of its own: it is expected to block until the callback ends, and
    // this thread has to release that callback.
    std::thread closer([&] {
        EXPECT_EQ(RegistryCloseNotification(watch), S_OK);
        // Sampled right after the close returns; false would mean that the close did not wait.
        finishedWhenClosed = blocking.finished.load();
    });
    release.set_value();
    closer.join();
    EXPECT_TRUE(finishedWhenClosed);
}

// One watch blocks the broker while another value changes more often than the log can hold. The
// second watch then can't be given each change and must get one report with the latest value.
TEST_F(Broker, AWatchThatFellBehindTheLogHearsOnceOfTheCurrentValue) {
    std::promise<void> release;
    Blocking gate;
    gate.release = release.get_future().share();
    Heard heard;
    HREGNOTIFY gateWatch = nullptr, watch = nullptr;
    ASSERT_EQ(RegistryNotifyCallback(HKEY_CURRENT_USER, u"Busy", u"Gate", &Blocking::Callback,
                                     reinterpret_cast<DWORD_PTR>(&gate), nullptr, &gateWatch),
              S_OK);
    ASSERT_EQ(RegistryNotifyCallback(HKEY_CURRENT_USER, u"Busy", u"v", &Heard::Callback,
                                     reinterpret_cast<DWORD_PTR>(&heard), nullptr, &watch),
              S_OK);
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, u"Busy", u"Gate", 1), S_OK);
    // The writes must not start before the broker is stuck, or it could report some of them as
    // they come.
    gate.entered.get_future().wait();
    // More changes than the log keeps, while the broker is held up.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Busy", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // The bound is inclusive, so this makes one write more than the log length. With a length of 4
    // it would write 0 to 4, and only the 4 would be reported.
    for (DWORD i = 0; i <= platform::kRegistryValueLogLength; ++i) {
        ASSERT_EQ(RegSetValueEx(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
    release.set_value();
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    EXPECT_EQ(heard.data, std::vector<std::string>{DwordBytes(platform::kRegistryValueLogLength)});
    EXPECT_EQ(RegistryCloseNotification(gateWatch), S_OK);
    EXPECT_EQ(RegistryCloseNotification(watch), S_OK);
}

TEST_F(Broker, RefusedRegistrations) {
    HREGNOTIFY watch = nullptr;
    // Conditions are refused, so any non-null pointer will do here and the handle's address
    // serves.
    auto* condition = reinterpret_cast<NOTIFICATIONCONDITION*>(&watch);
    EXPECT_EQ(RegistryNotifyCallback(HKEY_CURRENT_USER, u"A", u"v", &Heard::Callback, 0, condition, &watch),
              E_NOTIMPL);
    EXPECT_EQ(RegistryNotifyCallback(HKEY_CURRENT_USER, u"A", u"v", nullptr, 0, nullptr, &watch),
              E_INVALIDARG);
    EXPECT_EQ(RegistryNotifyCallback(HKEY_CURRENT_USER, u"A", u"v", &Heard::Callback, 0, nullptr, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(RegistryNotifyWindow(HKEY_CURRENT_USER, u"A", u"v", nullptr, 1026, 0, nullptr, &watch),
              E_INVALIDARG);
    // None of the refused calls may leave a handle behind.
    EXPECT_EQ(watch, nullptr);
    // Nothing is watched: waiting returns at once.
    EXPECT_TRUE(platform::WaitForRegistryNotifications(0));
}

TEST_F(Broker, TypedReadsAndWrites) {
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, u"Typed", u"Number", 5), S_OK);
    ASSERT_EQ(RegistrySetString(HKEY_CURRENT_USER, u"Typed", u"Text", u"four"), S_OK);
    DWORD number = 0;
    EXPECT_EQ(RegistryGetDWORD(HKEY_CURRENT_USER, u"Typed", u"Number", &number), S_OK);
    EXPECT_EQ(number, 5u);
    // Exactly enough for "four": four letters and the terminator. The last case below offers 4
    // units and must be refused.
    WCHAR text[5] = {};
    EXPECT_EQ(RegistryGetString(HKEY_CURRENT_USER, u"Typed", u"Text", text, 5), S_OK);
    EXPECT_EQ(std::u16string(text), u"four");

    struct Case {
        LPCWSTR subKey;
        LPCWSTR name;
        bool asString;
        UINT units;
        HRESULT expected;
    };
    // Covers a missing key, a missing value, each type read as the other, and a buffer one unit
    // too short.
    const Case cases[] = {
        {u"Missing", u"Number", false, 0, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {u"Typed", u"None", false, 0, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {u"Typed", u"Text", false, 0, HRESULT_FROM_WIN32(ERROR_DATATYPE_MISMATCH)},
        {u"Typed", u"Number", true, 8, HRESULT_FROM_WIN32(ERROR_DATATYPE_MISMATCH)},
        {u"Typed", u"Text", true, 4, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
    };
    for (const Case& c : cases) {
        // Adds the index of the case to a failure message.
        SCOPED_TRACE(&c - cases);
        WCHAR buffer[8] = {u'k', 0};
        // A marker that a failed number read has to leave untouched.
        DWORD kept = 77;
        const HRESULT result = c.asString
                                   ? RegistryGetString(HKEY_CURRENT_USER, c.subKey, c.name, buffer, c.units)
                                   : RegistryGetDWORD(HKEY_CURRENT_USER, c.subKey, c.name, &kept);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(kept, 77u);
    }
}

}  // namespace

namespace {

// A null value name watches the key as a whole: its named values, its default value and its
// subkeys, from this process or a peer.
TEST_F(Broker, AWatchWithoutValueNameHearsOfTheWholeKey) {
    Heard heard;
    HREGNOTIFY watch = nullptr;
    ASSERT_EQ(RegistryNotifyCallback(HKEY_CURRENT_USER, u"Software\\NTQ\\SHRelay", nullptr, &Heard::Callback,
                                     reinterpret_cast<DWORD_PTR>(&heard), nullptr, &watch),
              S_OK);
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, u"Software\\NTQ\\SHRelay", u"A", 1), S_OK);
    // A null name here means the key's default value.
    ASSERT_EQ(RegistrySetString(HKEY_CURRENT_USER, u"Software\\NTQ\\SHRelay", nullptr, u"default"), S_OK);
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, u"Software\\NTQ\\SHRelay\\Sub", u"B", 2), S_OK);
    ASSERT_EQ(platform::testing::RunRegistryPeer({"dword", "HKCU", "Software\\NTQ\\SHRelay", "C", "3"}), 0);
    // Neither a sibling whose name begins the same nor the parent.
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, u"Software\\NTQ\\SHRelayed", u"A", 1), S_OK);
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, u"Software\\NTQ", u"A", 1), S_OK);
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    EXPECT_EQ(RegistryCloseNotification(watch), S_OK);
    std::lock_guard<std::mutex> lock(heard.mutex);
    // The four reports are the writes to A, the default value, Sub's B and the peer's C. A report
    // for a whole key carries no data, which Heard records as "deleted" although nothing was
    // deleted.
    EXPECT_EQ(heard.data, std::vector<std::string>(4, "deleted"));
}

}  // namespace

namespace {

// What one registration of the peer's counter heard, and a wait for the first
// report.
struct Counted {
    std::mutex mutex;
    // Wakes the test when a report arrives, so it need not poll.
    std::condition_variable heard;
    std::vector<DWORD> values;

    static void Callback(HREGNOTIFY, DWORD_PTR userData, const BYTE* data, UINT size) {
        auto* counted = reinterpret_cast<Counted*>(userData);
        DWORD value = 0;
        // Copied because a byte pointer need not be aligned for a DWORD. A deletion or data of
        // another size is stored as 0, a value the peer doesn't write.
        if (data && size == sizeof value) std::memcpy(&value, data, sizeof value);
        std::lock_guard<std::mutex> lock(counted->mutex);
        counted->values.push_back(value);
        counted->heard.notify_all();
    }
};

// A peer writes 10,000 changes while the watch is made and closed again and
// again: each registration hears every change from the one after the value
// it could first read up to the last it waited for, without a gap.
TEST_F(Broker, ARegistrationHearsEveryChangeOfAPeerWhileItIsOpen) {
    // Has to agree with the "10000" given to the peer, as the loop ends only when this value is
    // read.
    constexpr DWORD kChanges = 10000;
    const char16_t* kKey = u"Software\\NTQ\\Counter";
    // Gives 0 until the peer's first write, which is 1, so "nothing written yet" fits the same
    // count.
    auto current = [&] {
        DWORD value = 0;
        return SUCCEEDED(RegistryGetDWORD(HKEY_CURRENT_USER, kKey, u"Value", &value)) ? value : 0;
    };
    const pid_t peer =
        platform::testing::StartRegistryPeer({"count", "HKCU", "Software\\NTQ\\Counter", "Value", "10000"});
    ASSERT_NE(peer, -1);
    int registrations = 0;
    for (DWORD first = 0; first < kChanges;) {
        Counted counted;
        HREGNOTIFY watch = nullptr;
        ASSERT_EQ(RegistryNotifyCallback(HKEY_CURRENT_USER, kKey, u"Value", &Counted::Callback,
                                         reinterpret_cast<DWORD_PTR>(&counted), nullptr, &watch),
                  S_OK);
        ++registrations;
        // Read after registering, so changes later than this value fall within the watch. Reading
        // it earlier would leave a gap in which a write could go unheard.
        first = current();
        DWORD last = first;
        if (first < kChanges) {
            // The peer has more to write: at least one report comes.
            std::unique_lock<std::mutex> lock(counted.mutex);
            ASSERT_TRUE(counted.heard.wait_for(lock, std::chrono::seconds(60),
                                               [&] { return !counted.values.empty(); }));
            // Released before the next steps because the callback needs this mutex to record
            // further reports.
            lock.unlock();
            // Taken while the watch is open; the reports must reach at least this value.
            last = current();
        }
        // Every change up to `last` is heard before the watch closes: one
        // made as the peer wrote its last changes may have heard some of
        // them by now and not yet the rest.
        ASSERT_TRUE(platform::WaitForRegistryNotifications());
        ASSERT_EQ(RegistryCloseNotification(watch), S_OK);

        std::lock_guard<std::mutex> lock(counted.mutex);
        // Empty only when the peer had written its last value before this registration; `first` is
        // then 10000 and the loop ends.
        if (counted.values.empty()) {
            EXPECT_EQ(last, first);
            continue;
        }
        // The first report may be earlier than first + 1 but not later. If the watch was made at
        // 41 and the read gave 45, reports may begin at 42, while beginning at 47 would mean that
        // 46 was lost.
        EXPECT_LE(counted.values.front(), first + 1) << "registration " << registrations;
        // The peer keeps writing between the read of `last` and the close, so the reports may run
        // past it.
        EXPECT_GE(counted.values.back(), last) << "registration " << registrations;
        // The peer counts up by one, so a step other than 1 shows a lost, repeated or misplaced
        // report.
        for (size_t i = 1; i < counted.values.size(); ++i)
            ASSERT_EQ(counted.values[i], counted.values[i - 1] + 1) << "registration " << registrations;
    }
    EXPECT_EQ(platform::testing::WaitForRegistryPeer(peer), 0);
    // With a single registration, no watch would have been closed and made again during the
    // writes, which is what this test is about.
    EXPECT_GT(registrations, 1);
}

}  // namespace
