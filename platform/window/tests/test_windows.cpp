/*
 * Exercises windows from creation to destruction, on one thread and across threads: lookup, stored
 * values, activation, position, mouse capture, and the numbers given to registered message names.
 * Many of the tests make a window whose procedure logs its messages in a Recorder, act on the
 * window, and compare the log with what should have been sent. The foreground window, the capture
 * and the set of findable windows are state that outlasts a single call, so a window left behind
 * by one test could upset a later one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "window_test_util.h"

using namespace window_test;

namespace {

// A WM_ACTIVATE unpacked: the low word of wParam is the new state, the high word is nonzero for a
// minimised window, and lParam is the window on the other side of the switch.
struct Activation {
    WORD state;
    WORD minimized;
    HWND other;
};

// Take copies entries without removing them, so the whole log is cleared afterwards. Each call
// thus reports only activations since the previous one, and messages of other kinds are dropped as
// well.
std::vector<Activation> Activations(Recorder& recorder) {
    std::vector<Activation> out;
    for (const Received& r : recorder.Take(WM_ACTIVATE)) {
        out.push_back({LOWORD(r.wParam), HIWORD(r.wParam), reinterpret_cast<HWND>(r.lParam)});
    }
    recorder.Clear();
    return out;
}

TEST(Windows, CreateSendsCreateWithTheParametersAndDestroySendsDestroy) {
    Recorder recorder;
    HWND hwnd = MakeWindow(&recorder, u"Main");
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(IsWindow(hwnd));
    // The procedure learns its recorder from the creation parameters while handling WM_CREATE, so
    // that is the earliest message the log can hold.
    EXPECT_EQ(recorder.Messages(), std::vector<UINT>{WM_CREATE});
    DWORD process = 0;
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, &process), GetCurrentThreadId());
    EXPECT_EQ(process, GetCurrentProcessId());

    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_EQ(recorder.Messages(), (std::vector<UINT>{WM_CREATE, WM_DESTROY}));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(DestroyWindow(hwnd));
}

TEST(Windows, CreateFailsWhenTheProcedureRefusesOrTheClassIsUnknown) {
    Recorder recorder;
    // Returning -1 from WM_CREATE refuses the window. For other messages the handler returns
    // false, so the -1 is ignored and the default procedure answers. The refused window still gets
    // WM_DESTROY.
    recorder.handler = [](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        *result = -1;
        return message == WM_CREATE;
    };
    EXPECT_EQ(MakeWindow(&recorder), nullptr);
    EXPECT_EQ(recorder.Messages(), (std::vector<UINT>{WM_CREATE, WM_DESTROY}));
    EXPECT_EQ(CreateWindow(u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST(Windows, FindWindowMatchesClassAndTitleWithoutCase) {
    HWND hwnd = MakeWindow(nullptr, u"Veltra Home");
    EXPECT_EQ(FindWindow(u"recordingwindow", u"VELTRA HOME"), hwnd);
    // A null class or title matches anything, so the other one alone decides.
    EXPECT_EQ(FindWindow(u"RecordingWindow", nullptr), hwnd);
    EXPECT_EQ(FindWindow(nullptr, u"veltra home"), hwnd);
    EXPECT_EQ(FindWindow(u"RecordingWindow", u"Other"), nullptr);
    EXPECT_TRUE(SetWindowText(hwnd, u"Other"));
    EXPECT_EQ(FindWindow(u"RecordingWindow", u"Other"), hwnd);
    DestroyWindow(hwnd);
    // This holds only if no earlier test left a window of the shared class behind.
    EXPECT_EQ(FindWindow(u"RecordingWindow", nullptr), nullptr);
}

TEST(Windows, ClassNamesFoldAsDevicePathsAndRegistryNamesDo) {
    // U+0178 is the capital of U+00FF, outside the Latin-1 block.
    WNDCLASS cls{};
    cls.lpfnWndProc = DefWindowProc;
    cls.lpszClassName = u"\u0178x";
    const ATOM atom = RegisterClass(&cls);
    ASSERT_NE(atom, 0);
    // Both letters differ from the first name only in case, so this is the same class and the
    // second registration is refused.
    cls.lpszClassName = u"\u00ffX";
    EXPECT_EQ(RegisterClass(&cls), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    // U+017F, the long s, has S as its capital, which is why the search for STITLE below finds
    // this title.
    HWND hwnd = CreateWindow(u"\u00ffx", u"\u017ftitle", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(FindWindow(u"\u0178X", u"STITLE"), hwnd);
    DestroyWindow(hwnd);
    EXPECT_TRUE(UnregisterClass(u"\u00ffx", nullptr));
    EXPECT_EQ(RegisterWindowMessage(u"Ping\u0178"), RegisterWindowMessage(u"PING\u00ff"));
}

TEST(Windows, WindowSlotsArePointerSized) {
    HWND hwnd = MakeWindow(nullptr);
    // The value needs 45 bits; a slot cut to 32 would give back 0x56789ABC.
    const LONG_PTR wide = static_cast<LONG_PTR>(0x123456789ABCLL);
    SetWindowLongPtr(hwnd, GWL_USERDATA, wide);
    EXPECT_EQ(GetWindowLongPtr(hwnd, GWL_USERDATA), wide);
    // The class reserves 16 extra bytes, so an eight-byte slot at offset 8 just fits, while one at
    // 12 would end at 20. The setter returns the previous value, which is 0 in a fresh slot.
    EXPECT_EQ(SetWindowLongPtr(hwnd, 8, wide), 0);
    EXPECT_EQ(GetWindowLongPtr(hwnd, 8), wide);
    EXPECT_EQ(SetWindowLong(hwnd, 0, 77), 0);
    EXPECT_EQ(GetWindowLong(hwnd, 0), 77);
    EXPECT_EQ(GetWindowLongPtr(hwnd, 12), 0);  // past the class's extra bytes
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    SetWindowLongPtr(hwnd, GWL_USERDATA, 0);  // the procedure reads its recorder from there
    DestroyWindow(hwnd);
    EXPECT_EQ(GetWindowLongPtr(hwnd, GWL_USERDATA), 0);
}

TEST(Windows, ShowFrontAndMinimiseSendActivate) {
    Recorder first;
    Recorder second;
    HWND a = MakeWindow(&first);
    HWND b = MakeWindow(&second);
    first.Clear();
    second.Clear();

    ShowWindow(a, SW_SHOW);
    ASSERT_EQ(Activations(first).size(), 1u);
    EXPECT_EQ(GetForegroundWindow(), a);

    // Showing b takes the foreground from a, so both are told, each with the other's handle.
    ShowWindow(b, SW_SHOW);
    auto lost = Activations(first);
    auto gained = Activations(second);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].state, WA_INACTIVE);
    EXPECT_EQ(lost[0].other, b);
    ASSERT_EQ(gained.size(), 1u);
    EXPECT_EQ(gained[0].state, WA_ACTIVE);
    EXPECT_EQ(gained[0].other, a);

    EXPECT_TRUE(SetForegroundWindow(a));
    EXPECT_EQ(Activations(second).at(0).state, WA_INACTIVE);
    EXPECT_EQ(Activations(first).at(0).state, WA_ACTIVE);
    // The window is already in front, so asking again sends nothing.
    EXPECT_TRUE(SetForegroundWindow(a));
    EXPECT_TRUE(Activations(first).empty());

    // The deactivation carries the minimised flag, and b, though still visible, is not promoted:
    // no window is in front afterwards.
    ShowWindow(a, SW_MINIMIZE);
    auto minimised = Activations(first);
    ASSERT_EQ(minimised.size(), 1u);
    EXPECT_EQ(minimised[0].state, WA_INACTIVE);
    EXPECT_EQ(minimised[0].minimized, 1);
    EXPECT_TRUE(IsIconic(a));
    EXPECT_EQ(GetForegroundWindow(), nullptr);

    ShowWindow(a, SW_RESTORE);
    auto restored = Activations(first);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].state, WA_ACTIVE);
    EXPECT_EQ(restored[0].minimized, 0);

    ShowWindow(a, SW_HIDE);
    EXPECT_EQ(Activations(first).at(0).state, WA_INACTIVE);
    EXPECT_FALSE(IsWindowVisible(a));
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST(Windows, ActivationReachesAWindowOfAnotherThreadThroughItsLoop) {
    LoopThread owner;
    Recorder recorder;
    HWND hwnd = nullptr;
    owner.Run([&] { hwnd = MakeWindow(&recorder); });
    EXPECT_TRUE(SetForegroundWindow(hwnd));
    owner.Run([] {});  // the loop has served the activation by now
    auto received = recorder.Take(WM_ACTIVATE);
    ASSERT_EQ(received.size(), 1u);
    // The recorder notes the thread its procedure runs on, so this shows that the owner handled
    // the message and not the caller of SetForegroundWindow.
    EXPECT_EQ(received[0].thread, owner.Id());
    // Only the owning thread may destroy the window. It must also be gone before the test returns,
    // because the recorder it points to is destroyed before the loop thread is stopped.
    owner.Run([&] { DestroyWindow(hwnd); });
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST(Windows, AVisibleStyleShowsAndActivatesAtCreation) {
    Recorder recorder;
    HWND hwnd = MakeWindow(&recorder, u"shown", WS_VISIBLE);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(recorder.Messages(), (std::vector<UINT>{WM_CREATE, WM_ACTIVATE}));
    EXPECT_EQ(GetWindowLong(hwnd, GWL_STYLE) & WS_VISIBLE, WS_VISIBLE);
    DestroyWindow(hwnd);
}

TEST(Windows, SetWindowPosChangesTheLayerAndOnlyWhatItIsAskedTo) {
    Recorder recorder;
    HWND hwnd = MakeWindow(&recorder);
    recorder.Clear();
    constexpr UINT kLayerOnly = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;

    // The layer alone: no move, no size, no activation.
    EXPECT_TRUE(SetWindowPos(hwnd, HWND_TOPMOST, 7, 7, 1, 1, kLayerOnly));
    EXPECT_EQ(GetWindowLong(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, WS_EX_TOPMOST);
    RECT rect;
    ASSERT_TRUE(GetWindowRect(hwnd, &rect));
    // The window was made 100 wide at 0. Had the ignored arguments been applied, the right edge
    // would be 7 + 1 = 8.
    EXPECT_EQ(rect.right, 100);
    EXPECT_TRUE(recorder.Messages().empty());
    EXPECT_NE(GetForegroundWindow(), hwnd);
    // HWND_TOP and SWP_NOZORDER keep the layer.
    EXPECT_TRUE(SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, kLayerOnly));
    EXPECT_TRUE(SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, kLayerOnly | SWP_NOZORDER));
    EXPECT_EQ(GetWindowLong(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, WS_EX_TOPMOST);
    EXPECT_TRUE(SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, kLayerOnly));
    EXPECT_EQ(GetWindowLong(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

    // Moving keeps the size; sizing keeps the place; both activate by default.
    EXPECT_TRUE(SetWindowPos(hwnd, HWND_TOP, 10, 20, 0, 0, SWP_NOSIZE));
    EXPECT_TRUE(SetWindowPos(hwnd, HWND_TOP, 0, 0, 50, 60, SWP_NOMOVE));
    ASSERT_TRUE(GetWindowRect(hwnd, &rect));
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    // The edges combine the two calls: 10 + 50 = 60 across and 20 + 60 = 80 down.
    EXPECT_EQ(rect.right, 60);
    EXPECT_EQ(rect.bottom, 80);
    EXPECT_EQ(recorder.Take(WM_MOVE).size(), 1u);
    EXPECT_EQ(recorder.Take(WM_SIZE).size(), 1u);
    // Both calls ask for activation, but the window is already in front at the second, so one
    // message is sent.
    EXPECT_EQ(recorder.Take(WM_ACTIVATE).size(), 1u);
    EXPECT_EQ(GetForegroundWindow(), hwnd);

    // A window to insert after is an order the stand-in does not keep.
    EXPECT_FALSE(SetWindowPos(hwnd, hwnd, 0, 0, 0, 0, kLayerOnly));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DestroyWindow(hwnd);
    EXPECT_FALSE(SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, kLayerOnly));
}

// One window holds the capture; the one that loses it is told who takes it,
// and a destroyed or unknown window holds nothing.
TEST(Windows, OneWindowHoldsTheMouseCaptureUntilReleaseOrDestruction) {
    std::vector<std::pair<HWND, HWND>> hooked;
    // The hook lambda captures nothing, so it reaches the local list through a static pointer,
    // which is set anew on each run.
    static std::vector<std::pair<HWND, HWND>>* seen = nullptr;
    seen = &hooked;
    platform::SetCaptureHook([](HWND captured, HWND previous) { seen->push_back({captured, previous}); });
    Recorder first;
    Recorder second;
    HWND a = MakeWindow(&first);
    HWND b = MakeWindow(&second);
    const auto changed = [](Recorder& recorder) {
        std::vector<HWND> to;
        for (const Received& r : recorder.Take(WM_CAPTURECHANGED))
            to.push_back(reinterpret_cast<HWND>(r.lParam));
        recorder.Clear();
        return to;
    };
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(SetCapture(a), nullptr);
    // Setting the capture to its present holder returns that holder and leaves no entry in the
    // hook's list.
    EXPECT_EQ(SetCapture(a), a);
    EXPECT_EQ(GetCapture(), a);
    EXPECT_EQ(SetCapture(b), a);
    EXPECT_EQ(changed(first), std::vector<HWND>{b});
    // An unknown handle returns null and leaves the capture with b.
    EXPECT_EQ(SetCapture(reinterpret_cast<HWND>(0x7777)), nullptr);
    EXPECT_EQ(GetCapture(), b);
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(changed(second), std::vector<HWND>{nullptr});
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_TRUE(changed(second).empty());

    SetCapture(a);
    DestroyWindow(a);
    EXPECT_EQ(GetCapture(), nullptr);
    DestroyWindow(b);
    // The hook writes to a local vector, so it must be removed before the test returns.
    platform::SetCaptureHook(nullptr);
    // The pairs are new holder and previous holder: a takes the capture, b takes it from a, b
    // releases it, a takes it again, and a's destruction ends it. Calls that changed nothing add
    // no pair.
    const std::vector<std::pair<HWND, HWND>> expected{
        {a, nullptr}, {b, a}, {nullptr, b}, {a, nullptr}, {nullptr, a}};
    EXPECT_EQ(hooked, expected);
}

TEST(Windows, WindowsOfAnEndedThreadAreGone) {
    HWND hwnd = nullptr;
    // The join waits for the thread to end, which is what removes its windows, and makes the
    // handle ready to read here.
    std::thread([&] { hwnd = MakeWindow(nullptr, u"short-lived"); }).join();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(FindWindow(nullptr, u"short-lived"), nullptr);
}

TEST(Windows, DestroyIsRefusedOnAnotherThread) {
    HWND hwnd = MakeWindow(nullptr);
    // Starts as true so that the false below can only come from the refused call.
    bool destroyed = true;
    std::thread([&] { destroyed = DestroyWindow(hwnd); }).join();
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(IsWindow(hwnd));
    DestroyWindow(hwnd);
}

TEST(Windows, CloseDestroysThroughTheDefaultProcedure) {
    Recorder recorder;
    HWND hwnd = MakeWindow(&recorder);
    // The recorder has no handler, so the message falls through to the default procedure, which
    // destroys the window. SendMessage returns after that, so the result can be checked at once.
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(recorder.Take(WM_DESTROY).size(), 1u);
}

TEST(RegisteredMessages, SameNumberForTheSameNameWithoutCase) {
    const UINT ping = RegisterWindowMessage(u"WMVeltraAppPing");
    EXPECT_GE(ping, 0xC000u);
    EXPECT_LE(ping, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessage(u"wmveltraappping"), ping);
    const UINT other = RegisterWindowMessage(u"WMVeltraOther");
    EXPECT_NE(other, ping);
    EXPECT_GE(other, 0xC000u);
    EXPECT_EQ(RegisterWindowMessage(u""), 0u);
}

TEST(RegisteredMessages, ManyNamesStayDistinct) {
    // Letters without case in the second unit: names from the Latin and Greek
    // blocks may be one name (U+019E and U+0220 are a lower and capital pair).
    std::vector<UINT> numbers;
    // The letter repeats every 26 names, so the last unit, from 0x4E00 to 0x55CF, is what keeps
    // all 2000 apart.
    for (int i = 0; i < 2000; ++i) {
        const std::u16string name = u"name" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                    std::u16string(1, static_cast<char16_t>(0x4E00 + i));
        numbers.push_back(RegisterWindowMessage(name.c_str()));
    }
    // Sorting puts equal numbers side by side for adjacent_find, and makes the front the smallest,
    // so one comparison covers the lower bound for all of them.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_GE(numbers.front(), 0xC000u);
}

}  // namespace
