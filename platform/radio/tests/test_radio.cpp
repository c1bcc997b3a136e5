/*
 * Exercises notification delivery, closing and unavailability through the radio's public
 * functions. Callbacks run on the ports' threads, so results come back through a mutex-guarded
 * list or atomic flags, and the tests wait for idleness or for a flag before they check them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/radio.h"
#include "veltra/testing/Wait.h"

namespace {

struct Received {
    DWORD code;
    std::u16string text;
    DWORD size;
    DWORD param;
    std::thread::id thread;
};

std::mutex g_mutex;
std::vector<Received> g_received;

void OnNotify(DWORD code, const void* data, DWORD size, DWORD param) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_received.push_back({code, static_cast<const char16_t*>(data), size, param, std::this_thread::get_id()});
}

class RadioTest : public ::testing::Test {
protected:
    void SetUp() override { g_received.clear(); }
    // Availability is process-wide and would otherwise make RIL_Initialize fail in later tests.
    void TearDown() override { platform::SetRadioAvailable(true); }
};

TEST_F(RadioTest, DeliversBroadcastsOnTheRadiosOwnThread) {
    HRIL ril = nullptr;
    ASSERT_EQ(RIL_Initialize(1, nullptr, OnNotify, RIL_NCLASS_DEVSPECIFIC, 42, &ril), S_OK);
    HRIL other = nullptr;  // takes another class only
    ASSERT_EQ(RIL_Initialize(1, nullptr, OnNotify, 0x00010000u, 7, &other), S_OK);
    EXPECT_EQ(platform::OpenRadioHandles(), 2u);

    EXPECT_EQ(platform::DeliverRadioNotification(RIL_NOTIFY_BROADCASTMESSAGE, u"  Operator  "), 1u);
    // 0x00010002 masked with 0xFFFF0000 is 0x00010000, the class of the second handle only, so one
    // port takes it.
    EXPECT_EQ(platform::DeliverRadioNotification(0x00010002u, u"other class"), 1u);
    ASSERT_TRUE(platform::WaitForRadioIdle(veltra::testing::kHangBoundMilliseconds));
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ASSERT_EQ(g_received.size(), 2u);
        // Two ports deliver on two threads in no fixed order; the param tells their entries apart.
        const Received& broadcast = g_received[0].param == 42 ? g_received[0] : g_received[1];
        EXPECT_EQ(broadcast.code, RIL_NOTIFY_BROADCASTMESSAGE);
        EXPECT_EQ(broadcast.text, u"  Operator  ");
        // Two spaces, eight letters, two spaces and the terminator make 13 units of 2 bytes.
        EXPECT_EQ(broadcast.size, 13u * 2);
        EXPECT_NE(broadcast.thread, std::this_thread::get_id());
    }

    EXPECT_EQ(RIL_Deinitialize(ril), S_OK);
    EXPECT_EQ(RIL_Deinitialize(ril), E_INVALIDARG);
    EXPECT_EQ(platform::DeliverRadioNotification(RIL_NOTIFY_BROADCASTMESSAGE, u"late"), 0u);
    EXPECT_EQ(RIL_Deinitialize(other), S_OK);
    EXPECT_EQ(platform::OpenRadioHandles(), 0u);
}

TEST_F(RadioTest, ClosingWaitsForARunningCallback) {
    // Static, so the lambda needs no capture and converts to a plain function pointer.
    static std::atomic<bool> inCallback{false};
    static std::atomic<bool> finished{false};
    inCallback = false;
    finished = false;
    auto slow = [](DWORD, const void*, DWORD, DWORD) {
        inCallback = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    };
    HRIL ril = nullptr;
    ASSERT_EQ(RIL_Initialize(1, nullptr, slow, RIL_NCLASS_DEVSPECIFIC, 0, &ril), S_OK);
    // The loop below waits until the callback has begun, because closing drops a notification that
    // is still queued and finished would then stay false.
    platform::DeliverRadioNotification(RIL_NOTIFY_BROADCASTMESSAGE, u"x");
    while (!inCallback) std::this_thread::yield();
    EXPECT_EQ(RIL_Deinitialize(ril), S_OK);
    EXPECT_TRUE(finished);
}

TEST_F(RadioTest, AnUnavailableRadioOpensNothing) {
    platform::SetRadioAvailable(false);
    // Starts non-null to show that a failed open clears it.
    HRIL ril = reinterpret_cast<HRIL>(1);
    EXPECT_EQ(RIL_Initialize(1, nullptr, OnNotify, RIL_NCLASS_DEVSPECIFIC, 0, &ril), E_FAIL);
    EXPECT_EQ(ril, nullptr);
    EXPECT_EQ(platform::DeliverRadioNotification(RIL_NOTIFY_BROADCASTMESSAGE, u"x"), 0u);
}

}  // namespace
