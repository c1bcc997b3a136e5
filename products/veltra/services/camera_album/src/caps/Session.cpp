/*
 * Opens a picture as a kit session from one of several sources: the kit's private data, the EXIF
 * thumbnail, the file itself, raw pixels, or a thumbnail drawn by the Imaging library. Each Open
 * method first calls Close, so a Session holds one picture at a time, and then installs the
 * allocator. All of them end in ReadSize, which records the size the session reports. The picture
 * size is kept apart from it, because a session opened on a thumbnail is smaller than its picture.
 */
#include "veltra/services/camera_album/caps/Session.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/com.h"
#include "veltra/services/camera_album/AlbumTrace.h"

namespace caps {

using Veltra::Services::CameraAlbum::AlbumTrace;
using Veltra::Services::CameraAlbum::TraceText;

namespace {

constexpr double kImagingShortSide = 256.0;

// A failed allocation is traced here, but the null still goes back to the kit.
void* KitAllocate(size_t size) {
    void* memory = std::malloc(size);
    if (!memory) AlbumTrace("ERROR %d %s %d", static_cast<int>(size), "caps\\Session", __LINE__);
    return memory;
}

// The kit's buffers come from the program heap.
void InstallAllocator() {
    static std::once_flag installed;
    std::call_once(installed, [] { kitSetAllocator(&KitAllocate, &std::free); });
}

// The Imaging factory of the process, made on first use and kept until exit.
class ImagingFactory {
public:
    // The local static is built once even when threads race for it. A failed creation is not
    // retried, so callers must be ready for null on every call.
    static IImagingFactory* Get() {
        static ImagingFactory factory;
        return factory.m_factory.Get();
    }

private:
    ImagingFactory() {
        const HRESULT result = CoCreateInstance(CLSID_ImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                                IID_IImagingFactory, m_factory.OutVoid());
        if (FAILED(result)) AlbumTrace("ERROR %d %s %d", static_cast<int>(result), "caps\\Session", __LINE__);
    }
    platform::ComPtr<IImagingFactory> m_factory;
};

// Turns a kit result into a bool. The caller passes its own __LINE__ so that the trace points
// there; a failure gives two entries, the path under that line and the result code under the next
// number.
bool Traced(KITRESULT result, const char16_t* path, int line) {
    if (result == KIT_OK) return true;
    AlbumTrace("ERROR %s %s %d", TraceText(path).c_str(), "caps\\Session", line);
    AlbumTrace("ERROR %d %s %d", result, "caps\\Session", line + 1);
    return false;
}

}  // namespace

// The session is destroyed before the buffers and the bitmap it was opened on. Fields are cleared
// as they are released, so a repeated Close frees nothing twice and the Open methods can call it
// on any state. Pixels handed to OpenRawBitmap are not freed here; they stay the caller's.
void Session::Close() {
    kitDestroySession(m_session);
    m_session = nullptr;
    kitFreeBuffer(m_privateData);
    m_privateData = nullptr;
    kitFreeBuffer(m_exifThumbnail);
    m_exifThumbnail = nullptr;
    if (m_dib) DeleteObject(m_dib);
    m_dib = nullptr;
    if (m_thumbnail) m_thumbnail->Release();
    m_thumbnail = nullptr;
    if (m_image) m_image->Release();
    m_image = nullptr;
    m_raw = {nullptr, 0, 0, 0, 0};
    m_width = 0;
    m_height = 0;
    m_pictureWidth = 0;
    m_pictureHeight = 0;
}

// Sets the picture size to the session's size as a default, which the thumbnail routes then
// replace. On failure it closes everything, so callers can return false without cleaning up.
bool Session::ReadSize(const char16_t* path) {
    if (Traced(kitGetSize(m_session, &m_width, &m_height), path, __LINE__)) {
        m_pictureWidth = m_width;
        m_pictureHeight = m_height;
        return true;
    }
    Close();
    return false;
}

bool Session::OpenPrivateData(const char16_t* path, int format) {
    Close();
    InstallAllocator();
    // Pictures without the kit's data are the rule: not traced.
    if (kitReadPrivateData(path, &m_privateData) != KIT_OK) return false;
    // The private data stays in m_privateData while the session is open and is freed by Close.
    if (!Traced(kitOpenWithPrivateData(path, format, m_privateData, 1, &m_session), path, __LINE__)) {
        Close();
        return false;
    }
    return ReadSize(path);
}

bool Session::OpenExifThumbnail(const char16_t* path, int format) {
    Close();
    InstallAllocator();
    int32_t width = 0, height = 0;
    if (!Traced(kitReadExifThumbnailAndSize(path, &m_exifThumbnail, &width, &height), path, __LINE__) ||
        !Traced(kitOpenFromMemory(m_exifThumbnail, format, &m_session), path, __LINE__)) {
        Close();
        return false;
    }
    // Has to come before the picture size is set below, since ReadSize overwrites it. With a 160 x
    // 120 thumbnail in a 1600 x 1200 picture, m_width ends as 160 and m_pictureWidth as 1600.
    if (!ReadSize(path)) return false;
    // The picture's own size from its header, read with the thumbnail from
    // the file's start, without decoding it.
    if (width > 0 && height > 0) {
        m_pictureWidth = width;
        m_pictureHeight = height;
        return true;
    }
    // A header the start does not show is read by the Imaging library from
    // the whole file; the thumbnail's size stands in when it cannot be read.
    IImagingFactory* factory = ImagingFactory::Get();
    IImage* picture = nullptr;
    if (factory && SUCCEEDED(factory->CreateImageFromFile(path, &picture))) {
        ImageInfo info{};
        // A side above INT32_MAX would not fit the signed fields, so such a size is ignored and
        // the thumbnail's size stays.
        if (SUCCEEDED(picture->GetImageInfo(&info)) && info.Width > 0 && info.Height > 0 &&
            info.Width <= INT32_MAX && info.Height <= INT32_MAX) {
            m_pictureWidth = static_cast<int32_t>(info.Width);
            m_pictureHeight = static_cast<int32_t>(info.Height);
        }
        picture->Release();
    }
    return true;
}

bool Session::OpenFile(const char16_t* path, int format) {
    Close();
    InstallAllocator();
    if (!Traced(kitOpenFile(path, format, &m_session), path, __LINE__)) {
        Close();
        return false;
    }
    return ReadSize(path);
}

bool Session::OpenRawBitmap(uint8_t* pixels, uint32_t size, int width, int height, int stride,
                            int colorFormat) {
    Close();
    InstallAllocator();
    // m_raw points at m_rawBuffer, so both are members and remain valid after this method returns.
    // The pixels are referred to, not copied, at this step.
    m_rawBuffer = {size, pixels};
    m_raw = {&m_rawBuffer, width, height, stride, colorFormat};
    const KITRESULT result = kitOpenRawBitmap(&m_raw, &m_session);
    if (result != KIT_OK) {
        AlbumTrace("ERROR %d %s %d", result, "caps\\Session", __LINE__);
        Close();
        return false;
    }
    return ReadSize(nullptr);
}

// Lets the Imaging library decode and shrink the picture, draws the result into a 16-bit bitmap
// and opens the session on that bitmap's pixels.
bool Session::OpenImagingThumbnail(const char16_t* path) {
    Close();
    InstallAllocator();
    IImagingFactory* factory = ImagingFactory::Get();
    if (!factory) {
        AlbumTrace("ERROR %s %s %d", TraceText(path).c_str(), "caps\\Session", __LINE__);
        return false;
    }
    HRESULT result = factory->CreateImageFromFile(path, &m_image);
    if (FAILED(result)) {
        AlbumTrace("ERROR %s %s %d", TraceText(path).c_str(), "caps\\Session", __LINE__);
        return false;
    }
    ImageInfo info{};
    result = m_image->GetImageInfo(&info);
    if (FAILED(result) || info.Width == 0 || info.Height == 0) {
        AlbumTrace("ERROR %d %s %d", static_cast<int>(result), "caps\\Session", __LINE__);
        Close();
        return false;
    }
    // The shorter side becomes 256.
    const double aspect = static_cast<double>(info.Width) / info.Height;
    // Adding 0.5 rounds to the nearest pixel. A 1600 x 500 picture has aspect 3.2 and asks for 819
    // x 256; turned upright, 500 x 1600, it asks for 256 x 819.
    const UINT askWidth = aspect >= 1.0 ? static_cast<UINT>(kImagingShortSide * aspect + 0.5) : 256;
    const UINT askHeight = aspect >= 1.0 ? 256 : static_cast<UINT>(kImagingShortSide / aspect + 0.5);
    result = m_image->GetThumbnail(askWidth, askHeight, &m_thumbnail);
    ImageInfo thumbInfo{};
    if (SUCCEEDED(result)) result = m_thumbnail->GetImageInfo(&thumbInfo);
    if (FAILED(result)) {
        AlbumTrace("ERROR %d %s %d", static_cast<int>(result), "caps\\Session", __LINE__);
        Close();
        return false;
    }
    m_image->Release();
    m_image = nullptr;
    const auto pictureWidth = static_cast<int32_t>(std::min<UINT>(info.Width, INT32_MAX));
    const auto pictureHeight = static_cast<int32_t>(std::min<UINT>(info.Height, INT32_MAX));

    // From here on the size is the one the thumbnail reports, not the one asked for.
    const int width = static_cast<int>(thumbInfo.Width);
    const int height = static_cast<int>(thumbInfo.Height);
    // DIB rows are padded to four bytes: 341 pixels take 682 bytes and get 684.
    const int stride = (width * 2 + 3) / 4 * 4;
    BITMAPINFO bitmapInfo{};
    // The negative height makes the bitmap top-down, so bits points at the top row and the stride
    // can be positive.
    bitmapInfo.bmiHeader = {sizeof(BITMAPINFOHEADER),
                            width,
                            -height,
                            1,
                            16,
                            BI_BITFIELDS,
                            static_cast<DWORD>(height * stride),
                            0,
                            0,
                            3,
                            0};
    // Five bits of red, six of green and five of blue, matching the KIT_COLOR_RGB565 given to the
    // kit below.
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(bitmapInfo.bmiColors, masks, sizeof masks);
    HDC screen = GetDC(nullptr);
    void* bits = nullptr;
    m_dib = CreateDIBSection(screen, &bitmapInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = m_dib ? CreateCompatibleDC(screen) : nullptr;
    bool drawn = false;
    if (!m_dib) {
        AlbumTrace("ERROR %s %d", "caps\\Session", __LINE__);
    } else if (!memory) {
        AlbumTrace("ERROR %s %d", "caps\\Session", __LINE__);
    } else {
        HGDIOBJ previous = SelectObject(memory, m_dib);
        const RECT whole{0, 0, width, height};
        result = m_thumbnail->Draw(memory, &whole, nullptr);
        drawn = SUCCEEDED(result);
        if (!drawn) AlbumTrace("ERROR %d %s %d", static_cast<int>(result), "caps\\Session", __LINE__);
        // The bitmap must be out of the device context before the context is deleted, and before
        // Close can delete the bitmap.
        SelectObject(memory, previous);
    }
    if (memory) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    m_thumbnail->Release();
    m_thumbnail = nullptr;
    if (!drawn) {
        Close();
        return false;
    }
    // The pixels belong to m_dib, which therefore stays alive until Close.
    m_rawBuffer = {static_cast<uint32_t>(height * stride), static_cast<uint8_t*>(bits)};
    m_raw = {&m_rawBuffer, width, height, stride, KIT_COLOR_RGB565};
    if (!Traced(kitOpenRawBitmap(&m_raw, &m_session), path, __LINE__) || !ReadSize(path)) {
        Close();
        return false;
    }
    // Set only now, because ReadSize has just stored the thumbnail's size in these fields.
    m_pictureWidth = pictureWidth;
    m_pictureHeight = pictureHeight;
    return true;
}

}  // namespace caps
