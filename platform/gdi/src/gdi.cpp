/*
 * Implements the drawing calls on bitmaps in memory. Handles are keys into one table of shared
 * objects; a call looks its handles up, checks their types and then draws through a Canvas over
 * the bitmap selected in the DC. Window contexts draw on a surface kept per window, which
 * ReadWindowPixels reads back, while text goes through TextLayout, which calls a TextPainter for
 * glyphs and bars. The table and the objects are shared state guarded by GdiLock, which is not
 * recursive: Register, Lookup, Find, Stock and SurfaceOf expect it held, and BeginPaint and
 * EndPaint leave the locking to the functions they call.
 */
#include "platform/gdi.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <unordered_map>

#include "fonts.h"
#include "layout.h"
#include "platform/device.h"

namespace platform::gdi {

namespace {

// With `hollow` set, FillRect reports success but leaves the pixels alone.
struct Brush : GdiObject {
    COLORREF color = 0;
    bool hollow = false;
};

// Held by the handle table, by the contexts it is selected in and by the window surfaces; the
// pixels are freed when the last of them lets go.
struct Bitmap : GdiObject {
    int width = 0;
    int height = 0;
    // When true the first row in memory is the top one, otherwise the bottom one; Canvas::Row
    // hides the difference.
    bool topDown = false;
    int bitsPerPixel = 0;
    // Bytes from one row to the next, padding included.
    int stride = 0;
    bool green6 = true;  // 5-6-5 rather than 5-5-5 (16 bits per pixel)
    bool masks32 = false;  // 32 bits made with BI_BITFIELDS (the same 8-8-8 layout)
    std::unique_ptr<uint8_t[]> bits;
};

// `bitmap` is null for the screen and for a memory context before a bitmap is selected. Drawing
// then changes no pixels, but text can still be measured.
struct DC : GdiObject {
    bool screen = false;
    HWND window = nullptr;  // a context over a window's pixels
    std::shared_ptr<Bitmap> bitmap;
    std::shared_ptr<Font> font;
    COLORREF textColor = 0;
    COLORREF backColor = RGB(255, 255, 255);
    int backMode = OPAQUE;
};

struct Objects {
    std::unordered_map<uintptr_t, std::shared_ptr<GdiObject>> table;
    // Handles start above zero and rise by 4 without reuse, so a stale handle finds nothing rather
    // than a newer object.
    uintptr_t next = 0x10000;
    std::shared_ptr<DC> screen;
    // Handles by kind; the objects themselves stay in `table`, because DeleteObject refuses those
    // marked as stock.
    std::unordered_map<int, HGDIOBJ> stock;
    // The pixels of the windows painted so far, by window handle.
    std::unordered_map<uintptr_t, std::shared_ptr<Bitmap>> surfaces;
};

// Stock brushes of the system colours are kept apart from the other stock
// objects by this offset.
constexpr int kSysColorBrushBase = 1000;
// What GetDeviceCaps reports for a context without a bitmap of its own.
constexpr int kScreenBitsPerPixel = 16;
constexpr int kScreenDpi = 192;
// ExtEscape appends to this file, one number a line, and DisplayEscapes reads it back.
constexpr char kEscapesFile[] = "display-escapes";

// Not freed, so handles still resolve while static objects are being destroyed.
Objects& GetObjects() {
    static Objects* objects = new Objects;
    return *objects;
}

// Atomic because DrawTextW raises it before taking the lock and DrawTextCallCount reads it without
// one.
std::atomic<long> g_drawTextCalls{0};

HGDIOBJ Register(std::shared_ptr<GdiObject> object) {
    Objects& objects = GetObjects();
    const uintptr_t handle = objects.next;
    objects.next += 4;
    objects.table.emplace(handle, std::move(object));
    return reinterpret_cast<HGDIOBJ>(handle);
}

// Returns a shared pointer rather than a reference, so the object outlives its removal from the
// table for as long as the caller uses it.
std::shared_ptr<GdiObject> Lookup(HGDIOBJ handle) {
    Objects& objects = GetObjects();
    auto found = objects.table.find(reinterpret_cast<uintptr_t>(handle));
    return found == objects.table.end() ? nullptr : found->second;
}

// Null for an unknown handle and also for one of another type, so one test covers both kinds of
// wrong argument.
template <class T>
std::shared_ptr<T> LookupAs(HGDIOBJ handle) {
    return std::dynamic_pointer_cast<T>(Lookup(handle));
}

// Searches the whole table, as objects do not know their handles. Null when the object's handle
// was deleted while the object was still selected.
HGDIOBJ Find(const std::shared_ptr<GdiObject>& object) {
    if (!object) return nullptr;
    for (const auto& [handle, held] : GetObjects().table)
        if (held == object) return reinterpret_cast<HGDIOBJ>(handle);
    return nullptr;
}

// The zeroed description has height 0 and no face name, which MakeFont turns into the default
// family at its default cell height. Null when that family has no face.
std::shared_ptr<Font> DefaultFont() {
    LOGFONTW log{};
    log.lfWeight = FW_NORMAL;
    log.lfCharSet = DEFAULT_CHARSET;
    return MakeFont(log);
}

bool IsSysColor(int index) {
    return index >= 0 && index <= COLOR_INFOBK;
}

// A zeroed bitmap; null when the pixels cannot be had.
std::shared_ptr<Bitmap> MakeBitmap(int width, int height, int bitsPerPixel, bool topDown, bool green6) {
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->topDown = topDown;
    bitmap->green6 = green6;
    // Rounds the row up to a multiple of 4 bytes: 3 pixels of 16 bits are 48 bits, (48 + 31) / 32
    // * 4 = 8 bytes. The 64-bit product keeps wide rows from overflowing before the division.
    bitmap->stride = static_cast<int>((static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4);
    // The trailing parentheses zero the pixels, and nothrow turns a failed allocation into the
    // null result.
    bitmap->bits.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bitmap->stride) * height]());
    return bitmap->bits ? bitmap : nullptr;
}

// The stock objects, made on first use and never deleted.
HGDIOBJ Stock(int kind) {
    Objects& objects = GetObjects();
    auto found = objects.stock.find(kind);
    if (found != objects.stock.end()) return found->second;
    std::shared_ptr<GdiObject> object;
    // System colour brushes use kinds from 1000 up: COLOR_WINDOW, index 5, is kind 1005 here.
    if (kind >= kSysColorBrushBase && IsSysColor(kind - kSysColorBrushBase)) {
        auto brush = std::make_shared<Brush>();
        brush->color = GetSysColor(kind - kSysColorBrushBase);
        object = brush;
    } else if (kind == WHITE_BRUSH || kind == BLACK_BRUSH || kind == NULL_BRUSH) {
        auto brush = std::make_shared<Brush>();
        brush->color = kind == WHITE_BRUSH ? RGB(255, 255, 255) : RGB(0, 0, 0);
        brush->hollow = kind == NULL_BRUSH;
        object = brush;
    } else if (kind == SYSTEM_FONT || kind == DEFAULT_GUI_FONT) {
        object = DefaultFont();
    }
    // An unknown kind, or a font that could not be made, is not remembered, so a later call tries
    // again.
    if (!object) return nullptr;
    object->stock = true;
    HGDIOBJ handle = Register(object);
    objects.stock.emplace(kind, handle);
    return handle;
}

// A pixel target over a bitmap, in top-down rows.
class Canvas {
public:
    // Keeps a reference only; the bitmap must outlive the canvas.
    explicit Canvas(Bitmap& bitmap) : m_Bitmap(bitmap) {}

    int Width() const { return m_Bitmap.width; }
    int Height() const { return m_Bitmap.height; }

    // Mixes the colour in with the coverage (0..255).
    void Blend(int x, int y, COLORREF color, int coverage) {
        // Coordinates outside the bitmap are dropped here. BlendInRow does no such check, so its
        // callers must clip first.
        if (coverage <= 0 || x < 0 || y < 0 || x >= Width() || y >= Height()) return;
        BlendInRow(Row(y), x, color, coverage);
    }

    // The same for a coverage above 0 at a column of the bitmap, in the row
    // at `row` (as Row gives it).
    void BlendInRow(uint8_t* row, int x, COLORREF color, int coverage) {
        if (coverage >= 255) {
            Write(row, x, GetRValue(color), GetGValue(color), GetBValue(color));
            return;
        }
        int r, g, b;
        Read(row, x, r, g, b);
        // Moves each channel from the old value towards the new: 200 under 0 at coverage 128 gives
        // 200 - 25600 / 255 = 100.
        const auto mix = [coverage](int under, int over) { return under + (over - under) * coverage / 255; };
        Write(row, x, mix(r, GetRValue(color)), mix(g, GetGValue(color)), mix(b, GetBValue(color)));
    }

    COLORREF Get(int x, int y) const {
        int r, g, b;
        Read(Row(y), x, r, g, b);
        return RGB(r, g, b);
    }

    // The colour as this bitmap's format keeps it.
    COLORREF Quantize(COLORREF color) const {
        // A 32-bit bitmap keeps all 8 bits of a channel, so only the top byte is cleared. For 16
        // bits the colour is written and read back: red 100 becomes 12 of 31 in storage and
        // returns as 98, the value Get gives for such a pixel.
        if (m_Bitmap.bitsPerPixel == 32) return color & 0xFFFFFF;
        uint8_t pixel[4] = {};
        // Write changes just the local buffer passed to it, so casting away const leaves the
        // bitmap untouched.
        const_cast<Canvas*>(this)->Write(pixel, 0, GetRValue(color), GetGValue(color), GetBValue(color));
        int r, g, b;
        Read(pixel, 0, r, g, b);
        return RGB(r, g, b);
    }

    // Covers the rectangle (clipped to the bitmap) with the colour.
    void Fill(const RECT& rect, COLORREF color) {
        const LONG left = std::max<LONG>(rect.left, 0), right = std::min<LONG>(rect.right, Width());
        const LONG top = std::max<LONG>(rect.top, 0), bottom = std::min<LONG>(rect.bottom, Height());
        // Must come before the first Write, which would otherwise touch a pixel outside an empty
        // range. An empty height needs no test, as the loop below does not run.
        if (left >= right) return;
        for (LONG y = top; y < bottom; ++y) {
            uint8_t* row = Row(y);
            Write(row, left, GetRValue(color), GetGValue(color), GetBValue(color));
            // Doubles the filled run with each copy.
            const size_t size = static_cast<size_t>(m_Bitmap.bitsPerPixel / 8);
            uint8_t* start = row + static_cast<size_t>(left) * size;
            const size_t total = static_cast<size_t>(right - left) * size;
            // For 5 pixels of 4 bytes, 20 in all, the copies are 4, 8 and then 4 bytes. A copy is
            // no longer than the run already filled, so source and target do not overlap, as
            // memcpy requires.
            for (size_t done = size; done < total; done *= 2)
                std::memcpy(start + done, start, std::min(done, total - done));
        }
    }

    // The bytes of row y (from the top), which must lie in the bitmap.
    uint8_t* Row(int y) const {
        // In a bottom-up bitmap of 10 rows, row 0 from the top is row 9 in memory.
        return m_Bitmap.bits.get() +
               static_cast<ptrdiff_t>(m_Bitmap.topDown ? y : Height() - 1 - y) * m_Bitmap.stride;
    }

private:
    // Widens stored channels to 0..255 so that the maximum maps to 255: 31 * 255 / 31, or 63 * 255
    // / 63 for six-bit green.
    void Read(const uint8_t* row, int x, int& r, int& g, int& b) const {
        if (m_Bitmap.bitsPerPixel == 32) {
            const uint8_t* p = row + x * 4;
            b = p[0], g = p[1], r = p[2];
            return;
        }
        uint16_t word;
        // Copied rather than read through a cast pointer, which avoids alignment and aliasing
        // trouble; Write does the same.
        std::memcpy(&word, row + x * 2, sizeof word);
        if (m_Bitmap.green6) {
            r = (word >> 11) * 255 / 31, g = ((word >> 5) & 63) * 255 / 63, b = (word & 31) * 255 / 31;
        } else {
            r = ((word >> 10) & 31) * 255 / 31, g = ((word >> 5) & 31) * 255 / 31, b = (word & 31) * 255 / 31;
        }
    }

    void Write(uint8_t* row, int x, int r, int g, int b) {
        if (m_Bitmap.bitsPerPixel == 32) {
            uint8_t* p = row + x * 4;
            p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r);
            // The fourth byte carries no colour here and is cleared.
            p[3] = 0;
            return;
        }
        // Adding 127 rounds to the nearest level instead of down. Full intensity gives exactly the
        // maximum: (255 * 31 + 127) / 255 = 31.
        const auto scale = [](int value, int max) { return (value * max + 127) / 255; };
        const uint16_t word =
            m_Bitmap.green6
                ? static_cast<uint16_t>((scale(r, 31) << 11) | (scale(g, 63) << 5) | scale(b, 31))
                : static_cast<uint16_t>((scale(r, 31) << 10) | (scale(g, 31) << 5) | scale(b, 31));
        std::memcpy(row + x * 2, &word, sizeof word);
    }

    Bitmap& m_Bitmap;
};

// Draws laid-out text into a DC's bitmap, clipped to a rectangle.
class TextPainter : public IGlyphPainter {
public:
    // Canvas and context are held by reference and must outlive the painter; the clip is copied.
    TextPainter(Canvas& canvas, const DC& dc, const RECT& clip) : m_Canvas(canvas), m_DC(dc), m_Clip(clip) {}

    // The glyph's columns and rows that lie within the clip and the bitmap
    // are found once; its texels without coverage leave their pixels alone.
    void Glyph(const GlyphImage& image, int penX, int baseline) override {
        const int64_t left = static_cast<int64_t>(penX) + image.left;
        const int64_t top = static_cast<int64_t>(baseline) - image.top;
        // The bounds are in the glyph's own columns and rows. With the glyph's left edge at 8 and
        // the clip's at 12, x0 is 4, so the first four columns are skipped. The 64-bit sums cannot
        // overflow at extreme positions.
        const int64_t x0 = std::max<int64_t>({0, m_Clip.left - left, -left});
        const int64_t x1 = std::min<int64_t>({image.width, m_Clip.right - left, m_Canvas.Width() - left});
        const int64_t y0 = std::max<int64_t>({0, m_Clip.top - top, -top});
        const int64_t y1 = std::min<int64_t>({image.rows, m_Clip.bottom - top, m_Canvas.Height() - top});
        const COLORREF color = m_DC.textColor;
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t* coverage = image.coverage.data() + y * image.width;
            uint8_t* row = m_Canvas.Row(static_cast<int>(top + y));
            for (int64_t x = x0; x < x1; ++x) {
                if (coverage[x] != 0)
                    m_Canvas.BlendInRow(row, static_cast<int>(left + x), color, coverage[x]);
            }
        }
    }

    void Bar(const RECT& bar, bool background) override {
        RECT clipped{std::max(bar.left, m_Clip.left), std::max(bar.top, m_Clip.top),
                     std::min(bar.right, m_Clip.right), std::min(bar.bottom, m_Clip.bottom)};
        // Background bars appear only in OPAQUE mode; other bars, drawn in the text colour, ignore
        // the mode. Fill discards a bar that clipping left empty or inverted.
        if (background && m_DC.backMode != OPAQUE) return;
        m_Canvas.Fill(clipped, background ? m_DC.backColor : m_DC.textColor);
    }

private:
    Canvas& m_Canvas;
    const DC& m_DC;
    RECT m_Clip;
};

// Sets one of a context's colours; the one it replaces, CLR_INVALID for no context.
COLORREF SetContextColor(HDC dc, COLORREF DC::*member, COLORREF color) {
    std::lock_guard<std::mutex> lock(GdiLock());
    auto context = LookupAs<DC>(dc);
    if (!context) return CLR_INVALID;
    // `member` selects the field, so both colour setters share this code; the new value is stored
    // with its top byte cleared.
    const COLORREF previous = (*context).*member;
    (*context).*member = color & 0xFFFFFF;
    return previous;
}

}  // namespace

long DrawTextCallCount() {
    return g_drawTextCalls.load();
}

std::u16string FindFontFile(std::u16string_view family) {
    std::lock_guard<std::mutex> lock(GdiLock());
    return FontFileOf(family);
}

// Gives the recorded escapes in the order written. A missing file gives an empty list, and reading
// stops at the first thing that is not a number.
std::vector<int> DisplayEscapes() {
    std::vector<int> escapes;
    std::ifstream in(DeviceSystemPath(kEscapesFile));
    int escape = 0;
    while (in >> escape) escapes.push_back(escape);
    return escapes;
}

// False for a window that has had no surface made by GetDC, or that no longer exists. `width` and
// `height` may be null.
bool ReadWindowPixels(HWND window, int* width, int* height, std::vector<uint32_t>& pixels) {
    std::lock_guard<std::mutex> lock(GdiLock());
    Objects& objects = GetObjects();
    auto found = objects.surfaces.find(reinterpret_cast<uintptr_t>(window));
    if (found == objects.surfaces.end() || !IsWindow(window)) return false;
    const Bitmap& surface = *found->second;
    pixels.resize(static_cast<size_t>(surface.width) * surface.height);
    for (int y = 0; y < surface.height; ++y) {
        // Surfaces are made by SurfaceOf as 32-bit and top-down, so rows and pixels can be
        // addressed directly here; changing that format means changing this loop.
        const uint8_t* row = surface.bits.get() + static_cast<ptrdiff_t>(y) * surface.stride;
        for (int x = 0; x < surface.width; ++x) {
            const uint8_t* p = row + x * 4;
            // Packs blue, green and red bytes into 0x00RRGGBB, which has red and blue the other
            // way round from COLORREF.
            pixels[static_cast<size_t>(y) * surface.width + x] =
                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
        }
    }
    if (width) *width = surface.width;
    if (height) *height = surface.height;
    return true;
}

}  // namespace platform::gdi

using namespace platform::gdi;

namespace {

// The window's surface, made or remade at its client size; GdiLock held.
std::shared_ptr<Bitmap> SurfaceOf(HWND window) {
    Objects& objects = GetObjects();
    // Handles are never reused within a process: surfaces of windows that are
    // gone are simply dropped.
    std::erase_if(objects.surfaces,
                  [](const auto& entry) { return !IsWindow(reinterpret_cast<HWND>(entry.first)); });
    DWORD process = 0;
    RECT client{};
    GetWindowThreadProcessId(window, &process);
    // Windows of other processes have no surface here, and neither does one whose client rectangle
    // cannot be had.
    if (process != GetCurrentProcessId() || !GetClientRect(window, &client)) return nullptr;
    // An empty client area still gets a 1 by 1 bitmap, so the context has something to draw on.
    const int width = std::max<int>(1, client.right - client.left);
    const int height = std::max<int>(1, client.bottom - client.top);
    auto& surface = objects.surfaces[reinterpret_cast<uintptr_t>(window)];
    // A change of size starts again with a zeroed bitmap and loses the old pixels. A context
    // obtained earlier keeps drawing on the old bitmap, which its shared pointer holds.
    if (!surface || surface->width != width || surface->height != height)
        surface = MakeBitmap(width, height, 32, true, false);
    return surface;
}

}  // namespace

// A window gets a new context and handle on each call, to be given back with ReleaseDC. A null
// window gets the one screen context, made on first use and returned under the same handle
// afterwards.
HDC GetDC(HWND window) {
    std::lock_guard<std::mutex> lock(GdiLock());
    Objects& objects = GetObjects();
    if (window) {
        auto surface = SurfaceOf(window);
        if (!surface) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        auto context = std::make_shared<DC>();
        context->window = window;
        context->bitmap = surface;
        context->font = LookupAs<Font>(Stock(SYSTEM_FONT));
        return static_cast<HDC>(Register(context));
    }
    if (!objects.screen) {
        objects.screen = std::make_shared<DC>();
        objects.screen->screen = true;
        objects.screen->stock = true;
        objects.screen->font = LookupAs<Font>(Stock(SYSTEM_FONT));
        Register(objects.screen);
    }
    return static_cast<HDC>(Find(objects.screen));
}

int ReleaseDC(HWND window, HDC dc) {
    std::lock_guard<std::mutex> lock(GdiLock());
    auto found = LookupAs<DC>(dc);
    // The window must be the one the context was made for; a memory context is refused, having no
    // window. Releasing the screen context reports success but keeps it registered.
    if (found && found->window && found->window == window) {
        GetObjects().table.erase(reinterpret_cast<uintptr_t>(dc));
        return 1;
    }
    return found && found->screen ? 1 : 0;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
    if (!paint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *paint = PAINTSTRUCT{};
    // A null window is turned away here, as GetDC would hand out the screen context for it.
    // GdiLock is not held, since GetDC takes it.
    HDC dc = window ? GetDC(window) : nullptr;
    if (!dc) return nullptr;
    ValidateRect(window, nullptr);
    paint->hdc = dc;
    // The whole client area is reported as needing paint, whatever part was invalid.
    GetClientRect(window, &paint->rcPaint);
    return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    return paint && ReleaseDC(window, paint->hdc) ? TRUE : FALSE;
}

HDC CreateCompatibleDC(HDC dc) {
    std::lock_guard<std::mutex> lock(GdiLock());
    // A null `dc` is allowed; a non-null one must be a context, though nothing else is taken from
    // it.
    if (dc && !LookupAs<DC>(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto memory = std::make_shared<DC>();
    memory->font = LookupAs<Font>(Stock(SYSTEM_FONT));
    return static_cast<HDC>(Register(memory));
}

BOOL DeleteDC(HDC dc) {
    std::lock_guard<std::mutex> lock(GdiLock());
    auto found = LookupAs<DC>(dc);
    // The screen context is shared by its users and so cannot be deleted. Bitmaps and fonts
    // selected in a deleted context remain under their own handles.
    if (!found || found->screen) return FALSE;
    GetObjects().table.erase(reinterpret_cast<uintptr_t>(dc));
    return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    std::lock_guard<std::mutex> lock(GdiLock());
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& header = info->bmiHeader;
    const int64_t width = header.biWidth;
    // Widened before the negation, because the lowest LONG has no positive counterpart in its own
    // type.
    const int64_t height = header.biHeight < 0 ? -static_cast<int64_t>(header.biHeight) : header.biHeight;
    // A temporary holder for the format while the header is checked; MakeBitmap replaces it below.
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->bitsPerPixel = header.biBitCount;
    // The limit of 0x8000 on both sides also keeps the stride well within an int.
    bool valid = header.biSize >= sizeof(BITMAPINFOHEADER) && header.biPlanes == 1 && width > 0 &&
                 height > 0 && width <= 0x8000 && height <= 0x8000;
    // The three masks follow the header in place of a colour table. The green one alone tells
    // 5-6-5 from 5-5-5, but all three must match one of those layouts exactly.
    if (header.biBitCount == 16 && header.biCompression == BI_BITFIELDS) {
        DWORD masks[3];
        std::memcpy(masks, info->bmiColors, sizeof masks);
        bitmap->green6 = masks[1] == 0x07E0;
        valid = valid && ((masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) ||
                          (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F));
    } else if (header.biBitCount == 16 && header.biCompression == BI_RGB) {
        // 16 bits without masks means 5-5-5 by the DIB format's definition.
        bitmap->green6 = false;
    } else if (header.biBitCount == 32 && header.biCompression == BI_BITFIELDS) {
        DWORD masks[3];
        std::memcpy(masks, info->bmiColors, sizeof masks);
        valid = valid && masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 && masks[2] == 0x000000FF;
    } else {
        // What is left is accepted only as plain 32-bit; other depths and compressions are
        // refused.
        valid = valid && header.biBitCount == 32 && header.biCompression == BI_RGB;
    }
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bitmap = MakeBitmap(static_cast<int>(width), static_cast<int>(height), header.biBitCount,
                        header.biHeight < 0, bitmap->green6);
    if (!bitmap) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Set after MakeBitmap, which does not know it; GetObjectW uses it to report the masks the
    // bitmap was made with.
    bitmap->masks32 = header.biBitCount == 32 && header.biCompression == BI_BITFIELDS;
    // The pixels belong to the bitmap: the caller must not free them, and the pointer dies with
    // the bitmap.
    if (bits) *bits = bitmap->bits.get();
    return static_cast<HBITMAP>(Register(bitmap));
}

HGDIOBJ GetStockObject(int object) {
    std::lock_guard<std::mutex> lock(GdiLock());
    return Stock(object);
}

// Takes fonts and bitmaps; for other objects, brushes included, the result is null and the context
// is unchanged. Null also comes back when nothing was selected before, as with the first bitmap of
// a memory context.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    std::lock_guard<std::mutex> lock(GdiLock());
    auto context = LookupAs<DC>(dc);
    auto selected = Lookup(object);
    if (!context || !selected) return nullptr;
    if (auto font = std::dynamic_pointer_cast<Font>(selected)) {
        HGDIOBJ previous = Find(context->font);
        context->font = font;
        return previous;
    }
    if (auto bitmap = std::dynamic_pointer_cast<Bitmap>(selected)) {
        // The screen context has to stay without a bitmap.
        if (context->screen) return nullptr;
        HGDIOBJ previous = Find(context->bitmap);
        context->bitmap = bitmap;
        return previous;
    }
    return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> lock(GdiLock());
    auto found = Lookup(object);
    // Contexts are left to DeleteDC. Deleting an object that is still selected removes just its
    // handle; the context's shared pointer keeps it usable until something else is selected.
    if (!found || found->stock || std::dynamic_pointer_cast<DC>(found)) return FALSE;
    GetObjects().table.erase(reinterpret_cast<uintptr_t>(object));
    return TRUE;
}

// Fonts are copied up to `size` bytes. A bitmap needs room for a BITMAP at least and gets the full
// DIBSECTION if that fits. The result is the number of bytes written, 0 on failure.
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
    std::lock_guard<std::mutex> lock(GdiLock());
    auto found = Lookup(object);
    if (!buffer || size < 0) return 0;
    if (auto font = std::dynamic_pointer_cast<Font>(found)) {
        const int bytes = std::min<int>(size, sizeof(LOGFONTW));
        std::memcpy(buffer, &font->log, static_cast<size_t>(bytes));
        return bytes;
    }
    if (auto bitmap = std::dynamic_pointer_cast<Bitmap>(found)) {
        if (size < static_cast<int>(sizeof(BITMAP))) return 0;
        DIBSECTION info{};
        info.dsBm = {0,
                     bitmap->width,
                     bitmap->height,
                     bitmap->stride,
                     1,
                     static_cast<WORD>(bitmap->bitsPerPixel),
                     bitmap->bits.get()};
        if (size < static_cast<int>(sizeof(DIBSECTION))) {
            std::memcpy(buffer, &info.dsBm, sizeof info.dsBm);
            return sizeof info.dsBm;
        }
        BITMAPINFOHEADER& header = info.dsBmih;
        header.biSize = sizeof header;
        header.biWidth = bitmap->width;
        // The sign carries the row order, as in the header CreateDIBSection takes.
        header.biHeight = bitmap->topDown ? -bitmap->height : bitmap->height;
        header.biPlanes = 1;
        header.biBitCount = static_cast<WORD>(bitmap->bitsPerPixel);
        header.biSizeImage = static_cast<DWORD>(bitmap->stride) * static_cast<DWORD>(bitmap->height);
        // 16-bit bitmaps are reported with masks even when made as BI_RGB, so the reader learns
        // the green width from the masks alone.
        if (bitmap->bitsPerPixel == 16) {
            header.biCompression = BI_BITFIELDS;
            const DWORD red = bitmap->green6 ? 0xF800 : 0x7C00;
            const DWORD green = bitmap->green6 ? 0x07E0 : 0x03E0;
            info.dsBitfields[0] = red;
            info.dsBitfields[1] = green;
            info.dsBitfields[2] = 0x001F;
        } else if (bitmap->masks32) {
            header.biCompression = BI_BITFIELDS;
            info.dsBitfields[0] = 0x00FF0000;
            info.dsBitfields[1] = 0x0000FF00;
            info.dsBitfields[2] = 0x000000FF;
        }
        std::memcpy(buffer, &info, sizeof info);
        return sizeof info;
    }
    return 0;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
    std::lock_guard<std::mutex> lock(GdiLock());
    auto context = LookupAs<DC>(dc);
    if (!context) return nullptr;
    if (type == OBJ_BITMAP) return Find(context->bitmap);
    if (type == OBJ_FONT) return Find(context->font);
    return nullptr;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    std::lock_guard<std::mutex> lock(GdiLock());
    auto context = LookupAs<DC>(dc);
    auto fill = LookupAs<Brush>(brush);
    if (!context || !fill || !rect) return 0;
    // Without a bitmap, or with a hollow brush, the call still succeeds; 0 is kept for bad
    // arguments.
    if (context->bitmap && !fill->hollow) {
        Canvas canvas(*context->bitmap);
        canvas.Fill(*rect, fill->color);
    }
    return 1;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    std::lock_guard<std::mutex> lock(GdiLock());
    auto brush = std::make_shared<Brush>();
    brush->color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(Register(brush));
}

HBRUSH GetSysColorBrush(int index) {
    // Checked before the offset is added, so an index out of range cannot select some other stock
    // kind.
    if (!IsSysColor(index)) return nullptr;
    std::lock_guard<std::mutex> lock(GdiLock());
    return static_cast<HBRUSH>(Stock(kSysColorBrushBase + index));
}

BOOL GetTextMetrics(HDC dc, LPTEXTMETRIC metrics) {
    std::lock_guard<std::mutex> lock(GdiLock());
    auto context = LookupAs<DC>(dc);
    if (!context || !context->font || !metrics) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Font& font = *context->font;
    *metrics = TEXTMETRIC{};
    metrics->tmHeight = font.ascent + font.descent;
    metrics->tmAscent = font.ascent;
    metrics->tmDescent = font.descent;
    // The part of the line height beyond the em size: ascent 15 and descent 4 with an em of 16
    // leave 3. Held at 0 for faces whose em exceeds their height.
    metrics->tmInternalLeading = std::max(0, font.ascent + font.descent - font.emPixels);
    // The widths are estimates from the em size, not measurements of glyphs.
    metrics->tmAveCharWidth = font.emPixels / 2;
    metrics->tmMaxCharWidth = font.emPixels;
    metrics->tmWeight = font.log.lfWeight ? font.log.lfWeight : FW_NORMAL;
    metrics->tmDigitizedAspectX = kScreenDpi;
    metrics->tmDigitizedAspectY = kScreenDpi;
    metrics->tmFirstChar = u' ';
    metrics->tmLastChar = 0xFFFD;
    metrics->tmDefaultChar = u'?';
    metrics->tmBreakChar = u' ';
    metrics->tmItalic = font.log.lfItalic;
    metrics->tmCharSet = font.log.lfCharSet;
    return TRUE;
}

int GetDeviceCaps(HDC dc, int index) {
    std::lock_guard<std::mutex> lock(GdiLock());
    auto context = LookupAs<DC>(dc);
    if (!context) return 0;
    // A null `bitmap` selects the screen's figures below, which a memory context without a bitmap
    // therefore reports too.
    const Bitmap* bitmap = context->screen ? nullptr : context->bitmap.get();
    switch (index) {
        case HORZRES:
            return bitmap ? bitmap->width : kScreenWidth;
        case VERTRES:
            return bitmap ? bitmap->height : kScreenHeight;
        case BITSPIXEL:
            return bitmap ? bitmap->bitsPerPixel : kScreenBitsPerPixel;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return kScreenDpi;
        default:
            return 0;
    }
}

BOOL TransparentImage(HDC destination, int x, int y, int width, int height, HDC source, int sourceX,
                      int sourceY, int sourceWidth, int sourceHeight, COLORREF transparent) {
    std::lock_guard<std::mutex> lock(GdiLock());
    auto to = LookupAs<DC>(destination);
    auto from = LookupAs<DC>(source);
    if (!to || !from || !to->bitmap || !from->bitmap || width <= 0 || height <= 0 || sourceWidth <= 0 ||
        sourceHeight <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Canvas target(*to->bitmap);
    const Canvas picture(*from->bitmap);
    // Pixels read from a 16-bit source have lost their low bits, so the key colour must go through
    // the same rounding, or it would miss the pixels it was painted with.
    const COLORREF clear = picture.Quantize(transparent);
    for (int row = 0; row < height; ++row) {
        // Nearest-pixel scaling: 2 source rows stretched to 4 are taken as 0, 0, 1, 1. The product
        // is 64-bit to avoid overflow, and positions outside the source are skipped.
        const int sy = sourceY + static_cast<int>(static_cast<int64_t>(row) * sourceHeight / height);
        if (sy < 0 || sy >= picture.Height()) continue;
        for (int column = 0; column < width; ++column) {
            const int sx = sourceX + static_cast<int>(static_cast<int64_t>(column) * sourceWidth / width);
            if (sx < 0 || sx >= picture.Width()) continue;
            const COLORREF color = picture.Get(sx, sy);
            // Full coverage makes Blend a plain write that still clips to the destination.
            if (color != clear) target.Blend(x + column, y + row, color, 255);
        }
    }
    return TRUE;
}

int ExtEscape(HDC dc, int escape, int, LPCSTR, int, LPSTR) {
    {
        // The lock covers just the handle check and is released before the file work, so slow
        // storage does not hold up other drawing.
        std::lock_guard<std::mutex> lock(GdiLock());
        if (!LookupAs<DC>(dc)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return -1;
        }
    }
    const std::string line = std::to_string(escape) + "\n";
    // One write of an O_APPEND file: lines of several processes never mix.
    const int fd = open(platform::DeviceSystemPath(kEscapesFile).c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // Recording is best effort: a file that cannot be opened or written does not change the
    // result, which is 0 for a valid context.
    if (fd >= 0) {
        const ssize_t written = write(fd, line.data(), line.size());
        (void)written;
        close(fd);
    }
    return 0;
}

int SetBkMode(HDC dc, int mode) {
    std::lock_guard<std::mutex> lock(GdiLock());
    auto context = LookupAs<DC>(dc);
    // 0 signals failure, for a bad handle as well as for a mode other than the two known ones.
    if (!context || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    const int previous = context->backMode;
    context->backMode = mode;
    return previous;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    return SetContextColor(dc, &DC::backColor, color);
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    return SetContextColor(dc, &DC::textColor, color);
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
    std::lock_guard<std::mutex> lock(GdiLock());
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<Font> made = MakeFont(*font);
    // MakeFont falls back to the default family, so null means that neither the requested family
    // nor the default one gave a usable face.
    if (!made) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return static_cast<HFONT>(Register(made));
}

// Returns the number of faces the file provides, 0 for failure. Adds are counted per path, so each
// needs its own RemoveFontResourceW.
int AddFontResourceW(LPCWSTR fileName) {
    if (!fileName) return 0;
    std::lock_guard<std::mutex> lock(GdiLock());
    return AddFontFile(fileName);
}

BOOL RemoveFontResourceW(LPCWSTR fileName) {
    if (!fileName) return FALSE;
    std::lock_guard<std::mutex> lock(GdiLock());
    // Fonts already made from the file go on drawing, as they share ownership of its faces.
    return RemoveFontFile(fileName) ? TRUE : FALSE;
}

int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
    // Counted before the arguments are checked, so refused calls are included.
    ++g_drawTextCalls;
    std::lock_guard<std::mutex> lock(GdiLock());
    auto context = LookupAs<DC>(dc);
    if (!context || !text || !rect || !context->font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative count means the text ends at its terminator; otherwise exactly `count` units are
    // taken and no terminator is needed.
    const size_t length = count < 0 ? std::char_traits<char16_t>::length(text) : static_cast<size_t>(count);
    TextLayout layout(*context->font, std::u16string_view(text, length), *rect, format);
    // Measuring updates the caller's rectangle and draws nothing, so it works on a context without
    // a bitmap.
    if (format & DT_CALCRECT) {
        layout.Measure(*rect);
        return layout.Height();
    }
    if (!context->bitmap) return layout.Height();
    Canvas canvas(*context->bitmap);
    // Starts as the whole bitmap and is narrowed to the caller's rectangle, unless DT_NOCLIP lets
    // the text run over its edges.
    RECT clip{0, 0, canvas.Width(), canvas.Height()};
    if (!(format & DT_NOCLIP)) {
        clip.left = std::max(clip.left, rect->left);
        clip.top = std::max(clip.top, rect->top);
        clip.right = std::min(clip.right, rect->right);
        clip.bottom = std::min(clip.bottom, rect->bottom);
    }
    TextPainter painter(canvas, *context, clip);
    return layout.Paint(painter);
}
