// The imaging kit of the camera: a session opens one picture (from a file, a
// buffer of encoded bytes or raw pixels), tells its size, turns it upright by
// quarter turns, crops it and renders it into a caller's buffer of 16-bit
// RGB 5-6-5 (or 32-bit) pixels, top row first, the picture fitted into the
// target and centred with a black margin (render mode 0) or stretched to it
// (render mode 1). JPEG pictures are decoded at the smallest scale that still
// covers what is rendered. The Exif orientation and the Exif thumbnail of a
// JPEG, and its size, are read without decoding it, from no more of the
// file's start than holds them, and never from more than its first 1 MB: a
// file whose start holds them no sooner answers as one that ends there.
// The kit keeps no private data of its own in pictures, so reading it always
// fails. Every call answers KIT_OK or an error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/types.h"

typedef int KITRESULT;
#define KIT_OK 0
#define KIT_ERR_ARGUMENT 1   // a null or invalid argument
#define KIT_ERR_FORMAT 2     // a file name or bytes of no known format
#define KIT_ERR_FILE 3       // the file cannot be read
#define KIT_ERR_NOT_FOUND 4  // no Exif data, Exif thumbnail or private data
#define KIT_ERR_DECODE 5     // the picture cannot be decoded
#define KIT_ERR_MEMORY 6
#define KIT_ERR_STATE 7  // a rotation set outside begin and end
#define KIT_ERR_RANGE 8  // a crop outside the picture or of sides below 10 or above 16383

#define KIT_FORMAT_JPEG 1
#define KIT_FORMAT_PNG 2
#define KIT_FORMAT_BMP 3
#define KIT_FORMAT_GIF 4
#define KIT_FORMAT_TIFF 5

// Pixel formats of raw bitmaps and render targets.
#define KIT_COLOR_ARGB8888 8  // 32 bits: blue, green, red, alpha bytes
#define KIT_COLOR_RGB565 32   // 16 bits, little-endian

// Quarter turns clockwise that set a picture upright.
#define KIT_ROTATE_270 0
#define KIT_ROTATE_90 1
#define KIT_ROTATE_180 2

#define KIT_RENDER_MODE_FIT 0
#define KIT_RENDER_MODE_STRETCH 1

// kitRender's flags: scale the picture into the target (without it the
// picture is copied at its own size, from its top left).
#define KIT_RENDER_SCALED 1

#define KIT_CROP_MIN 10
#define KIT_CROP_MAX 16383

struct KIT_BUFFER {
    uint32_t size;
    uint8_t* data;
};

// Raw pixels of a source, or the target a render writes.
struct KIT_BITMAP {
    KIT_BUFFER* buffer;
    int32_t width;
    int32_t height;
    int32_t stride;  // bytes from one row to the next
    int32_t colorFormat;
};

typedef struct KitSession* KIT_SESSION;
typedef struct KitExif* KIT_EXIF;

// The memory of the kit's buffers (null functions: the C heap).
void kitSetAllocator(void* (*allocate)(size_t size), void (*release)(void* memory));

// The format the file's extension names.
KITRESULT kitFormatFromFileName(LPCWSTR path, int* format);

KITRESULT kitReadExif(LPCWSTR path, KIT_EXIF* exif);
// 1 when the Exif data holds no orientation.
KITRESULT kitExifOrientation(KIT_EXIF exif, int* orientation);
void kitFreeExif(KIT_EXIF exif);
// The JPEG thumbnail the Exif data carries, as a buffer to free.
KITRESULT kitReadExifThumbnail(LPCWSTR path, KIT_BUFFER** thumbnail);
// The same, with the picture's own size from its frame header, read with the
// thumbnail from the file's start (0 x 0 when it cannot be read there).
KITRESULT kitReadExifThumbnailAndSize(LPCWSTR path, KIT_BUFFER** thumbnail, int32_t* width, int32_t* height);

KITRESULT kitReadPrivateData(LPCWSTR path, KIT_BUFFER** data);
KITRESULT kitOpenWithPrivateData(LPCWSTR path, int format, const KIT_BUFFER* data, int flags,
                                 KIT_SESSION* session);
KITRESULT kitOpenFromMemory(const KIT_BUFFER* data, int format, KIT_SESSION* session);
KITRESULT kitOpenFile(LPCWSTR path, int format, KIT_SESSION* session);
// The pixels are copied: the bitmap may go once the session is open.
KITRESULT kitOpenRawBitmap(const KIT_BITMAP* bitmap, KIT_SESSION* session);

// The picture's size before any rotation.
KITRESULT kitGetSize(KIT_SESSION session, int32_t* width, int32_t* height);
// Fast decoding scales with a box filter rather than a bilinear one.
KITRESULT kitSetFastDecoding(KIT_SESSION session, BOOL fast);
KITRESULT kitSetRenderMode(KIT_SESSION session, int mode);

KITRESULT kitBeginRotation(KIT_SESSION session);
KITRESULT kitSetRotation(KIT_SESSION session, int rotation);
KITRESULT kitEndRotation(KIT_SESSION session);
// A rectangle of the turned picture; the last one counts.
KITRESULT kitCrop(KIT_SESSION session, int32_t x, int32_t y, int32_t width, int32_t height);
KITRESULT kitRender(KIT_SESSION session, const KIT_BITMAP* target, int flags);

void kitDestroySession(KIT_SESSION session);
void kitFreeBuffer(KIT_BUFFER* buffer);

namespace platform::imaging {

// What the Exif block of a JPEG's bytes says: the orientation (1 when it has
// none) and where its JPEG thumbnail stands in the bytes (length 0: none);
// and how far the bytes go towards the picture's data.
struct ExifFacts {
    bool found = false;
    int orientation = 1;
    size_t thumbnailOffset = 0;
    size_t thumbnailLength = 0;
    // The first Exif block was read (only it counts), whatever it held.
    bool exifBlock = false;
    // The bytes up to and with the header of the first scan, which hold all
    // a decoder reads to learn the picture's size; 0 when they do not reach
    // it.
    size_t headerLength = 0;
    // The bytes end inside a marker or a segment before the first scan:
    // more of the file could tell more.
    bool more = false;
};
// Reads the bytes of a JPEG file's start up to its first scan, finding its
// markers where the decoder finds them (past stray bytes and reserved
// markers); every offset is checked against the bytes given. Bytes that end early answer as the
// whole file does wherever they tell something, and say `more` otherwise.
ExifFacts ReadExif(const uint8_t* bytes, size_t size);

// Reads the open file's start a block at a time until `enough` (called after
// every read with all the bytes read so far) says they answer its question,
// the file ends, `limit` bytes (at least one) are read or a read fails. The
// first block is `firstBlock` bytes (one byte more than the file holds when
// it is smaller: a small file is read whole at once) and each further block
// as large as all before it, so that an answer that lies far into the file
// still costs few reads and looks. False when a read fails.
bool ReadFileHead(HANDLE file, size_t firstBlock, size_t limit,
                  const std::function<bool(const uint8_t*, size_t)>& enough, std::vector<uint8_t>& head);

}  // namespace platform::imaging
