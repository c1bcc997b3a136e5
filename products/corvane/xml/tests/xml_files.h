// Writes test documents into the test's device root in the encodings the
// loader meets.
#pragma once

#include <string>
#include <string_view>

#include "platform/device.h"
#include "platform/utf.h"

namespace test {

// UTF-16LE bytes of text, after the given mark (0 for none).
inline std::string Utf16Bytes(std::u16string_view text, char16_t mark = 0xFEFF) {
    std::string bytes;
    auto put = [&bytes](char16_t unit) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    };
    if (mark) put(mark);
    for (char16_t unit : text) put(unit);
    return bytes;
}

inline void WriteFile(std::u16string_view path, std::string_view bytes) {
    platform::WriteDeviceFile(path, bytes);
}

inline void WriteUtf16(std::u16string_view path, std::u16string_view text) {
    WriteFile(path, Utf16Bytes(text));
}

}  // namespace test
