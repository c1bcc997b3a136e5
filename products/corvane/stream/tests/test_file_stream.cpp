/*
 * Checks the file stream against a ten-byte device file and the shared writers against an
 * in-memory stream. The fixture swaps in a handler that records each assertion report, and
 * TakeLines hands the recorded line numbers to a test and clears them, so each check sees just the
 * failures since the last one. Tests outside the fixture run with the default handler or with no
 * file at all. The expected line numbers repeat the constants of the file stream, so both have to
 * change together.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvane/AssertHandler.h"
#include "corvane/FileStream.h"
#include "platform/debug_output.h"
#include "platform/device.h"

namespace {

struct Report {
    std::u16string condition;
    std::u16string file;
    int line;
};

// The handler is a plain function pointer and cannot carry a fixture, so it finds the current
// test's list through this global. It is set only while a fixture is alive.
std::vector<Report>* g_reports = nullptr;

void Record(const char16_t* condition, const char16_t* file, int line) {
    // The report's strings are copied here, so they can be compared after the call has returned.
    g_reports->push_back({condition, file, line});
}

class FileStreamTest : public ::testing::Test {
protected:
    FileStreamTest() {
        // The members are already built when this body runs, so the list exists before the handler
        // can use it, and the device root is in place before the file is written.
        g_reports = &m_reports;
        m_previous = corvane::SetAssertHandler(&Record);
        EXPECT_TRUE(platform::WriteDeviceFile(u"\\Windows\\data.bin", "0123456789"));
    }
    ~FileStreamTest() override {
        // The previous handler goes back before the list pointer is cleared, so a later report
        // cannot reach Record with a null list.
        corvane::SetAssertHandler(m_previous);
        g_reports = nullptr;
    }

    // The lines reported since the last call.
    std::vector<int> TakeLines() {
        std::vector<int> lines;
        for (const Report& report : m_reports) {
            EXPECT_EQ(report.condition, u"false");
            EXPECT_EQ(report.file, u".\\src\\FileStream");
            lines.push_back(report.line);
        }
        m_reports.clear();
        return lines;
    }

    platform::ScopedDeviceRoot m_root;
    std::vector<Report> m_reports;
    corvane::AssertHandler m_previous = nullptr;
};

TEST_F(FileStreamTest, ReadsSeeksAndStopsAtTheEnd) {
    corvane::FileStream stream;
    // The path differs in case from the one written by the fixture, so this also checks that
    // device paths ignore case.
    ASSERT_TRUE(stream.Open(u"\\WINDOWS\\Data.bin", 0));
    EXPECT_EQ(stream.GetSize(), 10);
    EXPECT_EQ(stream.GetPosition(), 0);

    char buffer[16] = {};
    EXPECT_EQ(stream.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(stream.GetPosition(), 4);
    // Relative to the 4 bytes just read: 4 + 2 = 6. The next seek counts from the end: 10 - 3 = 7.
    EXPECT_EQ(stream.Seek(2, 1), 6);
    EXPECT_EQ(stream.Seek(-3, 2), 7);
    EXPECT_EQ(stream.Seek(0, 2), 10);
    // Reading at the end gives 0 and no report; it is not a failure.
    EXPECT_EQ(stream.Read(buffer, 4), 0);
    EXPECT_EQ(stream.Seek(5, 0), 5);
    EXPECT_EQ(stream.Seek(1, 99), 1);  // any other origin counts from the start

    // Only bytes 8 and 9 remain of the 16 asked for, and the position ends at 10.
    EXPECT_EQ(stream.ReadAt(buffer, 8, 16), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(stream.GetPosition(), 10);
    EXPECT_EQ(stream.Read(buffer, 0), 0);
    EXPECT_TRUE(TakeLines().empty());

    stream.Close();
    EXPECT_EQ(stream.GetSize(), 0);
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_EQ(stream.Read(buffer, 1), -1);
}

TEST_F(FileStreamTest, EachFailureReturnsItsResultAndReportsItsLine) {
    corvane::FileStream stream;
    char buffer[4];
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
        int line;
    };
    // Never opened.
    const Case closed[] = {
        {"read", [&] { return stream.Read(buffer, 1); }, -1, 87},
        {"read at", [&] { return stream.ReadAt(buffer, 0, 1); }, -1, 108},
        {"seek", [&] { return stream.Seek(0, 0); }, 0, 124},
        {"write", [&] { return stream.Write("x", 1); }, -1, 152},
    };
    // One line per call shows that ReadAt stops at its own argument check and does not go on to
    // Seek and Read, which would add their own reports.
    for (const Case& c : closed) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(TakeLines(), std::vector<int>{c.line});
    }

    ASSERT_TRUE(stream.Open(u"\\Windows\\data.bin", 0));
    const Case open[] = {
        {"read into null", [&] { return stream.Read(nullptr, 1); }, -1, 87},
        {"negative read", [&] { return stream.Read(buffer, -1); }, -1, 87},
        {"read at a negative position", [&] { return stream.ReadAt(buffer, -1, 1); }, -1, 108},
        {"seek before the start", [&] { return stream.Seek(-1, 0); }, 0, 140},
        {"write from null", [&] { return stream.Write(nullptr, 1); }, -1, 152},
        // Files are opened for reading only.
        {"write", [&] { return stream.Write("x", 1); }, -1, 161},
    };
    for (const Case& c : open) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(TakeLines(), std::vector<int>{c.line});
    }
    // Each writer gives up at its first failed Write. WriteString fails on the length and never
    // tries the text, so the three calls report three lines, not four.
    EXPECT_FALSE(stream.WriteByte(1));
    EXPECT_FALSE(stream.WriteInt32(int32_t{1}));
    EXPECT_FALSE(stream.WriteString(Bstrlib::BString(u"x")));
    EXPECT_EQ(TakeLines(), (std::vector<int>{161, 161, 161}));
    EXPECT_EQ(stream.GetPosition(), 0);
}

TEST_F(FileStreamTest, AFailedOpenLeavesNothingOpen) {
    corvane::FileStream stream;
    ASSERT_TRUE(stream.Open(u"\\Windows\\data.bin", 0));
    // The earlier file is closed before the new path is tried, so the failed open leaves size 0
    // rather than 10.
    EXPECT_FALSE(stream.Open(u"\\Windows\\missing.bin", 0));
    EXPECT_EQ(stream.GetSize(), 0);
    char buffer[1];
    EXPECT_EQ(stream.Read(buffer, 1), -1);
    EXPECT_FALSE(stream.Open(nullptr, 0));
    EXPECT_FALSE(stream.Open(u"\\Windows", 0));
    EXPECT_EQ(stream.Seek(0, 2), 0);
    // Just the Read and the Seek on the closed stream report; the three failed opens add nothing.
    EXPECT_EQ(TakeLines(), (std::vector<int>{87, 124}));
}

// Uses no fixture, so the built-in writer is the handler in place and its text can be captured.
TEST(AssertHandler, DefaultsToOneDebugOutputLine) {
    platform::DebugCapture capture;
    corvane::FileStream stream;
    char buffer[1];
    stream.Read(buffer, 1);
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0],
              u"ASSERT FAIL! [DISABLE ASSERTS BEFORE SHIP] - false in .\\src\\FileStream at line 87");
}

// An in-memory stream shows the byte layout of the shared writers.
class BytesStream : public corvane::Stream {
public:
    int GetSize() override { return static_cast<int>(bytes.size()); }
    int GetPosition() override { return static_cast<int>(bytes.size()); }
    int ReadAt(void*, int, int) override { return -1; }
    int Read(void*, int) override { return -1; }
    int Seek(int, int) override { return 0; }
    // Takes at most the remaining room, which lets a test force a short write at a chosen byte.
    int Write(const void* buffer, int count) override {
        if (count > room) count = room;
        bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
        room -= count;
        return count;
    }
    using corvane::Stream::WriteInt32;
    // Overriding one overload would hide the others by name, so the using declaration above brings
    // them back.
    bool WriteInt32(int32_t value) override {
        ++signedWrites;
        return corvane::Stream::WriteInt32(value);
    }
    void Close() override {}

    std::string bytes;
    int room = 1 << 20;
    int signedWrites = 0;
};

TEST(Stream, SharedWritersLayOutLittleEndianBytes) {
    BytesStream stream;
    EXPECT_TRUE(stream.WriteByte(0xAB));
    EXPECT_TRUE(stream.WriteInt32(int32_t{-2}));
    EXPECT_TRUE(stream.WriteInt32(uint32_t{0x01020304}));
    EXPECT_TRUE(stream.WriteInt32(0x1122334455667788L));
    EXPECT_EQ(stream.signedWrites, 2);  // the long form goes through the signed one
    EXPECT_TRUE(stream.WriteString(Bstrlib::BString(u"aĀ")));
    EXPECT_TRUE(stream.WriteString(Bstrlib::BString()));
    // The explicit count is needed because the text contains zero bytes, where a plain literal
    // would end: 1 + 4 + 4 + 4 + 4 + 4 + 4 = 25. The empty string adds only its zero length.
    const std::string expected(
        "\xAB"
        "\xFE\xFF\xFF\xFF"
        "\x04\x03\x02\x01"
        "\x88\x77\x66\x55"
        "\x02\x00\x00\x00"
        "a\x00\x00\x01"
        "\x00\x00\x00\x00",
        25);
    EXPECT_EQ(stream.bytes, expected);

    // A short write is a failure.
    stream.room = 5;
    EXPECT_FALSE(stream.WriteString(Bstrlib::BString(u"abc")));
    stream.room = 3;
    // Here 3 of the 4 bytes fit, which still counts as failure.
    EXPECT_FALSE(stream.WriteInt32(uint32_t{1}));
}

}  // namespace
