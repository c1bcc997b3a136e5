#include "icon_pictures.h"

#include <FreeImage.h>

#include <cstring>

#include "platform/device.h"
#include "platform/imaging_pictures.h"

namespace platform {

bool DecodePicture(const std::u16string& devicePath, IconPixels& icon) {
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
    icon.width = static_cast<int>(FreeImage_GetWidth(wide));
    icon.height = static_cast<int>(FreeImage_GetHeight(wide));
    icon.pixels.resize(static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height));
    // FreeImage keeps the bottom row first, each pixel B, G, R, A in memory.
    for (int row = 0; row < icon.height; ++row) {
        const BYTE* line = FreeImage_GetScanLine(wide, icon.height - 1 - row);
        std::memcpy(&icon.pixels[static_cast<size_t>(row) * static_cast<size_t>(icon.width)], line,
                    static_cast<size_t>(icon.width) * 4);
    }
    FreeImage_Unload(wide);
    return icon.width > 0 && icon.height > 0;
}

}  // namespace platform
