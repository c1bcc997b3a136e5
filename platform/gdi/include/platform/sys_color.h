// The system colours. The table lives in the device root's registry, HKLM
// "System\GWE" "SysColor" (REG_BINARY, one COLORREF per index), so that
// every process draws with the same colours; an index the table does not
// hold has the classic default (COLOR_WINDOW white).
#pragma once

#include "platform/types.h"

typedef DWORD COLORREF;

#define SYS_COLOR_INDEX_FLAG 0x40000000
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_INFOBK 24

// The index may carry SYS_COLOR_INDEX_FLAG; 0 for an unknown index.
COLORREF GetSysColor(int index);
// FALSE, changing nothing, when an index is unknown.
BOOL SetSysColors(int count, const int* indices, const COLORREF* colors);
