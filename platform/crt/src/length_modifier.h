// The length modifiers of the wide printf and scanf conversions, read one way
// by both. The platform's LONG and DWORD are 32 bits, so `l` on an integer
// conversion means 32 bits here as well.
#pragma once

namespace platform::crt {

// Long is a 32-bit integer (or a double for a float conversion); Wide, from
// `w`, marks UTF-16 text for %s and %c and leaves an integer an int.
enum class Size { None, Char, Short, Long, LongLong, SizeT, LongDouble, Wide };

// Reads the modifier at p, if any, and moves past it.
inline Size ReadSize(const char16_t*& p) {
    switch (*p) {
        case u'h':
            ++p;
            if (*p == u'h') {
                ++p;
                return Size::Char;
            }
            return Size::Short;
        case u'l':
            ++p;
            if (*p == u'l') {
                ++p;
                return Size::LongLong;
            }
            return Size::Long;
        case u'L':
            ++p;
            return Size::LongDouble;
        case u'w':
            ++p;
            return Size::Wide;
        case u'j':
            ++p;
            return Size::LongLong;
        case u'z':
        case u't':
            ++p;
            return Size::SizeT;
        case u'I':
            if (p[1] == u'6' && p[2] == u'4') {
                p += 3;
                return Size::LongLong;
            }
            if (p[1] == u'3' && p[2] == u'2') {
                p += 3;
                return Size::None;
            }
            ++p;
            return Size::SizeT;
        default:
            return Size::None;
    }
}

}  // namespace platform::crt
