// System icons: the shell's icon of a file (SHGetFileInfo with SHGFI_ICON),
// the system's icon size and DrawIconEx into 32-bit DIB sections.
//
// A file's icon is the PNG picture beside it with the same name (its
// extension replaced by ".png"), scaled down to the system icon's size when
// it is larger; a shortcut's icon is its target's. A file without one has no
// icon. A handle that one process made draws in every process of the device
// root from the moment it is made: icons are kept in the device root's icon
// store, which every process reads by itself, and an icon lives until
// DestroyIcon, whatever becomes of the process that made it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"
#include "platform/window.h"

// As platform/gdi.h declares them.
typedef struct HDC__* HDC;
typedef struct HBITMAP__* HBITMAP;

struct SHFILEINFO {
    HICON hIcon;
    int iIcon;
    DWORD dwAttributes;
    WCHAR szDisplayName[MAX_PATH];
    WCHAR szTypeName[80];
};

#define SHGFI_ICON 0x000000100u

// Only SHGFI_ICON is offered: info->hIcon receives a new icon and the answer
// is non-zero; 0 when the file has no icon, its picture cannot be read or the
// store cannot take the icon (as CreateStoredIcon), and 0 with
// ERROR_INVALID_PARAMETER for other flags, no path or no record.
DWORD_PTR SHGetFileInfo(LPCWSTR path, DWORD fileAttributes, SHFILEINFO* info, UINT infoSize, UINT flags);

#ifndef ERROR_LOCK_VIOLATION
#define ERROR_LOCK_VIOLATION 33L
#endif

// Ends the icon wherever it is kept; FALSE with ERROR_INVALID_HANDLE for a
// handle that names none. FALSE with ERROR_LOCK_VIOLATION when another
// process holds the store's record of the icon locked for longer than the
// store waits (2 seconds, as for a store in use; stopped by a debugger, say):
// the icon stays, and a later DestroyIcon may end it.
BOOL DestroyIcon(HICON icon);

#define DI_MASK 0x0001u
#define DI_IMAGE 0x0002u
#define DI_NORMAL 0x0003u

// Draws the icon scaled (nearest pixel) to width x height (0: its own size)
// at (x, y) into the 32-bit DIB section selected into the context. DI_MASK
// draws the transparency mask: white (0x00FFFFFF) where the icon is
// transparent (alpha below 128), black elsewhere. DI_IMAGE draws the colours
// (black where transparent). DI_NORMAL blends the colours over what is there
// by their alpha. The top byte of each pixel drawn is 0. FALSE for an
// unknown icon, a context without a 32-bit bitmap, or no flag.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH flickerFree,
                UINT flags);

namespace platform {

// An icon's pixels: 0xAARRGGBB, rows top first.
struct IconPixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Draws the icon at (0, 0) into two 32-bit DIB sections of one size at once,
// exactly as DrawIconEx draws it there with DI_MASK into `mask` and with
// DI_NORMAL into `color`, reading the icon once. FALSE where DrawIconEx would
// answer FALSE for either, and for sections of different sizes.
BOOL DrawIconMaskAndColor(HICON icon, int width, int height, HBITMAP mask, HBITMAP color);

// Puts an icon in the store; null when a side is not positive or larger than
// the system icon's (kIconSide), the pixels do not match the size or the
// store cannot be written (nor its counter of ids taken, when another process
// holds it locked for longer than the store waits).
HICON CreateStoredIcon(const IconPixels& icon);
// The pixels of an icon; false for a handle that names none, and for stored
// icon data that is damaged (claiming more pixels than it holds, or more
// than a system icon's).
bool ReadStoredIcon(HICON icon, IconPixels& out);

}  // namespace platform
