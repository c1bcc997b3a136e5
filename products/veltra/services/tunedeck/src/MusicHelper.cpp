/*
 * Small stateless helpers for random numbers, time texts, files, arithmetic, logging and text
 * width, each a thin layer over the runtime or the platform.
 */
#include "veltra/services/tunedeck/MusicHelper.h"

#include <cstdlib>
#include <stdexcept>

#include "corvane/DebugPrint.h"
#include "nuvex/TextMeasure.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/device.h"
#include "platform/gdi.h"

namespace Veltra::Services::Tunedeck {

int MusicHelper::Random(int n) {
    if (n == 0) throw std::invalid_argument("MusicHelper_Random: the range is 0");
    std::srand(GetTickCount());
    return std::rand() % n;
}

Bstrlib::BString MusicHelper::FormatTime(int seconds) {
    Bstrlib::BString text;
    // 125 seconds gives "2:05"; minutes are not carried into hours.
    text.format(u"%d:%02d", seconds / 60, seconds % 60);
    return text;
}

bool MusicHelper::FileExists(const Bstrlib::BString& path) {
    return GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

int MusicHelper::IntDevide(int a, int b) {
    if (b == 0) throw std::invalid_argument("MusicHelper_IntDevide: division by 0");
    // Integer division truncates toward zero, so -7 by 2 is -3.
    return a / b;
}

corvane::fixed MusicHelper::LogicAnd(corvane::fixed a, corvane::fixed b) {
    // The mask clears the low 16 bits of the result: raw 0x00058000 and 0x0007C000 give
    // 0x00050000.
    return corvane::fixed::FromRaw(
        static_cast<int32_t>(static_cast<uint32_t>(a.Raw() & b.Raw()) & 0xFFFF0000u));
}

void MusicHelper::RetailMsg(const Bstrlib::BString& text) {
    RetailPrint(u"[MG] %s", static_cast<const char16_t*>(text));
}

void MusicHelper::DeleteFile(const Bstrlib::BString& path) {
    ::DeleteFile(path);
}

int MusicHelper::GetStringWidth(nuvex::GLESText& node, const Bstrlib::BString& text) {
    // DT_CALCRECT only measures; with a rectangle starting at 0, its right edge is the width.
    return nuvex::MeasureText(node, text, RECT{0, 0, 0, 0}, DT_CALCRECT).right;
}

}  // namespace Veltra::Services::Tunedeck
