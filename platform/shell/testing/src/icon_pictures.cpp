/*
 * Turns icon pixels into PNG bytes and picture bytes back into pixels with FreeImage.
 * WriteIconPicture passes what EncodePng returns to a device file write, while DecodedByFreeImage
 * goes the other way. FreeImage numbers its scan lines from the bottom and IconPixels holds the
 * top row first, so both directions flip the rows.
 */
#include "platform/icon_pictures.h"

#include <FreeImage.h>

#include <cstring>

#include "platform/device.h"

namespace platform::testing {

IconPixels DecodedByFreeImage(const std::string& bytes) {
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                            static_cast<DWORD>(bytes.size()));
    // The format is found from the bytes themselves; bytes of no known format end in a null
    // bitmap.
    FIBITMAP* decoded = FreeImage_LoadFromMemory(FreeImage_GetFileTypeFromMemory(memory, 0), memory, 0);
    FreeImage_CloseMemory(memory);
    FIBITMAP* wide = decoded ? FreeImage_ConvertTo32Bits(decoded) : nullptr;
    // The conversion makes a separate bitmap, so each of the two needs its own unload, which
    // ignores null.
    FreeImage_Unload(decoded);
    if (!wide) return {};
    IconPixels icon{
        static_cast<int>(FreeImage_GetWidth(wide)), static_cast<int>(FreeImage_GetHeight(wide)), {}};
    for (int row = 0; row < icon.height; ++row) {
        const auto* line =
            reinterpret_cast<const uint32_t*>(FreeImage_GetScanLine(wide, icon.height - 1 - row));
        icon.pixels.insert(icon.pixels.end(), line, line + icon.width);
    }
    FreeImage_Unload(wide);
    return icon;
}

std::string EncodePng(const IconPixels& icon) {
    FIBITMAP* bitmap = FreeImage_Allocate(icon.width, icon.height, 32);
    for (int row = 0; row < icon.height; ++row) {
        // At 4 bytes a pixel a scan line has no padding, so width * 4 bytes cover it whole.
        std::memcpy(FreeImage_GetScanLine(bitmap, icon.height - 1 - row),
                    &icon.pixels[static_cast<size_t>(row) * static_cast<size_t>(icon.width)],
                    static_cast<size_t>(icon.width) * 4);
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_PNG, bitmap, memory, 0);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    // Copied before the close, because the stream owns the acquired buffer.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return bytes;
}

IconPixels PlainIcon(int width, int height, uint32_t color, bool halfClear) {
    IconPixels icon{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, color)};
    if (halfClear) {
        for (int row = 0; row < height; ++row) {
            // An odd width gives the middle column to the clear half: width 5 clears columns 2 to
            // 4.
            for (int column = width / 2; column < width; ++column)
                icon.pixels[static_cast<size_t>(row) * width + column] = 0;
        }
    }
    return icon;
}

bool WriteIconPicture(std::u16string_view devicePath, const IconPixels& icon) {
    return WriteDeviceFile(devicePath, EncodePng(icon));
}

}  // namespace platform::testing
