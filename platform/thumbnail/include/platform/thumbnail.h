// The system's thumbnail object, made with CoCreateInstance(CLSID_GetThumbnail,
// nullptr, CLSCTX_INPROC_SERVER, IID_IGetThumbnail): the first picture of a
// video file as a bitmap.
#pragma once

#include "platform/com.h"
#include "platform/gdi.h"

class IGetThumbnail : public IUnknown {
public:
    // The first frame of the video at the device path, fitted into *width x
    // *height (both 1 to 4096), centred on black, as a top-down DIB section
    // of 16-bit 5-6-5 pixels of that size, which the caller deletes. *width
    // and *height receive the bitmap's size. E_FAIL for a file that holds no
    // decodable video, E_INVALIDARG for a bad size.
    virtual HRESULT get_Thumbnail(LPCWSTR path, HBITMAP* bitmap, int* width, int* height) = 0;

protected:
    ~IGetThumbnail() = default;
};

// {46E80774-C70A-4C94-99DA-8F1F468914DB}
extern const CLSID CLSID_GetThumbnail;
// {9D2CCE58-FF8B-4765-99B0-75297BF3351C}
extern const IID IID_IGetThumbnail;
