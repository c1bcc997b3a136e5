#include "store_text.h"

#include <cstdint>

namespace platform::mapi::detail {

namespace {

// The bits a lead byte from 0xC0 on gives a character before the bytes
// after it: SQLite's table, which takes the continuation bytes that follow
// whatever their number.
constexpr uint8_t kLeadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

constexpr char32_t kPlanes = 0x10000;  // the first character beyond the Basic Multilingual Plane

bool High(char16_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}

bool Low(char16_t unit) {
    return unit >= 0xDC00 && unit < 0xE000;
}

}  // namespace

std::string StoredText(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (High(text[i]) && i + 1 < text.size() && Low(text[i + 1]))
            c = kPlanes + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < kPlanes) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

void ReadStoredText(std::string_view bytes, std::u16string& text) {
    text.clear();
    text.reserve(bytes.size());
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = at + bytes.size();
    while (at < end) {
        uint32_t c = *at++;
        if (c >= 0xC0) {
            c = kLeadBits[c - 0xC0];
            while (at < end && (*at & 0xC0) == 0x80) c = (c << 6) + (*at++ & 0x3F);
            // Too many bytes for an ASCII character: as SQLite reads it.
            if (c < 0x80) c = 0xFFFD;
        }
        if (c < kPlanes) {
            text += static_cast<char16_t>(c);
        } else {
            // As SQLite writes what it read, from however many bytes.
            text += static_cast<char16_t>(0xD800 + (((c - kPlanes) >> 10) & 0x3FF));
            text += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
    }
}

std::u16string ShownText(std::string_view bytes) {
    std::u16string text;
    ReadStoredText(bytes, text);
    return text;
}

}  // namespace platform::mapi::detail
