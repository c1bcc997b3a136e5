/*
 * Drives Image through loading, editing, saving, screen capture and texture creation, on a
 * headless stage whose GL context belongs to the test thread. Pictures are painted in memory,
 * encoded, and passed in as device files or bytes. Results come back by one of two ways: saving
 * the image as BMP and decoding that, or drawing its texture and reading the frame. CanModify
 * separates images that hold an editable bitmap from those made from QTC data or the screen, which
 * offer a texture but no editing. Tests with a worker thread join it before they read what it
 * stored.
 */
#include <FreeImage.h>
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "nuvex/Image.h"
#include "platform/device.h"
#include "platform/fast_alloc.h"
#include "platform/testing/ReadCalls.h"
#include "platform/testing/crafted_pictures.h"
#include "platform/testing/not_a_file.h"
#include "platform/utf.h"
#include "support/render_test.h"

using namespace render_test;
using namespace platform::testing;
using nuvex::Image;
using nuvex::TextureResource;

namespace {

// Releases a bitmap through FreeImage, which allocated it. unique_ptr skips the deleter for null,
// so the result of a failed load can be wrapped without a check.
struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// Alpha is 255 because Rgba compares all four channels and pixels of 24-bit pictures are expected
// to read back opaque.
const Rgba kRed{255, 0, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kGreen{0, 255, 0, 255};

// Red left half, blue right half, a green top row.
Rgba Halves(int width, int x, int y) {
    // The top row is decided first, so green covers both halves. It tells top from bottom, while
    // the halves tell left from right: at width 30, x from 0 to 14 is red and from 15 to 29 is
    // blue.
    if (y == 0) return kGreen;
    return x < width / 2 ? kRed : kBlue;
}

// Writes a PNG of the size painted with Halves to the device and returns its path.
std::u16string WritePicture(const std::u16string& path, int width, int height, int bpp = 24) {
    Bitmap bitmap(MakeBitmap(width, height, bpp, [&](int x, int y) { return Halves(width, x, y); }));
    EXPECT_TRUE(platform::WriteDeviceFile(path, EncodePng(bitmap.get())));
    return path;
}

// The image's bitmap, read through an encoded copy.
Bitmap ImageBitmap(Image& image) {
    // SaveMemory allocates the buffer and leaves it to the caller. BMP is used because it keeps
    // pixels and palette exactly, which the byte comparisons below depend on.
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    if (!image.SaveMemory(&encoded, &size, FIF_BMP)) return nullptr;
    FIMEMORY* memory = FreeImage_OpenMemory(encoded, static_cast<DWORD>(size));
    Bitmap bitmap(FreeImage_LoadFromMemory(FIF_BMP, memory, 0));
    // The memory stream reads straight from the encoded buffer without copying it, so it is closed
    // before the buffer is freed.
    FreeImage_CloseMemory(memory);
    fast_free(encoded);
    return bitmap;
}

// The image's pixel at (x, y), y from the top.
Rgba ImagePixel(Image& image, int x, int y) {
    Bitmap bitmap = ImageBitmap(image);
    // Without a bitmap the result is all zeros; its alpha of 0 keeps it from matching one of the
    // opaque colours above.
    return bitmap ? PixelAt(bitmap.get(), x, y) : Rgba{};
}

// The bitmap FreeImage's own loader makes of the bytes.
Bitmap LoadedByFreeImage(const std::string& bytes) {
    // FreeImage takes a non-const pointer, but a stream opened over a caller's buffer is only read
    // here.
    FIMEMORY* memory =
        FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), bytes.size());
    Bitmap bitmap(FreeImage_LoadFromMemory(FreeImage_GetFileTypeFromMemory(memory, 0), memory, 0));
    FreeImage_CloseMemory(memory);
    return bitmap;
}

::testing::AssertionResult SameBitmap(FIBITMAP* ours, FIBITMAP* expected) {
    // Size and depth are compared before any bytes, since the row comparison takes its length from
    // one bitmap and applies it to both.
    if (!ours || !expected) return ::testing::AssertionFailure() << "no bitmap";
    if (FreeImage_GetWidth(ours) != FreeImage_GetWidth(expected) ||
        FreeImage_GetHeight(ours) != FreeImage_GetHeight(expected) ||
        FreeImage_GetBPP(ours) != FreeImage_GetBPP(expected))
        return ::testing::AssertionFailure() << FreeImage_GetWidth(ours) << " x " << FreeImage_GetHeight(ours)
                                             << " x " << FreeImage_GetBPP(ours);
    for (unsigned y = 0; y < FreeImage_GetHeight(ours); ++y) {
        // GetLine is the row's length without padding, so filler bytes are not compared: three
        // 24-bit pixels count 9 bytes of a 12-byte row.
        if (std::memcmp(FreeImage_GetScanLine(ours, static_cast<int>(y)),
                        FreeImage_GetScanLine(expected, static_cast<int>(y)), FreeImage_GetLine(ours)) != 0)
            return ::testing::AssertionFailure() << "row " << y << " differs";
    }
    // Bitmaps with a palette can have equal indices and still show different colours. At 24 bits
    // the colour count is 0 and the palette comparison is skipped.
    if (FreeImage_GetColorsUsed(ours) != FreeImage_GetColorsUsed(expected) ||
        (FreeImage_GetColorsUsed(ours) > 0 &&
         std::memcmp(FreeImage_GetPalette(ours), FreeImage_GetPalette(expected),
                     FreeImage_GetColorsUsed(ours) * sizeof(RGBQUAD)) != 0))
        return ::testing::AssertionFailure() << "the palettes differ";
    return ::testing::AssertionSuccess();
}

using ImageTest = RenderTest;

TEST_F(ImageTest, LoadsByExtensionAndBySignature) {
    WritePicture(u"\\Pictures\\a.png", 30, 20);
    WritePicture(u"\\Pictures\\noextension", 30, 20);
    WritePicture(u"\\Pictures\\wrong.ext", 30, 20);
    // The first name differs from the written one in case, the second has no extension, and the
    // third has one that names no format, so the last two can be recognised only by their bytes.
    for (const char16_t* path :
         {u"\\PICTURES\\A.PNG", u"\\Pictures\\noextension", u"\\Pictures\\wrong.ext"}) {
        Image image;
        ASSERT_TRUE(image.LoadFile(path)) << platform::Utf16ToUtf8(path);
        EXPECT_TRUE(image.CanModify());
        EXPECT_EQ(image.GetWidth(), 30);
        EXPECT_EQ(image.GetHeight(), 20);
        EXPECT_EQ(image.GetDepth(), 24);
        EXPECT_EQ(ImagePixel(image, 0, 0), kGreen);
        EXPECT_EQ(ImagePixel(image, 29, 19), kBlue);
    }
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Pictures\\text.txt", "not a picture"));
    Image image;
    EXPECT_FALSE(image.LoadFile(u"\\Pictures\\text.txt"));
    EXPECT_FALSE(image.LoadFile(u"\\Pictures\\missing.png"));
    EXPECT_FALSE(image.LoadFile(u"\\Pictures\\missing"));

    // The format of a file whose name names none comes from its first
    // bytes: a large file that is no picture is not read whole to learn it.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Pictures\\large.dat", std::string(8 << 20, 'x')));
    // The counter keeps running, so only the difference counts. The file is 8 MiB and the refused
    // load may read less than 1 MiB of it.
    const uint64_t before = platform::testing::ReadBytes();
    EXPECT_FALSE(image.LoadFile(u"\\Pictures\\large.dat"));
    EXPECT_LT(platform::testing::ReadBytes() - before, uint64_t{1} << 20);
}

// A name that leads to no regular file (a FIFO nobody writes to, a device, a
// folder) loads nothing, at once, whether its extension names a format or
// the type check has to look at its bytes.
TEST_F(ImageTest, NamesOfNoRegularFileLoadNothingWithoutWaiting) {
    const platform::ScopedDeviceRoot root;
    const platform::testing::EntriesThatAreNoFiles entries;
    // An empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(entries.Entries().empty());
    for (const auto& entry : entries.Entries()) {
        Image image;
        // Starts as true so that a load that never assigns its result fails the test.
        bool loaded = true;
        EXPECT_TRUE(entries.Returns(entry, [&] { loaded = image.LoadFile(entry.path.c_str()); }))
            << entry.host;
        EXPECT_FALSE(loaded) << entry.host;
    }
}

TEST_F(ImageTest, LoadsFromMemory) {
    // The four channels all differ, so a swapped channel or a dropped alpha would show.
    Bitmap bitmap(MakeBitmap(8, 4, 32, [](int, int) { return Rgba{1, 2, 3, 4}; }));
    std::string png = EncodePng(bitmap.get());
    Image image;
    EXPECT_FALSE(image.LoadMemory(nullptr, 10ul));
    EXPECT_FALSE(image.LoadMemory(reinterpret_cast<unsigned char*>(png.data()), 0ul));
    std::string junk = "junk bytes that are no picture";
    EXPECT_FALSE(image.LoadMemory(reinterpret_cast<unsigned char*>(junk.data()), junk.size()));
    ASSERT_TRUE(image.LoadMemory(reinterpret_cast<unsigned char*>(png.data()), png.size()));
    EXPECT_EQ(image.GetDepth(), 32);
    EXPECT_EQ(ImagePixel(image, 7, 3), (Rgba{1, 2, 3, 4}));

    // Raw rows in FreeImage order: bottom row first, padded to 4 bytes.
    const unsigned char raw[2 * 4] = {0, 0, 255, 0, 0, 0, 255, 0};
    Image rows;
    // A width of 0 and a depth of 0 are each refused, although the pointer and the other values
    // are usable.
    EXPECT_FALSE(rows.LoadMemory(const_cast<unsigned char*>(raw), 0, 2, 24));
    EXPECT_FALSE(rows.LoadMemory(const_cast<unsigned char*>(raw), 1, 2, 0));
    // One 24-bit pixel takes 3 bytes and one of padding, so two rows fill the 8 bytes. The
    // channels lie as blue, green, red, which makes 0, 0, 255 a red pixel.
    ASSERT_TRUE(rows.LoadMemory(const_cast<unsigned char*>(raw), 1, 2, 24));
    EXPECT_TRUE(rows.CanModify());
    EXPECT_EQ(ImagePixel(rows, 0, 1), kRed);
}

// A JPEG is decoded into the bitmap FreeImage's loader makes of it, found by
// its bytes whatever its name, and none of its Exif blocks reaches a decoder:
// FreeImage's own Exif reader reads these out of bounds.
TEST_F(ImageTest, JpegsLoadAsFreeImageLoadsThemWithoutTheirExifBlocks) {
    const std::string plain = PlainJpeg(60, 40);
    Bitmap colour(MakeBitmap(60, 40, 24, [](int x, int y) { return Halves(60, x, y); }));
    // Conversion gives an 8-bit bitmap, so this case also sends SameBitmap through its palette
    // comparison.
    Bitmap grey(FreeImage_ConvertToGreyscale(colour.get()));
    const std::string thumbnail = PlainJpeg(16, 12);
    const std::string poisoned = WrappingThumbnailSegment();
    // The same picture as plain with the crafted segment added, so its pixels must come out equal
    // to those of plain.
    const std::string crafted = WithSegments(plain, poisoned);
    const struct {
        const char* name;
        std::string bytes;
        // An Exif-free JPEG whose FreeImage bitmap the image holds.
        std::string same;
    } cases[] = {
        {"colour", plain, plain},
        {"grey", Encode(grey.get(), FIF_JPEG, 0), Encode(grey.get(), FIF_JPEG, 0)},
        {"progressive", Encode(colour.get(), FIF_JPEG, JPEG_PROGRESSIVE),
         Encode(colour.get(), FIF_JPEG, JPEG_PROGRESSIVE)},
        {"turned by its Exif block, which the engine never followed", WithExif(plain, 6, ""), plain},
        {"a thumbnail past the end of the address space", crafted, plain},
        {"a good Exif block and a poisoned second one",
         WithSegments(plain, ExifThumbnailSegment(kExifThumbnailAt, static_cast<uint32_t>(thumbnail.size()),
                                                  thumbnail) +
                                 poisoned),
         plain},
        {"a stray byte after the start marker", crafted.substr(0, 2) + '\0' + crafted.substr(2), plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected bitmap is decoded from c.same, not from c.bytes, so FreeImage's loader is
        // not handed the Exif blocks by the test either.
        Bitmap expected = LoadedByFreeImage(c.same);
        // The same bytes go under a JPEG name, a name that claims PNG and a name without
        // extension. Each must give the same bitmap, so a misleading extension must not decide the
        // decoder.
        for (const char16_t* path : {u"\\Pictures\\p.jpg", u"\\Pictures\\p.png", u"\\Pictures\\p"}) {
            SCOPED_TRACE(platform::Utf16ToUtf8(path));
            ASSERT_TRUE(platform::WriteDeviceFile(path, c.bytes));
            Image image;
            ASSERT_TRUE(image.LoadFile(path));
            EXPECT_TRUE(image.CanModify());
            EXPECT_TRUE(SameBitmap(ImageBitmap(image).get(), expected.get()));
        }
        // LoadMemory takes a non-const pointer and the cases are const, so it gets a copy.
        std::string bytes = c.bytes;
        Image image;
        ASSERT_TRUE(image.LoadMemory(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()));
        EXPECT_TRUE(SameBitmap(ImageBitmap(image).get(), expected.get()));
    }

    // A name that says JPEG over bytes that hold none loads nothing.
    WritePicture(u"\\Pictures\\png.jpg", 30, 20);
    Image image;
    EXPECT_FALSE(image.LoadFile(u"\\Pictures\\png.jpg"));
}

// The formats whose FreeImage loaders hand the JPEG or the Exif block they
// hold to FreeImage's JPEG reader are not loaded, by name or by their bytes.
TEST_F(ImageTest, FormatsThatHandTheirExifBlocksToFreeImageAreRefused) {
    for (CraftedFile& file : CraftedContainers()) {
        SCOPED_TRACE(file.name);
        // With the extension the name itself points at the format; the bare name leaves only the
        // bytes to identify it.
        for (const std::u16string& path :
             {u"\\c." + platform::Utf8ToUtf16(file.extension), std::u16string(u"\\c")}) {
            ASSERT_TRUE(platform::WriteDeviceFile(path, file.bytes));
            Image image;
            EXPECT_FALSE(image.LoadFile(path.c_str()));
        }
        Image image;
        EXPECT_FALSE(
            image.LoadMemory(reinterpret_cast<unsigned char*>(file.bytes.data()), file.bytes.size()));
    }
}

TEST_F(ImageTest, ScalesCropsAndFlips) {
    Image image;
    ASSERT_TRUE(image.LoadFile(WritePicture(u"\\p.png", 40, 20).c_str()));
    // The value 64 matches no filter. The call has to fail before it touches the bitmap, which the
    // unchanged width below confirms.
    EXPECT_FALSE(image.Rescale(20, 10, static_cast<Image::ScaleFilter>(64))) << "no filter";
    EXPECT_EQ(image.GetWidth(), 40);
    ASSERT_TRUE(image.Rescale(20, 10, Image::FilterBox));
    EXPECT_EQ(image.GetWidth(), 20);
    EXPECT_EQ(image.GetHeight(), 10);

    // This overload keeps the proportions: 20 x 10 with the longer side set to 10 becomes 10 x 5.
    ASSERT_TRUE(image.Rescale(10, Image::FilterBilinear)) << "thumbnail with the longer side 10";
    EXPECT_EQ(image.GetWidth(), 10);
    EXPECT_EQ(image.GetHeight(), 5);
    ASSERT_TRUE(image.Rescale(50, Image::FilterBox)) << "both sides below: copied unchanged";
    EXPECT_EQ(image.GetWidth(), 10);

    Image crop;
    ASSERT_TRUE(crop.LoadFile(u"\\p.png"));
    // The right edge of 41 lies one past the width of 40. The crop is refused as a whole and not
    // clipped to the image.
    EXPECT_FALSE(crop.Crop(0, 0, 41, 10)) << "outside the image";
    // Right and bottom are exclusive, so 25 to 35 and 5 to 15 give 10 x 10. The area starts right
    // of the middle at x = 20 and below the green row, hence blue at its corner.
    ASSERT_TRUE(crop.Crop(25, 5, 35, 15));
    EXPECT_EQ(crop.GetWidth(), 10);
    EXPECT_EQ(crop.GetHeight(), 10);
    EXPECT_EQ(ImagePixel(crop, 0, 0), kBlue);

    Image flip;
    ASSERT_TRUE(flip.LoadFile(u"\\p.png"));
    // Column 0 now holds what was column 39, a blue one. Row 5 is read because the green top row
    // looks the same from both sides.
    ASSERT_TRUE(flip.FlipHorizontal());
    EXPECT_EQ(ImagePixel(flip, 0, 5), kBlue);
    // Row 19 now holds what was row 0, so green has moved to the bottom.
    ASSERT_TRUE(flip.FlipVertical());
    EXPECT_EQ(ImagePixel(flip, 0, 19), kGreen);

    // An image that never loaded anything has no bitmap, and each editing call reports that as
    // failure.
    Image empty;
    EXPECT_FALSE(empty.FlipVertical());
    EXPECT_FALSE(empty.Rescale(4, 4, Image::FilterBox));
    EXPECT_FALSE(empty.Crop(0, 0, 1, 1));
    EXPECT_FALSE(empty.ResizeForTexture());
}

TEST_F(ImageTest, TextureSizes) {
    WritePicture(u"\\wide.png", 300, 200);
    Image resized;
    ASSERT_TRUE(resized.LoadFile(u"\\wide.png"));
    // Each side goes up to the next power of two, 300 to 512 and 200 to 256. The picture keeps its
    // scale and the rest is padding.
    ASSERT_TRUE(resized.ResizeForTexture());
    EXPECT_EQ(resized.GetWidth(), 512);
    EXPECT_EQ(resized.GetHeight(), 256);
    EXPECT_EQ(ImagePixel(resized, 0, 0), kGreen) << "the picture sits at the top left";
    EXPECT_EQ(ImagePixel(resized, 299, 199), kBlue);
    // x = 300 is the first column past the picture and y = 200 the first row below it, so these
    // two pixels pin down where the padding begins.
    EXPECT_EQ(ImagePixel(resized, 300, 0), (Rgba{0, 0, 0, 255})) << "padding is zero";
    EXPECT_EQ(ImagePixel(resized, 0, 200), (Rgba{0, 0, 0, 255}));
    EXPECT_TRUE(resized.ResizeForTexture()) << "already power-of-two";

    Image rescaled;
    ASSERT_TRUE(rescaled.LoadFile(u"\\wide.png"));
    ASSERT_TRUE(rescaled.RescaleForTexture());
    EXPECT_EQ(rescaled.GetWidth(), 512);
    EXPECT_EQ(rescaled.GetHeight(), 256);
    // Rescaling stretches the picture over the whole area, so the last pixel is blue where
    // resizing would have left black padding.
    EXPECT_EQ(ImagePixel(rescaled, 511, 255), kBlue);

    WritePicture(u"\\large.png", 1000, 800);
    Image large;
    ASSERT_TRUE(large.LoadFile(u"\\large.png"));
    // Rounding up would take both sides to 1024. Padding is refused and leaves the image alone,
    // while rescaling brings each side down to 512 and gives up the proportions.
    EXPECT_FALSE(large.ResizeForTexture());
    EXPECT_EQ(large.GetWidth(), 1000) << "unchanged";
    ASSERT_TRUE(large.RescaleForTexture());
    EXPECT_EQ(large.GetWidth(), 512);
    EXPECT_EQ(large.GetHeight(), 512);
}

// The picture's top row is the texture's first: drawn with t = 0 at the top.
TEST_F(ImageTest, TextureShowsThePicture) {
    Image image;
    ASSERT_TRUE(image.LoadFile(WritePicture(u"\\p.png", 32, 32).c_str()));
    boost::shared_ptr<TextureResource> texture;
    ASSERT_TRUE(image.GetTexture(texture));
    ASSERT_TRUE(texture);
    boost::shared_ptr<TextureResource> again;
    ASSERT_TRUE(image.GetTexture(again));
    EXPECT_EQ(again, texture) << "made once";
    DrawTexture(texture->GetTexture());
    // The 32 x 32 texture is stretched over the 64 x 48 frame: frame column 2 falls in texture
    // column 1, in the red half, and the last column in texture column 31, in the blue half.
    EXPECT_EQ(FramePixel(2, 0), kGreen);
    EXPECT_EQ(FramePixel(2, kHeight - 1), kRed);
    EXPECT_EQ(FramePixel(kWidth - 1, kHeight - 1), kBlue);

    const unsigned int name = texture->GetTexture();
    ASSERT_TRUE(image.FlipHorizontal());
    // Refilling again also drops its hold on the first texture. Since the flip released the
    // image's own reference, texture is then the last holder, and its reset must delete the GL
    // name.
    ASSERT_TRUE(image.GetTexture(again));
    EXPECT_NE(again, texture) << "editing releases the texture";
    texture.reset();
    EXPECT_FALSE(glIsTexture(name)) << "the last holder let go on the UI thread";
}

TEST_F(ImageTest, RawUploadErrorDeletesTheName) {
    TraceCapture traces;
    const unsigned char pixels[16] = {};
    boost::shared_ptr<TextureResource> texture;
    GLuint probe = 0;
    // Making and deleting a name shows where the sequence stands, so the failing call below is
    // expected to use probe + 1.
    glGenTextures(1, &probe);
    glDeleteTextures(1, &probe);
    // OpenGL ES 1.x requires the internal format to equal the pixel format. RGBA against RGB is
    // therefore a GL error raised by the upload, after a name was generated.
    EXPECT_FALSE(Image::CreateTexture(GL_RGBA, 2, 2, GL_RGB, GL_UNSIGNED_BYTE,
                                      const_cast<unsigned char*>(pixels), texture));
    EXPECT_FALSE(texture);
    EXPECT_FALSE(glIsTexture(probe + 1));
    EXPECT_TRUE(
        traces.Contains(u"ASSERT FAIL! [DISABLE ASSERTS BEFORE SHIP] - false in .\\src\\Image at line 810"));
    // This overload has no width and height arguments, and with null as its source it must fail
    // too.
    EXPECT_FALSE(Image::CreateTexture(GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, nullptr, texture));

    // The same 16 bytes, four RGBA pixels, succeed once the formats agree, so the mismatch alone
    // caused the failure above.
    ASSERT_TRUE(Image::CreateTexture(GL_RGBA, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE,
                                     const_cast<unsigned char*>(pixels), texture));
    EXPECT_TRUE(glIsTexture(texture->GetTexture()));
}

// Off the UI thread no GL context is current: loading works, texture creation
// is traced and reported as failed.
TEST_F(ImageTest, OffTheUIThread) {
    WritePicture(u"\\p.png", 16, 16);
    Bitmap bitmap(MakeBitmap(4, 4, 24, [](int, int) { return kRed; }));
    std::string png = EncodePng(bitmap.get());
    TraceCapture traces;
    Image image;
    // Each flag starts as the opposite of what is expected, so a step that did not run cannot pass
    // for one that did.
    bool loaded = false, fromMemory = false, textured = true, created = true;
    boost::shared_ptr<TextureResource> scripted;
    std::thread worker([&] {
        loaded = image.LoadFile(u"\\p.png");
        Image other;
        fromMemory = other.LoadMemory(reinterpret_cast<unsigned char*>(png.data()), png.size());
        boost::shared_ptr<TextureResource> texture;
        // A texture handed out despite a false result counts as created too.
        textured = image.GetTexture(texture) || texture;
        scripted = image.ScriptGetTexture();
        const unsigned char pixels[4] = {};
        created = Image::CreateTexture(GL_RGB, 1, 1, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
                                       const_cast<unsigned char*>(pixels), texture);
    });
    // The join orders the worker's writes before the reads below; without it the flags and the
    // image would be shared unsynchronised.
    worker.join();
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(fromMemory);
    EXPECT_FALSE(textured);
    EXPECT_FALSE(scripted);
    EXPECT_FALSE(created);
    // The two load calls trace and still succeed, while the three texture calls trace and fail.
    for (const char16_t* text : {u"[Veltra][Error] LoadFile(Image) is in difference thread\n",
                                 u"[Veltra][Error] LoadMemor(Image) is in difference thread\n",
                                 u"[Veltra][Error] GetTexture isn't in UI Thread\n",
                                 u"[Veltra][Error] ScriptGetTexture isn't in UI Thread\n",
                                 u"[Veltra][Error] CreateTexture isn't in UI Thread\n"}) {
        EXPECT_TRUE(traces.Contains(text)) << platform::Utf16ToUtf8(text);
    }
    boost::shared_ptr<TextureResource> texture;
    EXPECT_TRUE(image.GetTexture(texture)) << "the UI thread makes it";
}

TEST_F(ImageTest, QTCLoadedOffTheUIThreadWaitsForIt) {
    // The length is given because the string contains zero bytes, at which it would otherwise end.
    std::string file("QTC1\x01\x00\x00\x00", 8);
    // One level, low byte first: width 2, height 2, format 3, a zero, data size 8 and a zero. With
    // the 8-byte header and the 8 data bytes the file is 40 bytes long.
    for (uint32_t word : {2u, 2u, 3u, 0u, 8u, 0u})
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(word >> (8 * i)));
    file.append(8, '\x11');
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\t.qtc", file));
    TraceCapture traces;
    Image fromFile, fromMemory;
    bool fileLoaded = false, memoryLoaded = false, early = true;
    std::thread worker([&] {
        fileLoaded = fromFile.LoadFile(u"\\t.qtc");
        memoryLoaded = fromMemory.LoadMemory(reinterpret_cast<unsigned char*>(file.data()), file.size());
        boost::shared_ptr<TextureResource> texture;
        early = fromMemory.GetTexture(texture);
    });
    worker.join();
    // Overwriting the source after the worker is done proves that the image kept its own copy; an
    // upload from the caller's buffer would now read zeros.
    file.assign(file.size(), '\0');
    EXPECT_TRUE(fileLoaded);
    EXPECT_TRUE(memoryLoaded);
    EXPECT_FALSE(early) << "no GL context on the worker";
    EXPECT_TRUE(traces.Contains(u"[Veltra] Load texture in difference thread\n"));
    // Both images were loaded without a context, so the texture is made by this first request on
    // the UI thread.
    for (Image* image : {&fromFile, &fromMemory}) {
        boost::shared_ptr<TextureResource> texture;
        EXPECT_TRUE(image->GetTexture(texture)) << "the private copy survived the failed attempt";
        EXPECT_TRUE(texture);
        EXPECT_FALSE(image->CanModify());
    }
}

TEST_F(ImageTest, SaveMemory) {
    Image image;
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    EXPECT_FALSE(image.SaveMemory(&encoded, &size, FIF_PNG)) << "no bitmap";
    ASSERT_TRUE(image.LoadFile(WritePicture(u"\\p.png", 6, 6).c_str()));
    // Each output pointer is checked: leaving out either the buffer or the size fails the save.
    EXPECT_FALSE(image.SaveMemory(nullptr, &size, FIF_PNG));
    EXPECT_FALSE(image.SaveMemory(&encoded, nullptr, FIF_PNG));
    ASSERT_TRUE(image.SaveMemory(&encoded, &size, FIF_PNG));
    Image copy;
    EXPECT_TRUE(copy.LoadMemory(encoded, size));
    EXPECT_EQ(copy.GetWidth(), 6);
    // The buffer stays the caller's through the load and has to go back to the allocator it came
    // from.
    fast_free(encoded);
}

TEST_F(ImageTest, LoadFromDesktop) {
    using corvane::fixed;
    // Dithering could alter the cleared colours, and the pixels are compared exactly.
    glDisable(GL_DITHER);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // GL counts y from the bottom, so 48 - 8 = 40 places the 8 x 8 red square in the top left
    // corner. The scissor confines the second clear to it and the rest stays blue.
    glScissor(0, kHeight - 8, 8, 8);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    auto rect = [](int x, int y, int w, int h) {
        // RectF takes 16.16 fixed-point numbers, so 10 becomes 10 << 16, which is 655360.
        return nuvex::RectF(fixed::FromRaw(x << 16), fixed::FromRaw(y << 16), fixed::FromRaw(w << 16),
                            fixed::FromRaw(h << 16));
    };
    Image image;
    // From x = -20 a width of 10 ends at -10, so nothing of it is on the screen. Likewise y = 48
    // is the first row below the frame.
    EXPECT_FALSE(image.LoadFromDesktop(rect(-20, 0, 10, 10))) << "entirely left of the screen";
    EXPECT_FALSE(image.LoadFromDesktop(rect(0, kHeight, 10, 10))) << "below it";

    ASSERT_TRUE(image.LoadFromDesktop(rect(0, 0, 16, 16))) << "power-of-two: copied as it is";
    EXPECT_FALSE(image.CanModify());
    boost::shared_ptr<TextureResource> copied;
    ASSERT_TRUE(image.GetTexture(copied));

    Image scaled;
    ASSERT_TRUE(scaled.LoadFromDesktop(rect(0, 0, 24, 12))) << "scaled to 32 x 16";
    boost::shared_ptr<TextureResource> texture;
    ASSERT_TRUE(scaled.GetTexture(texture));

    // The 16 x 16 capture has red only in its top left 8 x 8. Stretched over the frame, that puts
    // red in the first pixel and blue in the last, and an upside-down copy would fail the first
    // check.
    DrawTexture(copied->GetTexture());
    EXPECT_EQ(FramePixel(0, 0), kRed) << "the captured top row is the texture's first";
    EXPECT_EQ(FramePixel(kWidth - 1, kHeight - 1), kBlue);
}

}  // namespace
