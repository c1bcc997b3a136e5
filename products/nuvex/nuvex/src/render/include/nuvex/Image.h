// The engine's picture: loads an image file or an encoded buffer through
// FreeImage (a JPEG through the JPEG library, so that no JPEG's metadata
// reaches FreeImage), lets the caller flip, rescale, crop and pad it, and
// turns it into an OpenGL ES texture (at most 512 x 512, 16 bits a pixel,
// dithered). QTC1 compressed textures bypass FreeImage and are uploaded as
// they are. Loading may happen on any thread; texture creation needs the UI
// thread, whose GL context is current: elsewhere it is traced, attempted and
// reported as failed.
#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

#include "corvane/BString.h"
#include "corvane/Rect.h"
#include "nuvex/TextureResource.h"

struct FIBITMAP;

namespace nuvex {

class Image {
public:
    // FreeImage's filter numbers, passed through. A script may give any
    // number: the type holds it, and Rescale refuses one that is no filter.
    enum ScaleFilter : int {
        FilterBox = 0,
        FilterBicubic = 1,
        FilterBilinear = 2,
        FilterBSpline = 3,
        FilterCatmullRom = 4,
        FilterLanczos3 = 5,
    };
    // An image file format in FreeImage's numbering, passed through to its encoder.
    typedef int ImageType;

    // The largest texture side made from a bitmap.
    static constexpr int kMaxTextureSize = 512;

    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    virtual ~Image();

    // Loads a picture file (device path): format by extension, else by
    // signature, and a JPEG by its signature whatever its name. QTC1 files
    // become a texture at once on the UI thread and wait for the first
    // GetTexture on any other.
    bool LoadFile(Bstrlib::BString path);
    // Decodes an encoded picture held in memory (format by signature).
    bool LoadMemory(unsigned char* data, unsigned long size);
    // A new bitmap of the size and depth, filled from rows in FreeImage order
    // (bottom row first, each padded to 4 bytes).
    bool LoadMemory(unsigned char* data, int width, int height, int bpp);
    // Encodes the bitmap; *out is allocated with fast_malloc and the caller frees it.
    bool SaveMemory(unsigned char** out, unsigned long* size, ImageType type);

    int GetWidth();
    int GetHeight();
    int GetDepth();
    bool CanModify() { return m_bCanModify; }

    bool FlipHorizontal();
    bool FlipVertical();
    // False for a filter that is none of the enumeration's.
    bool Rescale(int width, int height, ScaleFilter filter);
    // A thumbnail whose longer side is size (bilinear); a non-zero filter also
    // turns non-standard pixel types into an ordinary bitmap.
    bool Rescale(int size, ScaleFilter filter);
    // Pads the canvas to power-of-two sides without scaling (picture at the top left).
    bool ResizeForTexture();
    // Scales to power-of-two sides, at most 512.
    bool RescaleForTexture();
    bool Crop(int left, int top, int right, int bottom);

    static int NextPowerTwo(int n);

    bool GetTexture(boost::shared_ptr<TextureResource>& out);
    boost::shared_ptr<TextureResource> ScriptGetTexture();

    void Clear();

    static bool CreateTexture(int internalFormat, unsigned format, unsigned type, FIBITMAP* bitmap,
                              boost::shared_ptr<TextureResource>& out);
    static bool CreateTexture(int internalFormat, int width, int height, unsigned format, unsigned type,
                              unsigned char* pixels, boost::shared_ptr<TextureResource>& out);

    // Captures a rectangle (16.16 screen coordinates) of the current frame as
    // an RGB 5-6-5 texture.
    bool LoadFromDesktop(RectF rect);

    // The 16-bit pixels GetTexture uploads for a bitmap: scaled to power-of-two
    // sides of at most 512, RGB 5-6-5 (format GL_RGB) without transparency or
    // RGBA 4-4-4-4 (GL_RGBA) with it, dithered, the picture's top row first in
    // memory. A new bitmap the caller unloads; null when none can be made.
    static FIBITMAP* MakeTexturePixels(FIBITMAP* bitmap, unsigned* format, unsigned* type);
    // The dithered 16-bit form of a 24-bit (RGB 5-6-5) or 32-bit (RGBA 4-4-4-4)
    // bitmap of the same size, top row first in memory; null for other depths.
    static FIBITMAP* DitherTo16Bits(FIBITMAP* bitmap);

private:
    void ReleaseTexture() { m_Texture.reset(); }
    void ReplaceBitmap(FIBITMAP* bitmap);
    bool Editable() const;
    bool CreateDeferredTexture();

    FIBITMAP* m_pBitmap = nullptr;
    boost::shared_ptr<TextureResource> m_Texture;
    Bstrlib::BString m_DeferredPath;
    std::vector<unsigned char> m_DeferredData;
    bool m_bCanModify = false;
    bool m_bDeferred = false;
};

// Registers the QTC1 format with FreeImage as a local plug-in that only
// identifies it (format "QTC", extension "qtc", signature "QTC1"); Image does
// the rest. Registers once however often it is called; returns the format's
// FreeImage number. Called by the engine's start-up.
int RegisterQTCPlugin();

}  // namespace nuvex
