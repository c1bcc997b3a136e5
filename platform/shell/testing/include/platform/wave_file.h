// Sound files for tests: WAVE bytes the sound service plays for a known time.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A mono 8-bit WAVE file of the given length at 1000 bytes a second.
inline std::string WaveFile(uint32_t milliseconds) {
    const uint32_t dataSize = milliseconds;
    std::string b = "RIFF";
    auto le32 = [&b](uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [&b](uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    le32(36 + dataSize);
    b += "WAVEfmt ";
    le32(16);
    le16(1);     // PCM
    le16(1);     // mono
    le32(1000);  // sample rate
    le32(1000);  // byte rate
    le16(1);
    le16(8);
    b += "data";
    le32(dataSize);
    b.append(dataSize, '\x80');
    return b;
}

}  // namespace platform
