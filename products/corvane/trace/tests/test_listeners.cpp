/*
 * Checks what two log listeners put out for messages sent through a LogManager. One writes to the
 * debug output, which DebugCapture collects; the other writes to a file under a ScopedDeviceRoot,
 * which is read back as raw bytes. Both write the category, " - " and the text, but they end their
 * lines differently.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/LogListeners.h"
#include "platform/debug_output.h"
#include "platform/device.h"

using Bstrlib::BString;
using Veltra::Log::DebugLogListener;
using Veltra::Log::FileLogListener;
using Veltra::Log::LogManager;

namespace {

// Low byte first, so U+00E9 becomes E9 00. The file is compared byte for byte, which also shows
// that no byte order mark precedes the text.
std::string Utf16le(std::u16string_view text) {
    std::string bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

}  // namespace

TEST(DebugLogListener, AddsALineFeedOnlyWhenTheTextHasNone) {
    LogManager manager;
    DebugLogListener listener;
    manager.AddListener(&listener, 0, BString());
    platform::DebugCapture capture;
    auto log = manager.CreateScopedLog(u"veltramain");
    *log->BeginMessage(0) << u"started";
    *log->BeginMessage(3) << u"failed\n";
    manager.Dispatch(u"\u4E2D\u6587", 0, u"nuvex");
    // A value holding a NUL is cut there and still ends its line, even when
    // its own line feed came after the NUL.
    *log->BeginMessage(1) << std::u16string_view(u"path \0hidden", 12);
    *log->BeginMessage(1) << std::u16string_view(u"cut\0\n", 5);
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::u16string>{u"veltramain - started\n", u"veltramain - failed\n",
                                           u"nuvex - \u4E2D\u6587\n", u"veltramain - path \n",
                                           u"veltramain - cut\n"}));
}

TEST(FileLogListener, WritesUtf16LinesIntoAFreshFileReadableWhileOpen) {
    platform::ScopedDeviceRoot root;
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Temp\\trace.txt", "old contents that must go"));
    LogManager manager;
    {
        // The other letter case still names the seeded file, and opening it empties it at once,
        // before a line is written.
        FileLogListener listener(u"\\temp\\TRACE.txt");
        ASSERT_TRUE(listener.IsOpen());
        std::string bytes;
        ASSERT_TRUE(platform::ReadDeviceFile(u"\\Temp\\trace.txt", bytes));
        EXPECT_TRUE(bytes.empty());

        manager.AddListener(&listener, 0, BString());
        auto log = manager.CreateScopedLog(u"Shell");
        *log->BeginMessage(0) << u"caf\u00E9 \u4E2D";
        *log->BeginMessage(1) << u"two\n";
        // Read while the listener is still open, so lines must reach the file without waiting for
        // it to close. A text that ends in \n gets \r\n as well, unlike in the debug output.
        ASSERT_TRUE(platform::ReadDeviceFile(u"\\Temp\\trace.txt", bytes));
        EXPECT_EQ(bytes, Utf16le(u"Shell - caf\u00E9 \u4E2D\r\nShell - two\n\r\n"));
        manager.RemoveListener(&listener);
    }
    FileLogListener again(u"\\Temp\\trace.txt");
    std::string bytes;
    ASSERT_TRUE(platform::ReadDeviceFile(u"\\Temp\\trace.txt", bytes));
    EXPECT_TRUE(bytes.empty());
}

TEST(FileLogListener, FileThatCannotBeCreatedLeavesItSilent) {
    platform::ScopedDeviceRoot root;
    // The parent folder is absent and is not created on the way, so the message dispatched below
    // has nowhere to go.
    FileLogListener listener(u"\\Missing\\Folder\\trace.txt");
    EXPECT_FALSE(listener.IsOpen());
    LogManager manager;
    manager.AddListener(&listener, 0, BString());
    manager.Dispatch(u"nothing happens", 0, u"power");
    std::string bytes;
    EXPECT_FALSE(platform::ReadDeviceFile(u"\\Missing\\Folder\\trace.txt", bytes));
}
