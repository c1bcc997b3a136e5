/*
 * Checks that captures nest, that text from another thread reaches the current capture, and that
 * the kernel printf writes to the same output.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/debug_output.h"

TEST(DebugOutput, CaptureSeesEveryTextAndRestoresOnDestruction) {
    {
        platform::DebugCapture outer;
        {
            platform::DebugCapture inner;
            OutputDebugString(u"one\n");
            OutputDebugStringA("two\n");
            // Null text adds no line, so three are expected below.
            OutputDebugString(nullptr);
            std::thread([] { OutputDebugString(u"\u4E2D\n"); }).join();
            EXPECT_EQ(inner.Lines(), (std::vector<std::u16string>{u"one\n", u"two\n", u"\u4E2D\n"}));
        }
        // With the inner capture gone its predecessor receives text again, and it holds nothing
        // from the inner scope.
        OutputDebugString(u"three\n");
        EXPECT_EQ(outer.Lines(), std::vector<std::u16string>{u"three\n"});
    }
}

TEST(DebugOutput, KernelPrintfFormatsWholeTextsIntoTheSameOutput) {
    platform::DebugCapture capture;
    NKDbgPrintfW(u"%s=%d %hs\r\n", u"volume", 95, "dB");
    // Long enough that a small fixed formatting buffer would show as a cut text.
    const std::u16string wide(600, u'x');
    NKDbgPrintfW(u"%s", wide.c_str());
    NKDbgPrintfW(nullptr);
    EXPECT_EQ(capture.Lines(), (std::vector<std::u16string>{u"volume=95 dB\r\n", wide}));
}
