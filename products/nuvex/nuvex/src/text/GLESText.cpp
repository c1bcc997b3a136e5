/*
 * Draws a line or block of text as one textured rectangle in a scene. Property changes only raise
 * flags; Update then drops the stale texture and has RenderText rebuild what the flags ask for.
 * The picture comes either from the shared TextCache or from GDI by way of DrawText, and both
 * routes end in CreateTexture, which lets FindInk narrow the drawn area. Render uses the texture
 * and ink geometry left by the last Update, so Update has to run first. A texture id of 0 means
 * that there is no picture, and makes the next visible Update try again.
 */
#include "nuvex/GLESText.h"

#include <GLES/gl.h>
#include <GLES/glext.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>

#include "corvane/NameHash.h"
#include "nuvex/Debug.h"
#include "nuvex/Movie.h"
#include "nuvex/Platform.h"
#include "nuvex/Stage.h"

namespace nuvex {

using Bstrlib::BString;
using corvane::fixed;

void* GLESText::s_pvSwigType = nullptr;

namespace {

constexpr const char16_t* kSource = u".\\src\\GLESText";
constexpr int32_t kOne = 0x10000;
// Pictures larger than this are never cached.
constexpr size_t kMaxCachedPicture = 0x100000;
constexpr COLORREF kWhite = 0x00FFFFFF;
constexpr int32_t kFullChannel = 0xFFFF;
constexpr DWORD kErrorOutOfMemory = 14;

// Text nodes come after the sprites and texture stages, before the cameras
// and the mask when those are already registered.
void RegisterTextPlugin(Platform& platform) {
    // Position counts back from the end of the plugin list. If a 2D Camera can be created, the
    // last three entries are taken as registered and the text goes before them: with 7 plugins it
    // lands at 4, and with fewer than 3 at 0.
    size_t position = platform.GetAssetPluginCount();
    Asset* probe = nullptr;
    if (platform.CreateAsset(BString(u"2D Camera"), &probe)) {
        delete probe;
        position = position >= 3 ? position - 3 : 0;
    }
    platform.InsertAssetPlugin(position, std::make_unique<AssetPlugin<GLESText>>(GLESText::GetTypeName()));
}

// Registration happens as a side effect of initialising this constant; the comma expression merely
// supplies its value.
[[maybe_unused]] const bool g_bRegistered = (Platform::AddGLESRegistration(&RegisterTextPlugin), true);

constexpr fixed FixedInt(int32_t n) {
    return fixed::FromRaw(n * kOne);
}

// The smallest power of two not below v (0 for 0 and above 2^30).
uint32_t NextPowerOfTwo(uint32_t v) {
    // Taking 1 off first keeps exact powers as they are: 64 becomes 63, fills to 63 and returns
    // 64. 200 becomes 199, whose lower bits fill to 255, and returns 256. For 0 the subtraction
    // wraps to all ones and the final addition wraps back to 0.
    v -= 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

// Rows of a 16-bit bitmap are padded to four bytes.
size_t BitmapBytes(int width, int height) {
    // A row of 3 texels has 48 bits, which round up to two 32-bit words, so the stride is 8 bytes
    // and not 6.
    const size_t stride = (static_cast<size_t>(width) * 16 + 31) / 32 * 4;
    return stride * static_cast<size_t>(height);
}

// The screen's and a memory device context with a 5-6-5 bitmap selected,
// given back on every path.
class TextBitmap {
public:
    TextBitmap(int width, int height) {
        m_hScreen = ::GetDC(nullptr);
        m_hDC = CreateCompatibleDC(m_hScreen);
        BITMAPINFO info{};
        // The negative height makes the bitmap top-down, so the first row in memory is the top of
        // the text, as the texture coordinates expect. The masks below give the same bit layout as
        // GL_UNSIGNED_SHORT_5_6_5, so the bits go to GL unconverted.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 16, BI_BITFIELDS, 0, 0, 0, 3, 3};
        const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(info.bmiColors, masks, sizeof masks);
        m_hBitmap = CreateDIBSection(m_hDC, &info, DIB_RGB_COLORS, &m_pBits, nullptr, 0);
        if (!m_hBitmap) {
            // The error is read before Release, whose own calls could overwrite it. Release is
            // called by hand because a destructor does not run for an object whose constructor
            // throws.
            const DWORD error = GetLastError();
            Release();
            if (error == ERROR_NOT_ENOUGH_MEMORY || error == kErrorOutOfMemory) throw std::bad_alloc();
            throw std::bad_exception();
        }
        SelectObject(m_hDC, m_hBitmap);
    }
    TextBitmap(const TextBitmap&) = delete;
    TextBitmap& operator=(const TextBitmap&) = delete;
    ~TextBitmap() { Release(); }

    HDC GetContext() const { return m_hDC; }
    const void* GetBits() const { return m_pBits; }

private:
    void Release() {
        // The context goes first: GDI does not delete a bitmap properly while it is still selected
        // into one.
        if (m_hDC) DeleteDC(m_hDC);
        if (m_hBitmap) DeleteObject(m_hBitmap);
        if (m_hScreen) ReleaseDC(nullptr, m_hScreen);
        m_hDC = nullptr;
        m_hBitmap = nullptr;
        m_hScreen = nullptr;
    }

    HDC m_hScreen = nullptr;
    HDC m_hDC = nullptr;
    HBITMAP m_hBitmap = nullptr;
    void* m_pBits = nullptr;
};

// The first texel with ink in a row of `width` 16-bit texels, or `width`:
// the row is read four texels at a time.
int FirstInk(const uint8_t* row, int width) {
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        uint64_t four;
        // Copying into a 64-bit value avoids an unaligned or wrongly typed read. A non-zero group
        // only ends the fast loop; the loop after it finds the exact texel, and also handles the
        // last one to three texels of the row.
        std::memcpy(&four, row + 2 * x, sizeof four);
        if (four != 0) break;
    }
    while (x < width && (row[2 * x] | row[2 * x + 1]) == 0) ++x;
    return x;
}

// The last texel with ink in a row at or after `from` (a texel with ink or
// one already known), looking back from the end.
int LastInk(const uint8_t* row, int from, int width) {
    int x = width - 1;
    // A group is read only if it lies wholly after `from`, which is never tested itself. With
    // width 10 and from 2, texels 6 to 9 are read together, then 5, 4 and 3 singly, and 2 is the
    // answer if all of those are empty.
    for (; x - 3 > from; x -= 4) {
        uint64_t four;
        std::memcpy(&four, row + 2 * (x - 3), sizeof four);
        if (four != 0) break;
    }
    while (x > from && (row[2 * x] | row[2 * x + 1]) == 0) --x;
    return x;
}

}  // namespace

const EnumValueNames& GLESText::HorizontalAlignmentNames() {
    static const EnumValueNames names = {{DT_LEFT, u"Left"}, {DT_CENTER, u"Center"}, {DT_RIGHT, u"Right"}};
    return names;
}

const EnumValueNames& GLESText::VerticalAlignmentNames() {
    static const EnumValueNames names = {{DT_TOP, u"Top"}, {DT_VCENTER, u"Center"}, {DT_BOTTOM, u"Bottom"}};
    return names;
}

const EnumValueNames& GLESText::TrimmingNames() {
    static const EnumValueNames names = {
        {0, u"Clip"}, {DT_END_ELLIPSIS, u"End Ellipsis"}, {DT_WORD_ELLIPSIS, u"Word Ellipsis"}};
    return names;
}

// The font size is a raw value of 12, not 12.0 in fixed point, because RenderText passes Raw() on
// as the font height. The box, by contrast, is in 16.16 fixed point, 200 by 50 units. No handler
// is connected yet, so values set before loading raise no flag; OnLoad makes up for that.
GLESText::GLESText()
    : m_String(BString(u"Text")),
      m_FontSize(fixed::FromRaw(12)),
      m_HorizontalAlignment(&HorizontalAlignmentNames(), DT_LEFT),
      m_VerticalAlignment(&VerticalAlignmentNames(), DT_TOP),
      m_Trimming(&TrimmingNames(), DT_END_ELLIPSIS),
      m_Size(Size(FixedInt(200), FixedInt(50))),
      m_Color(Color(255, 255, 255, 255)) {
    m_pTypeName = GetTypeName();
    AddType(GetTypeName());
    m_String.SetAnimatable(true);
    m_Color.SetAnimatable(true);
    PropertyList& list = GetPropertyList();
    list.Add(NameHash(u"String"), &m_String);
    list.Add(NameHash(u"Font Path"), &m_FontPath);
    list.Add(NameHash(u"Font Name"), &m_FontName);
    list.Add(NameHash(u"Font Size"), &m_FontSize);
    list.Add(NameHash(u"Bold"), &m_Bold);
    list.Add(NameHash(u"Italic"), &m_Italic);
    list.Add(NameHash(u"Underline"), &m_Underline);
    list.Add(NameHash(u"Strikeout"), &m_Strikeout);
    list.Add(NameHash(u"Cache"), &m_Cache);
    list.Add(NameHash(u"Horizontal Alignment"), &m_HorizontalAlignment);
    list.Add(NameHash(u"Vertical Alignment"), &m_VerticalAlignment);
    list.Add(NameHash(u"Trimming"), &m_Trimming);
    list.Add(NameHash(u"Multiline"), &m_Multiline);
    list.Add(NameHash(u"Size"), &m_Size);
    list.Add(NameHash(u"Color"), &m_Color);
}

GLESText::~GLESText() {
    // The calls name the class because a virtual call from a destructor would not reach a derived
    // class anyway. The later DeleteTexture does nothing if OnUnload has already run.
    if (IsLoaded()) {
        GLESText::OnUnload();
        SetLoaded(false);
    }
    DeleteTexture();
}

corvane::SwigScriptObject GLESText::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

void GLESText::ConnectHandlers() {
    // The flag keeps a second call from connecting each handler twice. Font Name and Cache have no
    // handler: their values are read when RenderText next needs them.
    if (m_bHandlers) return;
    m_FontPath.GetChangeEvent().Connect(this, &GLESText::OnFontPathChanged);
    m_FontSize.GetChangeEvent().Connect(this, &GLESText::OnFontSizeChanged);
    for (BoolProperty* style : {&m_Bold, &m_Italic, &m_Underline, &m_Strikeout})
        style->GetChangeEvent().Connect(this, &GLESText::OnFontStyleChanged);
    m_String.GetChangeEvent().Connect(this, &GLESText::OnStringChanged);
    for (EnumProperty* flags : {&m_HorizontalAlignment, &m_VerticalAlignment, &m_Trimming})
        flags->GetChangeEvent().Connect(this, &GLESText::OnAlignmentChanged);
    m_Multiline.GetChangeEvent().Connect(this, &GLESText::OnMultilineChanged);
    m_Size.GetChangeEvent().Connect(this, &GLESText::OnSizeChanged);
    m_Color.GetChangeEvent().Connect(this, &GLESText::OnColorChanged);
    m_bHandlers = true;
}

void GLESText::DisconnectHandlers() {
    if (!m_bHandlers) return;
    m_FontPath.GetChangeEvent().Disconnect(this, &GLESText::OnFontPathChanged);
    m_FontSize.GetChangeEvent().Disconnect(this, &GLESText::OnFontSizeChanged);
    for (BoolProperty* style : {&m_Bold, &m_Italic, &m_Underline, &m_Strikeout})
        style->GetChangeEvent().Disconnect(this, &GLESText::OnFontStyleChanged);
    m_String.GetChangeEvent().Disconnect(this, &GLESText::OnStringChanged);
    for (EnumProperty* flags : {&m_HorizontalAlignment, &m_VerticalAlignment, &m_Trimming})
        flags->GetChangeEvent().Disconnect(this, &GLESText::OnAlignmentChanged);
    m_Multiline.GetChangeEvent().Disconnect(this, &GLESText::OnMultilineChanged);
    m_Size.GetChangeEvent().Disconnect(this, &GLESText::OnSizeChanged);
    m_Color.GetChangeEvent().Disconnect(this, &GLESText::OnColorChanged);
    m_bHandlers = false;
}

void GLESText::OnLoad() {
    Node::OnLoad();
    ConnectHandlers();
    // A colour set before the handlers were connected was not heard, so it is taken over here. The
    // two flags below make the first visible Update build the font and the picture.
    OnColorChanged(m_Color.Get());
    m_bSizeChanged = true;
    m_bFontChanged = true;
}

void GLESText::OnUnload() {
    DisconnectHandlers();
    m_pFont.reset();
    DeleteTexture();
    m_nTextureWidth = 0;
    m_nTextureHeight = 0;
    Node::OnUnload();
}

void GLESText::OnFontPathChanged(BString) {
    m_bFontChanged = true;
}

void GLESText::OnFontSizeChanged(fixed) {
    m_bFontChanged = true;
}

void GLESText::OnFontStyleChanged(bool) {
    m_bFontChanged = true;
}

// Alignment, trimming and line mode draw anew only with the next real
// change of the text, of the size, or a dropped texture.
void GLESText::TakeText() {
    // The string is compared before any locale processing. An event that leaves it equal to the
    // last one seen raises no flag, and so costs no new drawing.
    const BString current = m_String.Get();
    if (current == m_LastText) return;
    m_LastText = current;
    m_bTextChanged = true;
}

void GLESText::OnStringChanged(BString) {
    TakeText();
}

void GLESText::OnAlignmentChanged(int) {
    TakeText();
}

void GLESText::OnMultilineChanged(bool) {
    TakeText();
}

void GLESText::OnSizeChanged(Size) {
    m_bSizeChanged = true;
}

void GLESText::OnColorChanged(Color color) {
    // Multiplying by 257 stretches 0..255 over 0..0xFFFF exactly: 255 gives 65535 and 128 gives
    // 32896. Render relies on this when it compares with kFullChannel to detect white.
    m_Rgb[0] = color.red * 257;
    m_Rgb[1] = color.green * 257;
    m_Rgb[2] = color.blue * 257;
}

void GLESText::Update(UpdateContext& context) {
    Node::Update(context);
    if (IsLoaded() && GetEffectiveVisibility() && m_nRenderOpacity != 0) {
        // A missing texture counts as a change, so text that was hidden, and lost its texture
        // below, is drawn again when it reappears. Text that yields no texture, such as an empty
        // string, passes here on every visible Update and leaves RenderText early.
        if (m_bSizeChanged || m_nTexture == 0) {
            DeleteTexture();
            m_bTextChanged = true;
            m_bSizeChanged = false;
        }
        RenderText();
    } else {
        DeleteTexture();
    }
}

void GLESText::RenderText() {
    if (m_bFontChanged) {
        // The old font is let go before the new one loads. A failed load is only traced: m_pFont
        // stays set, so drawing goes on, and clearing the flag keeps the load from being repeated
        // on each Update.
        m_pFont.reset(new (std::nothrow) FontResource);
        if (m_pFont && !m_pFont->Load(m_FontPath.Get(), m_FontName.Get(), m_FontSize.Get().Raw(),
                                      m_Bold.Get(), m_Italic.Get(), m_Underline.Get(), m_Strikeout.Get())) {
            Debug::Trace(u"ERROR - Invalid font path: %s String: %s",
                         static_cast<const char16_t*>(m_FontPath.Get()),
                         static_cast<const char16_t*>(m_String.Get()));
        }
        m_bFontChanged = false;
    }
    // A new font alone does not redraw the picture; it is used at the next change of text or size,
    // or after the texture was dropped.
    if (!m_pFont || !m_bTextChanged) return;

    DeleteTexture();
    const Size size = m_Size.Get();
    const int32_t width = size.width.Raw();
    const int32_t height = size.height.Raw();
    // Negating in 64 bits avoids overflow for the lowest 32-bit value. The box hangs down from the
    // origin, so its y runs from 0 to minus the height. The corners are listed as top left, bottom
    // left, top right, bottom right, the order a triangle strip needs.
    const int32_t negativeHeight = static_cast<int32_t>(-static_cast<int64_t>(height));
    const int32_t positions[12] = {0, 0, 0, 0, negativeHeight, 0, width, 0, 0, width, negativeHeight, 0};
    std::copy(std::begin(positions), std::end(positions), m_Positions);
    const int w = width >> 16;
    const int h = height >> 16;
    // The texture sides are rounded up to powers of two, so a box of 200 by 50 gets a texture of
    // 256 by 64 with unused texels to the right and below.
    const uint32_t tw = w > 0 ? NextPowerOfTwo(static_cast<uint32_t>(w)) : 0;
    const uint32_t th = h > 0 ? NextPowerOfTwo(static_cast<uint32_t>(h)) : 0;
    // A box less than a pixel wide or high (or too large for a texture) has no picture.
    if (tw == 0 || th == 0 || tw > 0x8000 || th > 0x8000) {
        m_bTextChanged = false;
        return;
    }
    m_nTextureWidth = static_cast<int>(tw);
    m_nTextureHeight = static_cast<int>(th);
    // The coordinates stop where the box ends inside the larger texture. For 200 of 256 texels
    // this is 200 * 65536 / 256 = 51200, which is 0.78125.
    const int32_t u = static_cast<int32_t>((static_cast<int64_t>(w) << 16) / tw);
    const int32_t v = static_cast<int32_t>((static_cast<int64_t>(h) << 16) / th);
    const int32_t coords[8] = {0, 0, 0, v, u, 0, u, v};
    std::copy(std::begin(coords), std::end(coords), m_TexCoords);

    if (m_String.Get().length() == 0) {
        m_bTextChanged = false;
        return;
    }
    // Left, top and clip are all 0, so they add no bit. DT_NOPREFIX makes an ampersand appear as
    // itself instead of underlining the next letter.
    const unsigned flags = static_cast<unsigned>(m_HorizontalAlignment.Get()) |
                           static_cast<unsigned>(m_VerticalAlignment.Get()) |
                           static_cast<unsigned>(m_Trimming.Get()) | DT_NOPREFIX |
                           (m_Multiline.Get() ? DT_WORDBREAK : DT_SINGLELINE);
    Movie* movie = GetMovie();
    // The processed text goes into the cache key as well, so the same string shown in another
    // language gets a picture of its own.
    const BString text = movie ? movie->GetLocale()->ProcessString(m_String.Get()) : m_String.Get();

    TextCacheKey key;
    const bool cached = m_Cache.Get();
    if (cached) {
        key = TextCache::MakeKey(m_FontPath.Get(), m_FontName.Get(), m_FontSize.Get().Raw(), m_Bold.Get(),
                                 m_Italic.Get(), m_Underline.Get(), m_Strikeout.Get(), w, h, flags, text);
        const uint8_t* pixels = nullptr;
        size_t length = 0;
        // A hash of 0 bypasses the cache, which asserts on such keys. The length must match the
        // texture exactly, as GL reads that many bytes from the pointer: 512 * 64 = 32768 for a
        // 256 by 64 texture.
        if (key.hash != 0 && TextCache::Instance().Lookup(key, pixels, length) &&
            length == BitmapBytes(m_nTextureWidth, m_nTextureHeight)) {
            // The pixels still belong to the cache and may vanish with its next change, so they
            // are uploaded at once.
            CreateTexture(pixels, true);
            m_bTextChanged = false;
            return;
        }
    }
    DrawText(text, flags, w, h, cached && key.hash != 0 ? &key : nullptr);
    // If DrawText throws, this line is not reached and the flag stays set, so a later Update tries
    // again.
    m_bTextChanged = false;
}

void GLESText::DrawText(const BString& text, unsigned flags, int width, int height, const TextCacheKey* key) {
    TextBitmap bitmap(m_nTextureWidth, m_nTextureHeight);
    HDC dc = bitmap.GetContext();
    RECT all{0, 0, m_nTextureWidth, m_nTextureHeight};
    // Black stands for no ink. The whole texture is cleared, including the part beyond the box,
    // and the text is drawn in white, so that each texel's brightness is its coverage.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SelectObject(dc, static_cast<HFONT>(*m_pFont));
    SetBkMode(dc, TRANSPARENT);
    SetBkColor(dc, 0);
    SetTextColor(dc, kWhite);
    // Alignment and trimming work on the box, not on the larger texture around it.
    RECT box{0, 0, width, height};
    // The platform centres single lines only: a block of lines is centred here.
    if ((flags & DT_WORDBREAK) && (flags & DT_VCENTER)) {
        flags &= ~DT_VCENTER;
        // DT_CALCRECT changes the rectangle it is given and draws nothing, so a copy is measured.
        // In a box 50 high, text of 30 starts at (50 - 30) / 2 = 10; text of 60 would start at -5
        // and is moved to 0, so its beginning stays visible.
        RECT measured = box;
        const int textHeight = DrawTextW(dc, text, -1, &measured, flags | DT_CALCRECT);
        int top = (box.bottom - textHeight - box.top) / 2;
        if (top >= box.bottom) top = box.bottom;
        if (top < 1) top = 0;
        box.top = top;
    }
    DrawTextW(dc, text, -1, &box, flags);
    if (key) {
        const size_t bytes = BitmapBytes(m_nTextureWidth, m_nTextureHeight);
        // A 1024 by 512 picture takes exactly 0x100000 bytes and is still kept; one of 1024 by
        // 1024 is not.
        if (bytes >= 1 && bytes <= kMaxCachedPicture) {
            TextCache& cache = TextCache::Instance();
            // RenderText comes here with a known key only when the stored length did not fit the
            // texture, and that entry is then replaced.
            if (cache.InternalExistEleemnt(*key))
                cache.Replace(*key, bitmap.GetBits(), bytes);
            else
                cache.Insert(*key, bitmap.GetBits(), bytes);
        }
    }
    CreateTexture(bitmap.GetBits(), false);
}

void GLESText::CreateTexture(const void* pixels, bool fromCache) {
    // This must come before the upload, because it sets the range of rows to hand over.
    FindInk(pixels);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    m_nTexture = texture;
    glBindTexture(GL_TEXTURE_2D, texture);
    // Only the rows drawing reads are handed to GL; the others are never read.
    const bool band = pixels && m_InkRowsEnd - m_InkRowsBegin < m_nTextureHeight;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, m_nTextureWidth, m_nTextureHeight, 0, GL_RGB,
                 GL_UNSIGNED_SHORT_5_6_5, band ? nullptr : pixels);
    // With no ink at all the texture gets storage but no texels. It still has an id, which keeps
    // Update from drawing the text again each time, while Render skips it.
    if (band && m_InkRowsEnd > m_InkRowsBegin) {
        const auto* rows = static_cast<const uint8_t*>(pixels) +
                           BitmapBytes(m_nTextureWidth, 1) * static_cast<size_t>(m_InkRowsBegin);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, m_InkRowsBegin, m_nTextureWidth, m_InkRowsEnd - m_InkRowsBegin,
                        GL_RGB, GL_UNSIGNED_SHORT_5_6_5, rows);
    }
    if (glGetError() != GL_NO_ERROR)
        Debug::AssertFailure(u"glGetError() == GL_NO_ERROR", kSource, fromCache ? 371 : 460);
    // The default minifying filter expects mipmaps, and without them the texture would be
    // incomplete and not applied. Clamping keeps filtering at one edge from picking up texels of
    // the opposite one.
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (glGetError() != GL_NO_ERROR)
        Debug::AssertFailure(u"glGetError() == GL_NO_ERROR", kSource, fromCache ? 378 : 467);
}

// The text darkens and adds by its coverage, so a texel without ink leaves its
// pixel as it was: drawing only the inked rows and columns (and one texel
// round them, which linear filtering may read) gives the same picture for
// much less fill. Texels map to whole units of the box only when its size is
// whole pixels; otherwise the whole box is drawn.
void GLESText::FindInk(const void* pixels) {
    // The whole box is set first, so the early return below leaves geometry that is valid for
    // drawing.
    std::copy(std::begin(m_Positions), std::end(m_Positions), m_InkPositions);
    std::copy(std::begin(m_TexCoords), std::end(m_TexCoords), m_InkTexCoords);
    m_bInk = true;
    m_InkRowsBegin = 0;
    m_InkRowsEnd = m_nTextureHeight;
    const Size size = m_Size.Get();
    const int w = std::min(size.width.Raw() >> 16, m_nTextureWidth);
    const int h = std::min(size.height.Raw() >> 16, m_nTextureHeight);
    if (!pixels || w <= 0 || h <= 0 || size.width.Raw() != w * kOne || size.height.Raw() != h * kOne) return;
    const size_t stride = BitmapBytes(m_nTextureWidth, 1);
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    // These start beyond the opposite edges, so the first inked row replaces all four, and right
    // stays at -1 if no row has ink.
    int left = w;
    int right = -1;
    int top = h;
    int bottom = -1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bytes + static_cast<size_t>(y) * stride;
        const int first = FirstInk(row, w);
        if (first == w) continue;
        left = std::min(left, first);
        // Columns up to the current right edge cannot move it, so each row is searched only beyond
        // that edge.
        right = std::max(right, LastInk(row, std::max(first, right), w));
        top = std::min(top, y);
        bottom = y;
    }
    if (right < 0) {
        m_bInk = false;
        m_InkRowsEnd = 0;
        return;
    }
    // Edges one texel out, as ends past the last column and row.
    left = std::max(0, left - 1);
    top = std::max(0, top - 1);
    // Right and bottom are one past the last column and row drawn. Ink in columns 10 to 20 and
    // rows 5 to 15 gives left 9, right 22, top 4 and bottom 17 in a box large enough.
    right = std::min(w, right + 2);
    bottom = std::min(h, bottom + 2);
    // One more row on either side is uploaded, since filtering at the edge of the drawn area may
    // read it. In that example these are rows 3 to 17.
    m_InkRowsBegin = std::max(0, top - 1);
    m_InkRowsEnd = std::min(m_nTextureHeight, bottom + 1);
    const auto u = [this](int x) {
        // The texture width is a power of two no larger than 0x8000, so the division is exact and
        // texels stay where the full box would put them: 9 of 256 gives 2304.
        return static_cast<int32_t>((static_cast<int64_t>(x) << 16) / m_nTextureWidth);
    };
    const auto v = [this](int y) {
        return static_cast<int32_t>((static_cast<int64_t>(y) << 16) / m_nTextureHeight);
    };
    const int32_t positions[12] = {left * kOne,  -top * kOne, 0, left * kOne,  -bottom * kOne, 0,
                                   right * kOne, -top * kOne, 0, right * kOne, -bottom * kOne, 0};
    const int32_t coords[8] = {u(left), v(top), u(left), v(bottom), u(right), v(top), u(right), v(bottom)};
    std::copy(std::begin(positions), std::end(positions), m_InkPositions);
    std::copy(std::begin(coords), std::end(coords), m_InkTexCoords);
}

void GLESText::DeleteTexture() {
    if (m_nTexture == 0) return;
    const GLuint texture = m_nTexture;
    glDeleteTextures(1, &texture);
    // Clearing the id guards against a second deletion and tells Update that a new picture is
    // needed.
    m_nTexture = 0;
}

void GLESText::Render(RenderContext* context) {
    const int32_t o = m_nRenderOpacity;
    if (!GetEffectiveVisibility() || o == 0 || m_String.Value().length() == 0) return;
    // A picture without ink, or wholly outside the view, draws nothing: the
    // text sets nothing either, and the state the node before it left stays
    // set, for the next one to rely on.
    if (m_nTexture != 0 && (!m_bInk || (context && context->IsOutsideView(m_World, m_InkPositions)))) {
        if (context) context->KeepSpriteDrawState();
        return;
    }
    int32_t columns[Matrix4::kElements];
    // GL takes its matrices column by column, hence the transposed copy.
    m_World.GetTransposed(columns);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixx(columns);
    // GL keeps only the pointer and reads the positions at glDrawArrays, so they must stay in
    // place until then. The same holds for the texture coordinates below.
    glVertexPointer(3, GL_FIXED, 0, m_InkPositions);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisable(GL_DEPTH_TEST);
    // Without a texture nothing is drawn, but the matrix, vertex pointer and depth setting above
    // are already in force.
    if (m_nTexture == 0) return;

    glEnable(GL_BLEND);
    glTexEnvx(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_nTexture);
    glTexCoordPointer(2, GL_FIXED, 0, m_InkTexCoords);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // Two passes blend the colour without an alpha channel in the texture. At full coverage and
    // half opacity, a background of 0.8 first falls to 0.4, and a colour channel of 1 then adds
    // 0.5, giving 0.9. Black adds nothing and needs only the first pass; white uses only the
    // second.
    const bool black = m_Rgb[0] == 0 && m_Rgb[1] == 0 && m_Rgb[2] == 0;
    const bool white = m_Rgb[0] == kFullChannel && m_Rgb[1] == kFullChannel && m_Rgb[2] == kFullChannel;
    // Darkens the background by coverage x opacity.
    if (!white) {
        glColor4x(o, o, o, kOne);
        glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    // Adds the colour by coverage x opacity.
    if (!black) {
        glColor4x(m_Rgb[0], m_Rgb[1], m_Rgb[2], o);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
}

void GLESText::GetBounds(Vector3& a, Vector3& b, Vector3& c, Vector3& d) {
    // These are the corners of the full box, not of the ink, as RenderText last set them, so a new
    // size shows here only after the next redraw.
    Vector3* corners[] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; ++i)
        *corners[i] = Vector3(fixed::FromRaw(m_Positions[i * 3]), fixed::FromRaw(m_Positions[i * 3 + 1]),
                              fixed::FromRaw(m_Positions[i * 3 + 2]));
}

void GLESText::GetBounds(RectF& bounds) {
    // The size is read from the property itself, so a change shows here at once.
    const Size size = m_Size.Get();
    bounds = RectF(fixed(), fixed(), size.width,
                   fixed::FromRaw(static_cast<int32_t>(-static_cast<int64_t>(size.height.Raw()))));
}

}  // namespace nuvex
