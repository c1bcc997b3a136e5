/*
 * Exercises the asynchronous picture resize and the encoding functions beneath it, judging them by
 * the files they leave. A fixture writes a 400 x 300 PNG before each test, and its Resize helper
 * turns one asynchronous request into a plain bool by running until the completion arrives. The
 * tests then decode the target, compare its bytes or count the folder's files. The last test goes
 * round the loader and calls the decoder and both encoding functions directly.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device.h"
#include "support/io_test.h"
#include "veltra/services/io/ImagingDecoder.h"
#include "veltra/services/io/imageloader.h"

namespace {

using Veltra::Services::IO::AsyncImageFactoryLoader;
using Veltra::Services::IO::AsyncTask;
using Veltra::Services::IO::EncoderType;

class ResizeImage : public io_test::IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        // The only file these tests expect in the folder at the start; the file counts of 2 below
        // are this one plus the target.
        io_test::WritePicture(u"\\Pictures\\photo.png", 400, 300, FIF_PNG);
    }

    // Runs one ResizeImage to its end; the OnComplete result.
    bool Resize(const char16_t* target, int type, int width, int height, bool keepAspect, bool allowUpscale,
                int quality = 100) {
        boost::intrusive_ptr<AsyncImageFactoryLoader> loader(new AsyncImageFactoryLoader);
        // A list and not a flag, so that a second completion shows up as a second entry.
        std::vector<bool> results;
        struct Recorder {
            std::vector<bool>* results;
            void OnComplete(AsyncTask*, bool success) { results->push_back(success); }
        } recorder{&results};
        // Connected before the request starts, so that no completion can be missed.
        loader->OnComplete.Connect(&recorder, &Recorder::OnComplete);
        loader->SetQuality(quality);
        // True means only that the request was accepted. An unknown encoder type or a missing
        // source is accepted as well, and its failure comes through OnComplete.
        EXPECT_TRUE(loader->ResizeImage(m_source, target, static_cast<EncoderType>(type), width, height,
                                        keepAspect, allowUpscale));
        // The same loader must refuse a second request while the first has not yet been reported.
        EXPECT_FALSE(loader->ResizeImage(m_source, target, static_cast<EncoderType>(type), width, height,
                                         keepAspect, allowUpscale));
        EXPECT_TRUE(RunUntil([&] { return !results.empty(); }));
        // Two completions give false even if both succeeded, and the size test keeps an empty list
        // from being indexed.
        return results.size() == 1 && results[0];
    }

    // The files of a folder, to see that no temporary one is left.
    static std::vector<std::u16string> Files(const char16_t* pattern) {
        std::vector<std::u16string> names;
        WIN32_FIND_DATA data{};
        const HANDLE find = FindFirstFile(pattern, &data);
        // Nothing matched: the list is empty, and there is no handle to step or close.
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            names.push_back(data.cFileName);
        } while (FindNextFile(find, &data));
        FindClose(find);
        return names;
    }

    // The pointer itself can be changed: Resize reads it on each call, so a test can switch to
    // another source midway.
    const char16_t* m_source = u"\\Pictures\\photo.png";
};

TEST_F(ResizeImage, EachEncoderTypeWritesItsFormat) {
    struct Case {
        int type;
        int format;
        int bpp;
    };
    const Case cases[] = {
        {Veltra::Services::IO::EncoderType_BMP, FIF_BMP, 24},
        {Veltra::Services::IO::EncoderType_JPEG, FIF_JPEG, 24},
        {Veltra::Services::IO::EncoderType_GIF, FIF_GIF, 8},
        {Veltra::Services::IO::EncoderType_TIFF, FIF_TIFF, 32},
        {Veltra::Services::IO::EncoderType_PNG, FIF_PNG, 24},  // an opaque picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The target has no extension, so the format can come only from the type. Each round also
        // replaces the previous round's file. Fitting 400 x 300 into 200 x 200 takes the smaller
        // factor, 0.5, hence 200 x 150.
        ASSERT_TRUE(Resize(u"\\Pictures\\out", c.type, 200, 200, true, false));
        const io_test::Decoded out = io_test::DecodeFile(u"\\Pictures\\out");
        EXPECT_EQ(out.format, c.format);
        EXPECT_EQ(out.bpp, c.bpp);
        EXPECT_EQ(out.width, 200);
        EXPECT_EQ(out.height, 150);
        // A bound and not an exact value, as JPEG and a GIF palette can shift colours.
        EXPECT_GT(out.topLeft.r, 200);
    }
    EXPECT_EQ(Files(u"\\Pictures\\*").size(), 2u);
}

TEST_F(ResizeImage, SizesFollowTheAspectAndUpscaleRules) {
    struct Case {
        int width, height;
        bool keepAspect, allowUpscale;
        int expectedWidth, expectedHeight;
    };
    // The picture is 400 x 300.
    const Case cases[] = {
        {200, 200, true, false, 200, 150},  {100, 800, true, false, 100, 75},
        {800, 800, true, false, 400, 300},  {800, 800, true, true, 800, 600},
        {200, 200, false, false, 200, 200}, {800, 100, false, false, 400, 100},
        {800, 800, false, true, 800, 800},
    };
    // With the aspect kept, the smaller factor wins: 100 x 800 gives 0.25 and so 100 x 75. Without
    // it, each side is capped on its own: 800 x 100 becomes 400 x 100 when upscaling is off.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " keep " << c.keepAspect
                                        << " upscale " << c.allowUpscale);
        ASSERT_TRUE(Resize(u"\\out.png", Veltra::Services::IO::EncoderType_PNG, c.width, c.height,
                           c.keepAspect, c.allowUpscale));
        const io_test::Decoded out = io_test::DecodeFile(u"\\out.png");
        EXPECT_EQ(out.width, c.expectedWidth);
        EXPECT_EQ(out.height, c.expectedHeight);
    }
    // No size at all is no picture.
    EXPECT_FALSE(Resize(u"\\none.png", Veltra::Services::IO::EncoderType_PNG, 0, 100, true, false));
}

TEST_F(ResizeImage, JpegQualityTellsInTheSize) {
    // Both targets have the source's own size, so only the quality can make the files differ.
    ASSERT_TRUE(Resize(u"\\low.jpg", Veltra::Services::IO::EncoderType_JPEG, 400, 300, true, false, 10));
    ASSERT_TRUE(Resize(u"\\high.jpg", Veltra::Services::IO::EncoderType_JPEG, 400, 300, true, false, 95));
    std::string low, high;
    ASSERT_TRUE(platform::ReadDeviceFile(u"\\low.jpg", low));
    ASSERT_TRUE(platform::ReadDeviceFile(u"\\high.jpg", high));
    EXPECT_LT(low.size() * 2, high.size());
}

TEST_F(ResizeImage, AFailedEncodingLeavesTheTargetAsItWas) {
    struct Case {
        const char* what;
        int type;
        int quality;
        bool readOnly;
    };
    const Case cases[] = {
        {"no encoder for the type", 7, 100, false},
        // The encoder is found; the quality it then refuses used to cost the target.
        {"a quality the JPEG encoder refuses", Veltra::Services::IO::EncoderType_JPEG, 150, false},
        {"a read-only target", Veltra::Services::IO::EncoderType_PNG, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the read-only flag a previous case may have set, which would block the rewrite.
        // In the first round there is no file yet, and the result is ignored.
        SetFileAttributes(u"\\Pictures\\kept.png", FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Pictures\\kept.png", "the old picture"));
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributes(u"\\Pictures\\kept.png", FILE_ATTRIBUTE_READONLY));
        }
        EXPECT_FALSE(Resize(u"\\Pictures\\kept.png", c.type, 100, 100, true, false, c.quality));
        std::string bytes;
        ASSERT_TRUE(platform::ReadDeviceFile(u"\\Pictures\\kept.png", bytes));
        EXPECT_EQ(bytes, "the old picture");
        // photo.png and kept.png; a temporary file left by the failed encoding would make three.
        EXPECT_EQ(Files(u"\\Pictures\\*").size(), 2u);
    }
    // A missing source is a failure too.
    m_source = u"\\Pictures\\missing.png";
    EXPECT_FALSE(
        Resize(u"\\Pictures\\out.png", Veltra::Services::IO::EncoderType_PNG, 100, 100, true, false));
}

TEST_F(ResizeImage, AStreamGetsTheSameJpegAsAFileAtQualityFifty) {
    ImagingDecoder decoder;
    ASSERT_EQ(decoder.OpenFile(u"\\Pictures\\photo.png"), S_OK);
    platform::ComPtr<IImage> scaled;
    ASSERT_EQ(decoder.CreateScaledImage(120, 90, true, false, scaled.Out()), S_OK);

    platform::ComPtr<IStream> stream;
    // TRUE hands the memory to the stream, which frees it on its last release.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()), S_OK);
    ASSERT_EQ(EncodeImageToStream(stream.Get(), u"image/jpeg", scaled.Get()), S_OK);
    ASSERT_EQ(EncodeImageToFile(u"\\fifty.jpg", u"image/jpeg", scaled.Get(), 50), S_OK);
    // Both refused calls come before the stream is measured, so anything they wrote would break
    // the byte comparison below.
    EXPECT_EQ(EncodeImageToStream(nullptr, u"image/jpeg", scaled.Get()), E_FAIL);
    EXPECT_EQ(EncodeImageToStream(stream.Get(), u"image/JPEG", scaled.Get()), E_FAIL);  // case counts

    LARGE_INTEGER start{};
    ULARGE_INTEGER end{};
    // A zero offset from the end yields the stream's length; the second seek rewinds, because Read
    // starts at the current position.
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_END, &end), S_OK);
    std::string streamed(end.QuadPart, '\0');
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG read = 0;
    ASSERT_EQ(stream->Read(streamed.data(), static_cast<ULONG>(streamed.size()), &read), S_OK);
    std::string written;
    ASSERT_TRUE(platform::ReadDeviceFile(u"\\fifty.jpg", written));
    EXPECT_EQ(streamed, written);
    EXPECT_EQ(io_test::Decode(streamed).width, 120);
}

}  // namespace
