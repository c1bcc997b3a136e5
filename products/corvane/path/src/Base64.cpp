/*
 * Turns base64 text into bytes in one forward pass. Each accepted unit shifts six bits into a
 * 24-bit group; the fourth unit writes the group out and resets its state, so text after a padded
 * group still decodes. An incomplete group is written after the loop.
 */
#include "corvane/Base64.h"

#include <cstdint>

namespace {

constexpr int kNotBase64 = -1;
constexpr int kPad = -2;

int DecodeUnit(char16_t unit) {
    if (unit >= u'A' && unit <= u'Z') return unit - u'A';
    if (unit >= u'a' && unit <= u'z') return unit - u'a' + 26;
    if (unit >= u'0' && unit <= u'9') return unit - u'0' + 52;
    if (unit == u'+') return 62;
    if (unit == u'/') return 63;
    if (unit == u'=') return kPad;
    return kNotBase64;
}

}  // namespace

unsigned Base64Decode(const char16_t* text, unsigned count, char* out, unsigned capacity) {
    if (!text || count == 0 || !out || capacity == 0) return 0;

    unsigned written = 0;
    uint32_t bits = 0;
    int units = 0;
    // Units of the current group before its first "=".
    int dataUnits = 0;
    bool padded = false;
    bool lastTwoPadded = false;

    // Writes the group's bytes from the top down, checking capacity for each, so a full buffer can
    // cut a group short.
    auto put = [&](int bytes) {
        for (int i = 0; i < bytes && written < capacity; ++i) {
            out[written++] = static_cast<char>((bits >> (16 - 8 * i)) & 0xff);
        }
    };

    for (unsigned i = 0; i < count && written < capacity; ++i) {
        const int value = DecodeUnit(text[i]);
        if (value == kNotBase64) continue;
        if (value == kPad) {
            padded = true;
            if (units == 2) lastTwoPadded = true;
        } else if (!padded) {
            ++dataUnits;
        }
        bits = (bits << 6) | static_cast<uint32_t>(value == kPad ? 0 : value);
        if (++units < 4) continue;

        const bool fourthPadded = value == kPad;
        put(fourthPadded && lastTwoPadded ? 1 : fourthPadded ? 2 : 3);
        bits = 0;
        units = 0;
        dataUnits = 0;
        padded = false;
        lastTwoPadded = false;
    }

    if (units > 0 && written < capacity) {
        // Moves a short group up to where put expects it: QUI has 18 bits, shifted by 6 to make
        // 24, and 3 * 6 / 8 gives two bytes.
        bits <<= 6 * (4 - units);
        put(dataUnits * 6 / 8);
    }
    return written;
}
