/*
 * Holds one picture as an editable FreeImage bitmap, as a GL texture, or as both. Formats other
 * than QTC are decoded into the bitmap at load; the texture is built from it at the first request
 * and kept until the bitmap changes. QTC data and desktop captures skip the bitmap and become
 * textures directly. QTC loaded off the UI thread is only remembered, as a path or a copy of its
 * bytes, until a texture is asked for.
 */
#include "nuvex/Image.h"

#include <FreeImage.h>
#include <GLES/gl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "GLContext.h"
#include "nuvex/Debug.h"
#include "nuvex/QTCFile.h"
#include "nuvex/UIThread.h"
#include "platform/device.h"
#include "platform/display.h"
#include "platform/fast_alloc.h"
#include "platform/imaging_pictures.h"

namespace nuvex {

using Bstrlib::BString;

namespace {

constexpr char16_t kSource[] = u".\\src\\Image";
constexpr int kUploadFailedLine = 810;

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using BitmapPtr = std::unique_ptr<FIBITMAP, BitmapDeleter>;

struct MemoryDeleter {
    void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};
using MemoryPtr = std::unique_ptr<FIMEMORY, MemoryDeleter>;

// The text after the last "." with each UTF-16 unit narrowed to 8 bits.
std::string NarrowExtension(const BString& path) {
    const std::u16string_view text = path.View();
    const size_t dot = text.rfind(u'.');
    const std::u16string_view extension = dot == std::u16string_view::npos ? text : text.substr(dot + 1);
    std::string narrow;
    narrow.reserve(extension.size());
    for (char16_t unit : extension) narrow.push_back(static_cast<char>(unit & 0xFF));
    return narrow;
}

// The format FreeImage's type check finds in the bytes.
FREE_IMAGE_FORMAT FormatOf(unsigned char* data, size_t size) {
    if (size > std::numeric_limits<DWORD>::max()) return FIF_UNKNOWN;
    MemoryPtr memory(FreeImage_OpenMemory(data, static_cast<DWORD>(size)));
    return memory ? FreeImage_GetFileTypeFromMemory(memory.get(), 0) : FIF_UNKNOWN;
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using FilePtr = std::unique_ptr<void, HandleCloser>;

// FreeImage reads device files through the platform's file functions.
unsigned DLL_CALLCONV ReadDevice(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    if (size == 0 || count == 0) return 0;
    // Cut to the largest multiple of size that a DWORD holds, and multiplied in 64 bits so that
    // the product cannot wrap first.
    const uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(size) * count,
                                               std::numeric_limits<DWORD>::max() / size * size);
    DWORD read = 0;
    if (!ReadFile(static_cast<HANDLE>(handle), buffer, static_cast<DWORD>(wanted), &read, nullptr)) return 0;
    // Counts whole items: 10 bytes read with a size of 4 give 2.
    return read / size;
}

unsigned DLL_CALLCONV WriteNothing(void*, unsigned, unsigned, fi_handle) {
    return 0;
}

int DLL_CALLCONV SeekDevice(fi_handle handle, long offset, int origin) {
    if (offset < std::numeric_limits<LONG>::min() || offset > std::numeric_limits<LONG>::max()) return -1;
    // INVALID_SET_FILE_POINTER can also be the low half of a valid position, so only a last error
    // cleared beforehand tells failure from success.
    SetLastError(0);
    const DWORD position = SetFilePointer(static_cast<HANDLE>(handle), static_cast<LONG>(offset), nullptr,
                                          static_cast<DWORD>(origin));
    return position == INVALID_SET_FILE_POINTER && GetLastError() != 0 ? -1 : 0;
}

long DLL_CALLCONV TellDevice(fi_handle handle) {
    const DWORD position = SetFilePointer(static_cast<HANDLE>(handle), 0, nullptr, FILE_CURRENT);
    return position == INVALID_SET_FILE_POINTER ? -1 : static_cast<long>(position);
}

FilePtr OpenDeviceFile(const BString& path) {
    const HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // CreateFile reports failure with a value that is not null; as null it fails the caller's
    // plain test and is never passed to HandleCloser.
    return FilePtr(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

// The format FreeImage's type check finds in the file, from the first bytes
// that its checks read.
FREE_IMAGE_FORMAT FormatOfFile(const BString& path) {
    try {
        const FilePtr file = OpenDeviceFile(path);
        if (!file) return FIF_UNKNOWN;
        FreeImageIO io{&ReadDevice, &WriteNothing, &SeekDevice, &TellDevice};
        return FreeImage_GetFileTypeFromHandle(&io, file.get(), 0);
    } catch (const std::bad_alloc&) {
        return FIF_UNKNOWN;
    }
}

// The whole file; false when it cannot be read or memory for it runs out.
bool ReadWholeFile(const BString& path, std::string& bytes) {
    try {
        return platform::ReadDeviceFile(path.View(), bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The picture's bitmap, null when it cannot be made. JPEGs are decoded
// without FreeImage, whose Exif reader reads crafted blocks out of bounds.
FIBITMAP* Decode(const unsigned char* data, size_t size, FREE_IMAGE_FORMAT format) {
    try {
        return platform::imaging::LoadPicture(data, size, format);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

FREE_IMAGE_FORMAT QTCFormat() {
    return FreeImage_GetFIFFromFormat("QTC");
}

bool IsQTC(FREE_IMAGE_FORMAT format) {
    // FreeImage_GetFIFFromFormat gives FIF_UNKNOWN when no plugin has that name; without the first
    // test an unknown format would then pass as QTC.
    return format != FIF_UNKNOWN && format == QTCFormat();
}

bool CreateQTCTextureFromFile(const BString& path, boost::shared_ptr<TextureResource>& out) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) return false;
    return CreateQTCTexture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

// 8-bit channels of the frame as the 5-6-5 word the display holds.
uint16_t To565(const uint8_t* rgba) {
    // Drops the low bits of each channel: 255, 128, 8 become 31, 32, 1 and pack to 0xFC01.
    return static_cast<uint16_t>((rgba[0] >> 3) << 11 | (rgba[1] >> 2) << 5 | (rgba[2] >> 3));
}

}  // namespace

Image::~Image() {
    Clear();
}

// Returns to the empty state on which the loads build. Emptying both the path and the bytes keeps
// at most one of them set, which CreateDeferredTexture relies on when it tries the path first.
void Image::Clear() {
    if (m_pBitmap) FreeImage_Unload(m_pBitmap);
    m_pBitmap = nullptr;
    ReleaseTexture();
    m_bDeferred = false;
    m_bCanModify = false;
    m_DeferredPath = BString();
    m_DeferredData.clear();
    m_DeferredData.shrink_to_fit();
}

// Takes ownership of the bitmap, which must not be the current one, since that is unloaded first.
// The texture goes too, because it shows the old pixels.
void Image::ReplaceBitmap(FIBITMAP* bitmap) {
    ReleaseTexture();
    if (m_pBitmap) FreeImage_Unload(m_pBitmap);
    m_pBitmap = bitmap;
}

// Both tests count: a failed decode in LoadMemory leaves the flag set without a bitmap, while QTC
// and desktop pictures have the flag cleared.
bool Image::Editable() const {
    return m_bCanModify && m_pBitmap;
}

// The extension decides the format, and the contents are examined only when it is not recognised.
// A file of unknown format returns before Clear and leaves the old picture in place; a read or
// decode that fails later leaves the image empty.
bool Image::LoadFile(BString path) {
    FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(NarrowExtension(path).c_str());
    if (format == FIF_UNKNOWN) {
        format = FormatOfFile(path);
        if (format == FIF_UNKNOWN) return false;
    }
    Clear();

    if (!IsQTC(format)) {
        if (!UIThread::IsCurrent())
            Debug::RawTrace(u"[Veltra][Error] LoadFile(Image) is in difference thread\n");
        std::string bytes;
        if (!ReadWholeFile(path, bytes)) return false;
        m_pBitmap = Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), format);
        if (!m_pBitmap) return false;
        m_bCanModify = true;
        return true;
    }
    if (UIThread::IsCurrent()) {
        if (!CreateQTCTextureFromFile(path, m_Texture)) return false;
        m_bCanModify = false;
        return true;
    }
    // Success here means only that the path was stored. CreateDeferredTexture reads the file
    // later, so it must still be there then.
    Debug::RawTrace(u"[Veltra] Load texture in difference thread\n");
    m_DeferredPath = path;
    m_bDeferred = true;
    m_bCanModify = false;
    return true;
}

bool Image::LoadMemory(unsigned char* data, unsigned long size) {
    if (!data || size == 0) return false;
    const FREE_IMAGE_FORMAT format = FormatOf(data, size);
    if (format == FIF_UNKNOWN) return false;
    Clear();

    if (IsQTC(format)) {
        // Set on the UI thread as well, so that GetTexture takes the QTC branch and never looks
        // for a bitmap.
        m_bDeferred = true;
        m_bCanModify = false;
        if (UIThread::IsCurrent()) return CreateQTCTexture(data, size, m_Texture);
        Debug::RawTrace(u"[Veltra] Load texture in difference thread\n");
        m_DeferredData.assign(data, data + size);
        return true;
    }
    if (!UIThread::IsCurrent())
        Debug::RawTrace(u"[Veltra][Error] LoadMemor(Image) is in difference thread\n");
    m_pBitmap = Decode(data, size, format);
    m_bCanModify = true;
    return m_pBitmap != nullptr;
}

// Takes raw pixels in FreeImage's own layout: rows padded to 4 bytes, bottom row first. The data
// must hold pitch times height bytes: at 24 bits a width of 3 has 9 bytes of colour but a pitch of
// 12, so two rows take 24.
bool Image::LoadMemory(unsigned char* data, int width, int height, int bpp) {
    if (!data || width <= 0 || height <= 0 || bpp <= 0) return false;
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, bpp);
    if (!bitmap) return false;
    Clear();
    m_pBitmap = bitmap;
    const size_t bytes = static_cast<size_t>(FreeImage_GetPitch(bitmap)) * static_cast<size_t>(height);
    std::memcpy(FreeImage_GetBits(bitmap), data, bytes);
    m_bCanModify = true;
    return true;
}

// Encodes the bitmap, so a picture held only as a texture cannot be saved. The type is cast
// straight to FREE_IMAGE_FORMAT, so its values must match FreeImage's. On success the caller owns
// the buffer; on failure neither output is written.
bool Image::SaveMemory(unsigned char** out, unsigned long* size, ImageType type) {
    if (!out || !size || !m_pBitmap) return false;
    MemoryPtr memory(FreeImage_OpenMemory());
    if (!memory || !FreeImage_SaveToMemory(static_cast<FREE_IMAGE_FORMAT>(type), m_pBitmap, memory.get(), 0))
        return false;
    BYTE* encoded = nullptr;
    DWORD length = 0;
    if (!FreeImage_AcquireMemory(memory.get(), &encoded, &length) || length == 0) return false;
    auto* copy = static_cast<unsigned char*>(fast_malloc(length));
    if (!copy) return false;
    std::memcpy(copy, encoded, length);
    *out = copy;
    *size = length;
    return true;
}

// Reads the bitmap alone: QTC and desktop pictures, held only as textures, report 0, as does an
// empty image.
int Image::GetWidth() {
    return m_pBitmap ? static_cast<int>(FreeImage_GetWidth(m_pBitmap)) : 0;
}

int Image::GetHeight() {
    return m_pBitmap ? static_cast<int>(FreeImage_GetHeight(m_pBitmap)) : 0;
}

int Image::GetDepth() {
    return m_pBitmap ? static_cast<int>(FreeImage_GetBPP(m_pBitmap)) : 0;
}

bool Image::FlipHorizontal() {
    if (!Editable()) return false;
    ReleaseTexture();
    return FreeImage_FlipHorizontal(m_pBitmap) != FALSE;
}

bool Image::FlipVertical() {
    if (!Editable()) return false;
    ReleaseTexture();
    return FreeImage_FlipVertical(m_pBitmap) != FALSE;
}

// The new bitmap is made first and swapped in only when that worked, so a failure keeps the old
// picture and its texture.
bool Image::Rescale(int width, int height, ScaleFilter filter) {
    if (!Editable() || filter < FilterBox || filter > FilterLanczos3) return false;
    FIBITMAP* scaled = FreeImage_Rescale(m_pBitmap, width, height, static_cast<FREE_IMAGE_FILTER>(filter));
    if (!scaled) return false;
    ReplaceBitmap(scaled);
    return true;
}

bool Image::Rescale(int size, ScaleFilter filter) {
    if (!Editable()) return false;
    FIBITMAP* thumbnail = FreeImage_MakeThumbnail(m_pBitmap, size, filter != 0 ? TRUE : FALSE);
    if (!thumbnail) return false;
    ReplaceBitmap(thumbnail);
    return true;
}

// Pads instead of scaling: within the size limit, a 100 by 60 picture lands unscaled in the top
// left corner of a 128 by 64 canvas. A side above kMaxTextureSize is refused here, where
// RescaleForTexture shrinks it.
bool Image::ResizeForTexture() {
    if (!m_pBitmap) return false;
    const int width = GetWidth();
    const int height = GetHeight();
    if (width > kMaxTextureSize || height > kMaxTextureSize) return false;
    const int textureWidth = NextPowerTwo(width);
    const int textureHeight = NextPowerTwo(height);
    if (textureWidth == width && textureHeight == height) return true;
    BitmapPtr canvas(FreeImage_AllocateT(FreeImage_GetImageType(m_pBitmap), textureWidth, textureHeight,
                                         static_cast<int>(FreeImage_GetBPP(m_pBitmap)),
                                         FreeImage_GetRedMask(m_pBitmap), FreeImage_GetGreenMask(m_pBitmap),
                                         FreeImage_GetBlueMask(m_pBitmap)));
    if (!canvas) return false;
    const unsigned colours = FreeImage_GetColorsUsed(m_pBitmap);
    // Pasting copies palette indices, not colours, so the canvas needs the same palette for them
    // to mean the same.
    if (colours > 0 && FreeImage_GetPalette(canvas.get()) && FreeImage_GetPalette(m_pBitmap))
        std::memcpy(FreeImage_GetPalette(canvas.get()), FreeImage_GetPalette(m_pBitmap),
                    colours * sizeof(RGBQUAD));
    // An alpha above 255 pastes the pixels as they are.
    if (!FreeImage_Paste(canvas.get(), m_pBitmap, 0, 0, 256)) return false;
    ReplaceBitmap(canvas.release());
    return true;
}

// Scales each side on its own, so proportions can change: 100 by 60 becomes 128 by 64. Without a
// bitmap both sides are 0, NextPowerTwo(0) is 0 as well, and the answer is true with nothing done.
bool Image::RescaleForTexture() {
    const int textureWidth = NextPowerTwo(std::min(GetWidth(), kMaxTextureSize));
    const int textureHeight = NextPowerTwo(std::min(GetHeight(), kMaxTextureSize));
    if (textureWidth == GetWidth() && textureHeight == GetHeight()) return true;
    return Rescale(textureWidth, textureHeight, FilterBilinear);
}

bool Image::Crop(int left, int top, int right, int bottom) {
    if (!Editable()) return false;
    FIBITMAP* part = FreeImage_Copy(m_pBitmap, left, top, right, bottom);
    if (!part) return false;
    ReplaceBitmap(part);
    return true;
}

// Rounds up to a power of two: the shifts copy the highest set bit into all lower ones, and adding
// one carries past them. 100 goes through 99 and 127 to 128. Subtracting first keeps exact powers,
// as 64 goes through 63 back to 64. 0 wraps to all ones and back to 0.
int Image::NextPowerTwo(int n) {
    unsigned value = static_cast<unsigned>(n) - 1u;
    value |= value >> 1;
    value |= value >> 2;
    value |= value >> 4;
    value |= value >> 8;
    value |= value >> 16;
    return static_cast<int>(value + 1u);
}

bool Image::CreateDeferredTexture() {
    if (!m_DeferredPath.View().empty()) return CreateQTCTextureFromFile(m_DeferredPath, m_Texture);
    if (m_DeferredData.empty()) return false;
    // The copy stays until a texture is made from it: a request without a
    // current GL context makes none, and a later one on the UI thread may.
    if (!CreateQTCTexture(m_DeferredData.data(), m_DeferredData.size(), m_Texture)) return false;
    m_DeferredData.clear();
    m_DeferredData.shrink_to_fit();
    return true;
}

// Makes the texture at the first request and hands out the same one until it is released. The
// thread check only traces; for bitmaps it is the context test in CreateTexture that stops the
// work. The output is written only on success.
bool Image::GetTexture(boost::shared_ptr<TextureResource>& out) {
    TraceOffUIThread(u"[Veltra][Error] GetTexture isn't in UI Thread\n");
    if (m_bDeferred) {
        if (!m_Texture && !CreateDeferredTexture()) return false;
    } else if (!m_Texture) {
        if (!m_pBitmap) return false;
        unsigned format = 0;
        unsigned type = 0;
        BitmapPtr pixels(MakeTexturePixels(m_pBitmap, &format, &type));
        // The format doubles as the internal format because OpenGL ES 1.x requires the two to
        // match.
        if (!pixels || !CreateTexture(static_cast<int>(format), format, type, pixels.get(), m_Texture))
            return false;
    }
    if (!m_Texture) return false;
    out = m_Texture;
    return true;
}

boost::shared_ptr<TextureResource> Image::ScriptGetTexture() {
    TraceOffUIThread(u"[Veltra][Error] ScriptGetTexture isn't in UI Thread\n");
    boost::shared_ptr<TextureResource> texture;
    if (!GetTexture(texture)) return {};
    return texture;
}

bool Image::CreateTexture(int internalFormat, unsigned format, unsigned type, FIBITMAP* bitmap,
                          boost::shared_ptr<TextureResource>& out) {
    // A bitmap loaded as header only has no pixels; glTexImage2D would accept the null pointer and
    // leave the texture's contents undefined.
    if (!bitmap || !FreeImage_HasPixels(bitmap)) return false;
    return CreateTexture(internalFormat, static_cast<int>(FreeImage_GetWidth(bitmap)),
                         static_cast<int>(FreeImage_GetHeight(bitmap)), format, type,
                         FreeImage_GetBits(bitmap), out);
}

// Expects rows at GL's default 4-byte alignment, which FreeImage's padding matches; the first row
// in memory becomes the texture's first. The output stays untouched on failure.
bool Image::CreateTexture(int internalFormat, int width, int height, unsigned format, unsigned type,
                          unsigned char* pixels, boost::shared_ptr<TextureResource>& out) {
    TraceOffUIThread(u"[Veltra][Error] CreateTexture isn't in UI Thread\n");
    if (!HasCurrentGLContext()) return false;
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return false;
    glBindTexture(GL_TEXTURE_2D, name);
    // An error left by earlier drawing would otherwise pass for a failed upload and get the new
    // texture deleted.
    ClearGLErrors();
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, pixels);
    if (glGetError() != GL_NO_ERROR) {
        Debug::AssertFailure(u"false", kSource, kUploadFailedLine);
        glDeleteTextures(1, &name);
        return false;
    }
    // GL's default minifying filter expects mipmaps; with only level 0 uploaded the texture would
    // be incomplete and would not be applied.
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Without an alpha channel every texel samples as opaque.
    out = TextureResource::Create(name, format == GL_RGB);
    return true;
}

// Captures part of the frame into a 5-6-5 texture and keeps no bitmap, so the result cannot be
// edited or saved. A failure up to the frame read keeps the old picture; a later one leaves the
// image empty.
bool Image::LoadFromDesktop(RectF rect) {
    int frameWidth = 0;
    int frameHeight = 0;
    if (!platform::GetFrameSize(&frameWidth, &frameHeight)) return false;
    // Raw values carry 16 fraction bits. Both edges are rounded down, the far one after the sum: x
    // 10.5 and width 20.75 give 10 and 31, so 21 pixels. An x of -5 with width 20 gives 0 and 15.
    // Summing in 64 bits keeps large values from overflowing.
    const int64_t x0 = std::max<int64_t>(0, rect.x.Raw()) >> 16;
    const int64_t x1 =
        std::min<int64_t>(frameWidth, (static_cast<int64_t>(rect.x.Raw()) + rect.width.Raw()) >> 16);
    const int64_t y0 = std::max<int64_t>(0, rect.y.Raw()) >> 16;
    const int64_t y1 =
        std::min<int64_t>(frameHeight, (static_cast<int64_t>(rect.y.Raw()) + rect.height.Raw()) >> 16);
    const int width = static_cast<int>(x1 - x0);
    const int height = static_cast<int>(y1 - y0);
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return false;

    std::vector<uint8_t> frame;
    if (!platform::ReadFramePixels(static_cast<int>(x0), static_cast<int>(y0), width, height, frame))
        return false;
    Clear();
    const int textureWidth = NextPowerTwo(std::min(width, kMaxTextureSize));
    const int textureHeight = NextPowerTwo(std::min(height, kMaxTextureSize));

    // Rows go top row first, so that the rectangle's top row is the texture's first.
    BitmapPtr pixels;
    if (textureWidth == width && textureHeight == height) {
        pixels.reset(FreeImage_Allocate(width, height, 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK,
                                        FI16_565_BLUE_MASK));
        if (!pixels) return false;
        for (int row = 0; row < height; ++row) {
            BYTE* target = FreeImage_GetScanLine(pixels.get(), row);
            for (int x = 0; x < width; ++x) {
                const uint16_t word = To565(&frame[(static_cast<size_t>(row) * width + x) * 4]);
                std::memcpy(target + x * 2, &word, sizeof word);
            }
        }
    } else {
        // Scaled at 24 bits and reduced to 5-6-5 last, so that the box filter averages full 8-bit
        // channels.
        BitmapPtr full(FreeImage_Allocate(width, height, 24));
        if (!full) return false;
        for (int row = 0; row < height; ++row) {
            BYTE* target = FreeImage_GetScanLine(full.get(), row);
            for (int x = 0; x < width; ++x) {
                const uint8_t* source = &frame[(static_cast<size_t>(row) * width + x) * 4];
                target[x * 3 + FI_RGBA_RED] = source[0];
                target[x * 3 + FI_RGBA_GREEN] = source[1];
                target[x * 3 + FI_RGBA_BLUE] = source[2];
            }
        }
        BitmapPtr scaled(FreeImage_Rescale(full.get(), textureWidth, textureHeight, FILTER_BOX));
        if (!scaled) return false;
        pixels.reset(FreeImage_ConvertTo16Bits565(scaled.get()));
        if (!pixels) return false;
    }
    m_bCanModify = false;
    return CreateTexture(GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, pixels.get(), m_Texture);
}

}  // namespace nuvex
