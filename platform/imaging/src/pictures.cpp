#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging_internal.h"
#include "platform/imaging_jpeg.h"
#include "platform/imaging_pictures.h"

namespace platform::imaging {

namespace {

// FF D8: all that FreeImage's type check and the JPEG library ask of a
// JPEG's start before they read its segments; a stray byte after it still
// reads as one.
bool StartsAsJpeg(const uint8_t* bytes, size_t size) {
    return size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

// FreeImage's JNG, WebP, Photoshop and camera raw loaders hand the JPEG, the
// Exif block or the JPEG preview they hold to its JPEG reader, and its JPEG
// XR loader the Exif directory it holds to the same Exif reader.
bool HandsOnExif(FREE_IMAGE_FORMAT format) {
    return format == FIF_JNG || format == FIF_WEBP || format == FIF_PSD || format == FIF_RAW ||
           format == FIF_JXR;
}

}  // namespace

bool ReadPictureHeader(const uint8_t* bytes, size_t size, FREE_IMAGE_FORMAT fif, JpegHeader& header) {
    if (fif == FIF_JPEG) return ReadJpegHeader(bytes, size, header);
    if (size > std::numeric_limits<DWORD>::max()) return false;
    // FreeImage only reads the memory it is given here.
    MemoryPtr memory(FreeImage_OpenMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size)));
    if (!memory) return false;
    BitmapPtr loaded(FreeImage_LoadFromMemory(fif, memory.get(), FIF_LOAD_NOPIXELS));
    if (!loaded) return false;
    header.width = FreeImage_GetWidth(loaded.get());
    header.height = FreeImage_GetHeight(loaded.get());
    header.bitsPerPixel = FreeImage_GetBPP(loaded.get());
    header.dotsPerMeterX = FreeImage_GetDotsPerMeterX(loaded.get());
    header.dotsPerMeterY = FreeImage_GetDotsPerMeterY(loaded.get());
    return true;
}

FIBITMAP* DecodeAtScale(const uint8_t* bytes, size_t size, FREE_IMAGE_FORMAT fif, unsigned width,
                        unsigned height, double scale) {
    if (fif == FIF_JPEG) {
        // The decoder scales by its longer side.
        const double longer = std::max(width, height);
        const unsigned longerSide = scale < 1.0 ? static_cast<unsigned>(std::ceil(longer * scale)) : 0;
        return DecodeJpeg(bytes, size, longerSide, kMaxPixels);
    }
    if (size > std::numeric_limits<DWORD>::max()) return nullptr;
    MemoryPtr memory(FreeImage_OpenMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size)));
    return memory ? FreeImage_LoadFromMemory(fif, memory.get(), 0) : nullptr;
}

FIBITMAP* LoadPicture(const uint8_t* bytes, size_t size, int format) {
    if (!bytes || size == 0 || size > std::numeric_limits<DWORD>::max()) return nullptr;
    FREE_IMAGE_FORMAT fif = static_cast<FREE_IMAGE_FORMAT>(format);
    if (StartsAsJpeg(bytes, size) || fif == FIF_JPEG) return DecodeJpeg(bytes, size, 0, kMaxPixels);
    // FreeImage only reads the memory it is given here.
    MemoryPtr memory(FreeImage_OpenMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size)));
    if (!memory) return nullptr;
    if (fif == FIF_UNKNOWN) fif = FreeImage_GetFileTypeFromMemory(memory.get(), 0);
    if (fif == FIF_UNKNOWN || HandsOnExif(fif)) return nullptr;
    return FreeImage_LoadFromMemory(fif, memory.get(), 0);
}

}  // namespace platform::imaging
