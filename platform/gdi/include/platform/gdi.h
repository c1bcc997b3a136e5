// The text part of the platform's graphics device interface, drawn with
// FreeType: screen and memory device contexts, 16- and 32-bit DIB sections,
// stock brushes, fonts made from a LOGFONTW, the process's font table
// (AddFontResourceW / RemoveFontResourceW) and DrawTextW with its layout
// flags. Text is drawn anti-aliased in the text colour.
//
// Faces: the DejaVu fonts stand in for the system's faces. A face name that
// names no registered family ("Tahoma", "Arial", an empty name) draws with
// DejaVu Sans, as does a memory device context before a font is selected.
// Characters missing from a font come from the faces that its family's
// font-link value names (HKLM\Software\Microsoft\FontLink\SystemLink, entries
// "path,face" separated by ";"), then from DejaVu Sans.
//
// Every function may be called from any thread; drawing is serialised.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"
#include "platform/window.h"

typedef struct HDC__* HDC;
typedef struct HFONT__* HFONT;
typedef struct HBITMAP__* HBITMAP;
typedef void* HGDIOBJ;
typedef DWORD COLORREF;

#define RGB(r, g, b)                                                                               \
    (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>(c))
#define GetGValue(c) (static_cast<BYTE>((c) >> 8))
#define GetBValue(c) (static_cast<BYTE>((c) >> 16))

#define LF_FACESIZE 32

struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};

#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define ANTIALIASED_QUALITY 4

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

// With BI_BITFIELDS the three colour masks (red, green, blue) follow the
// header as bmiColors[0..2].
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[3];
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

#define BI_RGB 0u
#define BI_BITFIELDS 3u
#define DIB_RGB_COLORS 0u

#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

#define TRANSPARENT 1
#define OPAQUE 2

#define DT_TOP 0x00000000u
#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_VCENTER 0x00000004u
#define DT_BOTTOM 0x00000008u
#define DT_WORDBREAK 0x00000010u
#define DT_SINGLELINE 0x00000020u
#define DT_NOCLIP 0x00000100u
#define DT_CALCRECT 0x00000400u
#define DT_NOPREFIX 0x00000800u
#define DT_END_ELLIPSIS 0x00008000u
#define DT_WORD_ELLIPSIS 0x00040000u

#define CLR_INVALID 0xFFFFFFFFu
#define GDI_ERROR 0xFFFFFFFFu

// GetDC (null) is the screen's context; ReleaseDC gives it back.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A memory context with no bitmap of its own to draw into, DejaVu Sans
// selected, black text on a white, opaque background.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);

// Top-down for a negative height. 16 bits per pixel with BI_RGB is 5-5-5;
// BI_BITFIELDS takes the 5-6-5 or 5-5-5 masks; 32 bits is BI_RGB. Rows are
// padded to four bytes. Fails with ERROR_INVALID_PARAMETER for another
// format or size, ERROR_NOT_ENOUGH_MEMORY when the pixels cannot be had.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);

HGDIOBJ GetStockObject(int object);
// Selects a bitmap or font and returns the one it replaces; null (and
// nothing changes) for a null or unknown handle or a brush.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Stock objects are not deleted. A selected object lives on until its
// context lets it go.
BOOL DeleteObject(HGDIOBJ object);
// LOGFONTW of a font, BITMAP of a bitmap; the bytes written, 0 on failure.
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);

int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int SetBkMode(HDC dc, int mode);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF SetTextColor(HDC dc, COLORREF color);

// lfHeight < 0: character height in pixels; > 0: cell height; 0: 16-pixel
// cells. Weight 600 and more is bold, synthesised when the family has no
// bold file; italic is slanted.
HFONT CreateFontIndirectW(const LOGFONTW* font);

// Adds the faces of a TrueType or collection file (a device path) to the
// process's font table under their family names; the number of faces, 0 when
// the file is not a font. Additions of one file are counted: it is listed
// once, and leaves the table with its last removal.
int AddFontResourceW(LPCWSTR fileName);
BOOL RemoveFontResourceW(LPCWSTR fileName);

// Draws or measures the text (count -1: up to its NUL) in the rectangle.
// Lines break at CR, LF and CRLF unless DT_SINGLELINE; DT_WORDBREAK also
// breaks between words that would pass the right edge (a longer word stays
// whole). DT_VCENTER and DT_BOTTOM apply to single lines only. Without
// DT_NOPREFIX "&x" underlines x and "&&" is "&". DT_END_ELLIPSIS ends a line
// that does not fit with "..." when the line ends the text, else clips it;
// DT_WORD_ELLIPSIS does so on every line. DT_CALCRECT draws nothing and sets
// the rectangle's right and bottom to the text's extent. Returns the height
// of the text, 0 on failure.
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);

namespace platform::gdi {

// How many times DrawTextW was called in this process.
long DrawTextCallCount();
// The file the font table holds for a family name (compared without case),
// empty when the family is not registered.
std::u16string FindFontFile(std::u16string_view family);

}  // namespace platform::gdi
