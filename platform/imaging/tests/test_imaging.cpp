#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/device.h"
#include "platform/imaging.h"
#include "platform/imaging_kit.h"
#include "platform/testing/not_a_file.h"

namespace {

using platform::ComPtr;

constexpr HRESULT kAborted = static_cast<HRESULT>(0x80004004u);

// A picture whose top-left quarter is red and the rest blue, encoded.
std::string Picture(int width, int height, FREE_IMAGE_FORMAT format, int flags = 0) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const bool red = x < width / 2 && y < height / 2;
            line[x * 3 + FI_RGBA_RED] = red ? 255 : 0;
            line[x * 3 + FI_RGBA_GREEN] = 0;
            line[x * 3 + FI_RGBA_BLUE] = red ? 0 : 255;
        }
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(format, bitmap, memory, flags);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    std::string bytes(reinterpret_cast<char*>(data), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return bytes;
}

// Blue, green, red, alpha: a 32-bit ARGB pixel as it lies in memory.
const BYTE* PixelAt(const BitmapData& data, int x, int y) {
    return static_cast<const BYTE*>(data.Scan0) + y * data.Stride + x * 4;
}

class Imaging : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoCreateInstance(CLSID_ImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IImagingFactory,
                                   m_factory.OutVoid()),
                  S_OK);
    }

    platform::ScopedDeviceRoot m_root;
    ComPtr<IImagingFactory> m_factory;
};

TEST_F(Imaging, PicturesOpenFromFilesAndMemoryWithTheirInformation) {
    struct Case {
        const char* what;
        std::string bytes;
        HRESULT result;
        const GUID* format;
    };
    const Case cases[] = {
        {"PNG", Picture(30, 20, FIF_PNG), S_OK, &ImageFormatPNG},
        {"JPEG", Picture(30, 20, FIF_JPEG), S_OK, &ImageFormatJPEG},
        {"BMP", Picture(30, 20, FIF_BMP), S_OK, &ImageFormatBMP},
        {"TIFF", Picture(30, 20, FIF_TIFF), S_OK, &ImageFormatTIFF},
        // Formats without a decoder here, and bytes that hold no picture.
        {"TGA", Picture(30, 20, FIF_TARGA), E_FAIL, nullptr},
        {"text", "not a picture", E_FAIL, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\picture", c.bytes));
        ComPtr<IImage> fromFile;
        ComPtr<IImage> fromMemory;
        EXPECT_EQ(m_factory->CreateImageFromFile(u"\\picture", fromFile.Out()), c.result);
        std::vector<BYTE> buffer(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(m_factory->CreateImageFromBuffer(buffer.data(), static_cast<UINT>(buffer.size()),
                                                   BufferDisposalFlagNone, fromMemory.Out()),
                  c.result);
        // The factory keeps a copy: the caller's buffer may go at once.
        std::fill(buffer.begin(), buffer.end(), 0);
        if (c.result != S_OK) continue;
        for (IImage* image : {fromFile.Get(), fromMemory.Get()}) {
            ImageInfo info{};
            ASSERT_EQ(image->GetImageInfo(&info), S_OK);
            EXPECT_EQ(info.RawDataFormat, *c.format);
            EXPECT_EQ(info.Width, 30u);
            EXPECT_EQ(info.Height, 20u);
            ComPtr<IBitmapImage> bitmap;
            ASSERT_EQ(m_factory->CreateBitmapFromImage(image, 10, 10, PixelFormatDontCare,
                                                       InterpolationHintDefault, bitmap.Out()),
                      S_OK);
        }
    }
    ComPtr<IImage> missing;
    EXPECT_EQ(m_factory->CreateImageFromFile(u"\\missing.png", missing.Out()),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(m_factory->CreateImageFromBuffer(nullptr, 4, BufferDisposalFlagNone, missing.Out()),
              E_INVALIDARG);
}

// A name that leads to no regular file (a FIFO nobody writes to, a device, a
// folder) gives no picture, at once, through the factory and the kit alike.
TEST_F(Imaging, PicturesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
    const platform::testing::EntriesThatAreNoFiles entries;
    ASSERT_FALSE(entries.Entries().empty());
    for (const auto& entry : entries.Entries()) {
        SCOPED_TRACE(entry.host);
        LPCWSTR path = entry.path.c_str();
        HRESULT created = S_OK;
        ComPtr<IImage> image;
        EXPECT_TRUE(
            entries.Returns(entry, [&] { created = m_factory->CreateImageFromFile(path, image.Out()); }));
        EXPECT_TRUE(FAILED(created));
        EXPECT_FALSE(image);

        KITRESULT opened = KIT_OK;
        KIT_SESSION session = nullptr;
        EXPECT_TRUE(entries.Returns(entry, [&] { opened = kitOpenFile(path, KIT_FORMAT_JPEG, &session); }));
        EXPECT_NE(opened, KIT_OK);
        if (session) kitDestroySession(session);
        KITRESULT exifRead = KIT_OK;
        KIT_BUFFER* thumbnail = nullptr;
        int32_t width = 0;
        int32_t height = 0;
        EXPECT_TRUE(entries.Returns(
            entry, [&] { exifRead = kitReadExifThumbnailAndSize(path, &thumbnail, &width, &height); }));
        EXPECT_NE(exifRead, KIT_OK);
        EXPECT_EQ(thumbnail, nullptr);
    }
}

TEST_F(Imaging, ScaledBitmapsLockTopRowFirstIn32BitArgb) {
    // A large JPEG is decoded at a reduced scale; the result is the same.
    for (const auto& [width, height, format] :
         {std::tuple{64, 32, FIF_PNG}, std::tuple{2048, 1024, FIF_JPEG}}) {
        const std::string bytes = Picture(width, height, format, format == FIF_JPEG ? 95 : 0);
        ComPtr<IImage> image;
        ASSERT_EQ(m_factory->CreateImageFromBuffer(bytes.data(), static_cast<UINT>(bytes.size()),
                                                   BufferDisposalFlagNone, image.Out()),
                  S_OK);
        ComPtr<IBitmapImage> bitmap;
        ASSERT_EQ(m_factory->CreateBitmapFromImage(image.Get(), 16, 8, PixelFormat32bppARGB,
                                                   InterpolationHintBilinear, bitmap.Out()),
                  S_OK);
        BitmapData data{};
        ASSERT_EQ(bitmap->LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), S_OK);
        EXPECT_EQ(data.Width, 16u);
        EXPECT_EQ(data.Height, 8u);
        EXPECT_EQ(data.Stride, 64);
        EXPECT_EQ(data.PixelFormat, PixelFormat32bppARGB);
        const BYTE* topLeft = PixelAt(data, 1, 1);
        EXPECT_GT(topLeft[2], 200);  // red
        EXPECT_LT(topLeft[0], 50);
        EXPECT_EQ(topLeft[3], 255);
        const BYTE* bottomRight = PixelAt(data, 14, 6);
        EXPECT_GT(bottomRight[0], 200);  // blue
        // One lock at a time.
        BitmapData again{};
        EXPECT_EQ(bitmap->LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &again), E_FAIL);
        ASSERT_EQ(bitmap->UnlockBits(&data), S_OK);
        EXPECT_EQ(bitmap->UnlockBits(&data), E_FAIL);

        // A part of the bits, and rectangles outside them.
        const RECT part{8, 4, 16, 8};
        ASSERT_EQ(bitmap->LockBits(&part, ImageLockModeRead, PixelFormatDontCare, &data), S_OK);
        EXPECT_EQ(data.Width, 8u);
        EXPECT_GT(PixelAt(data, 0, 0)[0], 200);
        bitmap->UnlockBits(&data);
        for (const RECT& bad : {RECT{0, 0, 17, 8}, RECT{4, 4, 4, 8}, RECT{-1, 0, 2, 2}})
            EXPECT_EQ(bitmap->LockBits(&bad, ImageLockModeRead, PixelFormat32bppARGB, &data), E_INVALIDARG);
        EXPECT_EQ(bitmap->LockBits(nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), E_INVALIDARG);

        // A bitmap is an image too, and scales again.
        ComPtr<IImage> asImage;
        ASSERT_EQ(bitmap->QueryInterface(IID_IImage, asImage.OutVoid()), S_OK);
        ImageInfo info{};
        ASSERT_EQ(asImage->GetImageInfo(&info), S_OK);
        EXPECT_EQ(info.Width, 16u);
        EXPECT_EQ(info.PixelFormat, PixelFormat32bppARGB);
        ComPtr<IBitmapImage> larger;
        EXPECT_EQ(m_factory->CreateBitmapFromImage(asImage.Get(), 32, 16, PixelFormatDontCare,
                                                   InterpolationHintNearestNeighbor, larger.Out()),
                  S_OK);
    }
}

TEST_F(Imaging, BitmapsOfNoSizeOrTooLargeAreRefused) {
    const std::string bytes = Picture(8, 8, FIF_PNG);
    ComPtr<IImage> image;
    ASSERT_EQ(m_factory->CreateImageFromBuffer(bytes.data(), static_cast<UINT>(bytes.size()),
                                               BufferDisposalFlagNone, image.Out()),
              S_OK);
    struct Case {
        UINT width, height;
        PixelFormatID format;
        HRESULT result;
    };
    const Case cases[] = {
        {0, 8, PixelFormatDontCare, E_INVALIDARG},
        {8, 0, PixelFormatDontCare, E_INVALIDARG},
        {100000, 100000, PixelFormatDontCare, E_OUTOFMEMORY},
        {8, 8, PixelFormat24bppRGB, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        ComPtr<IBitmapImage> bitmap;
        EXPECT_EQ(m_factory->CreateBitmapFromImage(image.Get(), c.width, c.height, c.format,
                                                   InterpolationHintDefault, bitmap.Out()),
                  c.result);
        EXPECT_FALSE(bitmap);
    }
}

TEST_F(Imaging, TheInstalledEncodersWriteTheirFormatsToFilesAndStreams) {
    UINT count = 0;
    ImageCodecInfo* encoders = nullptr;
    ASSERT_EQ(m_factory->GetInstalledEncoders(&count, &encoders), S_OK);
    std::vector<std::u16string> types;
    for (UINT i = 0; i < count; ++i) types.push_back(encoders[i].MimeType);
    EXPECT_EQ(types, (std::vector<std::u16string>{u"image/bmp", u"image/jpeg", u"image/gif", u"image/tiff",
                                                  u"image/png"}));
    const std::string bytes = Picture(40, 20, FIF_PNG);
    ComPtr<IImage> image;
    ASSERT_EQ(m_factory->CreateImageFromBuffer(bytes.data(), static_cast<UINT>(bytes.size()),
                                               BufferDisposalFlagNone, image.Out()),
              S_OK);
    const FREE_IMAGE_FORMAT formats[] = {FIF_BMP, FIF_JPEG, FIF_GIF, FIF_TIFF, FIF_PNG};
    for (UINT i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        ComPtr<IImageEncoder> encoder;
        ASSERT_EQ(m_factory->CreateImageEncoderToFile(&encoders[i].Clsid, u"\\out", encoder.Out()), S_OK);
        ComPtr<IImageSink> sink;
        ASSERT_EQ(encoder->GetEncodeSink(sink.Out()), S_OK);
        ASSERT_EQ(image->PushIntoSink(sink.Get()), S_OK);
        ASSERT_EQ(encoder->TerminateEncoder(), S_OK);
        EXPECT_EQ(encoder->TerminateEncoder(), E_FAIL);
        std::string written;
        ASSERT_TRUE(platform::ReadDeviceFile(u"\\out", written));
        FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(written.data()), written.size());
        EXPECT_EQ(FreeImage_GetFileTypeFromMemory(memory, 0), formats[i]);
        FIBITMAP* decoded = FreeImage_LoadFromMemory(formats[i], memory, 0);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(FreeImage_GetWidth(decoded), 40u);
        FreeImage_Unload(decoded);
        FreeImage_CloseMemory(memory);
    }

    // The JPEG encoder takes the quality; the others no parameter.
    LONG quality = 20;
    EncoderParameters parameters{1, {{EncoderQuality, 1, EncoderParameterValueTypeLong, &quality}}};
    std::vector<size_t> sizes;
    for (UINT i : {1u, 1u, 4u}) {
        ComPtr<IStream> stream;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()), S_OK);
        ComPtr<IImageEncoder> encoder;
        ASSERT_EQ(m_factory->CreateImageEncoderToStream(&encoders[i].Clsid, stream.Get(), encoder.Out()),
                  S_OK);
        const HRESULT set = encoder->SetEncoderParameters(&parameters);
        EXPECT_EQ(set, i == 1 ? S_OK : E_INVALIDARG);
        ComPtr<IImageSink> sink;
        ASSERT_EQ(encoder->GetEncodeSink(sink.Out()), S_OK);
        ASSERT_EQ(image->PushIntoSink(sink.Get()), S_OK);
        LARGE_INTEGER zero{};
        ULARGE_INTEGER end{};
        stream->Seek(zero, STREAM_SEEK_END, &end);
        sizes.push_back(end.QuadPart);
        quality = 100;
    }
    EXPECT_LT(sizes[0], sizes[1]);
    quality = 101;
    ComPtr<IImageEncoder> jpeg;
    ASSERT_EQ(m_factory->CreateImageEncoderToFile(&encoders[1].Clsid, u"\\q.jpg", jpeg.Out()), S_OK);
    EXPECT_EQ(jpeg->SetEncoderParameters(&parameters), E_INVALIDARG);

    const CLSID unknown{};
    ComPtr<IImageEncoder> none;
    EXPECT_EQ(m_factory->CreateImageEncoderToFile(&unknown, u"\\x", none.Out()), REGDB_E_CLASSNOTREG);
    CoTaskMemFree(encoders);
}

TEST_F(Imaging, ASinkWritesOnlyAPictureThatEndedWell) {
    UINT count = 0;
    ImageCodecInfo* encoders = nullptr;
    ASSERT_EQ(m_factory->GetInstalledEncoders(&count, &encoders), S_OK);
    const CLSID png = encoders[4].Clsid;
    CoTaskMemFree(encoders);

    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()), S_OK);
    ComPtr<IImageEncoder> encoder;
    ASSERT_EQ(m_factory->CreateImageEncoderToStream(&png, stream.Get(), encoder.Out()), S_OK);
    ComPtr<IImageSink> sink;
    ASSERT_EQ(encoder->GetEncodeSink(sink.Out()), S_OK);

    std::vector<BYTE> pixels(4 * 2 * 4, 0x80);
    BitmapData data{4, 2, 16, PixelFormat32bppARGB, pixels.data(), 0};
    const RECT rect{0, 0, 4, 2};
    EXPECT_EQ(sink->PushPixelData(&rect, &data, TRUE), E_FAIL);  // before BeginSink
    ImageInfo info{ImageFormatMemoryBMP, PixelFormat24bppRGB, 4, 2, 4, 2, 96, 96, 0};
    ASSERT_EQ(sink->BeginSink(&info, nullptr), S_OK);
    EXPECT_EQ(info.PixelFormat, PixelFormat32bppARGB);  // the format it takes
    const RECT outside{0, 0, 5, 2};
    EXPECT_EQ(sink->PushPixelData(&outside, &data, TRUE), E_INVALIDARG);
    ASSERT_EQ(sink->PushPixelData(&rect, &data, TRUE), S_OK);
    EXPECT_EQ(sink->EndSink(kAborted), kAborted);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    stream->Seek(zero, STREAM_SEEK_END, &end);
    EXPECT_EQ(end.QuadPart, 0u);

    // Begun again, it writes.
    ASSERT_EQ(sink->BeginSink(&info, nullptr), S_OK);
    ASSERT_EQ(sink->PushPixelData(&rect, &data, TRUE), S_OK);
    ASSERT_EQ(sink->EndSink(S_OK), S_OK);
    stream->Seek(zero, STREAM_SEEK_END, &end);
    EXPECT_GT(end.QuadPart, 0u);
}

}  // namespace
