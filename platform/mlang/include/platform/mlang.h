// The multi-language object, made through CoCreateInstance: what a character
// set's name (as mail headers and HTML name it) stands for, and conversions
// of 8-bit text between code pages. Names come from a table; conversions go
// through the runtime's code pages (iconv).
#pragma once

#include "platform/com.h"

#define MAX_MIMECSET_NAME 50

// A character set: the family code page that shows its text (932 for every
// Japanese set, 1251 for every Cyrillic KOI8) and the encoding its bytes are
// in.
struct MIMECSETINFO {
    UINT uiCodePage;
    UINT uiInternetEncoding;
    WCHAR wszCharset[MAX_MIMECSET_NAME];
};

class IMultiLanguage : public IUnknown {
public:
    // E_FAIL for a name the table does not know (compared without case).
    virtual HRESULT GetCharsetInfo(LPCWSTR charset, MIMECSETINFO* info) = 0;
    // S_OK when text converts from one to the other, S_FALSE when not.
    virtual HRESULT IsConvertible(DWORD sourceEncoding, DWORD targetEncoding) = 0;
    // Converts *sourceSize bytes. A null destination asks for the size
    // needed, which *destinationSize receives; otherwise at most
    // *destinationSize bytes are written and it receives their count. mode
    // is accepted and left as it is: no conversion here keeps state between
    // calls. E_FAIL when the encodings do not convert, the bytes are not
    // text of the source encoding or the destination is too small.
    virtual HRESULT ConvertString(DWORD* mode, DWORD sourceEncoding, DWORD targetEncoding, const BYTE* source,
                                  UINT* sourceSize, BYTE* destination, UINT* destinationSize) = 0;

protected:
    ~IMultiLanguage() = default;
};

extern const CLSID CLSID_CMultiLanguage;
extern const IID IID_IMultiLanguage;
