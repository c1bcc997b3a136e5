// JPEG pictures read by the JPEG library alone, for every JPEG the imaging
// factory, the imaging kit, the engine's images and the shell's icons take
// (imaging_pictures.h): the frame header's facts without the pixels, and the
// pixels at 1/1, 1/2, 1/4 or 1/8 of the picture's size as a FreeImage bitmap,
// the same one FreeImage's own loader makes of the bytes. No metadata segment
// (Exif, XMP, IPTC, colour profiles, comments) is parsed here: the only ones
// read are the JFIF and Adobe segments that the library itself needs. What
// the project takes from Exif it reads with its own reader
// (platform/imaging_kit.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct FIBITMAP;

namespace platform::imaging {

// The largest picture or bitmap the imaging factory and the kit hold, in
// pixels (32-bit: 256 MB).
constexpr uint64_t kMaxPixels = uint64_t{64} << 20;

struct JpegHeader {
    unsigned width = 0;
    unsigned height = 0;
    // 8 for a grey picture, 24 for a colour one.
    unsigned bitsPerPixel = 0;
    // From the JFIF segment; 2835 (72 dots per inch) without one.
    unsigned dotsPerMeterX = 0;
    unsigned dotsPerMeterY = 0;
};

// Reads the header up to the first scan, and checks the first scan's tables
// and parameters as the decode's start does, reading no further; false when
// the bytes hold no picture the decoder takes (of grey, colour or CMYK
// pixels). Reserved markers (JPGn, RESn, DHP, EXP) are passed over, as
// FreeImage's loader let the decoder pass over them.
bool ReadJpegHeader(const uint8_t* bytes, size_t size, JpegHeader& header);

// Decodes the picture: at its own size when `longerSide` is 0, otherwise at
// the smallest of the decoder's scales whose longer side is still at least
// `longerSide` (as FreeImage's loader takes a size in its flags). Grey
// pictures give 8-bit bitmaps with a grey palette, the others 24-bit ones;
// CMYK pictures are turned into RGB. Reserved markers are passed over as
// ReadJpegHeader passes over them. A picture cut short decodes as far as its
// data goes, and one damaged past its first scan's header (a byte that
// reads as a marker the decoder cannot go past) as far as its data is sound,
// as the same bytes cut short there: whatever ReadJpegHeader takes decodes,
// unless it has more than 500 scans or memory runs out. Null when it cannot
// be decoded, or has more than `maxPixels` pixels. The caller unloads the
// bitmap.
FIBITMAP* DecodeJpeg(const uint8_t* bytes, size_t size, unsigned longerSide, uint64_t maxPixels);

}  // namespace platform::imaging
