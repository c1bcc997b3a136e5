// The shell's file icons and DrawIconEx. Where icons are kept is the icon
// store's business (icon_store.h).
#include "platform/shell_icons.h"

#include <algorithm>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "icon_pictures.h"
#include "icon_store.h"
#include "platform/gdi.h"
#include "shortcut.h"

namespace platform {
namespace {

constexpr uint32_t kAlphaThreshold = 128;
constexpr uint32_t kColorBits = 0x00FFFFFFu;

// The path with its extension replaced by ".png".
std::u16string PicturePath(const std::u16string& path) {
    const size_t folder = path.find_last_of(u"\\/");
    const size_t dot = path.find_last_of(u'.');
    const bool hasExtension = dot != std::u16string::npos && (folder == std::u16string::npos || dot > folder);
    return (hasExtension ? path.substr(0, dot) : path) + u".png";
}

bool IsTransparent(uint32_t source) {
    return (source >> 24) < kAlphaThreshold;
}

// Each channel (s x alpha + t x (255 - alpha) + 127) / 255, rounded down. The
// sum fits 16 bits, and so does the division's exact stand-in (x + 1 +
// x / 256) / 256: the channels of several pixels are worked on at once.
uint32_t Blend(uint32_t source, uint32_t target) {
    const uint16_t alpha = static_cast<uint16_t>(source >> 24);
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const auto s = static_cast<uint16_t>((source >> shift) & 0xFF);
        const auto t = static_cast<uint16_t>((target >> shift) & 0xFF);
        const auto sum = static_cast<uint16_t>(s * alpha + t * (255 - alpha) + 127);
        out |= static_cast<uint32_t>(static_cast<uint16_t>(sum + 1 + (sum >> 8)) >> 8) << shift;
    }
    return out;
}

#if defined(__SSE2__)
// Blend of two pixels, their channels widened to 16 bits each.
__m128i BlendWide(__m128i source, __m128i target) {
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(source, 0xFF), 0xFF);
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(source, alpha),
                                    _mm_mullo_epi16(target, _mm_sub_epi16(_mm_set1_epi16(255), alpha))),
                      _mm_set1_epi16(127));
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sum, _mm_set1_epi16(1)), _mm_srli_epi16(sum, 8)), 8);
}
#endif

// Blends the sources over the target's pixels, as Blend does each. An
// opaque pixel gives its own colours and a clear one leaves the target's,
// exactly: four of either together (most of an icon) are taken at once.
void BlendRow(const uint32_t* sources, size_t count, uint32_t* target) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i colors = _mm_set1_epi32(static_cast<int>(kColorBits));
    const __m128i alphas = _mm_set1_epi32(static_cast<int>(~kColorBits));
    for (; i + 4 <= count; i += 4) {
        const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources + i));
        const __m128i alpha = _mm_and_si128(source, alphas);
        __m128i out = source;
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, alphas)) != 0xFFFF) {
            const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xFFFF) {
                out = under;
            } else {
                out = _mm_packus_epi16(
                    BlendWide(_mm_unpacklo_epi8(source, zero), _mm_unpacklo_epi8(under, zero)),
                    BlendWide(_mm_unpackhi_epi8(source, zero), _mm_unpackhi_epi8(under, zero)));
            }
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm_and_si128(out, colors));
    }
#endif
    for (; i < count; ++i) target[i] = Blend(sources[i], target[i]);
}

// Draws the sources over the target's pixels with one drawing step.
void DrawRow(const uint32_t* sources, size_t count, uint32_t* target, UINT step) {
    if (step == DI_MASK) {
        for (size_t i = 0; i < count; ++i) target[i] = IsTransparent(sources[i]) ? kColorBits : 0;
    } else if (step == DI_IMAGE) {
        for (size_t i = 0; i < count; ++i)
            target[i] = IsTransparent(sources[i]) ? 0 : sources[i] & kColorBits;
    } else {
        BlendRow(sources, count, target);
    }
}

// The pixels of a 32-bit DIB section.
struct Surface {
    uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    bool topDown = false;

    // Row y counted from the top.
    uint32_t* Row(int y) const {
        return reinterpret_cast<uint32_t*>(bits + static_cast<size_t>(topDown ? y : height - 1 - y) * stride);
    }
};

bool SurfaceOf(HGDIOBJ bitmap, Surface& surface) {
    DIBSECTION section{};
    if (!bitmap || GetObjectW(bitmap, sizeof section, &section) != static_cast<int>(sizeof section) ||
        section.dsBm.bmBitsPixel != 32 || !section.dsBm.bmBits)
        return false;
    surface = {static_cast<uint8_t*>(section.dsBm.bmBits), section.dsBm.bmWidth, section.dsBm.bmHeight,
               section.dsBm.bmWidthBytes, section.dsBmih.biHeight < 0};
    return true;
}

// Calls draw(target row, first target column, source pixels) for each row of
// the icon scaled (nearest pixel) to width x height at (x, y) that falls on a
// surface of the given size: the source pixels are those of the row's target
// columns that fall on it, from the first on. Rows scaled from one source row
// share its pixels.
template <class Draw>
void ForEachDrawnRow(const IconPixels& icon, int x, int y, int width, int height, int surfaceWidth,
                     int surfaceHeight, Draw draw) {
    const int64_t firstColumn = std::max<int64_t>(0, -static_cast<int64_t>(x));
    const int64_t endColumn = std::min<int64_t>(width, static_cast<int64_t>(surfaceWidth) - x);
    const int64_t firstRow = std::max<int64_t>(0, -static_cast<int64_t>(y));
    const int64_t endRow = std::min<int64_t>(height, static_cast<int64_t>(surfaceHeight) - y);
    if (firstColumn >= endColumn || firstRow >= endRow) return;
    std::vector<int> columns(static_cast<size_t>(endColumn - firstColumn));
    for (int64_t column = firstColumn; column < endColumn; ++column)
        columns[static_cast<size_t>(column - firstColumn)] = static_cast<int>(column * icon.width / width);
    std::vector<uint32_t> sources(columns.size());
    int64_t gathered = -1;
    for (int64_t row = firstRow; row < endRow; ++row) {
        const int64_t sourceRow = row * icon.height / height;
        if (sourceRow != gathered) {
            const uint32_t* line = &icon.pixels[static_cast<size_t>(sourceRow) * icon.width];
            for (size_t i = 0; i < columns.size(); ++i) sources[i] = line[columns[i]];
            gathered = sourceRow;
        }
        draw(static_cast<int>(y + row), static_cast<int>(x + firstColumn), sources);
    }
}

}  // namespace

HICON CreateStoredIcon(const IconPixels& icon) {
    return icons::Add(icon);
}

bool ReadStoredIcon(HICON icon, IconPixels& out) {
    const icons::Pixels pixels = icons::Find(icon);
    if (!pixels) return false;
    out = *pixels;
    return true;
}

BOOL DrawIconMaskAndColor(HICON icon, int width, int height, HBITMAP mask, HBITMAP color) {
    const icons::Pixels pixels = icons::Find(icon);
    Surface maskSurface, colorSurface;
    if (!pixels || !SurfaceOf(mask, maskSurface) || !SurfaceOf(color, colorSurface) ||
        maskSurface.width != colorSurface.width || maskSurface.height != colorSurface.height)
        return FALSE;
    if (width <= 0) width = pixels->width;
    if (height <= 0) height = pixels->height;
    ForEachDrawnRow(*pixels, 0, 0, width, height, colorSurface.width, colorSurface.height,
                    [&](int row, int column, const std::vector<uint32_t>& sources) {
                        DrawRow(sources.data(), sources.size(), maskSurface.Row(row) + column, DI_MASK);
                        BlendRow(sources.data(), sources.size(), colorSurface.Row(row) + column);
                    });
    return TRUE;
}

}  // namespace platform

DWORD_PTR SHGetFileInfo(LPCWSTR path, DWORD, SHFILEINFO* info, UINT infoSize, UINT flags) {
    if (!path || !*path || !info || infoSize < sizeof(SHFILEINFO) || flags != SHGFI_ICON) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string file = path;
    std::u16string target, arguments;
    if (platform::ReadShortcut(file, target, arguments)) file = target;
    platform::IconPixels icon;
    if (!platform::DecodePicture(platform::PicturePath(file), platform::kIconSide, icon)) return 0;
    HICON handle = platform::icons::Add(std::move(icon));
    if (!handle) return 0;
    info->hIcon = handle;
    return 1;
}

BOOL DestroyIcon(HICON icon) {
    switch (platform::icons::Remove(icon)) {
        case platform::icons::Removed::kRemoved:
            return TRUE;
        case platform::icons::Removed::kInUse:
            SetLastError(ERROR_LOCK_VIOLATION);
            return FALSE;
        case platform::icons::Removed::kNone:
            break;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT flags) {
    flags &= DI_NORMAL;
    if (!flags) return FALSE;
    const platform::icons::Pixels pixels = platform::icons::Find(icon);
    platform::Surface surface;
    if (!pixels || !platform::SurfaceOf(GetCurrentObject(dc, OBJ_BITMAP), surface)) return FALSE;
    if (width <= 0) width = pixels->width;
    if (height <= 0) height = pixels->height;
    platform::ForEachDrawnRow(*pixels, x, y, width, height, surface.width, surface.height,
                              [&](int row, int column, const std::vector<uint32_t>& sources) {
                                  platform::DrawRow(sources.data(), sources.size(), surface.Row(row) + column,
                                                    flags);
                              });
    return TRUE;
}
