/*
 * Measures a text by having GDI lay it out in the node's font on a short-lived memory context,
 * where no pixels are drawn.
 */
#include "nuvex/TextMeasure.h"

#include "nuvex/FontResource.h"
#include "nuvex/GLESText.h"

namespace nuvex {

RECT MeasureText(GLESText& node, const Bstrlib::BString& text, RECT box, UINT flags) {
    FontResource font;
    font.Load(node.GetFontPath().Get(), node.GetFontName().Get(), node.GetFontSize().Get().Raw(),
              node.GetBold().Get(), node.GetItalic().Get(), node.GetUnderline().Get(),
              node.GetStrikeout().Get());
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    HGDIOBJ previous = SelectObject(dc, static_cast<HFONT>(font));
    DrawTextW(dc, text, -1, &box, flags | DT_CALCRECT);
    // GDI does not delete a font that is still selected, so it comes out before `font` goes.
    SelectObject(dc, previous);
    DeleteDC(dc);
    return box;
}

}  // namespace nuvex
