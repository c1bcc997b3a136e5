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
#include <vector>

#include "platform/sys_color.h"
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

// A DIB section's description: dsBmih.biHeight is negative for a top-down
// section, dsBitfields holds its colour masks (0 for BI_RGB).
struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};

#define OBJ_FONT 6
#define OBJ_BITMAP 7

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

// GetDeviceCaps indices.
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define LOGPIXELSX 88
#define LOGPIXELSY 90

struct TEXTMETRIC {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
typedef TEXTMETRIC* LPTEXTMETRIC;

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
typedef PAINTSTRUCT* LPPAINTSTRUCT;

// The screen: 480 x 640 pixels of 16 bits at 192 dots per inch.
namespace platform::gdi {
inline constexpr int kScreenWidth = 480;
inline constexpr int kScreenHeight = 640;
}  // namespace platform::gdi

// GetDC (null) is the screen's context; ReleaseDC gives it back. GetDC of a
// window of this process is a context over the window's pixels: a 32-bit
// surface of its client area's size that the window keeps (cleared when its
// size changes) until it is destroyed; ReleaseDC ends that context.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A context over the window's pixels for painting it (as GetDC), which also
// validates the window; EndPaint ends the context.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// A memory context with no bitmap of its own to draw into, DejaVu Sans
// selected, black text on a white, opaque background.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);

// Top-down for a negative height. 16 bits per pixel with BI_RGB is 5-5-5;
// BI_BITFIELDS takes the 5-6-5 or 5-5-5 masks; 32 bits is BI_RGB, or
// BI_BITFIELDS with the masks 0x00FF0000, 0x0000FF00, 0x000000FF (the same
// pixels, 0x00RRGGBB, with the top byte free for alpha). Rows are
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
// LOGFONTW of a font, BITMAP of a bitmap (DIBSECTION when size allows);
// the bytes written, 0 on failure.
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
// The bitmap (OBJ_BITMAP) or font (OBJ_FONT) selected into the context; null
// when it has none of that kind.
HGDIOBJ GetCurrentObject(HDC dc, UINT type);

int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
HBRUSH CreateSolidBrush(COLORREF color);
// The system colours: white windows with black text, a blue highlight with
// white text; 0 for another index. The brushes are stock objects.
// A stock brush of the system colour as it was when the brush was first asked for.
HBRUSH GetSysColorBrush(int index);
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

// The metrics of the selected font; tmHeight is its ascent plus descent.
BOOL GetTextMetrics(HDC dc, LPTEXTMETRIC metrics);
// HORZRES, VERTRES and BITSPIXEL of the screen (a memory context: of its
// bitmap, the screen's without one), LOGPIXELSX and LOGPIXELSY; 0 for
// another index.
int GetDeviceCaps(HDC dc, int index);

// Copies the source rectangle into the destination rectangle (scaled to its
// size, nearest pixel), leaving out the source pixels of the transparent
// colour. Both contexts need a bitmap.
BOOL TransparentImage(HDC destination, int x, int y, int width, int height, HDC source, int sourceX,
                      int sourceY, int sourceWidth, int sourceHeight, COLORREF transparent);

// An escape to the display driver. The stand-in's driver implements none: it
// records each request in the device root (platform::gdi::DisplayEscapes) and
// answers 0, "not implemented", as a driver does for an escape it does not
// know.
int ExtEscape(HDC dc, int escape, int inputSize, LPCSTR input, int outputSize, LPSTR output);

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

// The escapes every process of the device root sent to the display driver,
// oldest first (their numbers; inputs are not kept).
std::vector<int> DisplayEscapes();

// A copy of a window's pixels (0x00RRGGBB, rows top first) as its painting
// left them; false when the window has no surface (it was never painted, or
// it is gone).
bool ReadWindowPixels(HWND window, int* width, int* height, std::vector<uint32_t>& pixels);

}  // namespace platform::gdi
