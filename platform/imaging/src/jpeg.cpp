#include <FreeImage.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// The library's message codes, after jpeglib.h.
#include <jerror.h>

#include "platform/imaging_jpeg.h"

namespace platform::imaging {

namespace {

// FreeImage's resolution when a picture names none: 72 dots per inch.
constexpr unsigned kDefaultDotsPerMeter = 2835;
// More scans than any encoder writes (a progressive picture has about ten):
// each one makes the decoder go over the whole picture again.
constexpr int kMaxScans = 500;

// A decompression whose errors return to the setjmp of the call that runs it
// and whose warnings (data cut short or damaged) are not written anywhere:
// the decoder goes on past them as FreeImage's loader does.
struct Decompression {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    jmp_buf failed;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    // Where a decode notes how many of the bytes it has read without fault
    // (null: not noted). Kept outside the decompression, whose own
    // variables are not to be trusted after the jump out of it.
    size_t* sound = nullptr;
};

[[noreturn]] void Fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Decompression*>(info->client_data)->failed, 1);
}

// The reserved markers (JPGn, RESn, DHP, EXP) end the decode; FreeImage's
// loader let the decoder go on past one instead, to read on from the next
// marker as if the reserved one had no parameters: so does this.
void OnError(j_common_ptr info) {
    if (info->err->msg_code != JERR_UNKNOWN_MARKER) Fail(info);
}

void Quiet(j_common_ptr, int) {}

// Notes how far the decoder has read the bytes without fault: to its place
// in them, less a marker it has found there and not yet read. Past their end
// the decoder reads a marker of its own, and nothing is noted.
void NoteSound(Decompression& d) {
    if (!d.sound) return;
    const auto at = reinterpret_cast<uintptr_t>(d.info.src->next_input_byte);
    const auto start = reinterpret_cast<uintptr_t>(d.bytes);
    if (at < start || at - start > d.size) return;
    size_t read = at - start;
    if (d.info.unread_marker != 0) {
        if (read < 2 || d.bytes[read - 1] != d.info.unread_marker || d.bytes[read - 2] != 0xFF) return;
        read -= 2;
    }
    *d.sound = read;
}

// Called before each step of the decode: one row of a scan, or the markers
// up to the next scan.
void Monitor(j_common_ptr info) {
    auto& d = *reinterpret_cast<Decompression*>(info->client_data);
    if (d.info.input_scan_number > kMaxScans) {
        // Refused whole, however sound the scans before.
        if (d.sound) *d.sound = 0;
        Fail(info);
    }
    NoteSound(d);
}

// Sets up the decompression of the bytes; the caller has called setjmp on
// `failed` and destroys the decompression however it ends.
void Begin(Decompression& d, const uint8_t* bytes, size_t size) {
    d.bytes = bytes;
    d.size = size;
    d.info.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = &OnError;
    d.errors.emit_message = &Quiet;
    // Kept by the creation, whose own failure comes back here too.
    d.info.client_data = &d;
    jpeg_create_decompress(&d.info);
    d.progress.progress_monitor = &Monitor;
    d.info.progress = &d.progress;
    jpeg_mem_src(&d.info, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&d.info, TRUE);
}

bool Grey(const jpeg_decompress_struct& info) {
    return info.jpeg_color_space == JCS_GRAYSCALE;
}

bool Cmyk(const jpeg_decompress_struct& info) {
    return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

bool Taken(const jpeg_decompress_struct& info) {
    return Grey(info) || Cmyk(info) || info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB;
}

unsigned DotsPerMeter(const jpeg_decompress_struct& info, unsigned density) {
    if (!info.saw_JFIF_marker) return kDefaultDotsPerMeter;
    if (info.density_unit == 1) return static_cast<unsigned>(density / 0.0254 + 0.5);
    if (info.density_unit == 2) return density * 100u;
    return kDefaultDotsPerMeter;
}

// The decoder's scales are 1/1 to 1/8: the smallest that keeps the longer
// side at least as asked, by FreeImage's rule.
unsigned ScaleDenominator(const jpeg_decompress_struct& info, unsigned longerSide) {
    if (longerSide == 0) return 1;
    const double scale = static_cast<double>(std::max(info.image_width, info.image_height)) / longerSide;
    if (scale >= 8) return 8;
    if (scale >= 4) return 4;
    if (scale >= 2) return 2;
    return 1;
}

// Sets the decode up as FreeImage's loader does by default: the fast
// integer transform, without smoothing the upsampled colour.
void Configure(jpeg_decompress_struct& info, unsigned longerSide) {
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.scale_num = 1;
    info.scale_denom = ScaleDenominator(info, longerSide);
    info.out_color_space = Grey(info) ? JCS_GRAYSCALE : Cmyk(info) ? JCS_CMYK : JCS_EXT_BGR;
}

// Inverted CMYK, as the encoders that write CMYK store it, to RGB by
// FreeImage's rule.
void CmykToBgr(const JSAMPLE* cmyk, BYTE* bgr, unsigned width) {
    for (unsigned x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const unsigned k = cmyk[3];
        bgr[FI_RGBA_RED] = static_cast<BYTE>(cmyk[0] * k / 255);
        bgr[FI_RGBA_GREEN] = static_cast<BYTE>(cmyk[1] * k / 255);
        bgr[FI_RGBA_BLUE] = static_cast<BYTE>(cmyk[2] * k / 255);
    }
}

// Reads every row of a started decompression into the bitmap, bottom row
// last as FreeImage keeps them.
void ReadRows(jpeg_decompress_struct& info, FIBITMAP* bitmap, JSAMPROW cmykRow) {
    const unsigned height = info.output_height;
    while (info.output_scanline < height) {
        BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - info.output_scanline));
        JSAMPROW row = cmykRow ? cmykRow : line;
        jpeg_read_scanlines(&info, &row, 1);
        if (cmykRow) CmykToBgr(cmykRow, line, info.output_width);
    }
}

}  // namespace

bool ReadJpegHeader(const uint8_t* bytes, size_t size, JpegHeader& header) {
    if (!bytes || size == 0) return false;
    Decompression d;
    if (setjmp(d.failed)) {
        jpeg_destroy_decompress(&d.info);
        return false;
    }
    Begin(d, bytes, size);
    const bool taken = Taken(d.info);
    // The decode's start checks what the header alone cannot show (the
    // first scan's tables and parameters) and reads no further: a picture
    // of several scans waits for them in the buffer of the whole picture,
    // which is only reserved. A picture larger than any caller takes is not
    // started.
    if (taken && uint64_t{d.info.image_width} * d.info.image_height <= kMaxPixels) {
        Configure(d.info, 0);
        d.info.buffered_image = jpeg_has_multiple_scans(&d.info);
        jpeg_start_decompress(&d.info);
    }
    if (taken) {
        header.width = d.info.image_width;
        header.height = d.info.image_height;
        header.bitsPerPixel = Grey(d.info) ? 8 : 24;
        header.dotsPerMeterX = DotsPerMeter(d.info, d.info.X_density);
        header.dotsPerMeterY = DotsPerMeter(d.info, d.info.Y_density);
    }
    jpeg_destroy_decompress(&d.info);
    return taken;
}

namespace {

// Decodes the bytes; when a fault in them past the header stops it, `sound`
// holds how many of them the decoder read without fault (0: none noted).
FIBITMAP* DecodeOnce(const uint8_t* bytes, size_t size, unsigned longerSide, uint64_t maxPixels,
                     size_t& sound) {
    Decompression d;
    FIBITMAP* volatile bitmap = nullptr;
    if (setjmp(d.failed)) {
        jpeg_destroy_decompress(&d.info);
        FreeImage_Unload(bitmap);
        return nullptr;
    }
    Begin(d, bytes, size);
    d.sound = &sound;
    jpeg_decompress_struct& info = d.info;
    if (!Taken(info) || uint64_t{info.image_width} * info.image_height > maxPixels) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    Configure(info, longerSide);
    jpeg_start_decompress(&info);
    bitmap = FreeImage_Allocate(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                                Grey(info) ? 8 : 24);
    if (!bitmap) {
        sound = 0;
        Fail(reinterpret_cast<j_common_ptr>(&info));
    }
    FreeImage_SetDotsPerMeterX(bitmap, DotsPerMeter(info, info.X_density));
    FreeImage_SetDotsPerMeterY(bitmap, DotsPerMeter(info, info.Y_density));
    if (Grey(info)) {
        RGBQUAD* palette = FreeImage_GetPalette(bitmap);
        for (unsigned i = 0; i < 256; ++i) {
            palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
            palette[i].rgbReserved = 0;
        }
    }
    // The CMYK rows come through a row of the decoder's own memory.
    JSAMPROW cmykRow = Cmyk(info) ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info),
                                                              JPOOL_IMAGE, info.output_width * 4, 1)[0]
                                  : nullptr;
    ReadRows(info, bitmap, cmykRow);
    // The rest: markers up to the picture's end, where damage may lie.
    NoteSound(d);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return bitmap;
}

}  // namespace

FIBITMAP* DecodeJpeg(const uint8_t* bytes, size_t size, unsigned longerSide, uint64_t maxPixels) {
    if (!bytes || size == 0) return nullptr;
    size_t sound = 0;
    if (FIBITMAP* bitmap = DecodeOnce(bytes, size, longerSide, maxPixels, sound)) return bitmap;
    // A fault past the header (a damaged byte that reads as a marker the
    // decoder cannot go past): the picture as far as its bytes are sound,
    // as the same bytes cut short there show, so that every picture whose
    // header reads is shown.
    if (sound == 0 || sound >= size) return nullptr;
    size_t ignored = 0;
    return DecodeOnce(bytes, sound, longerSide, maxPixels, ignored);
}

}  // namespace platform::imaging
