// One picture opened with the imaging kit for one thumbnail, and what the
// ways of opening it hold until it is closed: the kit's buffers, the Imaging
// pictures and the DIB section of the Imaging way. Every open first closes
// what the session held; failures are traced.
#pragma once

#include <cstdint>

#include "platform/gdi.h"
#include "platform/imaging.h"
#include "platform/imaging_kit.h"

namespace caps {

class Session {
public:
    Session() = default;
    ~Session() { Close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The picture carries the kit's own data.
    bool OpenPrivateData(const char16_t* path, int format);
    // The JPEG thumbnail in the picture's Exif data.
    bool OpenExifThumbnail(const char16_t* path, int format);
    // The picture reduced by the Imaging library, its shorter side 256.
    bool OpenImagingThumbnail(const char16_t* path);
    bool OpenFile(const char16_t* path, int format);
    // Pixels already in memory (copied by the kit).
    bool OpenRawBitmap(uint8_t* pixels, uint32_t size, int width, int height, int stride, int colorFormat);
    void Close();

    KIT_SESSION Get() const { return m_session; }
    // The size of what the session renders, before any rotation; 0 x 0 when
    // closed.
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The size of the picture itself, before any rotation: larger than the
    // session's when it was opened on the Exif thumbnail or reduced.
    int32_t GetPictureWidth() const { return m_pictureWidth; }
    int32_t GetPictureHeight() const { return m_pictureHeight; }

private:
    bool ReadSize(const char16_t* path);

    KIT_SESSION m_session = nullptr;
    KIT_BUFFER* m_privateData = nullptr;
    KIT_BUFFER* m_exifThumbnail = nullptr;
    IImage* m_image = nullptr;
    IImage* m_thumbnail = nullptr;
    HBITMAP m_dib = nullptr;
    KIT_BUFFER m_rawBuffer{0, nullptr};
    KIT_BITMAP m_raw{nullptr, 0, 0, 0, 0};
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_pictureWidth = 0;
    int32_t m_pictureHeight = 0;
};

}  // namespace caps
