// The runtime library's UTF-16 text functions that the system's code calls:
// wide printf/scanf, string helpers, case mapping, and the platform's 8-bit
// code-page conversions.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/types.h"

// Code pages and flags of the multi-byte conversions.
#define CP_ACP 0u
#define CP_UTF8 65001u
#define CP_WINDOWS_1252 1252u
#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_NO_BEST_FIT_CHARS 0x00000400u
#define WC_ERR_INVALID_CHARS 0x00000080u

#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif

// Bounded wide formatting. Wide-format meaning: %s and %ls take a UTF-16
// string, %hs and %S an 8-bit (UTF-8) string, %c a UTF-16 unit, %hc and %C
// an 8-bit character. Writes at most count units, always terminated when
// count > 0, and returns the number of units the whole result needs (without
// the terminator), or -1 when fmt is null.
int u16snprintf(char16_t* buf, size_t count, const char16_t* fmt, ...);
int u16vsnprintf(char16_t* buf, size_t count, const char16_t* fmt, va_list args);

// Wide scanning: returns the number of fields assigned, or -1 (EOF) when the
// input ends before the first conversion. Fields converted before a matching
// failure stay set.
int u16sscanf(const char16_t* s, const char16_t* fmt, ...);
int u16vsscanf(const char16_t* s, const char16_t* fmt, va_list args);

// Terminated-string helpers; a null string counts as empty.
size_t u16len(const char16_t* s);
int u16cmp(const char16_t* a, const char16_t* b);
int u16ncmp(const char16_t* a, const char16_t* b, size_t n);
// Compares the platform's caseless forms (platform::FoldCase) of both sides,
// so names compare here as the file system, registry and windows compare them.
int u16icmp(const char16_t* a, const char16_t* b);
int u16nicmp(const char16_t* a, const char16_t* b, size_t n);

// Simple case mapping over the whole BMP; surrogates map to themselves.
char16_t u16toupper(char16_t c);
char16_t u16tolower(char16_t c);
// True for the blanks the scanner skips (space, \t \n \v \f \r and the
// other Unicode white-space units of the BMP).
bool u16isspace(char16_t c);

// The platform's code-page conversions. CodePage CP_ACP is the system code
// page (Windows-1252), CP_UTF8 UTF-8; other numbered code pages go through
// iconv. An input count of -1 means a terminated input, terminator included;
// an output count of 0 asks for the size needed. Failures return 0 and set
// the last error (ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER,
// ERROR_NO_UNICODE_TRANSLATION).
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);

// True for a code page the conversions above accept by its number: 1252,
// 65001 and those iconv knows (CP_ACP is not one).
BOOL IsValidCodePage(UINT CodePage);

// The runtime library's mbstowcs over the system code page: converts the
// terminated 8-bit text src, writing at most n units (terminated when room
// is left). A null dst returns the length needed. Returns the number of
// units written without the terminator, or (size_t)-1 when src holds a byte
// that the code page does not define.
size_t u16mbstowcs(char16_t* dst, const char* src, size_t n);
