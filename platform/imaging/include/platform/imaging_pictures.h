// Picture files of any format FreeImage reads, made into FreeImage bitmaps
// for the engine's images and the shell's file icons, without handing
// FreeImage's own JPEG reader anything: its Exif reader reads crafted blocks
// out of bounds. JPEGs are decoded by the JPEG library (imaging_jpeg.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct FIBITMAP;

namespace platform::imaging {

// The picture at its own size, as FreeImage's loader for `format` (a
// FREE_IMAGE_FORMAT; FIF_UNKNOWN: the one FreeImage's type check finds)
// makes it with its default flags. A JPEG, known by its start-of-image
// marker whatever the format says, or named one, is decoded by DecodeJpeg
// into the same bitmap instead. The formats whose FreeImage loaders hand the
// JPEG or the Exif block they hold to FreeImage's JPEG reader (JNG, WebP,
// Photoshop, camera raw and JPEG XR files) give null. The caller unloads the
// bitmap.
FIBITMAP* LoadPicture(const uint8_t* bytes, size_t size, int format);

}  // namespace platform::imaging
