// The scene node that shows a string. OpenGL ES has no text, so the node
// draws its localised text with the platform's text drawing into a 16-bit
// bitmap (white on black), uploads it as a texture and draws that as a quad,
// using it as coverage for the text colour and the node's opacity. Rendered
// bitmaps may be kept in the process's TextCache.
#pragma once

#include <cstdint>
#include <memory>

#include "nuvex/FontResource.h"
#include "nuvex/Node.h"
#include "nuvex/Size.h"
#include "nuvex/TextCache.h"

namespace nuvex {

class GLESText : public Node {
public:
    GLESText();
    ~GLESText() override;

    static const char16_t* GetTypeName() { return u"GLESText"; }

    void Update(UpdateContext& context) override;
    void Render(RenderContext* context) override;
    void GetBounds(Vector3& a, Vector3& b, Vector3& c, Vector3& d) override;
    void GetBounds(RectF& bounds) override;

    StringProperty& GetString() { return m_String; }
    FilepathProperty& GetFontPath() { return m_FontPath; }
    StringProperty& GetFontName() { return m_FontName; }
    // A plain integer in the raw word: pixels, not 16.16.
    FixedProperty& GetFontSize() { return m_FontSize; }
    BoolProperty& GetBold() { return m_Bold; }
    BoolProperty& GetItalic() { return m_Italic; }
    BoolProperty& GetUnderline() { return m_Underline; }
    BoolProperty& GetStrikeout() { return m_Strikeout; }
    BoolProperty& GetCache() { return m_Cache; }
    EnumProperty& GetHorizontalAlignment() { return m_HorizontalAlignment; }
    EnumProperty& GetVerticalAlignment() { return m_VerticalAlignment; }
    EnumProperty& GetTrimming() { return m_Trimming; }
    BoolProperty& GetMultiline() { return m_Multiline; }
    SizeProperty& GetSize() { return m_Size; }
    ColorProperty& GetColor() { return m_Color; }

    // The GL texture of the drawn text, 0 when there is none.
    unsigned int GetTexture() const { return m_nTexture; }
    int GetTextureWidth() const { return m_nTextureWidth; }
    int GetTextureHeight() const { return m_nTextureHeight; }
    const int32_t* GetPositions() const { return m_Positions; }
    const int32_t* GetTexCoords() const { return m_TexCoords; }
    const FontResource* GetFont() const { return m_pFont.get(); }

    static const EnumValueNames& HorizontalAlignmentNames();
    static const EnumValueNames& VerticalAlignmentNames();
    static const EnumValueNames& TrimmingNames();

    static void* s_pvSwigType;

protected:
    void OnLoad() override;
    void OnUnload() override;
    corvane::SwigScriptObject CreateScriptObject() override;

private:
    void OnFontPathChanged(Bstrlib::BString);
    void OnFontSizeChanged(corvane::fixed);
    void OnFontStyleChanged(bool);
    void OnStringChanged(Bstrlib::BString);
    void OnAlignmentChanged(int);
    void OnMultilineChanged(bool);
    void OnSizeChanged(Size);
    void OnColorChanged(Color color);
    // Takes the text when it really changed.
    void TakeText();
    void ConnectHandlers();
    void DisconnectHandlers();

    void RenderText();
    // Draws the text into a bitmap of the texture's size and uploads it,
    // keeping the pixels in the cache when asked to.
    void DrawText(const Bstrlib::BString& text, unsigned flags, int width, int height,
                  const TextCacheKey* key);
    void CreateTexture(const void* pixels, bool fromCache);
    // Finds the part of the box the text inks, from the texture's pixels.
    void FindInk(const void* pixels);
    void DeleteTexture();

    StringProperty m_String;
    FilepathProperty m_FontPath;
    StringProperty m_FontName;
    FixedProperty m_FontSize;
    BoolProperty m_Bold;
    BoolProperty m_Italic;
    BoolProperty m_Underline;
    BoolProperty m_Strikeout;
    BoolProperty m_Cache;
    EnumProperty m_HorizontalAlignment;
    EnumProperty m_VerticalAlignment;
    EnumProperty m_Trimming;
    BoolProperty m_Multiline;
    SizeProperty m_Size;
    ColorProperty m_Color;

    std::shared_ptr<FontResource> m_pFont;
    unsigned int m_nTexture = 0;
    int m_nTextureWidth = 0;
    int m_nTextureHeight = 0;
    int32_t m_Positions[12] = {};
    int32_t m_TexCoords[8] = {};
    // What Render draws: the inked part of the box with a texel of margin,
    // which leaves every other pixel of the box as it was; the whole box when
    // its size has a fraction of a pixel. No draw at all without ink.
    int32_t m_InkPositions[12] = {};
    int32_t m_InkTexCoords[8] = {};
    bool m_bInk = false;
    // The texture's rows that drawing reads, [begin, end): the inked ones
    // with two rows round them, which the drawn margin and linear filtering
    // reach; all of them when the whole box is drawn.
    int m_InkRowsBegin = 0;
    int m_InkRowsEnd = 0;
    int32_t m_Rgb[3] = {};
    Bstrlib::BString m_LastText;
    bool m_bSizeChanged = true;
    bool m_bTextChanged = true;
    bool m_bFontChanged = true;
    bool m_bHandlers = false;
};

}  // namespace nuvex
