/*
 * Checks the defaults of a request and the two response streams, one collecting a body in memory,
 * the other writing it to a device file. The memory cases compare capacity, size and state with a
 * table. The file cases read the device file back between steps, which tells what has reached it
 * from what the stream still holds.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/device.h"
#include "veltra/services/http/ResponseStreams.h"

namespace {

using namespace Veltra::Services::HTTP;

TEST(RequestInfo, DefaultsAskForAPlainGet) {
    const RequestInfo info;
    EXPECT_EQ(info.method, 0);
    EXPECT_EQ(const_cast<corvane::WebURL&>(info.url).GetPort(), 80u);
    const uint8_t flags[] = {info.unusedFlag1,          info.useCookies,  info.keepAlive, info.unusedFlag4,
                             info.useLastModifiedCache, info.unusedFlag6, info.useRange};
    const uint8_t expected[] = {1, 1, 0, 1, 0, 1, 0};
    EXPECT_TRUE(std::equal(std::begin(flags), std::end(flags), std::begin(expected)));
    EXPECT_EQ(info.rangeStart, 0u);
    EXPECT_EQ(info.rangeEnd, 0u);
}

TEST(MemoryResponseStream, GrowsByDoublingUpToTheCapAndGoesBadPastIt) {
    // Capacity starts at 32 and doubles when a byte does not fit: 33 bytes give 64. For 4194305
    // bytes doubling would give 8388608, so the cap of 5000000 is taken instead. Past the cap the
    // bytes that fitted stay and the stream turns bad.
    const struct Case {
        size_t written;
        size_t capacity;
        size_t kept;
        bool good;
    } cases[] = {
        {0, 32, 0, true},
        {32, 32, 32, true},
        {33, 64, 33, true},
        {4194305, 5000000, 4194305, true},
        {5000000, 5000000, 5000000, true},
        {6000000, 5000000, 5000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        MemoryResponseStream stream;
        std::string bytes(c.written, 'x');
        // Bytes that vary with their position, zeros among them, reveal a run stored at the wrong
        // offset, which plain 'x' would hide.
        for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i);
        // In runs of the client's read size, as bodies arrive.
        for (size_t at = 0; at < bytes.size(); at += 576)
            stream.write(bytes.data() + at,
                         static_cast<std::streamsize>(std::min<size_t>(576, bytes.size() - at)));
        EXPECT_EQ(stream.GetCapacity(), c.capacity);
        EXPECT_EQ(stream.GetSize(), c.kept);
        EXPECT_EQ(stream.good(), c.good);
        EXPECT_EQ(std::string(stream.GetBuffer(), stream.GetSize()), bytes.substr(0, c.kept));
    }
}

TEST(MemoryResponseStream, RewindingDiscardsTheContent) {
    MemoryResponseStream stream;
    stream << std::string(100, 'a');
    stream.seekp(0);
    stream << "0123456789";
    EXPECT_EQ(std::string(stream.GetBuffer(), stream.GetSize()), "0123456789");
    // A seek to 5, inside the ten bytes, is refused and leaves them in place.
    EXPECT_EQ(stream.rdbuf()->pubseekpos(5), std::streampos(-1));
    EXPECT_EQ(stream.GetSize(), 10u);
}

class FileResponseStreamTest : public ::testing::Test {
protected:
    static std::string Read(const char16_t* path) {
        std::string bytes;
        platform::ReadDeviceFile(path, bytes);
        return bytes;
    }
    platform::ScopedDeviceRoot m_root;
};

TEST_F(FileResponseStreamTest, WritesInBufferFullsAndStartsOverWhenRewound) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\body.bin", "old content"));
    FileResponseStream stream;
    ASSERT_TRUE(stream.Open(u"\\body.bin"));
    EXPECT_EQ(Read(u"\\body.bin"), "");
    EXPECT_FALSE(stream.Open(u"\\other.bin"));

    const std::string body(20000, 'b');
    stream.write(body.data(), static_cast<std::streamsize>(body.size()));
    stream.flush();
    // The flush does not push out a partly filled buffer: one full buffer is in the file, the rest
    // of the 20000 bytes still waits in memory.
    EXPECT_EQ(Read(u"\\body.bin").size(), FileResponseBuffer::kBufferSize);

    stream.seekp(0);
    EXPECT_TRUE(stream.good());
    // The rewind also drops the waiting bytes, or they would turn up beside "fresh" below.
    EXPECT_EQ(Read(u"\\body.bin"), "");
    stream << "fresh";
    EXPECT_TRUE(stream.Close());
    EXPECT_EQ(Read(u"\\body.bin"), "fresh");
    EXPECT_TRUE(stream.Close());
}

TEST_F(FileResponseStreamTest, AStreamWithoutAFileLosesEveryWriteAndSaysSo) {
    FileResponseStream missing;
    EXPECT_FALSE(missing.Open(u"\\no such folder\\body.bin"));
    EXPECT_FALSE(missing.Open(u""));
    missing << std::string(20000, 'x');
    EXPECT_FALSE(missing.good());
    EXPECT_TRUE(missing.Close());

    // A path over MAX_PATH is refused whole: nothing is made under a cut path.
    const std::u16string folder = u"\\" + std::u16string(200, u'f');
    // The folder exists, so only the length can make Open fail: 201 + 1 + 70 = 272 characters
    // against a MAX_PATH of 260.
    ASSERT_TRUE(platform::WriteDeviceFile(folder + u"\\keep", ""));
    const std::u16string longPath = folder + u"\\" + std::u16string(70, u'n');
    FileResponseStream tooLong;
    EXPECT_FALSE(tooLong.Open(longPath.c_str()));
    const std::u16string cut = longPath.substr(0, MAX_PATH);
    EXPECT_EQ(GetFileAttributes(cut.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributes(longPath.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
