// The shell's file icons and the device root's icon store: each icon is a
// file "<id>.icon" in the store folder ({width, height} as two 32-bit words,
// then the pixels), ids drawn from a counter file that every process of the
// device locks while it draws one.
#include "platform/shell_icons.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "icon_pictures.h"
#include "platform/device.h"
#include "platform/gdi.h"
#include "shortcut.h"

namespace platform {
namespace {

constexpr uint32_t kAlphaThreshold = 128;

std::string StoreFolder() {
    const std::string folder = DeviceSystemPath("icons");
    mkdir(folder.c_str(), 0700);
    return folder;
}

std::string IconFile(uint32_t id) {
    return StoreFolder() + "/" + std::to_string(id) + ".icon";
}

uint32_t IdOf(HICON icon) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(icon);
    return value > 0 && value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
}

// The next id of the device, 0 when the counter cannot be had.
uint32_t DrawId() {
    const int fd = open((StoreFolder() + "/next").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    uint32_t id = 0;
    if (flock(fd, LOCK_EX) == 0) {
        uint32_t last = 0;
        if (pread(fd, &last, sizeof last, 0) != static_cast<ssize_t>(sizeof last)) last = 0;
        id = last + 1 == 0 ? 1 : last + 1;
        if (pwrite(fd, &id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) id = 0;
    }
    close(fd);  // drops the lock
    return id;
}

// The path with its extension replaced by ".png".
std::u16string PicturePath(const std::u16string& path) {
    const size_t folder = path.find_last_of(u"\\/");
    const size_t dot = path.find_last_of(u'.');
    const bool hasExtension = dot != std::u16string::npos && (folder == std::u16string::npos || dot > folder);
    return (hasExtension ? path.substr(0, dot) : path) + u".png";
}

uint32_t Blend(uint32_t source, uint32_t target) {
    const uint32_t alpha = source >> 24;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (source >> shift) & 0xFF;
        const uint32_t t = (target >> shift) & 0xFF;
        out |= ((s * alpha + t * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

}  // namespace

HICON CreateStoredIcon(const IconPixels& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.pixels.size() != static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height))
        return nullptr;
    const uint32_t id = DrawId();
    if (id == 0) return nullptr;
    // Written aside and renamed, so that a reader never sees half an icon.
    const std::string file = IconFile(id);
    const std::string partial = file + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        const uint32_t size[2] = {static_cast<uint32_t>(icon.width), static_cast<uint32_t>(icon.height)};
        out.write(reinterpret_cast<const char*>(size), sizeof size);
        out.write(reinterpret_cast<const char*>(icon.pixels.data()),
                  static_cast<std::streamsize>(icon.pixels.size() * sizeof(uint32_t)));
        if (!out) {
            std::remove(partial.c_str());
            return nullptr;
        }
    }
    if (std::rename(partial.c_str(), file.c_str()) != 0) {
        std::remove(partial.c_str());
        return nullptr;
    }
    return reinterpret_cast<HICON>(static_cast<uintptr_t>(id));
}

bool ReadStoredIcon(HICON icon, IconPixels& out) {
    const uint32_t id = IdOf(icon);
    if (id == 0) return false;
    std::ifstream in(IconFile(id), std::ios::binary);
    uint32_t size[2] = {0, 0};
    if (!in.read(reinterpret_cast<char*>(size), sizeof size)) return false;
    if (size[0] == 0 || size[1] == 0 || size[0] > 0x8000 || size[1] > 0x8000) return false;
    IconPixels read;
    read.width = static_cast<int>(size[0]);
    read.height = static_cast<int>(size[1]);
    read.pixels.resize(static_cast<size_t>(size[0]) * size[1]);
    if (!in.read(reinterpret_cast<char*>(read.pixels.data()),
                 static_cast<std::streamsize>(read.pixels.size() * sizeof(uint32_t))))
        return false;
    out = std::move(read);
    return true;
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
    if (!platform::DecodePicture(platform::PicturePath(file), icon)) return 0;
    HICON handle = platform::CreateStoredIcon(icon);
    if (!handle) return 0;
    info->hIcon = handle;
    return 1;
}

BOOL DestroyIcon(HICON icon) {
    const uint32_t id = platform::IdOf(icon);
    if (id == 0 || std::remove(platform::IconFile(id).c_str()) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT flags) {
    flags &= DI_NORMAL;
    platform::IconPixels pixels;
    if (!flags || !platform::ReadStoredIcon(icon, pixels)) return FALSE;
    DIBSECTION section{};
    HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
    if (!bitmap || GetObjectW(bitmap, sizeof section, &section) != static_cast<int>(sizeof section) ||
        section.dsBm.bmBitsPixel != 32 || !section.dsBm.bmBits)
        return FALSE;
    if (width <= 0) width = pixels.width;
    if (height <= 0) height = pixels.height;
    const bool topDown = section.dsBmih.biHeight < 0;
    const int targetWidth = section.dsBm.bmWidth;
    const int targetHeight = section.dsBm.bmHeight;
    auto* bits = static_cast<uint8_t*>(section.dsBm.bmBits);
    for (int row = 0; row < height; ++row) {
        const int ty = y + row;
        if (ty < 0 || ty >= targetHeight) continue;
        auto* line = reinterpret_cast<uint32_t*>(
            bits + static_cast<size_t>(topDown ? ty : targetHeight - 1 - ty) * section.dsBm.bmWidthBytes);
        const int sy = static_cast<int>(static_cast<int64_t>(row) * pixels.height / height);
        for (int column = 0; column < width; ++column) {
            const int tx = x + column;
            if (tx < 0 || tx >= targetWidth) continue;
            const int sx = static_cast<int>(static_cast<int64_t>(column) * pixels.width / width);
            const uint32_t source = pixels.pixels[static_cast<size_t>(sy) * pixels.width + sx];
            const bool transparent = (source >> 24) < platform::kAlphaThreshold;
            uint32_t& target = line[tx];
            if (flags == DI_MASK) {
                target = transparent ? 0x00FFFFFFu : 0;
            } else if (flags == DI_IMAGE) {
                target = transparent ? 0 : source & 0x00FFFFFFu;
            } else {
                target = platform::Blend(source, target);
            }
        }
    }
    return TRUE;
}
