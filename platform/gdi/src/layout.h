// Inside the text stand-in: lays out a text in a rectangle by the DrawTextW
// flags (prefixes, line breaks, word breaks, ellipses, alignment) and hands
// its glyphs and bars to a painter.
#pragma once

#include <string_view>
#include <vector>

#include "fonts.h"

namespace platform::gdi {

class IGlyphPainter {
public:
    virtual void Glyph(const GlyphImage& image, int penX, int baseline) = 0;
    // A filled bar: the text's background, or an underline or strikeout.
    virtual void Bar(const RECT& bar, bool background) = 0;

protected:
    ~IGlyphPainter() = default;
};

class TextLayout {
public:
    TextLayout(Font& font, std::u16string_view text, const RECT& rect, UINT format);

    // The rectangle's right and bottom become the text's extent.
    void Measure(RECT& rect) const;
    // The height of the text, as DrawTextW returns it.
    int Height() const;
    int Paint(IGlyphPainter& painter) const;

private:
    struct Glyph {
        int chain = 0;
        FT_UInt index = 0;
        int advance = 0;
        bool space = false;
        bool underline = false;  // marked by a prefix
    };
    struct Line {
        std::vector<Glyph> glyphs;
        int width = 0;
    };

    Glyph Shape(char32_t cp, bool underline) const;
    void Break(const std::vector<Glyph>& paragraph, bool lastParagraph);
    void AddLine(std::vector<Glyph> glyphs, bool endsText);
    int Top() const;

    Font& m_Font;
    RECT m_Rect;
    UINT m_Format;
    int m_LineHeight;
    std::vector<Line> m_Lines;
};

}  // namespace platform::gdi
