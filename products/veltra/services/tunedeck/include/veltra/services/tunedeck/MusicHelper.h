// Small services of the music pages that Lua does not offer: a random
// number, a time text, file tests and deletion, integer division and bit
// masking, a debug line and the pixel width of a text.
#pragma once

#include "corvane/BString.h"
#include "corvane/fixed.h"

namespace nuvex {
class GLESText;
}

namespace Veltra::Services::Tunedeck {

class MusicHelper {
public:
    // A pseudo-random number below n, from a generator seeded with the tick
    // count. Throws std::invalid_argument for n = 0.
    static int Random(int n);
    // "m:ss" of the seconds.
    static Bstrlib::BString FormatTime(int seconds);
    // A file or folder is there.
    static bool FileExists(const Bstrlib::BString& path);
    // The quotient truncated toward 0. Throws std::invalid_argument for b = 0.
    static int IntDevide(int a, int b);
    // The bitwise AND of the two numbers' whole parts.
    static corvane::fixed LogicAnd(corvane::fixed a, corvane::fixed b);
    // Writes "[MG] " and the text as one line to the debug output; a text
    // too long for the line is cut.
    static void RetailMsg(const Bstrlib::BString& text);
    static void DeleteFile(const Bstrlib::BString& path);
    // The width in pixels of the text in the node's font.
    static int GetStringWidth(nuvex::GLESText& node, const Bstrlib::BString& text);
};

}  // namespace Veltra::Services::Tunedeck
