#include <cstring>

#include "IconDrawing.h"
#include "platform/shell_icons.h"
#include "veltra/services/launcher/IconLoader.h"

namespace Veltra::Services::Launcher {

namespace detail {

namespace {

DWORD ImageSize(int width, int height) {
    return static_cast<DWORD>((((width * 32 + 31) >> 3) & ~3) * height);
}

}  // namespace

BITMAPINFO DescribeIconBitmap(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_BITFIELDS,
                      ImageSize(width, height), 0,     0,      0, 0};
    const DWORD masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    std::memcpy(info.bmiColors, masks, sizeof masks);
    return info;
}

bool DrawIconPixels(HDC dc, HICON icon, int width, int height, HBITMAP mask, uint32_t* maskBits,
                    HBITMAP color, uint32_t* colorBits) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    HGDIOBJ previous = SelectObject(dc, mask);
    std::memset(maskBits, 0, count * 4);
    bool drawn = DrawIconEx(dc, 0, 0, icon, width, height, 0, nullptr, DI_MASK);
    SelectObject(dc, color);
    std::memset(colorBits, 0, count * 4);
    drawn = DrawIconEx(dc, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL) && drawn;
    if (previous) SelectObject(dc, previous);
    for (size_t i = 0; i < count; ++i) {
        colorBits[i] = (maskBits[i] & 0x00FFFFFF) ? colorBits[i] & 0x00FFFFFF : colorBits[i] | 0xFF000000;
    }
    return drawn;
}

}  // namespace detail

std::vector<uint8_t> IconBitmapFile(const uint32_t* pixels, int width, int height) {
    constexpr uint32_t kHeaders = 14 + sizeof(BITMAPINFOHEADER) + 12;
    const BITMAPINFO info = detail::DescribeIconBitmap(width, height);
    const uint32_t imageSize = info.bmiHeader.biSizeImage;
    std::vector<uint8_t> file(kHeaders + imageSize);
    uint8_t* at = file.data();
    auto put16 = [&at](uint16_t value) {
        *at++ = static_cast<uint8_t>(value);
        *at++ = static_cast<uint8_t>(value >> 8);
    };
    auto put32 = [&put16](uint32_t value) {
        put16(static_cast<uint16_t>(value));
        put16(static_cast<uint16_t>(value >> 16));
    };
    put16(0x4D42);  // "BM"
    put32(kHeaders + imageSize);
    put16(0);
    put16(0);
    put32(kHeaders);
    const BITMAPINFOHEADER& h = info.bmiHeader;
    put32(h.biSize);
    put32(static_cast<uint32_t>(h.biWidth));
    put32(static_cast<uint32_t>(h.biHeight));
    put16(h.biPlanes);
    put16(h.biBitCount);
    put32(h.biCompression);
    put32(h.biSizeImage);
    put32(static_cast<uint32_t>(h.biXPelsPerMeter));
    put32(static_cast<uint32_t>(h.biYPelsPerMeter));
    put32(h.biClrUsed);
    put32(h.biClrImportant);
    put32(0x00FF0000);
    put32(0x0000FF00);
    put32(0x000000FF);
    for (size_t i = 0; i < imageSize / 4; ++i) put32(pixels[i]);
    return file;
}

std::shared_ptr<nuvex::Image> IconToImage(HICON icon, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    const BITMAPINFO info = detail::DescribeIconBitmap(width, height);
    std::shared_ptr<nuvex::Image> image;
    uint32_t* maskBits = nullptr;
    uint32_t* colorBits = nullptr;
    HBITMAP mask =
        CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&maskBits), nullptr, 0);
    HBITMAP color =
        mask ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&colorBits), nullptr, 0)
             : nullptr;
    if (mask && color && detail::DrawIconPixels(dc, icon, width, height, mask, maskBits, color, colorBits)) {
        std::vector<uint8_t> file = IconBitmapFile(colorBits, width, height);
        image = std::make_shared<nuvex::Image>();
        if (!image->LoadMemory(file.data(), static_cast<unsigned long>(file.size()))) image.reset();
    }
    if (color) DeleteObject(color);
    if (mask) DeleteObject(mask);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return image;
}

}  // namespace Veltra::Services::Launcher
