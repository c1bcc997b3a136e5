#include <string>
#include <utility>
#include <vector>

#include "platform/testing/ReadCalls.h"
#include "platform/testing/VideoWriter.h"
#include "platform/testing/not_a_file.h"
#include "support/album_test.h"
#include "veltra/services/camera_album/AlbumItems.h"
#include "veltra/services/camera_album/CameraAlbum.h"
#include "veltra/services/camera_album/NTQAlbumModule.h"

namespace {

using namespace Veltra::Services::CameraAlbum;
using album_test::Bmp;
using album_test::IsBlue;
using album_test::IsRed;

class Thumbnails : public album_test::AlbumTest {
protected:
    // The picture's thumbnail as a BMP; fails the test when none is made.
    Bmp Thumbnail(const char16_t* path) {
        std::vector<uint8_t> file;
        Bmp bmp;
        EXPECT_TRUE(m_module.GetImageThumbnailBitmap(path, file));
        EXPECT_TRUE(album_test::ReadBmp(file, bmp));
        return bmp;
    }

    CNTQAlbumModule m_module;
};

TEST(CropLadder, EachAspectIsCutToTheNearestOfFour) {
    const struct {
        int width, height;
        CropRect crop;
        int thumbWidth, thumbHeight;
    } cases[] = {
        {640, 480, {0, 0, 640, 480}, 256, 256},       // 4:3 exactly
        {1000, 1000, {0, 125, 1000, 750}, 256, 256},  // square
        {1600, 500, {67, 0, 1466, 500}, 256, 128},    // panorama
        {440, 150, {0, 0, 440, 150}, 256, 128},       // 44:15 exactly
        {800, 500, {67, 0, 666, 500}, 256, 256},      // between 4:3 and 2:1
        {1200, 500, {100, 0, 1000, 500}, 256, 128},   // between 2:1 and 44:15: the thumbnail's shape
        {1000, 500, {0, 0, 1000, 500}, 256, 128},     // 2:1 exactly
        {480, 640, {0, 0, 480, 640}, 256, 256},       // 3:4 exactly
        {900, 1000, {75, 0, 750, 1000}, 256, 256},    // between 3:4 and 1
        {700, 1000, {0, 33, 700, 933}, 256, 256},     // between 20:33 and 3:4
        {400, 1000, {0, 170, 400, 660}, 128, 256},    // taller than 20:33
        {30, 3, {11, 0, 8, 3}, 256, 128},             // a cut below the kit's 10 pixels
    };
    for (const auto& c : cases) {
        const CropRect crop = ChooseCrop(c.width, c.height);
        EXPECT_EQ(crop.x, c.crop.x) << c.width << "x" << c.height;
        EXPECT_EQ(crop.y, c.crop.y) << c.width << "x" << c.height;
        EXPECT_EQ(crop.width, c.crop.width) << c.width << "x" << c.height;
        EXPECT_EQ(crop.height, c.crop.height) << c.width << "x" << c.height;
        int width = 0, height = 0;
        ChooseThumbnailSize(c.width, c.height, width, height);
        EXPECT_EQ(width, c.thumbWidth) << c.width << "x" << c.height;
        EXPECT_EQ(height, c.thumbHeight) << c.width << "x" << c.height;
    }
}

TEST_F(Thumbnails, PicturesAreCroppedFittedAndFramed) {
    const struct {
        const char16_t* path;
        int width, height, orientation;
        int thumbWidth, thumbHeight;
        int sourceWidth, sourceHeight;
        // Rows where the picture meets the black margin (-1: no margin).
        int firstPictureRow;
    } cases[] = {
        {u"\\p\\four-thirds.jpg", 640, 480, 0, 256, 256, 640, 480, 32},
        {u"\\p\\square.jpg", 1000, 1000, 0, 256, 256, 1000, 1000, 32},
        {u"\\p\\panorama.jpg", 1600, 500, 0, 256, 128, 1600, 500, 20},
        {u"\\p\\turned.jpg", 480, 640, 6, 256, 256, 640, 480, 32},
        {u"\\p\\sliver.jpg", 30, 3, 0, 256, 128, 30, 3, 51},
        {u"\\p\\wide.jpg", 1200, 500, 0, 256, 128, 1200, 500, -1},
    };
    ASSERT_TRUE(CreateDirectory(u"\\p", nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        album_test::WriteFile(
            c.path, album_test::WithExif(album_test::MakeJpeg(c.width, c.height), c.orientation, ""));
        const Bmp bmp = Thumbnail(c.path);
        ASSERT_EQ(bmp.width, c.thumbWidth);
        ASSERT_EQ(bmp.height, c.thumbHeight);
        EXPECT_EQ(m_module.GetLastSourceWidth(), c.sourceWidth);
        EXPECT_EQ(m_module.GetLastSourceHeight(), c.sourceHeight);
        // A white frame all round.
        for (int x = 0; x < bmp.width; ++x) {
            EXPECT_EQ(bmp.At(x, 0), 0xFFFF);
            EXPECT_EQ(bmp.At(x, bmp.height - 1), 0xFFFF);
        }
        for (int y = 0; y < bmp.height; ++y) {
            EXPECT_EQ(bmp.At(0, y), 0xFFFF);
            EXPECT_EQ(bmp.At(bmp.width - 1, y), 0xFFFF);
        }
        // The crop fitted in the middle, the margin black.
        const int middle = bmp.width / 2;
        if (c.firstPictureRow < 0) {
            // The picture fills the thumbnail inside its frame.
            for (const auto& [x, y] : {std::pair{2, bmp.height / 2}, std::pair{bmp.width - 3, bmp.height / 2},
                                       std::pair{middle, 2}, std::pair{middle, bmp.height - 3}})
                EXPECT_NE(bmp.At(x, y), 0) << x << "," << y;
            continue;
        }
        EXPECT_EQ(bmp.At(middle, c.firstPictureRow - 2), 0) << c.firstPictureRow;
        EXPECT_NE(bmp.At(middle, c.firstPictureRow + 2), 0) << c.firstPictureRow;
    }
    // Upright: the stored picture's red top is on the right after the turn.
    const Bmp turned = Thumbnail(u"\\p\\turned.jpg");
    EXPECT_TRUE(IsRed(turned.At(200, 128)));
    EXPECT_TRUE(IsBlue(turned.At(50, 128)));
    const Bmp plain = Thumbnail(u"\\p\\four-thirds.jpg");
    EXPECT_TRUE(IsRed(plain.At(128, 50)));
    EXPECT_TRUE(IsBlue(plain.At(128, 200)));
}

// A name that leads to no regular file (a FIFO nobody writes to, a device, a
// folder) gives no thumbnail and no animation, at once.
TEST_F(Thumbnails, NamesOfNoRegularFileGiveNothingWithoutWaiting) {
    const platform::testing::EntriesThatAreNoFiles entries;
    ASSERT_FALSE(entries.Entries().empty());
    for (const auto& entry : entries.Entries()) {
        bool made = true;
        bool animated = true;
        EXPECT_TRUE(entries.Returns(entry, [&] {
            std::vector<uint8_t> file;
            made = m_module.GetImageThumbnailBitmap(entry.path.c_str(), file);
            animated = IsAnimatedGif(entry.path.c_str());
        })) << entry.host;
        EXPECT_FALSE(made) << entry.host;
        EXPECT_FALSE(animated) << entry.host;
    }
}

TEST_F(Thumbnails, TheBitmapFileIsBottomUpSixteenBitBitFields) {
    album_test::WriteFile(u"\\red.jpg", album_test::MakeSolidJpeg(400, 300, 255, 0, 0));
    std::vector<uint8_t> file;
    ASSERT_TRUE(m_module.GetImageThumbnailBitmap(u"\\red.jpg", file));
    const uint8_t header[66] = {
        'B',  'M',  0x42, 0x00, 0x02, 0x00, 0, 0, 0,    0,    66,   0,    0, 0,  // file size 66 + 131072
        40,   0,    0,    0,    0x00, 0x01, 0, 0, 0x00, 0x01, 0,    0,           // 256 x 256
        1,    0,    16,   0,    3,    0,    0, 0, 0x00, 0x00, 0x02, 0x00,  // 16 bits, bit fields, 131072
        0,    0,    0,    0,    0,    0,    0, 0, 3,    0,    0,    0,    0, 0, 0, 0,  // colours used 3
        0x00, 0xF8, 0,    0,    0xE0, 0x07, 0, 0, 0x1F, 0x00, 0,    0,
    };
    ASSERT_EQ(file.size(), 66u + 256 * 256 * 2);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 66),
              std::vector<uint8_t>(header, header + 66));
    Bmp bmp;
    ASSERT_TRUE(album_test::ReadBmp(file, bmp));
    EXPECT_EQ(bmp.At(128, 128), 0xF800);

    // The rows stand last first.
    const std::vector<uint8_t> pixels = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0};
    ASSERT_TRUE(CNTQAlbumModule::BuildBitmapFile(4, 2, pixels.data(), 8, file));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 66, file.end()),
              (std::vector<uint8_t>{5, 0, 6, 0, 7, 0, 8, 0, 1, 0, 2, 0, 3, 0, 4, 0}));
}

TEST_F(Thumbnails, JpegsOpenTheCheapestWayThatWorks) {
    // The Exif thumbnail (green) stands for the picture (red and blue).
    album_test::WriteFile(u"\\thumbnailed.jpg",
                          album_test::WithExif(album_test::MakeJpeg(1200, 900), 1,
                                               album_test::MakeSolidJpeg(160, 120, 0, 255, 0)));
    // The size reported is the picture's, not the thumbnail's it was drawn from.
    Bmp bmp = Thumbnail(u"\\thumbnailed.jpg");
    EXPECT_EQ(m_module.GetLastSourceWidth(), 1200);
    EXPECT_EQ(m_module.GetLastSourceHeight(), 900);
    EXPECT_GT(album_test::Split565(bmp.At(128, 128)).g, 200);

    // Large files without one are reduced by the Imaging library, the shorter side 256.
    const std::string large = album_test::MakeJpeg(1600, 1200, true);
    ASSERT_GT(large.size(), 614400u);
    album_test::WriteFile(u"\\large.jpg", large);
    bmp = Thumbnail(u"\\large.jpg");
    EXPECT_EQ(bmp.width, 256);
    EXPECT_EQ(m_module.GetLastSourceWidth(), 1600);
    EXPECT_EQ(m_module.GetLastSourceHeight(), 1200);

    // Smaller ones are decoded themselves; other formats too.
    album_test::WriteFile(u"\\small.jpg", album_test::MakeJpeg(1600, 1200));
    Thumbnail(u"\\small.jpg");
    EXPECT_EQ(m_module.GetLastSourceWidth(), 1600);

    // What cannot be decoded fails, leaving the source size 0 x 0.
    std::vector<uint8_t> file;
    album_test::WriteFile(u"\\broken.jpg", "not a picture");
    for (const char16_t* path : {u"\\broken.jpg", u"\\missing.jpg", u"\\large.xyz"}) {
        EXPECT_FALSE(m_module.GetImageThumbnailBitmap(path, file));
        EXPECT_EQ(m_module.GetLastSourceWidth(), 0);
    }
}

// A photo's Exif thumbnail and its size are read from wherever its Exif block
// and frame header lie; one whose Exif thumbnail cannot serve is decoded as
// one without it is.
TEST_F(Thumbnails, AnExifThumbnailAndThePictureSizeComeFromWhereverTheyLie) {
    const std::string picture = album_test::MakeJpeg(1200, 900);
    const std::string start = picture.substr(0, 2);
    const std::string rest = picture.substr(2);
    // Turned a quarter: the picture's upright size is 900 x 1200.
    const std::string exif = album_test::WithExif(picture, 6, album_test::MakeSolidJpeg(160, 120, 0, 255, 0));
    const std::string exifBlock = exif.substr(2, exif.size() - picture.size());
    const std::string large = album_test::LargeSegments(200000);
    const std::string between = start + exifBlock + large + rest;
    ASSERT_TRUE(CreateDirectory(u"\\p", nullptr));
    album_test::WriteFile(u"\\p\\exif.jpg", exif);
    const Bmp fromExif = Thumbnail(u"\\p\\exif.jpg");
    album_test::WriteFile(u"\\p\\plain.jpg", picture);
    const Bmp decoded = Thumbnail(u"\\p\\plain.jpg");
    ASSERT_NE(fromExif.pixels, decoded.pixels);

    const struct {
        const char* name;
        std::string bytes;
        const Bmp& thumbnail;
        int sourceWidth, sourceHeight;
    } cases[] = {
        {"a large segment between the Exif block and the frame header", between, fromExif, 900, 1200},
        {"a large segment before the Exif block", start + large + exifBlock + rest, fromExif, 900, 1200},
        {"the file ends inside the picture's data", exif.substr(0, exif.size() - 1000), fromExif, 900, 1200},
        // Bytes a decoder skips with a warning end the walk over the start:
        // the whole file is read for the header.
        {"stray bytes before the frame header", start + exifBlock + "stray" + rest, fromExif, 900, 1200},
        // The thumbnail's size stands in for a header that cannot be read.
        {"the file ends before the frame header", between.substr(0, 150000), fromExif, 120, 160},
        {"no Exif thumbnail", album_test::WithExif(picture, 0, ""), decoded, 1200, 900},
        {"a damaged Exif thumbnail", album_test::WithExif(picture, 0, "no picture"), decoded, 1200, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        album_test::WriteFile(u"\\p\\photo.jpg", c.bytes);
        const Bmp bmp = Thumbnail(u"\\p\\photo.jpg");
        EXPECT_EQ(bmp.width, c.thumbnail.width);
        EXPECT_EQ(bmp.height, c.thumbnail.height);
        EXPECT_TRUE(bmp.pixels == c.thumbnail.pixels);
        EXPECT_EQ(m_module.GetLastSourceWidth(), c.sourceWidth);
        EXPECT_EQ(m_module.GetLastSourceHeight(), c.sourceHeight);
    }
}

// A screen of thumbnails reads the starts of the photos, not the photos.
TEST_F(Thumbnails, AnExifThumbnailReadsOnlyTheStartOfALargePhoto) {
    const std::string picture = album_test::MakeJpeg(2000, 1500, true);
    const std::string exif = album_test::WithExif(picture, 1, album_test::MakeSolidJpeg(160, 120, 0, 255, 0));
    const std::string exifBlock = exif.substr(2, exif.size() - picture.size());
    ASSERT_GT(picture.size(), 2000000u);
    const struct {
        const char* name;
        std::string bytes;
        uint64_t mostBytes;
    } cases[] = {
        {"as a camera writes it", exif, 256 * 1024},
        {"a large segment before the frame header",
         picture.substr(0, 2) + exifBlock + album_test::LargeSegments(300000) + picture.substr(2),
         1024 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        album_test::WriteFile(u"\\photo.jpg", c.bytes);
        const uint64_t before = platform::testing::ReadBytes();
        const Bmp bmp = Thumbnail(u"\\photo.jpg");
        const uint64_t read = platform::testing::ReadBytes() - before;
        EXPECT_LE(read, c.mostBytes);
        EXPECT_GT(album_test::Split565(bmp.At(128, 128)).g, 200);
        EXPECT_EQ(m_module.GetLastSourceWidth(), 2000);
        EXPECT_EQ(m_module.GetLastSourceHeight(), 1500);
    }
}

// A start that reaches no scan within its first megabyte is read no further
// for Exif data: the photo is drawn as one without an Exif block.
TEST_F(Thumbnails, AnExifBlockPastTheFirstMegabyteIsNotRead) {
    const std::string picture = album_test::MakeJpeg(1200, 900);
    const std::string exif = album_test::WithExif(picture, 6, album_test::MakeSolidJpeg(160, 120, 0, 255, 0));
    const std::string exifBlock = exif.substr(2, exif.size() - picture.size());
    album_test::WriteFile(u"\\far.jpg", picture.substr(0, 2) + album_test::LargeSegments(1100000) +
                                            exifBlock + picture.substr(2));
    // Neither its thumbnail (green) nor its orientation: red stays on top.
    const Bmp bmp = Thumbnail(u"\\far.jpg");
    EXPECT_TRUE(IsRed(bmp.At(128, 60)));
    EXPECT_TRUE(IsBlue(bmp.At(128, 190)));
    EXPECT_EQ(m_module.GetLastSourceWidth(), 1200);
    EXPECT_EQ(m_module.GetLastSourceHeight(), 900);
}

// Exif blocks that FreeImage's own Exif reader reads out of bounds: the
// album's reader refuses their thumbnails, and no decoder reads them.
TEST_F(Thumbnails, CraftedExifBlocksEndNothing) {
    // Large enough to be reduced by the Imaging library when its Exif
    // thumbnail cannot serve.
    const std::string picture = album_test::MakeJpeg(1500, 2000, true);
    ASSERT_GT(picture.size(), kImagingThumbnailAbove);
    const std::string exif = album_test::WithExif(picture, 1, album_test::MakeSolidJpeg(120, 160, 0, 255, 0));
    const size_t afterExif = exif.size() - picture.size() + 2;
    // The thumbnail at 0xFFFFFF00, 0x200 bytes long, in a block of 0x200
    // bytes: the end of the thumbnail wraps round to a place inside it.
    const std::string poisoned = platform::testing::WrappingThumbnailSegment();
    album_test::WriteFile(u"\\plain.jpg", picture);
    const Bmp decoded = Thumbnail(u"\\plain.jpg");
    album_test::WriteFile(u"\\exif.jpg", exif);
    const Bmp fromExif = Thumbnail(u"\\exif.jpg");
    ASSERT_NE(decoded.pixels, fromExif.pixels);
    const struct {
        const char* name;
        std::string bytes;
        const Bmp& thumbnail;
    } cases[] = {
        {"a thumbnail past the end of the address space", picture.substr(0, 2) + poisoned + picture.substr(2),
         decoded},
        {"a good Exif block and a poisoned second one",
         exif.substr(0, afterExif) + poisoned + exif.substr(afterExif), fromExif},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        album_test::WriteFile(u"\\photo.jpg", c.bytes);
        const Bmp bmp = Thumbnail(u"\\photo.jpg");
        EXPECT_TRUE(bmp.pixels == c.thumbnail.pixels);
        EXPECT_EQ(m_module.GetLastSourceWidth(), 1500);
        EXPECT_EQ(m_module.GetLastSourceHeight(), 2000);
    }
}

TEST_F(Thumbnails, VideosGiveTheirFirstFrameAndUnreadableItemsLeaveTheList) {
    const std::u16string folder = album_test::kPictures;
    ASSERT_TRUE(platform::testing::WriteVideo(folder + u"\\clip.avi", 320, 240, 2, 255, 0, 0));
    album_test::WriteFile(folder + u"\\broken.mp4", "no video here");
    album_test::WriteFile(folder + u"\\broken.jpg", "no picture here");
    album_test::WriteFile(folder + u"\\ok.jpg", album_test::MakeJpeg(640, 480));
    album_test::WriteMediaList(
        u"\\My Documents\\My Pictures\\broken.mp4\n\\My Documents\\My Pictures\\broken.jpg\n"
        u"\\My Documents\\My Pictures\\clip.avi\n\\My Documents\\My Pictures\\ok.jpg\n");
    NTQCameraAlbum album;
    ASSERT_FALSE(album.Init(3));
    ASSERT_EQ(album.GetImageCount(), 4);

    nuvex::Image* image = album.GetThumbnailImage(0);
    EXPECT_EQ(image->GetWidth(), 256);
    EXPECT_EQ(image->GetHeight(), 256);
    EXPECT_EQ(album.GetActualWidth(), 320);
    EXPECT_EQ(album.GetActualHeight(), 240);
    EXPECT_EQ(album.GetImageCount(), 2);
    EXPECT_EQ(album.GetImageFileType(0), 1);

    EXPECT_EQ(album.GetThumbnailImage(1), image);
    EXPECT_EQ(album.GetActualWidth(), 640);
    EXPECT_EQ(album.GetThumbnailImage(2)->GetWidth(), 0);

    // Straight from a path, without touching the list.
    EXPECT_EQ(album.GetVideoThumbnail((folder + u"\\clip.avi").c_str())->GetWidth(), 256);
    EXPECT_EQ(album.GetVideoThumbnail((folder + u"\\broken.mp4").c_str())->GetWidth(), 0);
    EXPECT_EQ(album.LoadImageFromFile((folder + u"\\ok.jpg").c_str())->GetHeight(), 256);
    EXPECT_EQ(album.GetImageCount(), 2);
}

}  // namespace
