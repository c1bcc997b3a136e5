// What the factory's sources share: FreeImage handles, the reference count
// of its objects and the encoders' part of the factory.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <memory>

#include "platform/imaging.h"
#include "platform/imaging_jpeg.h"

namespace platform::imaging {

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using BitmapPtr = std::unique_ptr<FIBITMAP, BitmapDeleter>;

struct MemoryDeleter {
    void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};
using MemoryPtr = std::unique_ptr<FIMEMORY, MemoryDeleter>;

// The failure of the platform call that has just failed, as a result.
inline HRESULT LastErrorResult() {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// The encoders' part of the factory (encoders.cpp).
HRESULT ListEncoders(UINT* count, ImageCodecInfo** encoders);
HRESULT ListDecoders(UINT* count, ImageCodecInfo** decoders);
// An encoder writing to the stream (file null) or to the file.
HRESULT CreateEncoder(const CLSID* encoder, IStream* stream, LPCWSTR file, IImageEncoder** result);

}  // namespace platform::imaging
