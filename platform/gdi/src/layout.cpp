/*
 * Turns UTF-16 text into positioned glyph lines and sends them to a painter. The constructor does
 * all the layout: it decodes the text into glyphs, splits it at line ends and passes each
 * paragraph through Break, which wraps it, and AddLine, which trims it and stores it in m_Lines.
 * Measure, Height and Paint then only read those lines, so they agree on widths and line count. At
 * least one line exists after construction, since even an empty text ends in a Break call that
 * adds an empty line.
 */
#include "layout.h"

#include <algorithm>

namespace platform::gdi {

namespace {

constexpr char16_t kPrefix = u'&';
constexpr char32_t kEllipsisDot = U'.';
constexpr int kEllipsisDots = 3;

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

// The font is held by reference and must outlive the layout, because Paint renders from it again.
// The text is only read here, so its storage may go away afterwards.
TextLayout::TextLayout(Font& font, std::u16string_view text, const RECT& rect, UINT format)
    : m_Font(font), m_Rect(rect), m_Format(format), m_LineHeight(font.ascent + font.descent) {
    const bool prefixes = !(format & DT_NOPREFIX);
    const bool singleLine = (format & DT_SINGLELINE) != 0;
    std::vector<Glyph> paragraph;
    bool underlineNext = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. An unpaired surrogate skips this step and is looked up as its own
            // value.
            cp = 0x10000 + ((static_cast<char32_t>(text[i]) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (cp == U'\r' || cp == U'\n') {
            // In single-line mode line ends are dropped without leaving a space, so "a\r\nb" is
            // laid out as "ab".
            if (singleLine) continue;
            // CR LF counts as one break; without the skip it would add an empty line between
            // paragraphs.
            if (cp == U'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            Break(paragraph, false);
            paragraph.clear();
            continue;
        }
        if (prefixes && cp == kPrefix) {
            // A doubled prefix yields one literal '&', while a single one vanishes and underlines
            // the next glyph: "A&&B" shows A&B and "&File" shows File with its F underlined. A
            // lone '&' at the end leaves nothing.
            if (i + 1 < text.size() && text[i + 1] == kPrefix) {
                ++i;
            } else {
                underlineNext = true;
                continue;
            }
        }
        paragraph.push_back(Shape(cp, underlineNext));
        underlineNext = false;
    }
    Break(paragraph, true);
}

TextLayout::Glyph TextLayout::Shape(char32_t cp, bool underline) const {
    // The pair names the font in the chain and the glyph in it; Paint passes the same pair to
    // Render, so the measured advance belongs to the image drawn.
    const auto [chain, index] = m_Font.Lookup(cp);
    Glyph glyph;
    glyph.chain = chain;
    glyph.index = index;
    glyph.advance = m_Font.Render(chain, index).advance;
    glyph.space = cp == U' ' || cp == U'\t';
    glyph.underline = underline;
    return glyph;
}

// Greedy word wrap: a word that would pass the right edge starts a new line,
// without the spaces before it; a word longer than the line stays whole.
void TextLayout::Break(const std::vector<Glyph>& paragraph, bool lastParagraph) {
    if (!(m_Format & DT_WORDBREAK) || (m_Format & DT_SINGLELINE)) {
        AddLine(paragraph, lastParagraph);
        return;
    }
    const int available = m_Rect.right - m_Rect.left;
    std::vector<Glyph> line;
    int lineWidth = 0;
    size_t i = 0;
    while (i < paragraph.size()) {
        // Each round takes a run of spaces and the word after it; either may be empty, at the
        // paragraph's start or end.
        const size_t spaces = i;
        int spacesWidth = 0;
        for (; i < paragraph.size() && paragraph[i].space; ++i) spacesWidth += paragraph[i].advance;
        const size_t word = i;
        int wordWidth = 0;
        for (; i < paragraph.size() && !paragraph[i].space; ++i) wordWidth += paragraph[i].advance;
        const auto begin = paragraph.begin();
        // With 50 available and 30 used, 5 of spaces and a word of 15 still fit, while a word of
        // 20 makes 55 and wraps. Trailing spaces without a word never wrap, and an empty line
        // takes its first word whatever its width, so no empty line comes before it.
        if (!line.empty() && word < i && lineWidth + spacesWidth + wordWidth > available) {
            AddLine(std::move(line), false);
            // assign gives the moved-from vector a known content again; the spaces before the word
            // belong to neither line.
            line.assign(begin + static_cast<ptrdiff_t>(word), begin + static_cast<ptrdiff_t>(i));
            lineWidth = wordWidth;
        } else {
            line.insert(line.end(), begin + static_cast<ptrdiff_t>(spaces),
                        begin + static_cast<ptrdiff_t>(i));
            lineWidth += spacesWidth + wordWidth;
        }
    }
    AddLine(std::move(line), lastParagraph);
}

void TextLayout::AddLine(std::vector<Glyph> glyphs, bool endsText) {
    Line line;
    line.glyphs = std::move(glyphs);
    for (const Glyph& glyph : line.glyphs) line.width += glyph.advance;
    const int available = m_Rect.right - m_Rect.left;
    // DT_WORD_ELLIPSIS applies to every line that is too wide, DT_END_ELLIPSIS only to the last
    // line of the text.
    const bool ellipsis = (m_Format & DT_WORD_ELLIPSIS) || ((m_Format & DT_END_ELLIPSIS) && endsText);
    if (line.width > available && ellipsis) {
        const Glyph dot = Shape(kEllipsisDot, false);
        const int dotsWidth = kEllipsisDots * dot.advance;
        // With 50 available, dots of 4 and six glyphs of 10, three glyphs remain: 30 + 12 fits, 40
        // + 12 does not. Spaces at the cut go too, so the dots follow a visible glyph. If even the
        // dots are too wide, they still stand alone and pass the edge.
        while (!line.glyphs.empty() && (line.width + dotsWidth > available || line.glyphs.back().space)) {
            line.width -= line.glyphs.back().advance;
            line.glyphs.pop_back();
        }
        line.glyphs.insert(line.glyphs.end(), kEllipsisDots, dot);
        line.width += dotsWidth;
    }
    m_Lines.push_back(std::move(line));
}

// Single lines may be centred or put at the bottom; the platform centres no
// block of several lines.
int TextLayout::Top() const {
    if (!(m_Format & DT_SINGLELINE)) return m_Rect.top;
    // A 16-pixel line in a 40-pixel rectangle starts 12 below its top; a line taller than the
    // rectangle starts above it. DT_VCENTER wins over DT_BOTTOM.
    if (m_Format & DT_VCENTER) return m_Rect.top + (m_Rect.bottom - m_Rect.top - m_LineHeight) / 2;
    if (m_Format & DT_BOTTOM) return m_Rect.bottom - m_LineHeight;
    return m_Rect.top;
}

int TextLayout::Height() const {
    // The offset from Top counts towards the height: the centred 16-pixel line in 40 pixels gives
    // 12 + 16 = 28. Measure leaves that offset out.
    return Top() - m_Rect.top + static_cast<int>(m_Lines.size()) * m_LineHeight;
}

void TextLayout::Measure(RECT& rect) const {
    int width = 0;
    for (const Line& line : m_Lines) width = std::max(width, line.width);
    rect.right = rect.left + width;
    rect.bottom = rect.top + static_cast<int>(m_Lines.size()) * m_LineHeight;
}

int TextLayout::Paint(IGlyphPainter& painter) const {
    const int width = m_Rect.right - m_Rect.left;
    // Bar thickness and offsets scale with the font, and the lower bound of 1 keeps underlines
    // visible and below the baseline in small sizes.
    const int thickness = std::max(1, m_Font.emPixels / 14);
    const int underlineOffset = std::max(1, m_Font.descent / 3);
    const int strikeOffset = m_Font.ascent * 3 / 10;
    int top = Top();
    for (const Line& line : m_Lines) {
        int x = m_Rect.left;
        if (m_Format & DT_CENTER)
            x += (width - line.width) / 2;
        else if (m_Format & DT_RIGHT)
            x = m_Rect.right - line.width;
        const int baseline = top + m_Font.ascent;
        // The background bar comes before the line's glyphs so that it cannot cover them; it spans
        // the text's width, not the rectangle's.
        painter.Bar(RECT{x, top, x + line.width, top + m_LineHeight}, true);
        for (const Glyph& glyph : line.glyphs) {
            painter.Glyph(m_Font.Render(glyph.chain, glyph.index), x, baseline);
            const int right = x + glyph.advance;
            // Underlines are drawn glyph by glyph, because a prefix marks just one. Neighbouring
            // bars meet, as each starts where the last ended.
            if (m_Font.log.lfUnderline || glyph.underline)
                painter.Bar(
                    RECT{x, baseline + underlineOffset, right, baseline + underlineOffset + thickness},
                    false);
            if (m_Font.log.lfStrikeOut)
                painter.Bar(RECT{x, baseline - strikeOffset, right, baseline - strikeOffset + thickness},
                            false);
            x = right;
        }
        top += m_LineHeight;
    }
    return Height();
}

}  // namespace platform::gdi
