/*
 * Implements the kit's C-style calls: reading a JPEG's Exif facts and thumbnail, and opening a
 * picture as a session that can be turned, cropped and rendered into a caller's pixel buffer.
 * Opening checks the header and keeps the encoded bytes or a copy of raw pixels; the setters
 * afterwards only record what is wanted. kitRender does the work anew at each call: decode,
 * rotate, crop, rescale, write. Buffers handed out come from a pair of allocator functions shared
 * by the whole process and go back through kitFreeBuffer. Results are KITRESULT codes, and handles
 * are set to null before the work that may fail.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "imaging_internal.h"
#include "platform/case_fold.h"
#include "platform/device.h"
#include "platform/imaging_jpeg.h"
#include "platform/imaging_kit.h"

namespace platform::imaging {

namespace {

// The first block of a JPEG's start read for its Exif block and frame
// header: they stand in its first segments, a camera's Exif block at most
// 64 KB long, and mostly lie in it.
constexpr size_t kJpegFirstBlock = 64 * 1024;
// The most of a JPEG's start read for them: every camera's header fits, and
// a start of endless segments costs no more than this.
constexpr size_t kJpegHeadLimit = 1024 * 1024;
// Caps the doubling blocks of ReadFileHead, so that a block's size still fits the DWORD that
// ReadFile takes.
constexpr size_t kLargestBlock = size_t{1} << 30;
// 256 MB. ReadKitFile applies it before reading, so a larger JPEG is refused even when just its
// first 64 KB would be needed.
constexpr DWORD kMaxKitFileBytes = DWORD{256} << 20;

// Both null means malloc and free. The two belong together: memory from one allocator must not
// reach the other's release.
void* (*g_allocate)(size_t) = nullptr;
void (*g_release)(void*) = nullptr;

void* Allocate(size_t size) {
    return g_allocate ? g_allocate(size) : std::malloc(size);
}
void Release(void* memory) {
    if (g_release) {
        g_release(memory);
    } else {
        std::free(memory);
    }
}

// Opens the file and hands it to `read` with its size; false when it cannot
// be opened, its size is unknown or larger than the kit takes, or `read`
// fails.
template <class Read>
bool ReadKitFile(LPCWSTR path, Read read) {
    // FILE_SHARE_READ lets others read the file but not write to it while it is open here, so the
    // size taken next still holds when `read` uses it.
    const HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD size = GetFileSize(file, nullptr);
    const bool ok = size != INVALID_FILE_SIZE && size <= kMaxKitFileBytes && read(file, size);
    CloseHandle(file);
    return ok;
}

// Reads at most `limit` bytes from the file's start; false when it cannot be
// read at all.
bool ReadHead(LPCWSTR path, DWORD limit, std::vector<BYTE>& bytes) {
    return ReadKitFile(path, [&](HANDLE file, DWORD size) {
        bytes.resize(std::min(size, limit));
        DWORD read = 0;
        const bool ok =
            ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) != FALSE;
        // Cut to what was really read. An empty file therefore gives true with no bytes, and
        // OpenEncoded turns that into KIT_ERR_DECODE.
        bytes.resize(read);
        return ok;
    });
}

// Reads the JPEG file's start until `enough` holds for what its bytes tell,
// or they tell all they can; false when the file cannot be read.
bool ReadJpegHead(LPCWSTR path, bool (*enough)(const ExifFacts&), std::vector<BYTE>& head, ExifFacts& facts) {
    return ReadKitFile(path, [&](HANDLE file, DWORD) {
        return ReadFileHead(
            file, kJpegFirstBlock, kJpegHeadLimit,
            [&](const uint8_t* bytes, size_t held) {
                // Each round parses the longer start from its first byte and replaces the facts
                // whole. The thumbnail's place is an offset into `head`, not a pointer, so it
                // survives the vector moving as it grows.
                facts = ReadExif(bytes, held);
                return !facts.more || enough(facts);
            },
            head);
    });
}

// What the orientation and the thumbnail need: the first Exif block.
bool ExifBlockRead(const ExifFacts& facts) {
    return facts.exifBlock;
}

// What the picture's size needs besides: the header up to the first scan,
// unless there is no thumbnail to go with it.
bool HeaderRead(const ExifFacts& facts) {
    // An Exif block without a thumbnail ends the reading early because kitReadExifThumbnailAndSize
    // then answers KIT_ERR_NOT_FOUND and has no use for the size.
    return facts.headerLength > 0 || (facts.exifBlock && facts.thumbnailLength == 0);
}

// The picture's size from its header alone: a JPEG's from the JPEG library,
// which parses none of its metadata.
KITRESULT ReadHeaderSize(BYTE* bytes, size_t size, FREE_IMAGE_FORMAT fif, unsigned& width, unsigned& height) {
    MemoryPtr memory(FreeImage_OpenMemory(bytes, static_cast<DWORD>(size)));
    if (!memory) return KIT_ERR_MEMORY;
    // The bytes must be of the format the caller named: a PNG opened as JPEG is refused, not
    // decoded as what it is.
    if (FreeImage_GetFileTypeFromMemory(memory.get(), 0) != fif) return KIT_ERR_DECODE;
    JpegHeader header;
    if (!ReadPictureHeader(bytes, size, fif, header)) return KIT_ERR_DECODE;
    width = header.width;
    height = header.height;
    // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32 and pass the limit.
    if (width == 0 || height == 0 || uint64_t{width} * height > kMaxPixels) return KIT_ERR_DECODE;
    return KIT_OK;
}

// Maps a kit format code to FreeImage's; any other code becomes FIF_UNKNOWN, which OpenEncoded
// reports as KIT_ERR_FORMAT.
FREE_IMAGE_FORMAT FreeImageFormat(int format) {
    switch (format) {
        case KIT_FORMAT_JPEG:
            return FIF_JPEG;
        case KIT_FORMAT_PNG:
            return FIF_PNG;
        case KIT_FORMAT_BMP:
            return FIF_BMP;
        case KIT_FORMAT_GIF:
            return FIF_GIF;
        case KIT_FORMAT_TIFF:
            return FIF_TIFF;
        default:
            return FIF_UNKNOWN;
    }
}

// Returns 0 for a colour format the kit does not take. ValidBitmap refuses those, so WritePixels
// meets only 2 or 4.
int BytesPerPixel(int32_t colorFormat) {
    if (colorFormat == KIT_COLOR_RGB565) return 2;
    if (colorFormat == KIT_COLOR_ARGB8888) return 4;
    return 0;
}

// Guards the pixel loops, which do no checks of the buffer themselves. The stride must hold a full
// row and the buffer must hold every row at full stride, the last included: 100 x 50 in RGB565
// needs a stride of at least 200 and, at that stride, 10000 bytes.
bool ValidBitmap(const KIT_BITMAP* bitmap) {
    if (!bitmap || !bitmap->buffer || !bitmap->buffer->data) return false;
    const int bytes = BytesPerPixel(bitmap->colorFormat);
    if (bytes == 0 || bitmap->width <= 0 || bitmap->height <= 0 || bitmap->width > KIT_CROP_MAX ||
        bitmap->height > KIT_CROP_MAX)
        return false;
    if (bitmap->stride < bitmap->width * bytes) return false;
    return uint64_t{bitmap->buffer->size} >= uint64_t(bitmap->stride) * uint64_t(bitmap->height);
}

// Packs red into the top 5 bits, green into the middle 6 and blue into the low 5, dropping the
// lower bits of each: red 255, green 128, blue 0 gives 31 << 11 | 32 << 5, which is 0xFC00.
uint16_t To565(const BYTE* bgr) {
    return static_cast<uint16_t>((bgr[FI_RGBA_RED] >> 3) << 11 | (bgr[FI_RGBA_GREEN] >> 2) << 5 |
                                 bgr[FI_RGBA_BLUE] >> 3);
}

}  // namespace

}  // namespace platform::imaging

using namespace platform::imaging;

// Holds the parsed facts alone; the bytes they came from are dropped when kitReadExif returns.
struct KitExif {
    ExifFacts facts;
};

// Either `raw` is set, or `encoded` and `fif` are. Rotation, crop and modes are notes for
// kitRender, which leaves the session as it was, so one session can be rendered repeatedly with
// different settings.
struct KitSession {
    // An encoded picture, or raw pixels as a bitmap of its own.
    std::vector<BYTE> encoded;
    FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
    BitmapPtr raw;
    // The size of the picture as opened, before any rotation; it is not changed later.
    int32_t width = 0;
    int32_t height = 0;
    // Chooses the rescaling filter in kitRender; the decode does not look at it.
    bool fast = false;
    int renderMode = KIT_RENDER_MODE_FIT;
    bool rotating = false;
    int rotation = -1;  // none
    bool cropped = false;
    // Counted in the turned picture's pixels, from its top left corner, and meaningful only while
    // `cropped` is true.
    int32_t cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;

    bool QuarterTurned() const { return rotation == KIT_ROTATE_90 || rotation == KIT_ROTATE_270; }
    // A 4000 x 3000 picture with a quarter turn counts as 3000 x 4000 here. kitCrop and kitRender
    // must both use these sizes, or crops would land in the wrong place.
    int32_t TurnedWidth() const { return QuarterTurned() ? height : width; }
    int32_t TurnedHeight() const { return QuarterTurned() ? width : height; }

    // The picture decoded as a 24-bit bitmap at a scale that keeps it at
    // least `scale` times its size (JPEG only; others at their own size).
    BitmapPtr Decode(double scale) const {
        BitmapPtr bitmap;
        if (raw) {
            // Converts into a new bitmap, so the rotating and cropping that follow leave the
            // session's own pixels alone.
            bitmap.reset(FreeImage_ConvertTo24Bits(raw.get()));
            return bitmap;
        }
        BitmapPtr decoded(DecodeAtScale(encoded.data(), encoded.size(), fif, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), scale));
        if (!decoded) return nullptr;
        if (FreeImage_GetImageType(decoded.get()) != FIT_BITMAP) {
            // The argument is evaluated before reset frees the old bitmap, so the source lives
            // until its conversion is done. TRUE scales the samples linearly into the range of a
            // byte.
            decoded.reset(FreeImage_ConvertToStandardType(decoded.get(), TRUE));
            if (!decoded) return nullptr;
        }
        if (FreeImage_GetBPP(decoded.get()) == 24) return decoded;
        bitmap.reset(FreeImage_ConvertTo24Bits(decoded.get()));
        return bitmap;
    }
};

namespace {

// Shared end of kitOpenFile and kitOpenFromMemory. It takes the bytes by value so they can be
// moved into the session, and reads the header first, so a picture whose header does not read
// never becomes a session.
KITRESULT OpenEncoded(std::vector<BYTE> bytes, int format, KIT_SESSION* session) {
    if (!session) return KIT_ERR_ARGUMENT;
    *session = nullptr;
    const FREE_IMAGE_FORMAT fif = FreeImageFormat(format);
    if (fif == FIF_UNKNOWN) return KIT_ERR_FORMAT;
    if (bytes.empty()) return KIT_ERR_DECODE;
    unsigned width = 0;
    unsigned height = 0;
    const KITRESULT read = ReadHeaderSize(bytes.data(), bytes.size(), fif, width, height);
    if (read != KIT_OK) return read;
    auto* opened = new (std::nothrow) KitSession;
    if (!opened) return KIT_ERR_MEMORY;
    opened->encoded = std::move(bytes);
    opened->fif = fif;
    opened->width = static_cast<int32_t>(width);
    opened->height = static_cast<int32_t>(height);
    *session = opened;
    return KIT_OK;
}

// Makes a buffer with two allocations, the struct and its data, both of which kitFreeBuffer
// releases. If the second fails, the first is given back and the result is null.
KIT_BUFFER* NewBuffer(const BYTE* bytes, size_t size) {
    auto* buffer = static_cast<KIT_BUFFER*>(Allocate(sizeof(KIT_BUFFER)));
    if (!buffer) return nullptr;
    buffer->data = static_cast<uint8_t*>(Allocate(size));
    if (!buffer->data) {
        Release(buffer);
        return nullptr;
    }
    buffer->size = static_cast<uint32_t>(size);
    std::memcpy(buffer->data, bytes, size);
    return buffer;
}

// Writes the bitmap's pixels into the target at (x, y), top row first.
void WritePixels(FIBITMAP* bitmap, const KIT_BITMAP& target, int x, int y) {
    // The bitmap must have 24 bits per pixel, as the step of 3 bytes assumes. Rows and columns
    // outside the target are skipped, so a picture larger than the target is cut at its right and
    // bottom edges.
    const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    const int bytes = BytesPerPixel(target.colorFormat);
    for (int row = 0; row < height && y + row < target.height; ++row) {
        if (y + row < 0) continue;
        // FreeImage stores the bottom row first, so the picture's top row is scan line height - 1.
        const BYTE* source = FreeImage_GetScanLine(bitmap, static_cast<unsigned>(height - 1 - row));
        uint8_t* line =
            target.buffer->data + static_cast<size_t>(y + row) * static_cast<size_t>(target.stride);
        for (int column = 0; column < width && x + column < target.width; ++column) {
            if (x + column < 0) continue;
            const BYTE* pixel = source + column * 3;
            uint8_t* out = line + static_cast<size_t>(x + column) * static_cast<size_t>(bytes);
            if (bytes == 2) {
                const uint16_t value = To565(pixel);
                // Written low byte first, whatever the machine's own byte order.
                out[0] = static_cast<uint8_t>(value);
                out[1] = static_cast<uint8_t>(value >> 8);
            } else {
                out[0] = pixel[FI_RGBA_BLUE];
                out[1] = pixel[FI_RGBA_GREEN];
                out[2] = pixel[FI_RGBA_RED];
                // The picture's pixels are opaque, while the margin that kitRender has zeroed
                // keeps an alpha of 0.
                out[3] = 0xFF;
            }
        }
    }
}

}  // namespace

namespace platform::imaging {

// Reads from the file's current position in growing blocks, asking `enough` after each one. It
// stops when that is satisfied, the file ends, `limit` is reached or a read fails; `head` then
// holds exactly the bytes read.
bool ReadFileHead(HANDLE file, size_t firstBlock, size_t limit,
                  const std::function<bool(const uint8_t*, size_t)>& enough, std::vector<uint8_t>& head) {
    head.clear();
    limit = std::max<size_t>(1, limit);
    // One byte more than the file's size, so that a small file shows its end in the first read:
    // for 1000 bytes it asks for 1001, gets 1000 and stops without a second read.
    const size_t first =
        std::max<size_t>(1, std::min({firstBlock, size_t{GetFileSize(file, nullptr)} + 1, limit}));
    // Each later block is as long as what is already held, doubling the total: from 64 KB with a
    // limit of 1 MB the totals are 64, 128, 256, 512 and 1024 KB. The test against `limit` below
    // returns before a block could become 0.
    for (size_t block = first;; block = std::min({head.size(), kLargestBlock, limit - head.size()})) {
        const size_t held = head.size();
        head.resize(held + block);
        DWORD read = 0;
        const bool ok =
            ReadFile(file, head.data() + held, static_cast<DWORD>(block), &read, nullptr) != FALSE;
        // Drops the zero bytes that the resize added and the read did not fill, before `enough`
        // can take them for file content.
        head.resize(held + read);
        // Asked before the read's failure is looked at, so the caller's facts match the final
        // `head` in either case.
        const bool answered = enough(head.data(), head.size());
        if (!ok) return false;
        // A read gives all it was asked for unless the file ends.
        if (answered || read < block || head.size() == limit) return true;
    }
}

}  // namespace platform::imaging

// Call it before the first buffer is handed out, and set or clear both functions together:
// kitFreeBuffer uses the release function current at that time, not the one current when the
// buffer was made.
void kitSetAllocator(void* (*allocate)(size_t), void (*release)(void*)) {
    g_allocate = allocate;
    g_release = release;
}

KITRESULT kitFormatFromFileName(LPCWSTR path, int* format) {
    if (!path || !format) return KIT_ERR_ARGUMENT;
    const std::u16string_view name(path);
    // Only the text after the last dot counts, and the file itself is not opened. A dot in a
    // folder's name, as in "a.b\photo", leaves "b\photo", which matches nothing and gives
    // KIT_ERR_FORMAT.
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos) return KIT_ERR_FORMAT;
    const std::u16string extension = platform::FoldCase(name.substr(dot + 1));
    static const struct {
        const char16_t* extension;
        int format;
    } kFormats[] = {
        {u"jpg", KIT_FORMAT_JPEG}, {u"jpeg", KIT_FORMAT_JPEG}, {u"jpe", KIT_FORMAT_JPEG},
        {u"png", KIT_FORMAT_PNG},  {u"bmp", KIT_FORMAT_BMP},   {u"gif", KIT_FORMAT_GIF},
        {u"tif", KIT_FORMAT_TIFF}, {u"tiff", KIT_FORMAT_TIFF},
    };
    for (const auto& known : kFormats) {
        // Both sides are folded, so the match does not depend on which case FoldCase folds to.
        if (extension == platform::FoldCase(std::u16string_view(known.extension))) {
            *format = known.format;
            return KIT_OK;
        }
    }
    return KIT_ERR_FORMAT;
}

// Reads the file's start until the first Exif block is held. The caller owns the handle and gives
// it back with kitFreeExif; a file that reads but has no Exif gives KIT_ERR_NOT_FOUND.
KITRESULT kitReadExif(LPCWSTR path, KIT_EXIF* exif) {
    if (!path || !exif) return KIT_ERR_ARGUMENT;
    *exif = nullptr;
    std::vector<BYTE> head;
    ExifFacts facts;
    if (!ReadJpegHead(path, &ExifBlockRead, head, facts)) return KIT_ERR_FILE;
    if (!facts.found) return KIT_ERR_NOT_FOUND;
    *exif = new (std::nothrow) KitExif{facts};
    return *exif ? KIT_OK : KIT_ERR_MEMORY;
}

KITRESULT kitExifOrientation(KIT_EXIF exif, int* orientation) {
    if (!exif || !orientation) return KIT_ERR_ARGUMENT;
    *orientation = exif->facts.orientation;
    return KIT_OK;
}

void kitFreeExif(KIT_EXIF exif) {
    delete exif;
}

KITRESULT kitReadExifThumbnail(LPCWSTR path, KIT_BUFFER** thumbnail) {
    return kitReadExifThumbnailAndSize(path, thumbnail, nullptr, nullptr);
}

// The size is an extra: when it cannot be told, the call still succeeds with the thumbnail and
// leaves both at 0, so callers must check for 0. Passing just one of the two pointers counts as
// not asking for the size.
KITRESULT kitReadExifThumbnailAndSize(LPCWSTR path, KIT_BUFFER** thumbnail, int32_t* width, int32_t* height) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (!path || !thumbnail) return KIT_ERR_ARGUMENT;
    *thumbnail = nullptr;
    const bool sized = width && height;
    std::vector<BYTE> head;
    ExifFacts facts;
    if (!ReadJpegHead(path, sized ? &HeaderRead : &ExifBlockRead, head, facts)) return KIT_ERR_FILE;
    if (facts.thumbnailLength == 0) return KIT_ERR_NOT_FOUND;
    *thumbnail = NewBuffer(head.data() + facts.thumbnailOffset, facts.thumbnailLength);
    if (!*thumbnail) return KIT_ERR_MEMORY;
    // The decoder reads the header as it would from the whole file: the
    // bytes up to the first scan are all it reads for it.
    unsigned pictureWidth = 0;
    unsigned pictureHeight = 0;
    if (sized && facts.headerLength > 0 &&
        ReadHeaderSize(head.data(), facts.headerLength, FIF_JPEG, pictureWidth, pictureHeight) == KIT_OK &&
        pictureWidth <= INT32_MAX && pictureHeight <= INT32_MAX) {
        *width = static_cast<int32_t>(pictureWidth);
        *height = static_cast<int32_t>(pictureHeight);
    }
    return KIT_OK;
}

KITRESULT kitReadPrivateData(LPCWSTR path, KIT_BUFFER** data) {
    if (!path || !data) return KIT_ERR_ARGUMENT;
    *data = nullptr;
    return KIT_ERR_NOT_FOUND;
}

KITRESULT kitOpenWithPrivateData(LPCWSTR path, int, const KIT_BUFFER* data, int, KIT_SESSION* session) {
    if (session) *session = nullptr;
    if (!path || !data || !session) return KIT_ERR_ARGUMENT;
    return KIT_ERR_NOT_FOUND;
}

// Copies the bytes, so the caller may free its buffer as soon as this returns. A size of 0 ends as
// KIT_ERR_DECODE.
KITRESULT kitOpenFromMemory(const KIT_BUFFER* data, int format, KIT_SESSION* session) {
    if (!data || !data->data) {
        if (session) *session = nullptr;
        return KIT_ERR_ARGUMENT;
    }
    return OpenEncoded(std::vector<BYTE>(data->data, data->data + data->size), format, session);
}

KITRESULT kitOpenFile(LPCWSTR path, int format, KIT_SESSION* session) {
    if (!path || !session) {
        if (session) *session = nullptr;
        return KIT_ERR_ARGUMENT;
    }
    *session = nullptr;
    std::vector<BYTE> bytes;
    // The limit equals the largest file ReadKitFile accepts, so what is read here is the whole
    // file.
    if (!ReadHead(path, kMaxKitFileBytes, bytes)) return KIT_ERR_FILE;
    return OpenEncoded(std::move(bytes), format, session);
}

KITRESULT kitOpenRawBitmap(const KIT_BITMAP* bitmap, KIT_SESSION* session) {
    if (!session) return KIT_ERR_ARGUMENT;
    *session = nullptr;
    if (!ValidBitmap(bitmap)) return KIT_ERR_ARGUMENT;
    const bool wide = bitmap->colorFormat == KIT_COLOR_ARGB8888;
    // Copies the pixels into a bitmap of the session's own, so the caller's buffer is not needed
    // afterwards. The final TRUE says that the first row given is the top one, and the masks tell
    // where each colour lies.
    BitmapPtr raw(FreeImage_ConvertFromRawBits(
        bitmap->buffer->data, bitmap->width, bitmap->height, bitmap->stride, wide ? 32 : 16,
        wide ? FI_RGBA_RED_MASK : FI16_565_RED_MASK, wide ? FI_RGBA_GREEN_MASK : FI16_565_GREEN_MASK,
        wide ? FI_RGBA_BLUE_MASK : FI16_565_BLUE_MASK, TRUE));
    if (!raw) return KIT_ERR_MEMORY;
    auto* opened = new (std::nothrow) KitSession;
    if (!opened) return KIT_ERR_MEMORY;
    opened->raw = std::move(raw);
    opened->width = bitmap->width;
    opened->height = bitmap->height;
    *session = opened;
    return KIT_OK;
}

// Gives the size as opened: after a quarter turn of a 4000 x 3000 picture it is still 4000 x 3000,
// although kitCrop then counts in 3000 x 4000.
KITRESULT kitGetSize(KIT_SESSION session, int32_t* width, int32_t* height) {
    if (!session || !width || !height) return KIT_ERR_ARGUMENT;
    *width = session->width;
    *height = session->height;
    return KIT_OK;
}

KITRESULT kitSetFastDecoding(KIT_SESSION session, BOOL fast) {
    if (!session) return KIT_ERR_ARGUMENT;
    session->fast = fast != FALSE;
    return KIT_OK;
}

// The mode has an effect only when kitRender is called with KIT_RENDER_SCALED.
KITRESULT kitSetRenderMode(KIT_SESSION session, int mode) {
    if (!session || (mode != KIT_RENDER_MODE_FIT && mode != KIT_RENDER_MODE_STRETCH)) return KIT_ERR_ARGUMENT;
    session->renderMode = mode;
    return KIT_OK;
}

// Opens the stretch in which kitSetRotation is accepted. A second begin without an end gives
// KIT_ERR_STATE.
KITRESULT kitBeginRotation(KIT_SESSION session) {
    if (!session) return KIT_ERR_ARGUMENT;
    if (session->rotating) return KIT_ERR_STATE;
    session->rotating = true;
    return KIT_OK;
}

KITRESULT kitSetRotation(KIT_SESSION session, int rotation) {
    if (!session) return KIT_ERR_ARGUMENT;
    if (!session->rotating) return KIT_ERR_STATE;
    if (rotation != KIT_ROTATE_90 && rotation != KIT_ROTATE_180 && rotation != KIT_ROTATE_270)
        return KIT_ERR_ARGUMENT;
    // Replaces the earlier rotation rather than adding to it: setting a quarter turn twice is
    // still one quarter turn.
    session->rotation = rotation;
    // A crop of the picture as it stood no longer fits it.
    session->cropped = false;
    return KIT_OK;
}

// Only closes the stretch; the rotation set in it stays in force for later crops and renders.
KITRESULT kitEndRotation(KIT_SESSION session) {
    if (!session) return KIT_ERR_ARGUMENT;
    if (!session->rotating) return KIT_ERR_STATE;
    session->rotating = false;
    return KIT_OK;
}

// The rectangle is measured on the whole turned picture, so a second crop replaces the first and
// is not relative to it. A refused crop leaves the earlier one standing. The sums are made in 64
// bits because x + width could overflow an int32_t.
KITRESULT kitCrop(KIT_SESSION session, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!session) return KIT_ERR_ARGUMENT;
    if (width < KIT_CROP_MIN || height < KIT_CROP_MIN || width > KIT_CROP_MAX || height > KIT_CROP_MAX ||
        x < 0 || y < 0 || int64_t{x} + width > session->TurnedWidth() ||
        int64_t{y} + height > session->TurnedHeight())
        return KIT_ERR_RANGE;
    session->cropped = true;
    session->cropX = x;
    session->cropY = y;
    session->cropWidth = width;
    session->cropHeight = height;
    return KIT_OK;
}

// The target is first written after every step that can fail, so on an error its pixels are as
// they were.
KITRESULT kitRender(KIT_SESSION session, const KIT_BITMAP* target, int flags) {
    if (!session || !ValidBitmap(target)) return KIT_ERR_ARGUMENT;
    const int32_t turnedWidth = session->TurnedWidth();
    const int32_t turnedHeight = session->TurnedHeight();
    const int32_t cropX = session->cropped ? session->cropX : 0;
    const int32_t cropY = session->cropped ? session->cropY : 0;
    const int32_t cropWidth = session->cropped ? session->cropWidth : turnedWidth;
    const int32_t cropHeight = session->cropped ? session->cropHeight : turnedHeight;

    // Where the picture lands in the target.
    int outWidth = cropWidth;
    int outHeight = cropHeight;
    if (flags & KIT_RENDER_SCALED) {
        if (session->renderMode == KIT_RENDER_MODE_STRETCH) {
            outWidth = target->width;
            outHeight = target->height;
        } else {
            // The smaller ratio keeps the whole picture inside: 4000 x 3000 into 200 x 200 gives
            // 0.05 and so 200 x 150. It may exceed 1, which enlarges small pictures.
            const double fit = std::min(static_cast<double>(target->width) / cropWidth,
                                        static_cast<double>(target->height) / cropHeight);
            outWidth = std::clamp(static_cast<int>(std::lround(cropWidth * fit)), 1, int{target->width});
            // A very thin picture keeps at least one row: 10000 x 10 into 100 x 100 has a fit of
            // 0.01, and the height of 0.1 would round to 0.
            outHeight = std::clamp(static_cast<int>(std::lround(cropHeight * fit)), 1, int{target->height});
        }
    }
    // The larger ratio, so that the decode is not too small in either direction. Stretching 4000 x
    // 3000 to 400 x 600 gives 0.1 and 0.2, and 0.2 is asked for.
    const double scale =
        std::max(static_cast<double>(outWidth) / cropWidth, static_cast<double>(outHeight) / cropHeight);
    BitmapPtr picture = session->Decode(scale);
    if (!picture) return KIT_ERR_DECODE;

    static const int kCounterClockwise[] = {90, 270, 180};  // by rotation code
    // The rotation code is the index into the table, so -1 must be skipped. FreeImage counts its
    // angles counter-clockwise. A new code needs an entry there and, if it swaps the sides, a
    // place in QuarterTurned.
    if (session->rotation >= 0) {
        picture.reset(FreeImage_Rotate(picture.get(), kCounterClockwise[session->rotation]));
        if (!picture) return KIT_ERR_MEMORY;
    }
    // The decoded picture may be smaller than the picture: the crop follows.
    const double decoded = static_cast<double>(FreeImage_GetWidth(picture.get())) / turnedWidth;
    if (session->cropped || decoded != 1.0) {
        // Maps the crop to the decoded size, with at least one pixel each way. At a decoded ratio
        // of 0.125, a crop from 100 with width 200 runs from 12 (12.5 cut) to 38 (37.5 rounded).
        // The copy's minimum then keeps the edge within the bitmap.
        const int left = static_cast<int>(cropX * decoded);
        const int top = static_cast<int>(cropY * decoded);
        const int right = std::max(left + 1, static_cast<int>(std::lround((cropX + cropWidth) * decoded)));
        const int bottom = std::max(top + 1, static_cast<int>(std::lround((cropY + cropHeight) * decoded)));
        picture.reset(FreeImage_Copy(picture.get(), left, top,
                                     std::min<int>(right, FreeImage_GetWidth(picture.get())),
                                     std::min<int>(bottom, FreeImage_GetHeight(picture.get()))));
        if (!picture) return KIT_ERR_MEMORY;
    }
    if (static_cast<int>(FreeImage_GetWidth(picture.get())) != outWidth ||
        static_cast<int>(FreeImage_GetHeight(picture.get())) != outHeight) {
        // Skipped when the size already fits. The box filter is the cheaper one, bilinear the
        // smoother.
        picture.reset(FreeImage_Rescale(picture.get(), outWidth, outHeight,
                                        session->fast ? FILTER_BOX : FILTER_BILINEAR));
        if (!picture) return KIT_ERR_MEMORY;
    }

    // The margin is black.
    for (int32_t row = 0; row < target->height; ++row)
        std::memset(
            target->buffer->data + static_cast<size_t>(row) * static_cast<size_t>(target->stride), 0,
            static_cast<size_t>(target->width) * static_cast<size_t>(BytesPerPixel(target->colorFormat)));
    // A scaled picture is centred: 200 x 150 in 200 x 200 starts at row 25. An unscaled one starts
    // at the top left, and WritePixels cuts what goes beyond the target.
    const bool scaled = (flags & KIT_RENDER_SCALED) != 0;
    WritePixels(picture.get(), *target, scaled ? (target->width - outWidth) / 2 : 0,
                scaled ? (target->height - outHeight) / 2 : 0);
    return KIT_OK;
}

// Frees the encoded bytes or raw bitmap with the session; null is allowed.
void kitDestroySession(KIT_SESSION session) {
    delete session;
}

void kitFreeBuffer(KIT_BUFFER* buffer) {
    if (!buffer) return;
    // The data goes first, because its pointer is stored in the struct released next.
    Release(buffer->data);
    Release(buffer);
}
