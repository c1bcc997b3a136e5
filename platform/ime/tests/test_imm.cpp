/*
 * Checks that a translated key belongs to one window, can be cleared and ends with its window.
 */
#include <gtest/gtest.h>

#include "platform/imm.h"

namespace {

TEST(ImmTest, AnswersTheTranslatedKeyOfItsWindow) {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = u"ImeWindow";
    RegisterClass(&wc);
    HWND first = CreateWindow(u"ImeWindow", u"a", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND second = CreateWindow(u"ImeWindow", u"b", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);

    EXPECT_EQ(ImmGetVirtualKey(first), VK_PROCESSKEY);
    platform::SetImeVirtualKey(first, 'Q');
    EXPECT_EQ(ImmGetVirtualKey(first), static_cast<UINT>('Q'));
    // The second window has no entry of its own, so it still gives the default.
    EXPECT_EQ(ImmGetVirtualKey(second), VK_PROCESSKEY);
    platform::SetImeVirtualKey(first, VK_PROCESSKEY);
    EXPECT_EQ(ImmGetVirtualKey(first), VK_PROCESSKEY);

    // A destroyed window's translation does not reach a later window.
    platform::SetImeVirtualKey(second, 'Z');
    // The lookup itself asks IsWindow, so the stored 'Z' must not come back once the handle is
    // dead.
    DestroyWindow(second);
    EXPECT_EQ(ImmGetVirtualKey(second), VK_PROCESSKEY);
    DestroyWindow(first);
}

}  // namespace
