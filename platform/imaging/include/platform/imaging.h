// The Imaging factory, made with CoCreateInstance(CLSID_ImagingFactory):
// pictures from files and from memory with their information, bitmaps of a
// picture scaled to a size (32-bit ARGB bits, top row first, locked for
// reading or writing), and the installed encoders by MIME type ("image/bmp",
// "image/jpeg" with its quality parameter, "image/gif" through colour
// quantisation, "image/tiff", "image/png"), each writing to a file or a
// stream through its image sink. Decoders exist for BMP, JPEG, GIF, PNG,
// TIFF and ICO; a picture is decoded when its pixels are first needed, a
// JPEG at the smallest of its scales that still covers the size asked for.
// Bytes that hold no picture of those formats fail with E_FAIL, pictures
// and bitmaps of more than 64 million pixels with E_OUTOFMEMORY.
#pragma once

#include "platform/com.h"
#include "platform/window.h"

// A device context of the graphics device interface (platform/gdi.h).
typedef struct HDC__* HDC;

typedef DWORD PixelFormatID;

// Bits 8 to 15 hold the bits per pixel.
#define PixelFormatDontCare ((PixelFormatID)0)
#define PixelFormat24bppRGB ((PixelFormatID)0x00021808)
#define PixelFormat32bppARGB ((PixelFormatID)0x0026200A)

enum InterpolationHint {
    InterpolationHintDefault = 0,
    InterpolationHintNearestNeighbor = 1,
    InterpolationHintBilinear = 2,
    InterpolationHintAveraging = 3,
    InterpolationHintBicubic = 4,
};

// What the factory does with a buffer when the picture made from it goes.
// This factory keeps a copy of its own: the buffer stays the caller's.
enum BufferDisposalFlag {
    BufferDisposalFlagNone = 0,
};

enum ImageLockMode {
    ImageLockModeRead = 1,
    ImageLockModeWrite = 2,
};

enum EncoderParameterValueType {
    EncoderParameterValueTypeByte = 1,
    EncoderParameterValueTypeASCII = 2,
    EncoderParameterValueTypeShort = 3,
    EncoderParameterValueTypeLong = 4,
};

struct ImageInfo {
    GUID RawDataFormat;  // ImageFormatJPEG ..., ImageFormatMemoryBMP for bitmaps
    PixelFormatID PixelFormat;
    UINT Width;
    UINT Height;
    UINT TileWidth;
    UINT TileHeight;
    double Xdpi;
    double Ydpi;
    UINT Flags;
};

struct BitmapData {
    UINT Width;
    UINT Height;
    INT Stride;
    PixelFormatID PixelFormat;
    void* Scan0;
    UINT_PTR Reserved;
};

// One installed codec. A list of them is one block of task memory.
struct ImageCodecInfo {
    CLSID Clsid;
    GUID FormatID;
    const WCHAR* CodecName;
    const WCHAR* DllName;
    const WCHAR* FormatDescription;
    const WCHAR* FilenameExtension;
    const WCHAR* MimeType;
    DWORD Flags;
    DWORD Version;
    DWORD SigCount;
    DWORD SigSize;
    const BYTE* SigPattern;
    const BYTE* SigMask;
};

struct EncoderParameter {
    GUID Guid;
    ULONG NumberOfValues;
    ULONG Type;  // an EncoderParameterValueType
    void* Value;
};

struct EncoderParameters {
    UINT Count;
    EncoderParameter Parameter[1];
};

// Receives a picture: BeginSink (which may change the pixel format of the
// information to the one it takes), the pixels, EndSink with the outcome.
class IImageSink : public IUnknown {
public:
    virtual HRESULT BeginSink(ImageInfo* info, RECT* subarea) = 0;
    virtual HRESULT EndSink(HRESULT status) = 0;
    virtual HRESULT PushPixelData(const RECT* rect, BitmapData* data, BOOL lastPass) = 0;

protected:
    ~IImageSink() = default;
};

class IImage : public IUnknown {
public:
    virtual HRESULT GetImageInfo(ImageInfo* info) = 0;
    // The whole picture in 32-bit ARGB, in one pass; the sink's EndSink result.
    virtual HRESULT PushIntoSink(IImageSink* sink) = 0;
    // The picture scaled to width x height (both at least 1), decoded at the
    // smallest scale that covers it, as a bitmap image.
    virtual HRESULT GetThumbnail(UINT width, UINT height, IImage** thumbnail) = 0;
    // Draws the source rectangle (null: all) of the picture scaled into the
    // destination rectangle of the bitmap selected into the context (a DIB
    // section of 16 or 32 bits; what falls outside it is left out).
    virtual HRESULT Draw(HDC dc, const RECT* destination, const RECT* source) = 0;

protected:
    ~IImage() = default;
};

class IBitmapImage : public IUnknown {
public:
    virtual HRESULT GetPixelFormatID(PixelFormatID* format) = 0;
    // A rectangle (null: all) of the bits in 32-bit ARGB; one lock at a time.
    virtual HRESULT LockBits(const RECT* rect, UINT flags, PixelFormatID format, BitmapData* data) = 0;
    virtual HRESULT UnlockBits(const BitmapData* data) = 0;

protected:
    ~IBitmapImage() = default;
};

class IImageEncoder : public IUnknown {
public:
    // Ends the encoder's work and closes its file; later calls fail.
    virtual HRESULT TerminateEncoder() = 0;
    // The sink a picture is pushed into; the encoded bytes are written when
    // the sink ends with success.
    virtual HRESULT GetEncodeSink(IImageSink** sink) = 0;
    // The JPEG encoder takes EncoderQuality (one long, 0 to 100); the others
    // take no parameters.
    virtual HRESULT SetEncoderParameters(const EncoderParameters* parameters) = 0;

protected:
    ~IImageEncoder() = default;
};

class IImagingFactory : public IUnknown {
public:
    virtual HRESULT CreateImageFromFile(LPCWSTR file, IImage** image) = 0;
    virtual HRESULT CreateImageFromBuffer(const void* buffer, UINT size, BufferDisposalFlag disposal,
                                          IImage** image) = 0;
    // The picture at the size (both sides at least 1) with the hint's filter
    // (bilinear by default); PixelFormatDontCare gives 32-bit ARGB, the only
    // format bitmaps hold.
    virtual HRESULT CreateBitmapFromImage(IImage* image, UINT width, UINT height, PixelFormatID format,
                                          InterpolationHint hint, IBitmapImage** bitmap) = 0;
    virtual HRESULT GetInstalledDecoders(UINT* count, ImageCodecInfo** decoders) = 0;
    virtual HRESULT GetInstalledEncoders(UINT* count, ImageCodecInfo** encoders) = 0;
    virtual HRESULT CreateImageEncoderToStream(const CLSID* encoder, IStream* stream,
                                               IImageEncoder** result) = 0;
    // Creates or truncates the file at once.
    virtual HRESULT CreateImageEncoderToFile(const CLSID* encoder, LPCWSTR file, IImageEncoder** result) = 0;

protected:
    ~IImagingFactory() = default;
};

extern const CLSID CLSID_ImagingFactory;
extern const IID IID_IImagingFactory;
extern const IID IID_IImage;
extern const IID IID_IBitmapImage;
extern const IID IID_IImageSink;
extern const IID IID_IImageEncoder;

extern const GUID ImageFormatMemoryBMP;
extern const GUID ImageFormatBMP;
extern const GUID ImageFormatJPEG;
extern const GUID ImageFormatGIF;
extern const GUID ImageFormatTIFF;
extern const GUID ImageFormatPNG;
extern const GUID ImageFormatIcon;

// {1D5BE4B5-FA4A-452D-9CDD-5DB35105E7EB}
extern const GUID EncoderQuality;
