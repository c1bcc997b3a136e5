// Pictures through the Imaging factory. An ImagingDecoder opens a picture
// file (a DRM-protected one through the DRM file interface, whose display
// right it uses once when it closes after the picture was shown), scales
// it, and decodes it into an
// engine image; the encoding helpers write a picture in the format of a MIME
// type to a file or a stream. Usable on any thread.
#pragma once

#include <vector>

#include "nuvex/Image.h"
#include "platform/imaging.h"
#include "veltra/services/io/imageloader.h"

class ImagingDecoder {
public:
    // owner: the window that owns the DRM rights verification.
    explicit ImagingDecoder(HWND owner = nullptr) : m_owner(owner) {}
    ~ImagingDecoder() { Close(); }
    ImagingDecoder(const ImagingDecoder&) = delete;
    ImagingDecoder& operator=(const ImagingDecoder&) = delete;

    HRESULT OpenFile(const char16_t* path);
    // The picture was shown (or a copy of it made): closing uses the
    // display right of a DRM file once. A picture that failed to load is
    // not shown and spends nothing.
    void SetShown() { m_shown = true; }
    // Lets the picture go, using the display right of a DRM file once when
    // the picture was shown.
    void Close();

    HRESULT GetImageInfo(ImageInfo* info);
    // Opened through the DRM file interface.
    bool IsDrmFile() const { return m_hDrmFile != INVALID_HANDLE_VALUE; }

    // The picture at a size worked out from width x height: kept in aspect
    // (it fits the size, and grows to it only with upscale), or stretched
    // to the size (without upscale no side grows).
    HRESULT CreateScaledBitmap(int width, int height, bool keepAspect, bool allowUpscale,
                               IBitmapImage** bitmap, PixelFormatID format);
    HRESULT CreateScaledImage(int width, int height, bool keepAspect, bool allowUpscale, IImage** image);
    // The picture fitted into 512 x 512 in 32 bits, into the engine image.
    HRESULT DecodeToImage(nuvex::Image& image);
    HRESULT ScaleAndEncodeToFile(const char16_t* target, const char16_t* mimeType, int width, int height,
                                 bool keepAspect, bool allowUpscale, int quality);

private:
    HRESULT OpenDrmFile(const char16_t* path);
    void CloseDrmFile(bool commit);
    void ReleaseImage();

    HWND m_owner;
    IImage* m_pImage = nullptr;
    HANDLE m_hDrmFile = INVALID_HANDLE_VALUE;
    std::vector<BYTE> m_drmContent;  // what the picture of a DRM file was made from
    bool m_shown = false;
};

// The class of the first installed encoder whose MIME type is exactly the
// text; E_FAIL when none is.
HRESULT FindEncoderClsid(const char16_t* mimeType, CLSID* clsid);
// Encodes into a file beside the target, which takes the target's place once
// complete; with no encoder for the MIME type the target is not touched.
HRESULT EncodeImageToFile(const char16_t* target, const char16_t* mimeType, IImage* image, int quality);
// Encodes with JPEG quality 50 and commits the stream.
HRESULT EncodeImageToStream(IStream* stream, const char16_t* mimeType, IImage* image);
// Pushes the picture into the encoder's sink; a JPEG encoder gets the
// quality first, others no parameter.
HRESULT EncodeImage(IImageEncoder* encoder, IImage* image, const char16_t* mimeType, int quality);

namespace Veltra::Services::IO {

// The MIME type written for an encoder type: the empty text for other values.
const char16_t* MimeTypeOf(EncoderType type);

}  // namespace Veltra::Services::IO
