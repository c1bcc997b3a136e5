// What the factory's sources share: FreeImage handles, the reference count
// of its objects and the encoders' part of the factory.
#pragma once

#include <FreeImage.h>

#include <cstddef>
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

// The picture's size, depth and resolution from its header alone, of bytes
// of the format: a JPEG's from the JPEG library, which parses none of its
// metadata; the same facts of the other formats from FreeImage (pictures.cpp).
bool ReadPictureHeader(const uint8_t* bytes, size_t size, FREE_IMAGE_FORMAT fif, JpegHeader& header);
// The picture of the format, `width` x `height`, decoded at a scale that
// keeps it at least `scale` times that size: a JPEG by the JPEG library at
// the smallest of its scales that does, any other by FreeImage at its own
// size. Null when it cannot be decoded.
FIBITMAP* DecodeAtScale(const uint8_t* bytes, size_t size, FREE_IMAGE_FORMAT fif, unsigned width,
                        unsigned height, double scale);

// The encoders' part of the factory (encoders.cpp).
HRESULT ListEncoders(UINT* count, ImageCodecInfo** encoders);
HRESULT ListDecoders(UINT* count, ImageCodecInfo** decoders);
// An encoder writing to the stream (file null) or to the file.
HRESULT CreateEncoder(const CLSID* encoder, IStream* stream, LPCWSTR file, IImageEncoder** result);

}  // namespace platform::imaging
