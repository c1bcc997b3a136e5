#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <thread>

TEST(DebugOutput, CaptureSeesEveryTextAndRestoresOnDestruction) {
    {
        platform::DebugCapture outer;
        {
            platform::DebugCapture inner;
            OutputDebugString(u"one\n");
            OutputDebugStringA("two\n");
            OutputDebugString(nullptr);
            std::thread([] { OutputDebugString(u"\u4E2D\n"); }).join();
            EXPECT_EQ(inner.Lines(), (std::vector<std::u16string>{u"one\n", u"two\n", u"\u4E2D\n"}));
        }
        OutputDebugString(u"three\n");
        EXPECT_EQ(outer.Lines(), std::vector<std::u16string>{u"three\n"});
    }
}
