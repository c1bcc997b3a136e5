/*
 * Checks the thumbnail object end to end, on videos encoded at run time into a temporary device
 * root. The fixture creates the folder and the COM object; each test then writes its inputs and
 * calls get_Thumbnail. Successful bitmaps are judged by their DIB header and a few pixels,
 * failures by the result code and a null bitmap.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/device.h"
#include "platform/testing/VideoWriter.h"
#include "platform/testing/not_a_file.h"
#include "platform/thumbnail.h"

namespace {

class VideoThumbnail : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectory(u"\\Videos", nullptr));
        ASSERT_EQ(CoCreateInstance(CLSID_GetThumbnail, nullptr, CLSCTX_INPROC_SERVER, IID_IGetThumbnail,
                                   m_thumbnailer.OutVoid()),
                  S_OK);
    }

    platform::ScopedDeviceRoot m_root;
    platform::ComPtr<IGetThumbnail> m_thumbnailer;
};

// Reads one 5-6-5 pixel, low byte first: bytes 00 F8 give 0xF800, full red. Rows are stepped by
// bmWidthBytes, which includes padding, and y counts from the top only because the bitmap is
// top-down.
uint16_t PixelAt(const BITMAP& bitmap, int x, int y) {
    const auto* row =
        static_cast<const uint8_t*>(bitmap.bmBits) + static_cast<size_t>(y) * bitmap.bmWidthBytes;
    return static_cast<uint16_t>(row[x * 2] | row[x * 2 + 1] << 8);
}

TEST_F(VideoThumbnail, TheFirstFrameIsFittedIntoASixteenBitBitmapOfTheAskedSize) {
    for (const char16_t* path : {u"\\Videos\\red.avi", u"\\Videos\\red.mp4", u"\\Videos\\red.3gp"}) {
        // Names the container in a failure message; the narrowing copy works because these paths
        // are plain ASCII.
        SCOPED_TRACE(std::string(path, path + std::char_traits<char16_t>::length(path)).c_str());
        ASSERT_TRUE(platform::testing::WriteVideo(path, 320, 240, 3, 255, 0, 0));
        HBITMAP bitmap = nullptr;
        int width = 256;
        int height = 256;
        ASSERT_EQ(m_thumbnailer->get_Thumbnail(path, &bitmap, &width, &height), S_OK);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(width, 256);
        EXPECT_EQ(height, 256);
        DIBSECTION section{};
        ASSERT_EQ(GetObjectW(bitmap, sizeof section, &section), static_cast<int>(sizeof section));
        EXPECT_EQ(section.dsBm.bmBitsPixel, 16);
        EXPECT_LT(section.dsBmih.biHeight, 0);  // top row first
        EXPECT_EQ(section.dsBitfields[1], 0x07E0u);
        // 320 x 240 fills 256 x 192 from row 32; black above and below.
        EXPECT_EQ(PixelAt(section.dsBm, 128, 10), 0);
        EXPECT_EQ(PixelAt(section.dsBm, 128, 250), 0);
        // The codec is lossy and the colour passes through YUV, so the test allows a margin around
        // pure red, whose fields are 31, 0 and 0.
        const uint16_t centre = PixelAt(section.dsBm, 128, 128);
        EXPECT_GE(centre >> 11, 28) << std::hex << centre;
        EXPECT_LE((centre >> 5) & 0x3F, 8) << std::hex << centre;
        EXPECT_LE(centre & 0x1F, 4) << std::hex << centre;
        DeleteObject(bitmap);
    }
}

TEST_F(VideoThumbnail, FilesWithoutVideoAndBadSizesFail) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Videos\\text.avi", "not a video at all"));
    // A playable file, so the two size cases that use it can fail on nothing but their size; 5000
    // is above the limit of 4096.
    ASSERT_TRUE(platform::testing::WriteVideo(u"\\Videos\\ok.avi", 64, 48, 1, 0, 0, 255));
    const struct {
        const char16_t* path;
        int width, height;
        HRESULT expected;
    } cases[] = {
        {u"\\Videos\\text.avi", 256, 256, E_FAIL},   {u"\\Videos\\missing.avi", 256, 256, E_FAIL},
        {u"\\Videos\\ok.avi", 0, 256, E_INVALIDARG}, {u"\\Videos\\ok.avi", 256, 5000, E_INVALIDARG},
        {nullptr, 256, 256, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        // Starts as a non-null marker, so the check below proves that the call itself clears the
        // handle on failure.
        HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
        int width = c.width;
        int height = c.height;
        EXPECT_EQ(m_thumbnailer->get_Thumbnail(c.path, &bitmap, &width, &height), c.expected) << c.width;
        EXPECT_EQ(bitmap, nullptr);
    }
}

// A name that leads to no regular file (a FIFO nobody writes to, a device, a
// folder) gives no thumbnail, at once.
TEST_F(VideoThumbnail, NamesOfNoRegularFileFailWithoutWaiting) {
    const platform::testing::EntriesThatAreNoFiles entries(u"\\Videos");
    // Without this an empty list would let the loop pass with nothing tested.
    ASSERT_FALSE(entries.Entries().empty());
    for (const auto& entry : entries.Entries()) {
        HRESULT result = S_OK;
        HBITMAP bitmap = nullptr;
        EXPECT_TRUE(entries.Returns(entry, [&] {
            int width = 64;
            int height = 64;
            result = m_thumbnailer->get_Thumbnail(entry.path.c_str(), &bitmap, &width, &height);
        })) << entry.host;
        EXPECT_EQ(result, E_FAIL) << entry.host;
        EXPECT_EQ(bitmap, nullptr) << entry.host;
        // The handle is null when the test passes; this frees a bitmap that was made against
        // expectation.
        if (bitmap) DeleteObject(bitmap);
    }
}

}  // namespace
