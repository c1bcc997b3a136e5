/*
 * Exercises the in-memory stream in both its forms, an owning one that grows as it is written and
 * a window over bytes held elsewhere, and then how a byte buffer is copied, moved and emptied. The
 * stream tests each carry one stream through a run of calls, so every expected position and
 * content rests on the calls before it. Inserting or reordering a call shifts the values further
 * down.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nuvex/Binary.h"

namespace {

std::string Contents(nuvex::MemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.GetSize()));
}

TEST(MemoryStream, OwningStreamGrowsToExactlyWhatIsWritten) {
    nuvex::MemoryStream stream;
    EXPECT_EQ(stream.GetSize(), 0);
    EXPECT_EQ(stream.Write("abc", 3), 3);
    EXPECT_EQ(stream.GetSize(), 3);
    EXPECT_EQ(stream.GetPosition(), 3);
    // From position 1 the four bytes replace "bc" and run two past the old end, so the size
    // becomes 5 and only the "a" survives.
    EXPECT_EQ(stream.Seek(1, 0), 1);
    EXPECT_EQ(stream.Write("XYZW", 4), 4);
    EXPECT_EQ(Contents(stream), "aXYZW");

    // Writing past the end after a seek fills the gap with zeros.
    EXPECT_EQ(stream.Seek(2, 2), 7);
    EXPECT_EQ(stream.Write("!", 1), 1);
    EXPECT_EQ(Contents(stream), std::string("aXYZW\0\0!", 8));

    EXPECT_TRUE(stream.WriteByte(0x42));
    EXPECT_TRUE(stream.WriteInt32(int32_t(0x01020304)));
    EXPECT_TRUE(stream.WriteString(Bstrlib::BString(u"hi")));
    // The 13 bytes are one for the byte, four for the integer with its low byte first, four for
    // the string's length in units (2), and four for its two UTF-16 units.
    EXPECT_EQ(Contents(stream).substr(8), std::string("B\x04\x03\x02\x01\x02\0\0\0h\0i\0", 13));

    stream.Close();
    EXPECT_EQ(stream.GetSize(), 0);
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_EQ(stream.GetData(), nullptr);
}

TEST(MemoryStream, ReadsAndSeeksWithoutRangeCheck) {
    nuvex::MemoryStream stream;
    ASSERT_EQ(stream.Write("0123456789", 10), 10);
    char buffer[16] = {};
    EXPECT_EQ(stream.ReadAt(buffer, 0, 1), -1) << "not supported";

    struct Case {
        int offset;
        int origin;
        int position;
    };
    // Each case starts where the one before ended: 4, then 4+2=6, then 10-3=7 from the end. Origin
    // 9 is unknown and leaves 7, then 7-20=-13 is accepted as it is.
    for (const Case& c :
         {Case{4, 0, 4}, Case{2, 1, 6}, Case{-3, 2, 7}, Case{5, 9, 7}, Case{-20, 1, -13}, Case{50, 0, 50}}) {
        EXPECT_EQ(stream.Seek(c.offset, c.origin), c.position) << c.offset << " from " << c.origin;
    }
    // Outside the data every read fails and nothing moves.
    EXPECT_EQ(stream.Read(buffer, 1), -1);
    EXPECT_EQ(stream.Seek(-60, 1), -10);
    EXPECT_EQ(stream.Read(buffer, 1), -1);
    EXPECT_EQ(stream.Write("x", 1), -1);
    EXPECT_EQ(stream.GetPosition(), -10);

    stream.Seek(7, 0);
    EXPECT_EQ(stream.Read(buffer, 4), -1) << "a read past the end takes nothing";
    EXPECT_EQ(stream.GetPosition(), 7);
    EXPECT_EQ(stream.Read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(stream.Read(buffer, 0), 0);
    EXPECT_EQ(stream.Read(buffer, -1), -1);
}

TEST(MemoryStream, WindowWritesOnlyInsideItsBytes) {
    char bytes[] = "abcdef";
    // The window covers "bcde"; the "a" before it and the "f" after it must stay untouched.
    nuvex::MemoryStream window(reinterpret_cast<uint8_t*>(bytes + 1), 4);
    EXPECT_FALSE(window.OwnsData());
    EXPECT_EQ(window.GetSize(), 4);
    EXPECT_EQ(window.Write("XY", 2), 2);
    // Two bytes are left, so three are refused as a whole rather than cut to fit, and the "d"
    // stays.
    EXPECT_EQ(window.Write("123", 3), -1) << "a window never grows";
    EXPECT_EQ(std::string(bytes), "aXYdef");
    char buffer[4] = {};
    window.Seek(0, 0);
    EXPECT_EQ(window.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "XYde");
    EXPECT_FALSE(window.Resize(10));
    window.Close();
    EXPECT_EQ(window.GetSize(), 0);
    EXPECT_EQ(std::string(bytes), "aXYdef") << "closing a window leaves the bytes to their owner";
}

TEST(Blob, CopiesOwnTheirBytes) {
    nuvex::Blob blob;
    ASSERT_TRUE(blob.Resize(3));
    std::memcpy(blob.GetData(), "abc", 3);
    nuvex::Blob copy = blob;
    copy.GetData()[0] = 'z';
    EXPECT_EQ(blob.GetData()[0], 'a');
    nuvex::Blob moved = std::move(copy);
    // The move hands the bytes over and leaves the source empty, so the two never free the same
    // memory.
    EXPECT_EQ(copy.GetSize(), 0u);
    EXPECT_EQ(moved.GetSize(), 3u);
    ASSERT_TRUE(moved.Resize(0));
    EXPECT_EQ(moved.GetData(), nullptr);
}

}  // namespace
