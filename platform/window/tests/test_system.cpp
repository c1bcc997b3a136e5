/*
 * Checks two system-wide calls: a broadcast post must be delivered to both top-level windows but
 * not to a child window, and the work area must be the screen less a 52-pixel strip at the top and
 * at the bottom.
 */
#include <gtest/gtest.h>

#include "platform/window.h"

namespace {

int g_Broadcasts = 0;

LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Matching the value 242 as well as the message keeps other setting changes out of the count.
    if (message == WM_SETTINGCHANGE && wParam == 242) ++g_Broadcasts;
    return DefWindowProc(window, message, wParam, lParam);
}

TEST(System, ABroadcastReachesEveryTopLevelWindow) {
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = &CountingProc;
    windowClass.lpszClassName = u"Counting";
    RegisterClass(&windowClass);
    HWND first = CreateWindowEx(0, u"Counting", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND second = CreateWindowEx(0, u"Counting", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The child shares the counting procedure, so a broadcast that also went to children would
    // give 3 instead of 2.
    CreateWindowEx(0, u"Counting", u"", WS_CHILD, 0, 0, 10, 10, first, nullptr, nullptr, nullptr);
    ASSERT_TRUE(PostMessage(HWND_BROADCAST, WM_SETTINGCHANGE, 242, 0));
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    EXPECT_EQ(g_Broadcasts, 2);
    DestroyWindow(first);
    DestroyWindow(second);
}

TEST(System, TheWorkAreaLeavesOutTheBars) {
    RECT work{};
    ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.left, 0);
    EXPECT_EQ(work.top, 52);
    EXPECT_EQ(work.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(work.bottom, GetSystemMetrics(SM_CYSCREEN) - 52);
    EXPECT_FALSE(SystemParametersInfo(0, 0, &work, 0));
}

}  // namespace
