/*
 * Turns a finished 32-bit picture into a BMP, JPEG, GIF, TIFF or PNG and writes it to a stream or
 * a file. A caller creates an encoder by class identifier, may set the JPEG quality, then takes a
 * sink from it and calls BeginSink, PushPixelData and EndSink in that order. EndSink passes the
 * collected bitmap to Encoder::Write, which encodes it whole in memory before output starts. The
 * sink holds a reference on its encoder, while the encoder owns the stream reference or file
 * handle until it is terminated or destroyed. The codec tables also feed the lists callers get.
 */
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "imaging_internal.h"
#include "platform/device.h"

namespace platform::imaging {

namespace {

const CLSID kBmpEncoder = {0x3A61E001, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x02, 0x01}};
const CLSID kJpegEncoder = {0x3A61E002, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x02, 0x02}};
const CLSID kGifEncoder = {0x3A61E003, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x02, 0x03}};
const CLSID kTiffEncoder = {0x3A61E004, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x02, 0x04}};
const CLSID kPngEncoder = {0x3A61E005, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x02, 0x05}};
const CLSID kBmpDecoder = {0x3A61F001, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x03, 0x01}};
const CLSID kJpegDecoder = {0x3A61F002, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x03, 0x02}};
const CLSID kGifDecoder = {0x3A61F003, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x03, 0x03}};
const CLSID kPngDecoder = {0x3A61F004, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x03, 0x04}};
const CLSID kTiffDecoder = {0x3A61F005, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x03, 0x05}};
const CLSID kIconDecoder = {0x3A61F006, 0x57C1, 0x4B10, {0x9E, 0x20, 0x16, 0x00, 0x00, 0x00, 0x03, 0x06}};

// JPEG's quality when no parameter sets one.
constexpr LONG kDefaultJpegQuality = 75;

// One table row; everything it points to is constant for the life of the process, so an Encoder
// can keep a reference to its row.
struct Codec {
    const CLSID* clsid;
    const GUID* format;
    FREE_IMAGE_FORMAT fif;
    const char16_t* name;
    const char16_t* description;
    const char16_t* extensions;
    const char16_t* mimeType;
};

// The rows are listed to callers in this order, and FindEncoder searches this table alone, so a
// decoder's identifier never creates an encoder.
const Codec kEncoders[] = {
    {&kBmpEncoder, &ImageFormatBMP, FIF_BMP, u"BMP Encoder", u"BMP", u"*.BMP;*.DIB", u"image/bmp"},
    {&kJpegEncoder, &ImageFormatJPEG, FIF_JPEG, u"JPEG Encoder", u"JPEG", u"*.JPG;*.JPEG;*.JPE;*.JFIF",
     u"image/jpeg"},
    {&kGifEncoder, &ImageFormatGIF, FIF_GIF, u"GIF Encoder", u"GIF", u"*.GIF", u"image/gif"},
    {&kTiffEncoder, &ImageFormatTIFF, FIF_TIFF, u"TIFF Encoder", u"TIFF", u"*.TIF;*.TIFF", u"image/tiff"},
    {&kPngEncoder, &ImageFormatPNG, FIF_PNG, u"PNG Encoder", u"PNG", u"*.PNG", u"image/png"},
};

const Codec kDecoders[] = {
    {&kBmpDecoder, &ImageFormatBMP, FIF_BMP, u"BMP Decoder", u"BMP", u"*.BMP;*.DIB", u"image/bmp"},
    {&kJpegDecoder, &ImageFormatJPEG, FIF_JPEG, u"JPEG Decoder", u"JPEG", u"*.JPG;*.JPEG;*.JPE;*.JFIF",
     u"image/jpeg"},
    {&kGifDecoder, &ImageFormatGIF, FIF_GIF, u"GIF Decoder", u"GIF", u"*.GIF", u"image/gif"},
    {&kPngDecoder, &ImageFormatPNG, FIF_PNG, u"PNG Decoder", u"PNG", u"*.PNG", u"image/png"},
    {&kTiffDecoder, &ImageFormatTIFF, FIF_TIFF, u"TIFF Decoder", u"TIFF", u"*.TIF;*.TIFF", u"image/tiff"},
    {&kIconDecoder, &ImageFormatIcon, FIF_ICO, u"ICO Decoder", u"ICO", u"*.ICO", u"image/x-icon"},
};

// One block of task memory; the texts it points to live as long as the process.
template <size_t N>
HRESULT ListCodecs(const Codec (&codecs)[N], UINT* count, ImageCodecInfo** list) {
    if (!count || !list) return E_POINTER;
    *count = 0;
    *list = static_cast<ImageCodecInfo*>(CoTaskMemAlloc(N * sizeof(ImageCodecInfo)));
    if (!*list) return E_OUTOFMEMORY;
    // Count is still zero until the block is filled, so a failed allocation reports no codecs. The
    // caller releases the single block with CoTaskMemFree.
    for (size_t i = 0; i < N; ++i) {
        const Codec& c = codecs[i];
        (*list)[i] = {*c.clsid, *c.format, c.name, nullptr, c.description, c.extensions, c.mimeType,
                      0,        1,         0,      0,       nullptr,       nullptr};
    }
    *count = static_cast<UINT>(N);
    return S_OK;
}

// The picture's bytes in the codec's format: BMP and JPEG without alpha,
// GIF reduced to 256 colours, TIFF in 32 bits, PNG with an alpha channel
// where the picture has transparency.
HRESULT Encode(FIBITMAP* bitmap, const Codec& codec, LONG quality, std::vector<BYTE>& bytes) {
    // Owns the converted copy, if one is made; saved points either to it or to the caller's
    // bitmap, which is left unchanged.
    BitmapPtr converted;
    FIBITMAP* saved = bitmap;
    int flags = 0;
    if (codec.fif == FIF_BMP || codec.fif == FIF_JPEG || codec.fif == FIF_GIF) {
        converted.reset(FreeImage_ConvertTo24Bits(bitmap));
        // The quantizer needs true colour input, so GIF goes through 24 bits before it gets its
        // palette.
        if (codec.fif == FIF_GIF && converted)
            converted.reset(FreeImage_ColorQuantize(converted.get(), FIQ_WUQUANT));
        saved = converted.get();
    }
    // FreeImage reads 0 as its default quality; the lowest is 1.
    if (codec.fif == FIF_JPEG) flags = static_cast<int>(std::clamp<LONG>(quality, 1, 100));
    // A failed conversion or quantization leaves saved null and ends up here.
    if (!saved) return E_OUTOFMEMORY;
    MemoryPtr memory(FreeImage_OpenMemory());
    if (!memory) return E_OUTOFMEMORY;
    if (!FreeImage_SaveToMemory(codec.fif, saved, memory.get(), flags)) return E_FAIL;
    BYTE* data = nullptr;
    DWORD size = 0;
    // The acquired pointer belongs to the memory stream, so the bytes are copied out before that
    // closes on return.
    if (!FreeImage_AcquireMemory(memory.get(), &data, &size)) return E_FAIL;
    bytes.assign(data, data + size);
    return S_OK;
}

class Encoder final : public platform::ComObject<IImageEncoder, IID_IImageEncoder> {
public:
    // Takes a reference on the stream and takes over the file handle. The unused one of the two is
    // null or INVALID_HANDLE_VALUE.
    Encoder(const Codec& codec, IStream* stream, HANDLE file)
        : m_codec(codec), m_stream(stream), m_file(file) {
        if (m_stream) m_stream->AddRef();
    }

    // Lets go of the output at once; sinks may still exist, and their Write then fails. A second
    // call returns E_FAIL, which the destructor ignores.
    HRESULT TerminateEncoder() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_terminated) return E_FAIL;
        m_terminated = true;
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
        if (m_stream) m_stream->Release();
        m_stream = nullptr;
        return S_OK;
    }

    HRESULT GetEncodeSink(IImageSink** sink) override;

    HRESULT SetEncoderParameters(const EncoderParameters* parameters) override {
        if (!parameters) return E_POINTER;
        LONG quality = -1;
        // Values are checked before any is stored, so a refused list leaves the old quality in
        // place. With several entries the last wins, and an empty list changes nothing.
        for (UINT i = 0; i < parameters->Count; ++i) {
            const EncoderParameter& p = parameters->Parameter[i];
            const bool isQuality = m_codec.fif == FIF_JPEG && p.Guid == EncoderQuality &&
                                   p.Type == EncoderParameterValueTypeLong && p.NumberOfValues == 1 &&
                                   p.Value;
            if (!isQuality) return E_INVALIDARG;
            LONG value = 0;
            // Value is an untyped pointer, so memcpy avoids relying on its alignment.
            std::memcpy(&value, p.Value, sizeof value);
            // Zero is accepted here and raised to 1 by Encode.
            if (value < 0 || value > 100) return E_INVALIDARG;
            quality = value;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (quality >= 0) m_quality = quality;
        return S_OK;
    }

    // The sink's picture, encoded and written out.
    HRESULT Write(FIBITMAP* bitmap) {
        // Held through encoding and output, so TerminateEncoder cannot release the stream or close
        // the handle halfway.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_terminated) return E_FAIL;
        std::vector<BYTE> bytes;
        const HRESULT encoded = Encode(bitmap, m_codec, m_quality, bytes);
        if (FAILED(encoded)) return encoded;
        if (m_stream) {
            ULONG written = 0;
            const HRESULT result = m_stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
            // A stream may accept fewer bytes and still succeed; a short count is reported as a
            // full medium.
            return FAILED(result) ? result : written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
        }
        DWORD written = 0;
        if (!WriteFile(m_file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            return LastErrorResult();
        return S_OK;
    }

private:
    ~Encoder() override { TerminateEncoder(); }

    const Codec& m_codec;
    std::mutex m_mutex;
    IStream* m_stream;
    HANDLE m_file;
    LONG m_quality = kDefaultJpegQuality;
    bool m_terminated = false;
};

// Takes one picture in 32-bit ARGB and hands it to its encoder when it ends.
class EncodeSink final : public platform::ComObject<IImageSink, IID_IImageSink> {
public:
    explicit EncodeSink(Encoder* encoder) : m_encoder(encoder) { m_encoder->AddRef(); }

    // Allocates the bitmap and tells the source, through info, to deliver 32-bit ARGB whatever it
    // proposed. A second call before EndSink fails.
    HRESULT BeginSink(ImageInfo* info, RECT* subarea) override {
        if (!info) return E_POINTER;
        if (m_bitmap) return E_FAIL;
        if (info->Width == 0 || info->Height == 0) return E_INVALIDARG;
        // Widened first: 65536 x 65536 would wrap to 0 in 32 bits and pass.
        if (uint64_t{info->Width} * info->Height > kMaxPixels) return E_OUTOFMEMORY;
        m_bitmap.reset(FreeImage_Allocate(static_cast<int>(info->Width), static_cast<int>(info->Height), 32));
        if (!m_bitmap) return E_OUTOFMEMORY;
        info->PixelFormat = PixelFormat32bppARGB;
        if (subarea) *subarea = {0, 0, static_cast<LONG>(info->Width), static_cast<LONG>(info->Height)};
        return S_OK;
    }

    HRESULT PushPixelData(const RECT* rect, BitmapData* data, BOOL) override {
        if (!rect || !data || !data->Scan0) return E_POINTER;
        if (!m_bitmap) return E_FAIL;
        const LONG width = static_cast<LONG>(FreeImage_GetWidth(m_bitmap.get()));
        const LONG height = static_cast<LONG>(FreeImage_GetHeight(m_bitmap.get()));
        // The rectangle must be non-empty, lie within the picture and match the size of the data,
        // as the copy below relies on it.
        if (data->PixelFormat != PixelFormat32bppARGB || rect->left < 0 || rect->top < 0 ||
            rect->left >= rect->right || rect->top >= rect->bottom || rect->right > width ||
            rect->bottom > height || data->Width != static_cast<UINT>(rect->right - rect->left) ||
            data->Height != static_cast<UINT>(rect->bottom - rect->top))
            return E_INVALIDARG;
        const auto* row = static_cast<const BYTE*>(data->Scan0);
        for (LONG y = rect->top; y < rect->bottom; ++y, row += data->Stride) {
            std::memcpy(FreeImage_GetScanLine(m_bitmap.get(), height - 1 - y) + rect->left * 4, row,
                        static_cast<size_t>(data->Width) * 4);
        }
        m_pushed = true;
        return S_OK;
    }

    HRESULT EndSink(HRESULT status) override {
        // Moved into a local, so the bitmap is freed on every path and later pushes fail until
        // another BeginSink.
        BitmapPtr bitmap = std::move(m_bitmap);
        if (FAILED(status)) return status;
        if (!bitmap || !m_pushed) return E_FAIL;
        return m_encoder->Write(bitmap.get());
    }

private:
    ~EncodeSink() override { m_encoder->Release(); }

    Encoder* m_encoder;
    BitmapPtr m_bitmap;
    bool m_pushed = false;
};

// Defined after EncodeSink, which it creates. The lock covers just the check, as Write tests for
// termination again.
HRESULT Encoder::GetEncodeSink(IImageSink** sink) {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_terminated) return E_FAIL;
    }
    *sink = new (std::nothrow) EncodeSink(this);
    return *sink ? S_OK : E_OUTOFMEMORY;
}

const Codec* FindEncoder(const CLSID* clsid) {
    if (!clsid) return nullptr;
    for (const Codec& c : kEncoders) {
        if (*c.clsid == *clsid) return &c;
    }
    return nullptr;
}

}  // namespace

HRESULT ListEncoders(UINT* count, ImageCodecInfo** encoders) {
    return ListCodecs(kEncoders, count, encoders);
}

HRESULT ListDecoders(UINT* count, ImageCodecInfo** decoders) {
    return ListCodecs(kDecoders, count, decoders);
}

HRESULT CreateEncoder(const CLSID* clsid, IStream* stream, LPCWSTR file, IImageEncoder** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    // Looked up before the file is opened, since CREATE_ALWAYS would empty an existing file even
    // for an unknown identifier.
    const Codec* codec = FindEncoder(clsid);
    if (!codec) return REGDB_E_CLASSNOTREG;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (file) {
        handle = CreateFile(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return LastErrorResult();
    }
    auto* encoder = new (std::nothrow) Encoder(*codec, stream, handle);
    if (!encoder) {
        // No encoder exists to own the handle, so it is closed here.
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        return E_OUTOFMEMORY;
    }
    *result = encoder;
    return S_OK;
}

}  // namespace platform::imaging
