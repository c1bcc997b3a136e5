/*
 * Draws and measures text in a small in-memory bitmap and judges the outcome from the pixels, so
 * no reference pictures are needed. The TextDrawing fixture ties a memory context, a bitmap and a
 * font together; Draw blanks the bitmap before drawing, and InkBox then finds the extent of what
 * was lit. Tests that only measure pass DT_CALCRECT and look at the rectangle DrawTextW changes.
 * The font table tests do without the fixture and go through device files, the registry and
 * WidthIn.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/gdi.h"
#include "platform/registry.h"

namespace {

// An even width keeps rows free of padding: 128 pixels of 2 bytes are 256 bytes, a multiple of
// four. The `y * kWidth + x` indexing below relies on that.
constexpr int kWidth = 128;
constexpr int kHeight = 64;

// A 128 x 64 top-down 5-6-5 bitmap selected into a memory context, black,
// with white text on a transparent background and the font selected.
class TextDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        m_hDC = CreateCompatibleDC(nullptr);
        ASSERT_NE(m_hDC, nullptr);
        BITMAPINFO info{};
        // The negative height puts row 0 at the top; with a positive one, y would count up from
        // the bottom in Ink and InkBox.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 16, BI_BITFIELDS, 0, 0, 0, 3, 3};
        // Red has the top five bits, green the middle six and blue the lowest five. Ink depends on
        // red being at the top.
        const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(info.bmiColors, masks, sizeof masks);
        m_hBitmap =
            CreateDIBSection(m_hDC, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&m_pBits), nullptr, 0);
        ASSERT_NE(m_hBitmap, nullptr);
        SelectObject(m_hDC, m_hBitmap);
        SetBkMode(m_hDC, TRANSPARENT);
        SetTextColor(m_hDC, RGB(255, 255, 255));
        UseFont(u"Tahoma", -16);
    }

    // The context goes first, because a bitmap or font must not be deleted while it is selected
    // into one.
    void TearDown() override {
        DeleteDC(m_hDC);
        DeleteObject(m_hBitmap);
        if (m_hFont) DeleteObject(m_hFont);
    }

    // The new font is selected before the old one is deleted, so the context never holds a deleted
    // font. At most LF_FACESIZE - 1 characters of the name are copied, which leaves the zero from
    // `log{}` as its terminator.
    void UseFont(const char16_t* face, LONG height, LONG weight = FW_NORMAL) {
        LOGFONTW log{};
        log.lfHeight = height;
        log.lfWeight = weight;
        std::u16string(face).copy(log.lfFaceName, LF_FACESIZE - 1);
        HFONT font = CreateFontIndirectW(&log);
        ASSERT_NE(font, nullptr);
        SelectObject(m_hDC, font);
        if (m_hFont) DeleteObject(m_hFont);
        m_hFont = font;
    }

    void Clear() {
        RECT all{0, 0, kWidth, kHeight};
        FillRect(m_hDC, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }

    // The rectangle is taken by value, so changes DrawTextW makes to it do not reach the caller.
    // Gives back DrawTextW's result, the text height.
    int Draw(const char16_t* text, RECT rect, UINT format) {
        Clear();
        return DrawTextW(m_hDC, text, -1, &rect, format);
    }

    // The text is white, so the five red bits (0 to 31) are enough to tell. Faint smoothed edges
    // do not count: 0xFFFF gives 31 and is ink, 0x4208 gives 8 and is not. The position must lie
    // within the bitmap.
    bool Ink(int x, int y) const { return (m_pBits[y * kWidth + x] >> 11) > 8; }

    // The inked box, {-1, ...} when nothing is inked.
    RECT InkBox() const {
        // The box starts inside out so that the first inked pixel sets all four sides. Right and
        // bottom are inclusive, unlike those of a drawing rectangle: a single pixel at (5, 3)
        // gives {5, 3, 5, 3}.
        RECT box{kWidth, kHeight, -1, -1};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (Ink(x, y)) {
                    box.left = std::min<LONG>(box.left, x);
                    box.top = std::min<LONG>(box.top, y);
                    box.right = std::max<LONG>(box.right, x);
                    box.bottom = std::max<LONG>(box.bottom, y);
                }
        return box;
    }

    HDC m_hDC = nullptr;
    HBITMAP m_hBitmap = nullptr;
    HFONT m_hFont = nullptr;
    // Points into the bitmap's own memory, so it is valid only until m_hBitmap is deleted.
    uint16_t* m_pBits = nullptr;
};

TEST_F(TextDrawing, DibSectionIsTopDown565WithFourByteRows) {
    BITMAP info{};
    ASSERT_EQ(GetObjectW(m_hBitmap, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, kWidth);
    EXPECT_EQ(info.bmHeight, kHeight);
    EXPECT_EQ(info.bmWidthBytes, 2 * kWidth);
    EXPECT_EQ(info.bmBits, m_pBits);
    // Right and bottom are exclusive, so this covers one pixel and its neighbour must stay black.
    RECT cell{0, 0, 1, 1};
    FillRect(m_hDC, &cell, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(m_pBits[0], 0xFFFF);
    EXPECT_EQ(m_pBits[1], 0);

    const struct {
        WORD bits;
        DWORD compression;
        LONG width;
        DWORD error;
    } refused[] = {{24, BI_RGB, 4, ERROR_INVALID_PARAMETER},
                   {16, BI_BITFIELDS + 1, 4, ERROR_INVALID_PARAMETER},
                   {16, BI_BITFIELDS, 0, ERROR_INVALID_PARAMETER}};
    for (const auto& c : refused) {
        BITMAPINFO bad{};
        bad.bmiHeader = {sizeof(BITMAPINFOHEADER), c.width, -4, 1, c.bits, c.compression, 0, 0, 0, 0, 0};
        // Starts out non-null, so the check for null below shows that a refused call clears it.
        void* bits = &bad;
        SetLastError(0);
        EXPECT_EQ(CreateDIBSection(m_hDC, &bad, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(bits, nullptr);
    }
    BITMAPINFO odd{};
    odd.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 16, BI_RGB, 0, 0, 0, 0, 0};
    HBITMAP padded = CreateDIBSection(m_hDC, &odd, DIB_RGB_COLORS, nullptr, nullptr, 0);
    ASSERT_EQ(GetObjectW(padded, sizeof info, &info), static_cast<int>(sizeof info));
    // Three pixels of 2 bytes make 6, rounded up to the next multiple of four.
    EXPECT_EQ(info.bmWidthBytes, 8);
    DeleteObject(padded);

    // 32 bits with colour masks: only the 8-8-8 masks, reported back as given.
    const struct {
        DWORD masks[3];
        bool accepted;
    } masked[] = {{{0x00FF0000, 0x0000FF00, 0x000000FF}, true},
                  {{0x000000FF, 0x0000FF00, 0x00FF0000}, false}};
    for (const auto& c : masked) {
        BITMAPINFO wide{};
        wide.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_BITFIELDS, 0, 0, 0, 0, 0};
        std::memcpy(wide.bmiColors, c.masks, sizeof c.masks);
        HBITMAP made = CreateDIBSection(m_hDC, &wide, DIB_RGB_COLORS, nullptr, nullptr, 0);
        EXPECT_EQ(made != nullptr, c.accepted);
        if (!made) continue;
        DIBSECTION section{};
        ASSERT_EQ(GetObjectW(made, sizeof section, &section), static_cast<int>(sizeof section));
        EXPECT_EQ(section.dsBmih.biCompression, BI_BITFIELDS);
        EXPECT_EQ(section.dsBitfields[0], 0x00FF0000u);
        EXPECT_EQ(section.dsBm.bmWidthBytes, 8);
        DeleteObject(made);
    }
}

TEST_F(TextDrawing, FontsKeepTheirDescriptionAndUnknownFacesDrawWithDejaVu) {
    LOGFONTW log{};
    log.lfHeight = -20;
    log.lfWeight = FW_BOLD;
    log.lfItalic = 1;
    std::u16string(u"NoSuchFace").copy(log.lfFaceName, LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&log);
    ASSERT_NE(font, nullptr);
    LOGFONTW back{};
    EXPECT_EQ(GetObjectW(font, sizeof back, &back), static_cast<int>(sizeof back));
    EXPECT_EQ(back.lfHeight, -20);
    EXPECT_EQ(back.lfWeight, FW_BOLD);
    EXPECT_EQ(std::u16string(back.lfFaceName), u"NoSuchFace");
    DeleteObject(font);
    EXPECT_FALSE(platform::gdi::FindFontFile(u"dejavu sans").empty());
    // No file is found for the face SetUp asks for, so the fixture's ordinary text is drawn with a
    // substitute as well.
    EXPECT_TRUE(platform::gdi::FindFontFile(u"Tahoma").empty());
    EXPECT_GT(Draw(u"Hello", RECT{0, 0, kWidth, kHeight}, DT_SINGLELINE), 0);
    EXPECT_GE(InkBox().right, 20);
}

TEST_F(TextDrawing, InkFollowsTheAlignmentFlags) {
    // The centre is (64, 32); the centred case allows 25 columns and 12 rows either side of it,
    // hence 39 to 89 and 20 to 44.
    const RECT box{10, 5, 118, 59};
    const struct {
        UINT format;
        int left, right, top, bottom;  // where the ink must lie
    } cases[] = {
        {DT_SINGLELINE | DT_LEFT | DT_TOP, 10, 60, 5, 25},
        {DT_SINGLELINE | DT_RIGHT | DT_TOP, 68, 118, 5, 25},
        {DT_SINGLELINE | DT_CENTER | DT_VCENTER, 39, 89, 20, 44},
        {DT_SINGLELINE | DT_BOTTOM, 10, 60, 39, 59},
        // The platform centres single lines only.
        {DT_WORDBREAK | DT_VCENTER, 10, 60, 5, 25},
    };
    for (const auto& c : cases) {
        Draw(u"Wide", box, c.format | DT_NOPREFIX);
        const RECT ink = InkBox();
        EXPECT_GE(ink.left, c.left) << c.format;
        EXPECT_LE(ink.right, c.right) << c.format;
        EXPECT_GE(ink.top, c.top) << c.format;
        EXPECT_LE(ink.bottom, c.bottom) << c.format;
        // Also catches a blank bitmap: its box has left 128 and right -1, which passes the four
        // checks above, but -1 - 128 is not above 20.
        EXPECT_GT(ink.right - ink.left, 20) << c.format;
    }
}

TEST_F(TextDrawing, WordBreakWrapsAndCalcRectMeasuresWithoutDrawing) {
    RECT one{0, 0, kWidth, 0};
    const int line = DrawTextW(m_hDC, u"one", -1, &one, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_GT(line, 12);
    EXPECT_EQ(one.bottom, line);
    // Narrow enough that each of the three words takes a line of its own.
    RECT wrapped{0, 0, 70, 0};
    Clear();
    EXPECT_EQ(DrawTextW(m_hDC, u"alpha beta gamma", -1, &wrapped, DT_CALCRECT | DT_WORDBREAK), 3 * line);
    EXPECT_EQ(wrapped.bottom, 3 * line);
    EXPECT_LE(wrapped.right, 70);
    EXPECT_EQ(InkBox().right, -1);
    // Line breaks in the text, and a word longer than the line stays whole.
    RECT lines{0, 0, 60, 0};
    // A carriage return with line feed counts as one break, and either alone counts as one too, so
    // four letters give four lines.
    EXPECT_EQ(DrawTextW(m_hDC, u"a\r\nb\nc\rd", -1, &lines, DT_CALCRECT), 4 * line);
    RECT single{0, 0, 60, 0};
    // DT_SINGLELINE ignores the breaks, so the height stays that of one line.
    EXPECT_EQ(DrawTextW(m_hDC, u"a\r\nb", -1, &single, DT_CALCRECT | DT_SINGLELINE), line);
    RECT longWord{0, 0, 20, 0};
    EXPECT_EQ(DrawTextW(m_hDC, u"extraordinary", -1, &longWord, DT_CALCRECT | DT_WORDBREAK), line);
    EXPECT_GT(longWord.right, 20);
}

TEST_F(TextDrawing, EllipsesShortenLinesThatDoNotFitAndClipOtherwise) {
    const char16_t* text = u"a rather long line of text";
    RECT clipped{0, 0, 80, 0};
    DrawTextW(m_hDC, text, -1, &clipped, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_GT(clipped.right, 80);
    RECT ended{0, 0, 80, 0};
    DrawTextW(m_hDC, text, -1, &ended, DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS);
    EXPECT_LE(ended.right, 80);
    // The lower bound makes sure the text is cut only as far as needed, not down to little more
    // than the dots.
    EXPECT_GT(ended.right, 50);

    Draw(text, RECT{0, 0, 80, 30}, DT_SINGLELINE);
    // The box's right side, 80, is exclusive, so 79 is the last column that can be lit.
    EXPECT_EQ(InkBox().right, 79);  // clipped at the box
    Draw(text, RECT{0, 0, 80, 30}, DT_SINGLELINE | DT_END_ELLIPSIS);
    const RECT ink = InkBox();
    EXPECT_LT(ink.right, 80);
    // The last columns hold the dots: ink on the baseline only.
    for (int y = ink.top; y < ink.bottom - 3; ++y) EXPECT_FALSE(Ink(ink.right, y)) << y;
    EXPECT_TRUE(Ink(ink.right - 1, ink.bottom) || Ink(ink.right, ink.bottom));
}

// Text reaching past an edge of the bitmap draws the pixels that lie within
// it as it draws them away from the edges, and nothing else.
TEST_F(TextDrawing, TextReachingPastTheBitmapsEdgesDrawsWhatLiesWithin) {
    const char16_t* text = u"Wg@";
    const RECT box{20, 10, 100, 50};
    Draw(text, box, DT_SINGLELINE);
    // A copy is needed because each later Draw overwrites the same pixels.
    const std::vector<uint16_t> away(m_pBits, m_pBits + kWidth * kHeight);
    // A blank reference would match blank drawings and prove nothing.
    ASSERT_NE(InkBox().right, -1);
    // The shifts carry the box past the left, right, top and bottom edges in turn, then past the
    // top left and bottom right corners. With dx = -30, for instance, its left side goes from 20
    // to -10.
    const struct {
        int dx, dy;
    } shifts[] = {
        {-30, 0}, {kWidth - 40, 0}, {0, -20}, {0, kHeight - 20}, {-35, -25}, {kWidth - 30, kHeight - 25},
    };
    for (const auto& shift : shifts) {
        Draw(text, RECT{box.left + shift.dx, box.top + shift.dy, box.right + shift.dx, box.bottom + shift.dy},
             DT_SINGLELINE);
        int differing = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // Maps a pixel back to where it stood in the unshifted drawing: with dx = -30,
                // column 0 is compared with column 30. Pixels whose origin lies outside the bitmap
                // must be black.
                const int fromX = x - shift.dx, fromY = y - shift.dy;
                const bool inside = fromX >= 0 && fromX < kWidth && fromY >= 0 && fromY < kHeight;
                const uint16_t expected = inside ? away[static_cast<size_t>(fromY * kWidth + fromX)] : 0;
                differing += m_pBits[y * kWidth + x] != expected;
            }
        EXPECT_EQ(differing, 0) << shift.dx << ", " << shift.dy;
    }
}

TEST_F(TextDrawing, PrefixesUnderlineUnlessNoPrefix) {
    RECT a{0, 0, kWidth, 0}, b{0, 0, kWidth, 0};
    // A doubled ampersand stands for one literal ampersand, so this measures the same two
    // characters as the next call, where DT_NOPREFIX turns the marking off.
    DrawTextW(m_hDC, u"&&x", -1, &a, DT_CALCRECT | DT_SINGLELINE);
    DrawTextW(m_hDC, u"&x", -1, &b, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(a.right, b.right);
    Draw(u"&_", RECT{0, 0, kWidth, kHeight}, DT_SINGLELINE);
    // Saved now, because the next Draw clears the bitmap.
    const RECT underlined = InkBox();
    Draw(u"_", RECT{0, 0, kWidth, kHeight}, DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_GT(underlined.bottom, InkBox().bottom - 4);
}

TEST_F(TextDrawing, DrawTextCallsAreCounted) {
    // Only the difference is compared, since other tests in the same process raise the count too.
    // Both a call that merely measures and one with a null context add to it.
    const long before = platform::gdi::DrawTextCallCount();
    RECT rect{0, 0, 10, 10};
    DrawTextW(m_hDC, u"x", 1, &rect, DT_CALCRECT);
    DrawTextW(nullptr, u"x", 1, &rect, 0);
    EXPECT_EQ(platform::gdi::DrawTextCallCount(), before + 2);
}

TEST(FontTable, RegisteredFilesNameTheirFamilyUntilRemoved) {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Fonts\\Mono.ttf", bytes.str()));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Fonts\\bad.ttf", "not a font"));
    // Paths match whatever their case: the file was written as \Fonts\Mono.ttf.
    EXPECT_EQ(AddFontResourceW(u"\\fonts\\mono.ttf"), 1);
    // Registrations are counted. After two of them the first removal leaves the family in place,
    // the second drops it and a third fails.
    EXPECT_EQ(AddFontResourceW(u"\\Fonts\\Mono.ttf"), 1);
    EXPECT_EQ(AddFontResourceW(u"\\Fonts\\bad.ttf"), 0);
    EXPECT_EQ(AddFontResourceW(u"\\Fonts\\missing.ttf"), 0);
    EXPECT_EQ(platform::gdi::FindFontFile(u"DejaVu Sans Mono"), u"\\fonts\\mono.ttf");
    EXPECT_TRUE(RemoveFontResourceW(u"\\FONTS\\MONO.TTF"));
    EXPECT_EQ(platform::gdi::FindFontFile(u"DejaVu Sans Mono"), u"\\fonts\\mono.ttf");
    EXPECT_TRUE(RemoveFontResourceW(u"\\FONTS\\MONO.TTF"));
    EXPECT_FALSE(RemoveFontResourceW(u"\\FONTS\\MONO.TTF"));
    // Compared with the path and not with an empty result, because another file of the same family
    // may still be found.
    EXPECT_NE(platform::gdi::FindFontFile(u"DejaVu Sans Mono"), u"\\fonts\\mono.ttf");
}

// Measures the text in a font of the face, 16 pixels high.
LONG WidthIn(const char16_t* face, const char16_t* text) {
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTW log{};
    log.lfHeight = -16;
    std::u16string(face).copy(log.lfFaceName, LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&log);
    SelectObject(dc, font);
    // The 200 is only a starting value; DT_CALCRECT replaces it with the width of the text.
    RECT rect{0, 0, 200, 0};
    DrawTextW(dc, text, -1, &rect, DT_CALCRECT | DT_SINGLELINE);
    DeleteDC(dc);
    DeleteObject(font);
    return rect.right;
}

TEST(FontTable, CharactersMissingFromAFontComeFromItsLinkedFacesThenDejaVuSans) {
    // DejaVu Sans Mono has no U+01C4; DejaVu Serif and DejaVu Sans draw it
    // each in its own width.
    const char16_t* letter = u"\u01C4";
    const LONG serif = WidthIn(u"DejaVu Serif", letter);
    const LONG sans = WidthIn(u"DejaVu Sans", letter);
    // With equal widths the checks below could not tell which face supplied the letter.
    ASSERT_NE(serif, sans);
    EXPECT_EQ(WidthIn(u"DejaVu Sans Mono", letter), sans);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\FontLink\\SystemLink", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Entries are split by semicolons, each a file and a face. Nothing here creates the files
    // named, yet the serif width is expected, so the face name is enough to find the font.
    const std::u16string link = u"\\windows\\serif.ttf,DejaVu Serif;\\windows\\tahoma.ttf,Tahoma";
    // The size is in bytes and includes the terminator, two bytes for each character.
    ASSERT_EQ(RegSetValueEx(key, u"DejaVu Sans Mono", 0, REG_SZ, reinterpret_cast<const BYTE*>(link.c_str()),
                            static_cast<DWORD>((link.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The same measurement gave the sans width before the link was written, so the new registry
    // value must take effect for fonts made afterwards.
    EXPECT_EQ(WidthIn(u"DejaVu Sans Mono", letter), serif);
    // A link only fills gaps: characters the font has keep its fixed width, so x and i measure the
    // same.
    EXPECT_EQ(WidthIn(u"DejaVu Sans Mono", u"x"), WidthIn(u"DejaVu Sans Mono", u"i"));
}

}  // namespace
