/*
 * Opens a picture through the platform's imaging factory, scales it and passes it on as an engine
 * image, an encoded file or an encoded stream. OpenFile, or OpenDrmFile for protected content,
 * fills m_pImage, and the scaling methods read from it until Close. Their output all comes from
 * CreateScaledBitmap, so the size rules stand in one place. The encoding functions need no
 * decoder: they look up an encoder by MIME type and push the given image into its sink. For
 * protected files the object also keeps the file handle, on which the right is committed, and the
 * bytes the image was made from.
 */
#include "veltra/services/io/ImagingDecoder.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <string_view>

#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/drm.h"

namespace {

using platform::ComPtr;

// The right a picture is shown with, verified without offering to get it.
constexpr DWORD kDisplayRight = FDRRF_DISPLAY;
constexpr DWORD kNoUserInterface = FDRVF_NOUI;
constexpr int kTextureSide = nuvex::Image::kMaxTextureSize;
// EncodeImageToStream has no quality argument and passes this one; EncodeImage applies it to JPEG
// alone.
constexpr int kStreamQuality = 50;
constexpr char16_t kJpegMimeType[] = u"image/jpeg";

// Call it straight after the failing call, before another one changes the thread's last error.
// HRESULT_FROM_WIN32(0) would be S_OK, so an unset error becomes E_FAIL and a failure is not
// returned as a success.
HRESULT LastErrorResult() {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// COM has to be initialised on the calling thread. Callers hold the factory in a local ComPtr,
// which releases it on every return path.
HRESULT CreateFactory(ComPtr<IImagingFactory>& factory) {
    return CoCreateInstance(CLSID_ImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IImagingFactory,
                            factory.OutVoid());
}

// A name beside the target that no other encoding uses at the same time.
std::u16string TemporaryPathBeside(const char16_t* target) {
    // The salt is drawn once per process and tells processes apart; the atomic counter tells calls
    // and threads apart. With salt 7, the first call for \small.jpg gives \small.jpg.7-0.tmp and
    // the next one \small.jpg.7-1.tmp.
    static const unsigned salt = std::random_device{}();
    static std::atomic<unsigned> next{0};
    const std::string suffix = "." + std::to_string(salt) + "-" + std::to_string(next++) + ".tmp";
    return std::u16string(target) + std::u16string(suffix.begin(), suffix.end());
}

}  // namespace

HRESULT ImagingDecoder::OpenFile(const char16_t* path) {
    if (!path) return E_INVALIDARG;
    ComPtr<IImagingFactory> factory;
    HRESULT result = CreateFactory(factory);
    if (FAILED(result)) return result;
    // From here on the previous image is gone, even if the new file does not open.
    // CreateImageFromFile writes straight into m_pImage, so a reference left there would leak.
    ReleaseImage();
    result = factory->CreateImageFromFile(path, &m_pImage);
    if (FAILED(result)) {
        BOOL isDrm = FALSE;
        // Protection is looked at only after the plain open has failed. If the file is not
        // protected, or the check itself fails, the caller gets the error of the plain open.
        if (SUCCEEDED(FileDrmIsDRM(path, &isDrm)) && isDrm) result = OpenDrmFile(path);
    }
    return result;
}

// Verifies the display right, reads the whole file through the DRM handle into m_drmContent and
// makes the image from that memory. On success the handle stays open, because CloseDrmFile may
// still have to commit the right on it.
HRESULT ImagingDecoder::OpenDrmFile(const char16_t* path) {
    ComPtr<IImagingFactory> factory;
    HRESULT result = CreateFactory(factory);
    if (FAILED(result)) return result;
    DWORD status = 0;
    result = FileDrmVerifyRights(m_owner, path, kDisplayRight, kNoUserInterface, &status);
    if (FAILED(result)) return result;
    // The earlier file is settled by its own m_shown before the handle is overwritten. Clearing
    // the flag afterwards makes the new file start as not shown.
    CloseDrmFile(m_shown);
    m_shown = false;
    m_hDrmFile = FileDrmCreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hDrmFile == INVALID_HANDLE_VALUE) return LastErrorResult();
    const DWORD size = GetFileSize(m_hDrmFile, nullptr);
    DWORD read = 0;
    // GetFileSize reports failure as a value, INVALID_FILE_SIZE, which must not reach the resize
    // below as a length.
    result = size == INVALID_FILE_SIZE ? LastErrorResult() : S_OK;
    if (SUCCEEDED(result)) {
        m_drmContent.resize(size);
        // A short read is a failure too: the rest of the buffer would otherwise be decoded as if
        // it came from the file.
        if (!ReadFile(m_hDrmFile, m_drmContent.data(), size, &read, nullptr) || read != size) result = E_FAIL;
    }
    if (SUCCEEDED(result)) {
        ReleaseImage();
        result = factory->CreateImageFromBuffer(m_drmContent.data(), size, BufferDisposalFlagNone, &m_pImage);
    }
    ImageInfo info{};
    // The size itself is not used; asking for it checks that the content can be read as a picture
    // before success is returned.
    if (SUCCEEDED(result)) result = m_pImage->GetImageInfo(&info);
    // Nothing was shown: the right is not used.
    if (FAILED(result)) CloseDrmFile(false);
    return result;
}

// Does nothing without an open file, so calling it twice commits once. The commit needs the handle
// and therefore comes before CloseHandle.
void ImagingDecoder::CloseDrmFile(bool commit) {
    if (m_hDrmFile == INVALID_HANDLE_VALUE) return;
    if (commit) FileDrmCommitRights(m_hDrmFile, kDisplayRight, kNoUserInterface);
    CloseHandle(m_hDrmFile);
    m_hDrmFile = INVALID_HANDLE_VALUE;
}

void ImagingDecoder::ReleaseImage() {
    if (m_pImage) m_pImage->Release();
    m_pImage = nullptr;
}

void ImagingDecoder::Close() {
    // The image is released before m_drmContent is cleared, because an image made with
    // BufferDisposalFlagNone leaves the buffer's lifetime to this object.
    CloseDrmFile(m_shown);
    m_shown = false;
    ReleaseImage();
    m_drmContent.clear();
}

HRESULT ImagingDecoder::GetImageInfo(ImageInfo* info) {
    if (!info) return E_POINTER;
    if (!m_pImage) return E_FAIL;
    return m_pImage->GetImageInfo(info);
}

HRESULT ImagingDecoder::CreateScaledBitmap(int width, int height, bool keepAspect, bool allowUpscale,
                                           IBitmapImage** bitmap, PixelFormatID format) {
    if (!bitmap) return E_POINTER;
    *bitmap = nullptr;
    ImageInfo info{};
    HRESULT result = GetImageInfo(&info);
    if (FAILED(result)) return result;
    // Keeps zero out of the divisions below, and negative sides out of the casts to UINT, where
    // they would become huge sizes.
    if (width <= 0 || height <= 0 || info.Width == 0 || info.Height == 0) return E_INVALIDARG;
    const UINT own[2] = {info.Width, info.Height};
    UINT size[2] = {own[0], own[1]};
    if (keepAspect) {
        // The smaller factor decides, so that both sides fit the box. A 512x300 picture in a
        // 128x128 box has fw 0.25 and fh about 0.43: the width becomes 128 and the height 300 *
        // 0.25 = 75.
        const float fw = static_cast<float>(width) / static_cast<float>(own[0]);
        const float fh = static_cast<float>(height) / static_cast<float>(own[1]);
        // If neither factor is below 1 the picture already fits and keeps its own size, unless
        // upscaling is allowed: then 40x30 in a 100x100 box grows to 100x75.
        if (fw < 1.0f || fh < 1.0f || allowUpscale) {
            // A side scaled below one pixel keeps one.
            if (fw < fh) {
                size[0] = static_cast<UINT>(width);
                size[1] = std::max(1u, static_cast<UINT>(static_cast<float>(own[1]) * fw));
            } else {
                size[0] = std::max(1u, static_cast<UINT>(static_cast<float>(own[0]) * fh));
                size[1] = static_cast<UINT>(height);
            }
        }
    } else if (allowUpscale) {
        size[0] = static_cast<UINT>(width);
        size[1] = static_cast<UINT>(height);
    } else {
        // Each side is capped by itself, so the proportions may change: 512x300 asked for as
        // 600x100 gives 512x100.
        size[0] = std::min(static_cast<UINT>(width), own[0]);
        size[1] = std::min(static_cast<UINT>(height), own[1]);
    }
    ComPtr<IImagingFactory> factory;
    result = CreateFactory(factory);
    if (FAILED(result)) return result;
    return factory->CreateBitmapFromImage(m_pImage, size[0], size[1], format, InterpolationHintBilinear,
                                          bitmap);
}

HRESULT ImagingDecoder::CreateScaledImage(int width, int height, bool keepAspect, bool allowUpscale,
                                          IImage** image) {
    if (!image) return E_POINTER;
    *image = nullptr;
    ComPtr<IBitmapImage> bitmap;
    const HRESULT result =
        CreateScaledBitmap(width, height, keepAspect, allowUpscale, bitmap.Out(), PixelFormatDontCare);
    if (FAILED(result)) return result;
    // The query gives the caller a reference of its own, so the object outlives the local bitmap
    // pointer.
    return bitmap->QueryInterface(IID_IImage, reinterpret_cast<void**>(image));
}

HRESULT ImagingDecoder::DecodeToImage(nuvex::Image& image) {
    ComPtr<IBitmapImage> bitmap;
    HRESULT result =
        CreateScaledBitmap(kTextureSide, kTextureSide, true, false, bitmap.Out(), PixelFormat32bppARGB);
    if (FAILED(result)) return result;
    ComPtr<IImage> scaled;
    result = bitmap->QueryInterface(IID_IImage, scaled.OutVoid());
    if (FAILED(result)) {
        OutputDebugString(u"Failed to query for IID_IImage\n");
        return result;
    }
    ImageInfo info{};
    result = scaled->GetImageInfo(&info);
    if (FAILED(result)) return result;
    const RECT whole{0, 0, static_cast<LONG>(info.Width), static_cast<LONG>(info.Height)};
    BitmapData data{};
    result = bitmap->LockBits(&whole, ImageLockModeRead, PixelFormat32bppARGB, &data);
    if (FAILED(result)) return result;
    // The bits come top row first, the engine's bitmaps bottom row first.
    const bool loaded = image.LoadMemory(static_cast<unsigned char*>(data.Scan0),
                                         static_cast<int>(info.Width), static_cast<int>(info.Height), 32);
    // The flip runs only on a loaded image. The outcome is kept instead of returned here, so that
    // UnlockBits follows on failure as well.
    result = loaded && image.FlipVertical() ? S_OK : E_FAIL;
    bitmap->UnlockBits(&data);
    return result;
}

HRESULT ImagingDecoder::ScaleAndEncodeToFile(const char16_t* target, const char16_t* mimeType, int width,
                                             int height, bool keepAspect, bool allowUpscale, int quality) {
    ComPtr<IImage> scaled;
    const HRESULT result = CreateScaledImage(width, height, keepAspect, allowUpscale, scaled.Out());
    if (FAILED(result)) return result;
    return EncodeImageToFile(target, mimeType, scaled.Get(), quality);
}

HRESULT FindEncoderClsid(const char16_t* mimeType, CLSID* clsid) {
    if (!mimeType || !clsid) return E_INVALIDARG;
    ComPtr<IImagingFactory> factory;
    HRESULT result = CreateFactory(factory);
    if (FAILED(result)) return result;
    UINT count = 0;
    ImageCodecInfo* encoders = nullptr;
    result = factory->GetInstalledEncoders(&count, &encoders);
    if (FAILED(result)) return result;
    // Stands as the result unless an encoder matches. The comparison is on the exact text, and the
    // first match wins.
    result = E_FAIL;
    for (UINT i = 0; i < count; ++i) {
        if (encoders[i].MimeType && std::u16string_view(encoders[i].MimeType) == mimeType) {
            *clsid = encoders[i].Clsid;
            result = S_OK;
            break;
        }
    }
    // The list was allocated for the caller and is freed whether or not an encoder was found; the
    // CLSID has been copied out by then.
    CoTaskMemFree(encoders);
    return result;
}

HRESULT EncodeImageToFile(const char16_t* target, const char16_t* mimeType, IImage* image, int quality) {
    if (!image) return E_FAIL;
    if (!target) return E_INVALIDARG;
    CLSID clsid{};
    HRESULT result = FindEncoderClsid(mimeType, &clsid);
    if (FAILED(result)) return result;
    ComPtr<IImagingFactory> factory;
    result = CreateFactory(factory);
    if (FAILED(result)) return result;
    // The encoding goes beside the target and takes its place once it is
    // complete, so that a failure leaves an existing target as it was.
    const std::u16string temporary = TemporaryPathBeside(target);
    {
        // The block releases the encoder before the file is moved or deleted, as a file still held
        // open could make either call fail.
        ComPtr<IImageEncoder> encoder;
        result = factory->CreateImageEncoderToFile(&clsid, temporary.c_str(), encoder.Out());
        if (SUCCEEDED(result)) {
            result = EncodeImage(encoder.Get(), image, mimeType, quality);
            encoder->TerminateEncoder();
        }
    }
    // The temporary file lies in the target's directory, so this is a rename on one volume and
    // needs no copying. On failure the error is saved before DeleteFile can change it.
    if (SUCCEEDED(result) && !MoveFileEx(temporary.c_str(), target, MOVEFILE_REPLACE_EXISTING))
        result = LastErrorResult();
    if (FAILED(result)) DeleteFile(temporary.c_str());
    return result;
}

HRESULT EncodeImageToStream(IStream* stream, const char16_t* mimeType, IImage* image) {
    if (!stream || !image) return E_FAIL;
    CLSID clsid{};
    HRESULT result = FindEncoderClsid(mimeType, &clsid);
    if (FAILED(result)) return result;
    ComPtr<IImagingFactory> factory;
    result = CreateFactory(factory);
    if (FAILED(result)) return result;
    ComPtr<IImageEncoder> encoder;
    result = factory->CreateImageEncoderToStream(&clsid, stream, encoder.Out());
    if (FAILED(result)) return result;
    result = EncodeImage(encoder.Get(), image, mimeType, kStreamQuality);
    encoder->TerminateEncoder();
    // Commits only what was encoded in full, and only after TerminateEncoder has ended the
    // encoder's work on the stream.
    if (SUCCEEDED(result)) result = stream->Commit(STGC_DEFAULT);
    return result;
}

HRESULT EncodeImage(IImageEncoder* encoder, IImage* image, const char16_t* mimeType, int quality) {
    if (!encoder || !image) return E_POINTER;
    // Only JPEG gets the quality parameter; for other types the argument has no effect. It has to
    // be set before the sink is fetched, because encoding starts from there.
    if (mimeType && std::u16string_view(mimeType) == kJpegMimeType) {
        LONG value = quality;
        EncoderParameters parameters{1, {{EncoderQuality, 1, EncoderParameterValueTypeLong, &value}}};
        const HRESULT result = encoder->SetEncoderParameters(&parameters);
        if (FAILED(result)) return result;
    }
    ComPtr<IImageSink> sink;
    const HRESULT result = encoder->GetEncodeSink(sink.Out());
    if (FAILED(result)) return result;
    return image->PushIntoSink(sink.Get());
}

namespace Veltra::Services::IO {

// A value outside the five cases still gives a valid pointer, so FindEncoderClsid goes on to
// compare it instead of rejecting it as null.
const char16_t* MimeTypeOf(EncoderType type) {
    switch (type) {
        case EncoderType_BMP:
            return u"image/bmp";
        case EncoderType_JPEG:
            return u"image/jpeg";
        case EncoderType_GIF:
            return u"image/gif";
        case EncoderType_TIFF:
            return u"image/tiff";
        case EncoderType_PNG:
            return u"image/png";
    }
    return u"";
}

}  // namespace Veltra::Services::IO
