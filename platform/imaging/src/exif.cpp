#include <cstring>

#include "platform/imaging_kit.h"

namespace platform::imaging {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kThumbnailOffsetTag = 0x0201;
constexpr uint16_t kThumbnailLengthTag = 0x0202;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

// The TIFF structure inside the Exif block: every read is checked.
class Tiff {
public:
    Tiff(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}

    bool Header(uint32_t& firstIfd) {
        if (m_size < 8) return false;
        if (m_bytes[0] == 'I' && m_bytes[1] == 'I') {
            m_little = true;
        } else if (m_bytes[0] == 'M' && m_bytes[1] == 'M') {
            m_little = false;
        } else {
            return false;
        }
        uint16_t magic = 0;
        return U16(2, magic) && magic == 42 && U32(4, firstIfd);
    }

    bool U16(size_t at, uint16_t& value) const {
        if (at > m_size || m_size - at < 2) return false;
        value = m_little ? static_cast<uint16_t>(m_bytes[at] | m_bytes[at + 1] << 8)
                         : static_cast<uint16_t>(m_bytes[at] << 8 | m_bytes[at + 1]);
        return true;
    }
    bool U32(size_t at, uint32_t& value) const {
        if (at > m_size || m_size - at < 4) return false;
        const uint8_t* p = m_bytes + at;
        value = m_little
                    ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24)
                    : (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]});
        return true;
    }

    // The value of a one-count SHORT or LONG entry.
    bool EntryValue(size_t entry, uint32_t& value) const {
        uint16_t type = 0;
        uint32_t count = 0;
        if (!U16(entry + 2, type) || !U32(entry + 4, count) || count != 1) return false;
        if (type == kTypeShort) {
            uint16_t shortValue = 0;
            if (!U16(entry + 8, shortValue)) return false;
            value = shortValue;
            return true;
        }
        return type == kTypeLong && U32(entry + 8, value);
    }

    // Calls found(tag, entry offset) for every entry; the next IFD's offset.
    template <class F>
    bool Walk(uint32_t ifd, uint32_t& next, F found) const {
        uint16_t count = 0;
        if (!U16(ifd, count)) return false;
        for (uint16_t i = 0; i < count; ++i) {
            const size_t entry = size_t{ifd} + 2 + size_t{i} * 12;
            uint16_t tag = 0;
            if (!U16(entry, tag)) return false;
            found(tag, entry);
        }
        // A block cut short after the entries has no next IFD.
        if (!U32(size_t{ifd} + 2 + size_t{count} * 12, next)) next = 0;
        return true;
    }

private:
    const uint8_t* m_bytes;
    size_t m_size;
    bool m_little = true;
};

void ReadTiff(const uint8_t* tiff, size_t size, size_t tiffStart, ExifFacts& facts) {
    Tiff reader(tiff, size);
    uint32_t ifd0 = 0;
    if (!reader.Header(ifd0)) return;
    facts.found = true;
    uint32_t ifd1 = 0;
    const bool walked = reader.Walk(ifd0, ifd1, [&](uint16_t tag, size_t entry) {
        uint32_t value = 0;
        if (tag == kOrientationTag && reader.EntryValue(entry, value) && value >= 1 && value <= 8)
            facts.orientation = static_cast<int>(value);
    });
    // The thumbnail's IFD follows; an offset back to the first one is a loop.
    if (!walked || ifd1 == 0 || ifd1 == ifd0) return;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t ignored = 0;
    reader.Walk(ifd1, ignored, [&](uint16_t tag, size_t entry) {
        if (tag == kThumbnailOffsetTag) reader.EntryValue(entry, offset);
        if (tag == kThumbnailLengthTag) reader.EntryValue(entry, length);
    });
    if (offset == 0 || length == 0 || offset > size || size - offset < length) return;
    facts.thumbnailOffset = tiffStart + offset;
    facts.thumbnailLength = length;
}

}  // namespace

ExifFacts ReadExif(const uint8_t* bytes, size_t size) {
    ExifFacts facts;
    if (!bytes) return facts;
    if (size < 2) {
        // Too few bytes to tell: more of the file could still make a JPEG.
        facts.more = size == 0 || bytes[0] == 0xFF;
        return facts;
    }
    if (bytes[0] != 0xFF || bytes[1] != 0xD8) return facts;
    size_t at = 2;
    for (;;) {
        // The next marker as the decoder finds it: bytes before an FF, fill
        // FFs and FF 00 pairs are passed over.
        while (at < size && bytes[at] != 0xFF) ++at;
        size_t code = at + 1;
        while (code < size && bytes[code] == 0xFF) ++code;
        if (code >= size) break;
        const uint8_t marker = bytes[code];
        at = code - 1;
        if (marker == 0x00) {
            at += 2;
            continue;
        }
        // Markers without a length (TEM, RSTn, SOI), and the reserved ones
        // (RESn, DHP, EXP, JPGn), which the decoder passes over as such.
        if (marker <= 0xBF || (marker >= 0xD0 && marker <= 0xD8) || marker == 0xDE || marker == 0xDF ||
            (marker >= 0xF0 && marker <= 0xFD)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9) return facts;
        if (size - at < 4) break;
        const size_t length = size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        // A length below its own two bytes: the decoder reads on after it in
        // the segments it passes over (APPn, COM, DNL) and refuses any other.
        if (length < 2) {
            if (!(marker >= 0xE0 && marker <= 0xEF) && marker != 0xFE && marker != 0xDC) return facts;
            at += 4;
            continue;
        }
        if (size - (at + 2) < length) break;
        // The scan's header ends what a header reader reads: the picture's
        // data follows.
        if (marker == 0xDA) {
            facts.headerLength = at + 2 + length;
            return facts;
        }
        const uint8_t* body = bytes + at + 4;
        const size_t bodySize = length - 2;
        // The first Exif block alone counts.
        if (!facts.exifBlock && marker == 0xE1 && bodySize >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0) {
            facts.exifBlock = true;
            ReadTiff(body + 6, bodySize - 6, static_cast<size_t>(body + 6 - bytes), facts);
        }
        at += 2 + length;
    }
    // The bytes end inside a marker or a segment.
    facts.more = true;
    return facts;
}

}  // namespace platform::imaging
