// A texture stage of a sprite: an asset placed under a GLESSprite2D that binds
// one picture to one texture unit and sets that unit's texture environment,
// combiner included, so that a sprite can blend several pictures in one draw.
// GLESTextureCharacter is the library record that names a picture by path.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "nuvex/Asset.h"
#include "nuvex/Library.h"
#include "nuvex/Property.h"
#include "nuvex/TextureResource.h"

namespace nuvex {

class Image;

using SPTextureResource = boost::shared_ptr<TextureResource>;

class GLESTexture : public Asset {
public:
    GLESTexture();
    ~GLESTexture() override;

    static const char16_t* GetTypeName() { return u"GLESTexture"; }

    // Binds the stage's picture to texture unit `unit` and sets the unit's
    // environment; an invisible stage, or one without a picture, leaves the
    // unit untouched.
    void Apply(int unit);
    // The stage's texture becomes the image's; false when it has none.
    bool SetTexture(Image& image);
    void SetTexture(const SPTextureResource& texture) { m_Texture = texture; }
    bool HasTexture() const { return m_Texture && m_Texture->GetTexture() != 0; }
    const SPTextureResource& GetTexture() const { return m_Texture; }

    FilepathProperty& GetTexturePath() { return m_TexturePath; }
    RectFProperty& GetUV() { return m_UV; }
    EnumProperty& GetEnvironmentMode() { return m_EnvironmentMode; }
    EnumProperty& GetCombineRGB() { return m_CombineRGB; }
    EnumProperty& GetSourceRGB(int i) { return m_SourceRGB[i]; }
    EnumProperty& GetOperand0RGB() { return m_Operand0RGB; }
    EnumProperty& GetCombineAlpha() { return m_CombineAlpha; }
    EnumProperty& GetSourceAlpha(int i) { return m_SourceAlpha[i]; }
    EnumProperty& GetOperand0Alpha() { return m_Operand0Alpha; }
    const int32_t* GetTexCoords() const { return m_TexCoords; }

    // The value names of the stage's enumerated properties.
    static const EnumValueNames& ModeNames();
    static const EnumValueNames& CombineNames();
    static const EnumValueNames& SourceNames();
    static const EnumValueNames& ColorOperandNames();
    static const EnumValueNames& AlphaOperandNames();

    static void* s_pvSwigType;

protected:
    void OnLoad() override;
    void OnUnload() override;
    corvane::SwigScriptObject CreateScriptObject() override;

private:
    void OnTexturePathChanged(Bstrlib::BString path);
    void OnUVChanged(RectF uv);
    void WriteTexCoords();

    FilepathProperty m_TexturePath;
    RectFProperty m_UV;
    EnumProperty m_EnvironmentMode;
    EnumProperty m_CombineRGB;
    EnumProperty m_SourceRGB[3];
    EnumProperty m_Operand0RGB;
    EnumProperty m_CombineAlpha;
    EnumProperty m_SourceAlpha[3];
    EnumProperty m_Operand0Alpha;

    SPTextureResource m_Texture;
    int32_t m_TexCoords[8] = {};
    bool m_bHandlers = false;
};

// The library character that names a texture picture; sprites take its "Path".
class GLESTextureCharacter : public BaseCharacter {
public:
    GLESTextureCharacter();

    static const char16_t* GetTypeName() { return u"GLESTextureCharacter"; }
    FilepathProperty& GetPath() { return m_Path; }

private:
    FilepathProperty m_Path;
};

}  // namespace nuvex
