/*
 * Implements the imaging factory and its two kinds of image: one keeps the encoded bytes and
 * decodes them on each request, the other holds decoded 32-bit pixels. The factory reads a file or
 * copies a buffer, checks the header and returns an encoded picture; thumbnails and bitmaps made
 * from it are decoded ones. Drawing, thumbnails and bitmap creation share one path: Decode yields
 * a FreeImage bitmap, Rescale brings it to size where needed, and To32Bits settles its depth. A
 * static initializer registers the factory's creation function, so the class identifier can be
 * looked up without an explicit call.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "draw_target.h"
#include "imaging_internal.h"
#include "platform/device.h"
#include "platform/imaging_jpeg.h"

// The identifiers are this stand-in's own, apart from the quality parameter,
// whose identifier callers pass as a value of their own.
const CLSID CLSID_ImagingFactory = {
    0x3A61D000, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00}};
const IID IID_IImagingFactory = {
    0x3A61D001, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IImage = {0x3A61D002, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x00, 0x02}};
const IID IID_IBitmapImage = {0x3A61D003, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x00, 0x03}};
const IID IID_IImageSink = {0x3A61D004, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x00, 0x04}};
const IID IID_IImageEncoder = {0x3A61D005, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x00, 0x05}};

const GUID ImageFormatMemoryBMP = {
    0x3A61D100, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x01, 0x00}};
const GUID ImageFormatBMP = {0x3A61D101, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x01, 0x01}};
const GUID ImageFormatJPEG = {0x3A61D102, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x01, 0x02}};
const GUID ImageFormatGIF = {0x3A61D103, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x01, 0x03}};
const GUID ImageFormatTIFF = {0x3A61D104, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x01, 0x04}};
const GUID ImageFormatPNG = {0x3A61D105, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x01, 0x05}};
const GUID ImageFormatIcon = {0x3A61D106, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x01, 0x06}};

const GUID EncoderQuality = {0x1D5BE4B5, 0xFA4A, 0x452D, {0x9C, 0xDD, 0x5D, 0xB3, 0x51, 0x05, 0xE7, 0xEB}};

namespace platform::imaging {

namespace {

// The largest file read into memory.
constexpr DWORD kMaxFileBytes = DWORD{256} << 20;

struct DecodedFormat {
    FREE_IMAGE_FORMAT fif;
    const GUID* format;
};
// The formats the factory opens; a file type missing here makes EncodedPicture::Create fail.
const DecodedFormat kDecodedFormats[] = {
    {FIF_BMP, &ImageFormatBMP}, {FIF_JPEG, &ImageFormatJPEG}, {FIF_GIF, &ImageFormatGIF},
    {FIF_PNG, &ImageFormatPNG}, {FIF_TIFF, &ImageFormatTIFF}, {FIF_ICO, &ImageFormatIcon},
};

const GUID* FormatOf(FREE_IMAGE_FORMAT fif) {
    for (const DecodedFormat& f : kDecodedFormats) {
        if (f.fif == fif) return f.format;
    }
    return nullptr;
}

// Depths other than 24 and 32 are given as the bit count in bits 8 to 15 alone, so 8 bits per
// pixel becomes 0x0800.
PixelFormatID PixelFormatOfDepth(unsigned bpp) {
    if (bpp == 32) return PixelFormat32bppARGB;
    if (bpp == 24) return PixelFormat24bppRGB;
    return static_cast<PixelFormatID>((bpp & 0xFF) << 8);
}

// Takes 64-bit sides, so the product of two 32-bit values cannot wrap round and slip under the
// limit.
bool TooLarge(uint64_t width, uint64_t height) {
    return width * height > kMaxPixels;
}

// The bitmap as an ordinary 32-bit bitmap: the same one when it is one.
BitmapPtr To32Bits(BitmapPtr bitmap) {
    // Null passes straight through, so callers can convert the result of a failed step and check
    // once at the end.
    if (!bitmap) return nullptr;
    if (FreeImage_GetImageType(bitmap.get()) != FIT_BITMAP) {
        // Non-standard types, such as 16-bit greyscale, are first brought to 8 bits a channel;
        // TRUE scales their range instead of clipping it.
        bitmap.reset(FreeImage_ConvertToStandardType(bitmap.get(), TRUE));
        if (!bitmap) return nullptr;
    }
    if (FreeImage_GetBPP(bitmap.get()) == 32) return bitmap;
    return BitmapPtr(FreeImage_ConvertTo32Bits(bitmap.get()));
}

// Nearest neighbour and averaging share the box filter; hints without a case of their own get
// bilinear.
FREE_IMAGE_FILTER FilterOf(InterpolationHint hint) {
    switch (hint) {
        case InterpolationHintNearestNeighbor:
        case InterpolationHintAveraging:
            return FILTER_BOX;
        case InterpolationHintBicubic:
            return FILTER_BICUBIC;
        default:
            return FILTER_BILINEAR;
    }
}

// Pixels in the bitmaps' layout: 32-bit ARGB, top row first, no padding.
using Pixels = std::vector<BYTE>;

Pixels TopDown(FIBITMAP* bitmap) {
    const unsigned width = FreeImage_GetWidth(bitmap);
    const unsigned height = FreeImage_GetHeight(bitmap);
    // The bitmap must already have 32 bits, since width x 4 bytes are copied from each scan line.
    // FreeImage's lines run bottom up, so row 0 comes from line height - 1.
    Pixels pixels(static_cast<size_t>(width) * height * 4);
    for (unsigned y = 0; y < height; ++y) {
        std::memcpy(&pixels[static_cast<size_t>(y) * width * 4],
                    FreeImage_GetScanLine(bitmap, height - 1 - y), static_cast<size_t>(width) * 4);
    }
    return pixels;
}

BitmapPtr FromTopDown(const Pixels& pixels, unsigned width, unsigned height) {
    // The reverse of TopDown; pixels must hold at least width x height x 4 bytes.
    BitmapPtr bitmap(FreeImage_Allocate(width, height, 32));
    if (!bitmap) return nullptr;
    for (unsigned y = 0; y < height; ++y) {
        std::memcpy(FreeImage_GetScanLine(bitmap.get(), height - 1 - y),
                    &pixels[static_cast<size_t>(y) * width * 4], static_cast<size_t>(width) * 4);
    }
    return bitmap;
}

HRESULT PushPixelsIntoSink(UINT width, UINT height, BYTE* pixels, IImageSink* sink) {
    ImageInfo info{ImageFormatMemoryBMP, PixelFormat32bppARGB, width, height, width, height, 96.0, 96.0, 0};
    HRESULT result = sink->BeginSink(&info, nullptr);
    if (FAILED(result)) return result;
    // BeginSink may change info to the format it wants. Only ARGB can be supplied, so any other
    // format is refused, yet EndSink still runs.
    if (info.PixelFormat != PixelFormat32bppARGB && info.PixelFormat != PixelFormatDontCare) {
        result = E_NOTIMPL;
    } else {
        BitmapData data{width, height, static_cast<INT>(width * 4), PixelFormat32bppARGB, pixels, 0};
        const RECT rect{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
        result = sink->PushPixelData(&rect, &data, TRUE);
    }
    // Once BeginSink has succeeded, EndSink is due whatever happened, and result tells the sink
    // whether the pixels arrived. The first failure is the one returned.
    const HRESULT end = sink->EndSink(result);
    return FAILED(result) ? result : end;
}

// An image of the factory: it knows its pixels.
class Picture : public platform::ComObject<IImage, IID_IImage> {
public:
    // The picture as an ordinary bitmap, decoded at a scale that still
    // covers width x height (0 x 0: at its own size); null when it cannot be.
    virtual BitmapPtr Decode(UINT width, UINT height) = 0;

    HRESULT PushIntoSink(IImageSink* sink) override {
        if (!sink) return E_POINTER;
        // Decode may return a shallower bitmap, and TopDown needs 32 bits.
        BitmapPtr bitmap = To32Bits(Decode(0, 0));
        if (!bitmap) return E_FAIL;
        Pixels pixels = TopDown(bitmap.get());
        return PushPixelsIntoSink(FreeImage_GetWidth(bitmap.get()), FreeImage_GetHeight(bitmap.get()),
                                  pixels.data(), sink);
    }

    HRESULT GetThumbnail(UINT width, UINT height, IImage** thumbnail) override;
    HRESULT Draw(HDC dc, const RECT* destination, const RECT* source) override;
};

// A picture held in its encoded form, as read from a file or a buffer.
class EncodedPicture final : public Picture {
public:
    // Takes over the bytes and checks type, size and header without calling Decode, so damage in
    // the pixel data can surface later as a null from Decode.
    static HRESULT Create(std::vector<BYTE> bytes, IImage** image) {
        if (bytes.empty() || bytes.size() > kMaxFileBytes) return E_FAIL;
        // FreeImage wraps this buffer without copying it, so bytes must stay alive while the
        // handle is read.
        MemoryPtr memory(FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size())));
        if (!memory) return E_OUTOFMEMORY;
        const FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(memory.get(), 0);
        const GUID* format = FormatOf(fif);
        if (!format) return E_FAIL;
        JpegHeader header;
        if (!ReadPictureHeader(bytes.data(), bytes.size(), fif, header)) return E_FAIL;
        const unsigned width = header.width;
        const unsigned height = header.height;
        if (width == 0 || height == 0) return E_FAIL;
        if (TooLarge(width, height)) return E_OUTOFMEMORY;
        // Resolution turns from dots per metre into dots per inch: 3780 x 0.0254 is about 96.
        ImageInfo info{*format,
                       PixelFormatOfDepth(header.bitsPerPixel),
                       width,
                       height,
                       width,
                       height,
                       header.dotsPerMeterX * 0.0254,
                       header.dotsPerMeterY * 0.0254,
                       0};
        auto* picture = new (std::nothrow) EncodedPicture(std::move(bytes), fif, info);
        if (!picture) return E_OUTOFMEMORY;
        *image = picture;
        return S_OK;
    }

    HRESULT GetImageInfo(ImageInfo* info) override {
        if (!info) return E_POINTER;
        *info = m_info;
        return S_OK;
    }

    BitmapPtr Decode(UINT width, UINT height) override {
        // Both sides of the result at least as large as asked.
        double cover = 1.0;
        // The larger ratio wins. A 1000 x 500 picture asked for at 100 x 100 gets 0.2, for 200 x
        // 100; the smaller ratio, 0.1, would leave it only 50 high. Asking for more than its own
        // size gives a cover above 1.
        if (width > 0 && height > 0)
            cover = std::max(static_cast<double>(width) / m_info.Width,
                             static_cast<double>(height) / m_info.Height);
        BitmapPtr bitmap(
            DecodeAtScale(m_bytes.data(), m_bytes.size(), m_fif, m_info.Width, m_info.Height, cover));
        // Scaled in the depth it has, before it grows to 32 bits.
        if (bitmap && FreeImage_GetImageType(bitmap.get()) != FIT_BITMAP)
            bitmap.reset(FreeImage_ConvertToStandardType(bitmap.get(), TRUE));
        return bitmap;
    }

private:
    EncodedPicture(std::vector<BYTE> bytes, FREE_IMAGE_FORMAT fif, const ImageInfo& info)
        : m_bytes(std::move(bytes)), m_fif(fif), m_info(info) {}

    // Immutable after construction, so each Decode starts afresh from the same bytes and nothing
    // decoded is kept.
    const std::vector<BYTE> m_bytes;
    const FREE_IMAGE_FORMAT m_fif;
    const ImageInfo m_info;
};

// A decoded picture in memory, 32-bit ARGB.
class BitmapPicture final : public Picture, public IBitmapImage {
public:
    BitmapPicture(Pixels pixels, UINT width, UINT height)
        : m_pixels(std::move(pixels)), m_width(width), m_height(height) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        // Picture answers for its own interface alone, so the second one is handled here. The cast
        // matters: IBitmapImage is another base, at another address in the object.
        if (object && iid == IID_IBitmapImage) {
            *object = static_cast<IBitmapImage*>(this);
            AddRef();
            return S_OK;
        }
        return Picture::QueryInterface(iid, object);
    }
    // Both bases declare the reference methods; forwarding them keeps a single count whichever
    // interface is used.
    ULONG AddRef() override { return Picture::AddRef(); }
    ULONG Release() override { return Picture::Release(); }

    HRESULT GetImageInfo(ImageInfo* info) override {
        if (!info) return E_POINTER;
        *info = {
            ImageFormatMemoryBMP, PixelFormat32bppARGB, m_width, m_height, m_width, m_height, 96.0, 96.0, 0};
        return S_OK;
    }

    // Ignores the requested size and gives the full picture, so callers compare dimensions and
    // rescale.
    BitmapPtr Decode(UINT, UINT) override { return FromTopDown(m_pixels, m_width, m_height); }

    // Hands over the stored pixels directly, without the bitmap round trip of the inherited
    // method. The sink sees this object's own memory.
    HRESULT PushIntoSink(IImageSink* sink) override {
        if (!sink) return E_POINTER;
        return PushPixelsIntoSink(m_width, m_height, m_pixels.data(), sink);
    }

    HRESULT GetPixelFormatID(PixelFormatID* format) override {
        if (!format) return E_POINTER;
        *format = PixelFormat32bppARGB;
        return S_OK;
    }

    HRESULT LockBits(const RECT* rect, UINT flags, PixelFormatID format, BitmapData* data) override {
        if (!data) return E_POINTER;
        if (format != PixelFormatDontCare && format != PixelFormat32bppARGB) return E_INVALIDARG;
        RECT area{0, 0, static_cast<LONG>(m_width), static_cast<LONG>(m_height)};
        if (rect) {
            if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
                rect->right > area.right || rect->bottom > area.bottom)
                return E_INVALIDARG;
            area = *rect;
        }
        // Taken after the checks, so a refused call leaves no lock behind. The flag admits one
        // lock at a time, whatever its flags or rectangle; the data points straight into m_pixels.
        // With width 100, left 10 and top 2 the offset is (2 x 100 + 10) x 4 = 840 bytes, and the
        // stride remains the full 400.
        if (m_locked.exchange(true)) return E_FAIL;
        *data = {static_cast<UINT>(area.right - area.left),
                 static_cast<UINT>(area.bottom - area.top),
                 static_cast<INT>(m_width * 4),
                 PixelFormat32bppARGB,
                 &m_pixels[(static_cast<size_t>(area.top) * m_width + static_cast<size_t>(area.left)) * 4],
                 flags};
        return S_OK;
    }

    HRESULT UnlockBits(const BitmapData* data) override {
        if (!data) return E_POINTER;
        // Changes were made in place, so there is nothing to copy back; the exchange fails an
        // unlock without a lock.
        return m_locked.exchange(false) ? S_OK : E_FAIL;
    }

private:
    Pixels m_pixels;
    const UINT m_width;
    const UINT m_height;
    std::atomic<bool> m_locked{false};
};

// The picture scaled to width x height in 32 bits; null when it cannot be.
BitmapPtr Scaled(Picture& picture, UINT width, UINT height, FREE_IMAGE_FILTER filter) {
    // Decode may return more pixels than asked or, for a BitmapPicture, the original size; Rescale
    // makes the size exact.
    BitmapPtr source = picture.Decode(width, height);
    if (!source) return nullptr;
    if (FreeImage_GetWidth(source.get()) != width || FreeImage_GetHeight(source.get()) != height) {
        // The rescaled bitmap is made before reset frees the old one.
        source.reset(
            FreeImage_Rescale(source.get(), static_cast<int>(width), static_cast<int>(height), filter));
    }
    return To32Bits(std::move(source));
}

HRESULT Picture::GetThumbnail(UINT width, UINT height, IImage** thumbnail) {
    if (!thumbnail) return E_POINTER;
    *thumbnail = nullptr;
    if (width == 0 || height == 0) return E_INVALIDARG;
    if (TooLarge(width, height)) return E_OUTOFMEMORY;
    // The picture is stretched to exactly this size; its proportions are not kept.
    BitmapPtr scaled = Scaled(*this, width, height, FILTER_BILINEAR);
    if (!scaled) return E_FAIL;
    auto* result = new (std::nothrow) BitmapPicture(TopDown(scaled.get()), width, height);
    if (!result) return E_OUTOFMEMORY;
    *thumbnail = static_cast<IImage*>(result);
    return S_OK;
}

HRESULT Picture::Draw(HDC dc, const RECT* destination, const RECT* source) {
    if (!destination) return E_POINTER;
    const LONG width = destination->right - destination->left;
    const LONG height = destination->bottom - destination->top;
    if (width <= 0 || height <= 0) return E_INVALIDARG;
    if (TooLarge(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) return E_OUTOFMEMORY;
    // Pixels go directly into the bitmap's memory, so destination counts in bitmap pixels and the
    // context's origin and clip region play no part.
    DrawTarget target;
    if (!FindDrawTarget(dc, target)) return E_INVALIDARG;
    if (target.depth != 16 && target.depth != 32) return E_NOTIMPL;

    ImageInfo info{};
    GetImageInfo(&info);
    RECT area{0, 0, static_cast<LONG>(info.Width), static_cast<LONG>(info.Height)};
    if (source) {
        if (source->left < 0 || source->top < 0 || source->left >= source->right ||
            source->top >= source->bottom || source->right > area.right || source->bottom > area.bottom)
            return E_INVALIDARG;
        area = *source;
    }
    // The whole picture at the scale the source rectangle needs, then the
    // rectangle of it at the destination's size.
    const double scaleX = static_cast<double>(width) / (area.right - area.left);
    const double scaleY = static_cast<double>(height) / (area.bottom - area.top);
    const UINT wholeWidth = std::max<UINT>(1, static_cast<UINT>(std::lround(info.Width * scaleX)));
    const UINT wholeHeight = std::max<UINT>(1, static_cast<UINT>(std::lround(info.Height * scaleY)));
    // A tiny source rectangle magnifies the whole picture, so this is checked as well as the
    // destination.
    if (TooLarge(wholeWidth, wholeHeight)) return E_OUTOFMEMORY;
    BitmapPtr whole = Scaled(*this, wholeWidth, wholeHeight, FILTER_BILINEAR);
    if (!whole) return E_FAIL;
    const int left = std::min<int>(static_cast<int>(std::lround(area.left * scaleX)), wholeWidth - 1);
    const int top = std::min<int>(static_cast<int>(std::lround(area.top * scaleY)), wholeHeight - 1);
    BitmapPtr part(FreeImage_Copy(whole.get(), left, top, std::min<int>(left + width, wholeWidth),
                                  std::min<int>(top + height, wholeHeight)));
    if (!part) return E_OUTOFMEMORY;
    // The loops below read width x height pixels, so a part trimmed by the clamps above is
    // stretched back to that size.
    if (static_cast<LONG>(FreeImage_GetWidth(part.get())) != width ||
        static_cast<LONG>(FreeImage_GetHeight(part.get())) != height)
        part.reset(FreeImage_Rescale(part.get(), width, height, FILTER_BILINEAR));
    if (!part) return E_OUTOFMEMORY;

    for (LONG y = 0; y < height; ++y) {
        const LONG row = destination->top + y;
        // Rows and columns outside the bitmap are skipped, so a destination may hang over the edge
        // or have negative coordinates.
        if (row < 0 || row >= target.height) continue;
        const BYTE* from = FreeImage_GetScanLine(part.get(), static_cast<unsigned>(height - 1 - y));
        BYTE* line = target.bits + static_cast<size_t>(target.topDown ? row : target.height - 1 - row) *
                                       static_cast<size_t>(target.stride);
        for (LONG x = 0; x < width; ++x) {
            const LONG column = destination->left + x;
            if (column < 0 || column >= target.width) continue;
            const BYTE* pixel = from + x * 4;
            const unsigned r = pixel[FI_RGBA_RED], g = pixel[FI_RGBA_GREEN], b = pixel[FI_RGBA_BLUE];
            if (target.depth == 32) {
                BYTE* out = line + column * 4;
                out[0] = static_cast<BYTE>(b);
                out[1] = static_cast<BYTE>(g);
                out[2] = static_cast<BYTE>(r);
                // The source's alpha is not blended; the drawn pixel is written as opaque.
                out[3] = 0xFF;
            } else {
                // Low bits are dropped to fit: pure red 255 becomes 31, giving 0xF800 in 5-6-5 and
                // 0x7C00 in 5-5-5. The low byte is stored first.
                const unsigned value = target.green6 ? ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                                                     : ((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
                line[column * 2] = static_cast<BYTE>(value);
                line[column * 2 + 1] = static_cast<BYTE>(value >> 8);
            }
        }
    }
    return S_OK;
}

class Factory final : public platform::ComObject<IImagingFactory, IID_IImagingFactory> {
public:
    HRESULT CreateImageFromFile(LPCWSTR file, IImage** image) override {
        if (!image) return E_POINTER;
        *image = nullptr;
        if (!file) return E_INVALIDARG;
        const HANDLE handle = CreateFile(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return LastErrorResult();
        std::vector<BYTE> bytes;
        const HRESULT read = ReadWhole(handle, bytes);
        // Closed before the result is tested, so a failed read leaves no open handle.
        CloseHandle(handle);
        if (FAILED(read)) return read;
        return EncodedPicture::Create(std::move(bytes), image);
    }

    HRESULT CreateImageFromBuffer(const void* buffer, UINT size, BufferDisposalFlag,
                                  IImage** image) override {
        if (!image) return E_POINTER;
        *image = nullptr;
        if (!buffer || size == 0) return E_INVALIDARG;
        const auto* bytes = static_cast<const BYTE*>(buffer);
        // The buffer is copied and neither kept nor freed here, so the original stays with the
        // caller.
        return EncodedPicture::Create(std::vector<BYTE>(bytes, bytes + size), image);
    }

    HRESULT CreateBitmapFromImage(IImage* image, UINT width, UINT height, PixelFormatID format,
                                  InterpolationHint hint, IBitmapImage** bitmap) override {
        if (!bitmap) return E_POINTER;
        *bitmap = nullptr;
        if (!image || width == 0 || height == 0) return E_INVALIDARG;
        if (format != PixelFormatDontCare && format != PixelFormat32bppARGB) return E_INVALIDARG;
        if (TooLarge(width, height)) return E_OUTOFMEMORY;
        // Scaling needs Decode, which IImage does not offer, so images that do not derive from
        // Picture are refused.
        auto* picture = dynamic_cast<Picture*>(image);
        if (!picture) return E_INVALIDARG;
        BitmapPtr source = picture->Decode(width, height);
        if (!source) return E_FAIL;
        if (FreeImage_GetWidth(source.get()) != width || FreeImage_GetHeight(source.get()) != height) {
            source.reset(FreeImage_Rescale(source.get(), static_cast<int>(width), static_cast<int>(height),
                                           FilterOf(hint)));
        }
        source = To32Bits(std::move(source));
        // Catches a failed rescale too, since To32Bits passes null on.
        if (!source) return E_OUTOFMEMORY;
        auto* result = new (std::nothrow) BitmapPicture(TopDown(source.get()), width, height);
        if (!result) return E_OUTOFMEMORY;
        *bitmap = result;
        return S_OK;
    }

    HRESULT GetInstalledDecoders(UINT* count, ImageCodecInfo** decoders) override {
        return ListDecoders(count, decoders);
    }
    HRESULT GetInstalledEncoders(UINT* count, ImageCodecInfo** encoders) override {
        return ListEncoders(count, encoders);
    }
    HRESULT CreateImageEncoderToStream(const CLSID* encoder, IStream* stream,
                                       IImageEncoder** result) override {
        // CreateEncoder would clear result, but it is not reached on this path.
        if (!stream) {
            if (result) *result = nullptr;
            return E_INVALIDARG;
        }
        return CreateEncoder(encoder, stream, nullptr, result);
    }
    HRESULT CreateImageEncoderToFile(const CLSID* encoder, LPCWSTR file, IImageEncoder** result) override {
        if (!file) {
            if (result) *result = nullptr;
            return E_INVALIDARG;
        }
        return CreateEncoder(encoder, nullptr, file, result);
    }

private:
    static HRESULT ReadWhole(HANDLE file, std::vector<BYTE>& bytes) {
        const DWORD size = GetFileSize(file, nullptr);
        if (size == INVALID_FILE_SIZE) return LastErrorResult();
        // Checked before the resize, so an oversized file costs no memory.
        if (size > kMaxFileBytes) return E_OUTOFMEMORY;
        bytes.resize(size);
        DWORD read = 0;
        if (!ReadFile(file, bytes.data(), size, &read, nullptr)) return LastErrorResult();
        // A file that shrank after its size was taken is refused rather than decoded with zeros at
        // its end.
        if (read != size) return E_FAIL;
        return S_OK;
    }
};

HRESULT CreateFactory(REFIID iid, void** object) {
    auto* factory = new (std::nothrow) Factory;
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT result = factory->QueryInterface(iid, object);
    // QueryInterface took its own reference, so this drops the one from creation; if it failed,
    // the factory is destroyed here.
    factory->Release();
    return result;
}

// Callers name CLSID_ImagingFactory, which is defined here: the class is
// known before anything can ask for it.
[[maybe_unused]] const bool g_registered = (RegisterComClass(CLSID_ImagingFactory, &CreateFactory), true);

}  // namespace

}  // namespace platform::imaging
