#include "icon_pictures.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/device.h"
#include "platform/imaging_pictures.h"

namespace platform {

bool DecodePicture(const std::u16string& devicePath, int largestSide, IconPixels& icon) {
    std::string bytes;
    if (!ReadDeviceFile(devicePath, bytes) || bytes.empty()) return false;
    // A JPEG is decoded without FreeImage, whose Exif reader reads crafted
    // blocks out of bounds.
    FIBITMAP* decoded =
        imaging::LoadPicture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), FIF_UNKNOWN);
    if (!decoded) return false;
    // A 32-bit picture is taken as it is (FreeImage would copy it whole).
    const bool isWide = FreeImage_GetImageType(decoded) == FIT_BITMAP && FreeImage_GetBPP(decoded) == 32;
    FIBITMAP* wide = isWide ? decoded : FreeImage_ConvertTo32Bits(decoded);
    if (!isWide) FreeImage_Unload(decoded);
    if (!wide) return false;
    const int width = static_cast<int>(FreeImage_GetWidth(wide));
    const int height = static_cast<int>(FreeImage_GetHeight(wide));
    icon.width = std::min(width, largestSide);
    icon.height = std::min(height, largestSide);
    icon.pixels.resize(static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height));
    // FreeImage keeps the bottom row first, each pixel B, G, R, A in memory.
    // Scaled, each pixel is the one DrawIconEx would take of the whole picture
    // drawn at this size.
    for (int row = 0; row < icon.height; ++row) {
        const auto* line = reinterpret_cast<const uint32_t*>(
            FreeImage_GetScanLine(wide, height - 1 - static_cast<int>(int64_t{row} * height / icon.height)));
        uint32_t* out = &icon.pixels[static_cast<size_t>(row) * static_cast<size_t>(icon.width)];
        if (icon.width == width) {
            std::memcpy(out, line, static_cast<size_t>(width) * 4);
            continue;
        }
        for (int column = 0; column < icon.width; ++column)
            out[column] = line[int64_t{column} * width / icon.width];
    }
    FreeImage_Unload(wide);
    return icon.width > 0 && icon.height > 0;
}

}  // namespace platform
