#include "platform/testing/crafted_pictures.h"

#include <FreeImage.h>
#include <zlib.h>

#include <algorithm>

namespace platform::testing {

namespace {

void Put16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t value) {
    Put16(out, value);
    Put16(out, value >> 16);
}
void Entry(std::string& out, uint16_t tag, uint16_t type, uint32_t value) {
    Put16(out, tag);
    Put16(out, type);
    Put32(out, 1);
    Put32(out, value);
}
void PutBig16(std::string& out, uint32_t value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}
void PutBig32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::string Saved(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags = 0) {
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(format, bitmap, memory, flags);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    std::string bytes(reinterpret_cast<char*>(data), size);
    FreeImage_CloseMemory(memory);
    return bytes;
}

// A small WebP with the Exif segment's block as its Exif chunk, as FreeImage
// writes a raw Exif block.
std::string WebpWithExif(const std::string& segment) {
    // The block from its "Exif\0\0" on, without the marker and the length.
    const std::string block = segment.substr(4);
    FIBITMAP* bitmap = FreeImage_Allocate(16, 16, 24);
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, "ExifRaw");
    FreeImage_SetTagType(tag, FIDT_BYTE);
    FreeImage_SetTagLength(tag, static_cast<DWORD>(block.size()));
    FreeImage_SetTagCount(tag, static_cast<DWORD>(block.size()));
    FreeImage_SetTagValue(tag, block.data());
    FreeImage_SetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", tag);
    FreeImage_DeleteTag(tag);
    const std::string bytes = Saved(bitmap, FIF_WEBP);
    FreeImage_Unload(bitmap);
    return bytes;
}

// A black 16 x 16 Photoshop picture whose Exif resource is the segment's
// TIFF block.
std::string PsdWithExif(const std::string& segment) {
    constexpr uint32_t kSide = 16;
    constexpr uint16_t kExifResource = 1058;
    // The TIFF block, after the marker, the length and "Exif\0\0".
    std::string tiff = segment.substr(10);
    if (tiff.size() % 2) tiff += '\0';
    std::string psd = "8BPS";
    PutBig16(psd, 1);
    psd += std::string(6, '\0');
    PutBig16(psd, 3);  // channels
    PutBig32(psd, kSide);
    PutBig32(psd, kSide);
    PutBig16(psd, 8);  // bits a channel
    PutBig16(psd, 3);  // RGB
    PutBig32(psd, 0);  // no colour mode data
    std::string resource = "8BIM";
    PutBig16(resource, kExifResource);
    resource += std::string(2, '\0');  // an empty name, padded
    PutBig32(resource, static_cast<uint32_t>(tiff.size()));
    resource += tiff;
    PutBig32(psd, static_cast<uint32_t>(resource.size()));
    psd += resource;
    PutBig32(psd, 0);  // no layers
    PutBig16(psd, 0);  // raw pixels
    return psd + std::string(3 * kSide * kSide, '\0');
}

std::string PngChunk(const char* type, const std::string& data) {
    std::string chunk;
    PutBig32(chunk, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    chunk += body;
    PutBig32(chunk, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
    return chunk;
}

// A JNG: the JPEG as its only data, with a header of its size.
std::string Jng(const std::string& jpeg, uint32_t width, uint32_t height) {
    std::string header;
    PutBig32(header, width);
    PutBig32(header, height);
    // Colour, 8 bits, baseline, no alpha.
    header += std::string("\x0A\x08\x08\0\0\0\0\0", 8);
    return std::string("\x8BJNG\r\n\x1A\n", 8) + PngChunk("JHDR", header) + PngChunk("JDAT", jpeg) +
           PngChunk("IEND", "");
}

struct TiffEntry {
    uint16_t tag;
    uint16_t type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG
    uint32_t count;
    std::string value;  // little-endian
};

TiffEntry Short(uint16_t tag, uint32_t value) {
    std::string bytes;
    Put16(bytes, value);
    return {tag, 3, 1, bytes};
}
TiffEntry Long(uint16_t tag, uint32_t value) {
    std::string bytes;
    Put32(bytes, value);
    return {tag, 4, 1, bytes};
}
TiffEntry Ascii(uint16_t tag, const std::string& text) {
    return {tag, 2, static_cast<uint32_t>(text.size() + 1), text + '\0'};
}

// A TIFF directory at `at`, its longer values right after it.
std::string TiffIfd(std::vector<TiffEntry> entries, uint32_t at) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
    std::string ifd;
    std::string values;
    const uint32_t valuesAt = at + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    Put16(ifd, static_cast<uint32_t>(entries.size()));
    for (const TiffEntry& e : entries) {
        Put16(ifd, e.tag);
        Put16(ifd, e.type);
        Put32(ifd, e.count);
        if (e.value.size() <= 4) {
            ifd += e.value + std::string(4 - e.value.size(), '\0');
        } else {
            Put32(ifd, valuesAt + static_cast<uint32_t>(values.size()));
            values += e.value;
            if (values.size() % 2) values += '\0';
        }
    }
    Put32(ifd, 0);
    return ifd + values;
}

// A DNG of a 64 x 64 sensor of 16-bit samples, whose first directory is the
// JPEG as its preview.
std::string Dng(const std::string& jpeg, uint32_t width, uint32_t height) {
    constexpr uint32_t kSensor = 64;
    constexpr uint32_t kSensorIfdAt = 2048;
    constexpr uint32_t kJpegAt = 4096;
    constexpr uint32_t kSensorAt = kJpegAt + 4096;
    std::string bitsPerSample;
    for (int i = 0; i < 3; ++i) Put16(bitsPerSample, 8);
    const std::string preview = TiffIfd({Long(254, 1),
                                         Long(256, width),
                                         Long(257, height),
                                         {258, 3, 3, bitsPerSample},
                                         Short(259, 7),
                                         Short(262, 6),
                                         Ascii(271, "Canon"),
                                         Ascii(272, "EOS 5D"),
                                         Long(273, kJpegAt),
                                         Short(277, 3),
                                         Long(278, height),
                                         Long(279, static_cast<uint32_t>(jpeg.size())),
                                         Short(284, 1),
                                         Long(330, kSensorIfdAt),
                                         {50706, 1, 4, std::string("\x01\x04\0\0", 4)},
                                         Ascii(50708, "Canon")},
                                        8);
    std::string pattern;
    Put16(pattern, 2);
    Put16(pattern, 2);
    const std::string sensor = TiffIfd({Long(254, 0),
                                        Long(256, kSensor),
                                        Long(257, kSensor),
                                        Short(258, 16),
                                        Short(259, 1),
                                        Short(262, 32803),
                                        Long(273, kSensorAt),
                                        Short(277, 1),
                                        Long(278, kSensor),
                                        Long(279, kSensor * kSensor * 2),
                                        Short(284, 1),
                                        {33421, 3, 2, pattern},
                                        {33422, 1, 4, std::string("\0\x01\x01\x02", 4)},
                                        Long(50717, 65535)},
                                       kSensorIfdAt);
    std::string file = std::string("II*\0", 4);
    Put32(file, 8);
    file += preview;
    file.resize(kSensorIfdAt, '\0');
    file += sensor;
    file.resize(kJpegAt, '\0');
    file += jpeg;
    file.resize(kSensorAt, '\0');
    for (uint32_t i = 0; i < kSensor * kSensor; ++i) Put16(file, (i * 7) & 0x3FFF);
    return file;
}

}  // namespace

std::string ExifThumbnailSegment(uint32_t offset, uint32_t length, const std::string& thumbnail,
                                 size_t blockBytes) {
    std::string tiff = "II";
    Put16(tiff, 42);
    Put32(tiff, 8);
    Put16(tiff, 0);   // IFD0 without entries
    Put32(tiff, 14);  // IFD1
    Put16(tiff, 2);
    Entry(tiff, 0x0201, 4, offset);
    Entry(tiff, 0x0202, 4, length);
    Put32(tiff, 0);
    tiff += thumbnail;
    if (tiff.size() < blockBytes) tiff.resize(blockBytes, '\0');
    return ExifSegment(tiff);
}

std::string WithExif(const std::string& jpeg, int orientation, const std::string& thumbnail) {
    // Little-endian: IFD0 with the orientation, IFD1 with the thumbnail.
    std::string tiff = "II";
    Put16(tiff, 42);
    Put32(tiff, 8);
    const uint16_t ifd0Entries = orientation ? 1 : 0;
    const uint32_t ifd1 = 8 + 2 + 12 * ifd0Entries + 4;
    Put16(tiff, ifd0Entries);
    if (orientation) Entry(tiff, 0x0112, 3, static_cast<uint32_t>(orientation));
    Put32(tiff, thumbnail.empty() ? 0 : ifd1);
    if (!thumbnail.empty()) {
        Put16(tiff, 2);
        Entry(tiff, 0x0201, 4, ifd1 + 2 + 12 * 2 + 4);
        Entry(tiff, 0x0202, 4, static_cast<uint32_t>(thumbnail.size()));
        Put32(tiff, 0);
        tiff += thumbnail;
    }
    return WithSegments(jpeg, ExifSegment(tiff));
}

std::string ExifSegment(const std::string& tiff) {
    const size_t size = 2 + 6 + tiff.size();
    return std::string("\xFF\xE1", 2) + static_cast<char>(size >> 8) + static_cast<char>(size & 0xFF) +
           std::string("Exif\0\0", 6) + tiff;
}

std::string WrappingThumbnailSegment() {
    return ExifThumbnailSegment(0xFFFFFF00u, 0x200, "", 0x200);
}

std::string WithSegments(const std::string& jpeg, const std::string& segments) {
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

std::string PlainJpeg(int width, int height, int flags) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            line[x * 3 + FI_RGBA_RED] = y < height / 2 ? 255 : 0;
            line[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>(x);
            line[x * 3 + FI_RGBA_BLUE] = y < height / 2 ? 0 : 255;
        }
    }
    const std::string bytes = Saved(bitmap, FIF_JPEG, flags);
    FreeImage_Unload(bitmap);
    return bytes;
}

std::vector<CraftedFile> CraftedContainers() {
    const std::string segment = WrappingThumbnailSegment();
    const std::string jpeg = WithSegments(PlainJpeg(16, 16), segment);
    return {
        {"WebP with an Exif chunk", "webp", WebpWithExif(segment)},
        {"Photoshop file with an Exif resource", "psd", PsdWithExif(segment)},
        {"JNG", "jng", Jng(jpeg, 16, 16)},
        {"camera raw file with a JPEG preview", "dng", Dng(jpeg, 16, 16)},
    };
}

}  // namespace platform::testing
