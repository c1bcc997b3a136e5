/*
 * Builds the byte, integer and string writers on the virtual Write, laying integers and text units
 * out low byte first whatever the host's byte order, and returns false when Write takes fewer
 * bytes than it was given.
 */
#include "corvane/Stream.h"

#include <string>

namespace corvane {

namespace {

bool WriteLittleEndian32(Stream& stream, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return stream.Write(bytes, 4) == 4;
}

}  // namespace

Stream::~Stream() = default;

bool Stream::WriteByte(uint8_t value) {
    return Write(&value, 1) == 1;
}

bool Stream::WriteInt32(int32_t value) {
    return WriteLittleEndian32(*this, static_cast<uint32_t>(value));
}

bool Stream::WriteInt32(uint32_t value) {
    return WriteLittleEndian32(*this, value);
}

bool Stream::WriteInt32(long value) {
    // Calls the virtual int32_t form, so an override of that one sees long values too. With a
    // 64-bit long, 0x1122334455667788 is cut to 0x55667788.
    return WriteInt32(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

bool Stream::WriteString(Bstrlib::BString s) {
    const int length = s.length();
    if (!WriteLittleEndian32(*this, static_cast<uint32_t>(length))) return false;
    const std::u16string_view units = s.View();
    std::string bytes(units.size() * 2, '\0');
    for (size_t i = 0; i < units.size(); ++i) {
        // Low byte first: the unit 0x0100 becomes 00 01.
        bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    const bool complete = Write(bytes.data(), length * 2) == length * 2;
    return complete;
}

}  // namespace corvane
