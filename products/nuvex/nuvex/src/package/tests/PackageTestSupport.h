// Small helpers shared by the package reader tests: raw chunk bytes for
// packages no writer would produce, and UTF-16 file bytes for XML documents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/NameHash.h"
#include "nuvex/Binary.h"
#include "nuvex/XmlDeserializer.h"

namespace package_test {

inline void AppendWord(std::string& out, uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(char((word >> shift) & 0xff));
}

// A chunk header {kind, key, length} with the payload after it; the length
// may be given explicitly to lie about the payload.
inline std::string Chunk(uint32_t kind, std::u16string_view name, std::string_view payload) {
    std::string out;
    AppendWord(out, kind);
    AppendWord(out, NameHash(name));
    AppendWord(out, uint32_t(payload.size()));
    out.append(payload);
    return out;
}

inline std::string Header(uint32_t kind, std::u16string_view name, uint32_t length) {
    std::string out;
    AppendWord(out, kind);
    AppendWord(out, NameHash(name));
    AppendWord(out, length);
    return out;
}

inline std::string Node(std::u16string_view name, std::string_view payload) {
    return Chunk(1, name, payload);
}
inline std::string Value(std::u16string_view name, std::string_view payload) {
    return Chunk(2, name, payload);
}

inline std::string Int(int32_t value) {
    std::string out;
    AppendWord(out, uint32_t(value));
    return out;
}

inline std::string Utf16(std::u16string_view text) {
    std::string out;
    for (char16_t unit : text) {
        out.push_back(char(unit & 0xff));
        out.push_back(char(unit >> 8));
    }
    return out;
}

// An ".nx" file: the byte-order mark FF FE, then the text.
inline std::string XmlFile(std::u16string_view text) {
    return "\xff\xfe" + Utf16(text);
}

// A reader loaded from bytes in a buffer of exactly their size, so that
// AddressSanitizer sees any read past the package.
inline std::unique_ptr<nuvex::BinaryDeserializer> LoadBinary(const std::string& bytes) {
    auto reader = std::make_unique<nuvex::BinaryDeserializer>();
    reader->LoadFromMemory(bytes.data(), uint32_t(bytes.size()), nuvex::BString(u"\\ui\\"));
    return reader;
}

inline std::unique_ptr<nuvex::XmlDeserializer> LoadXml(const std::string& bytes, bool* loaded = nullptr) {
    auto reader = std::make_unique<nuvex::XmlDeserializer>();
    const bool ok = reader->LoadFromMemory(bytes.data(), uint32_t(bytes.size()), nuvex::BString(u"\\ui\\"));
    if (loaded) *loaded = ok;
    return reader;
}

}  // namespace package_test
