// The scene node that draws one flat, textured and coloured rectangle. It
// binds a picture of its own (by path, from a library texture character, or
// handed over by a script) or else combines its GLESTexture children, one per
// texture unit. It sets its own depth, culling and blending state on every
// draw, so no state leaks from one sprite into the next.
#pragma once

#include <cstdint>
#include <vector>

#include "nuvex/CharacterReference.h"
#include "nuvex/GLESTexture.h"
#include "nuvex/Node.h"
#include "nuvex/Size.h"
#include "nuvex/Stage.h"

namespace nuvex {

class GLESSprite2D : public Node {
public:
    GLESSprite2D();
    ~GLESSprite2D() override;

    static const char16_t* GetTypeName() { return u"GLESSprite2D"; }

    bool Load(DeserializerNodePtr& node, Movie* movie) override;
    void Render(RenderContext* context) override;
    // Sprites that follow one another in a clip and share texture, state and
    // world transform are drawn in one call: the very same pixels.
    size_t RenderRun(Node* const* next, size_t count, RenderContext* context) override;
    void GetBounds(Vector3& a, Vector3& b, Vector3& c, Vector3& d) override;
    void GetBounds(RectF& bounds) override;

    // Binds the picture at the path (relative paths against the movie's);
    // "Texture Path" stays as it was.
    bool SetTexture(Bstrlib::BString path);
    // The image's texture; false when it has none.
    bool SetTexture(Image& image);
    void SetTexture(const SPTextureResource& texture) { m_Texture = texture; }
    // Binds the picture of the texture character of that name in the clip's library.
    bool SetTextureRef(Bstrlib::BString name);
    bool IsTextureSet() const { return m_Texture && m_Texture->GetTexture() != 0; }
    const SPTextureResource& GetTexture() const { return m_Texture; }

    FilepathProperty& GetTexturePath() { return m_TexturePath; }
    RectFProperty& GetUV() { return m_UV; }
    SizeProperty& GetSize() { return m_Size; }
    ColorProperty& GetColor() { return m_Color; }
    EnumProperty& GetDepthWrite() { return m_DepthWrite; }
    EnumProperty& GetCullFace() { return m_CullFace; }
    EnumProperty& GetSourceBlendFactor() { return m_SourceBlend; }
    EnumProperty& GetDestBlendFactor() { return m_DestBlend; }
    const std::vector<GLESTexture*>& GetStages() const { return m_Stages; }

    // The colour as scripts read it: a copy.
    Color GetColorValue() const { return m_Color.Get(); }
    void SetColorValue(const Color& color) { m_Color.Set(color); }

    const int32_t* GetPositions() const { return m_Positions; }
    const int32_t* GetTexCoords() const { return m_TexCoords; }
    const int32_t* GetColors() const { return m_Colors; }

    static const EnumValueNames& DepthNames();
    static const EnumValueNames& CullNames();
    static const EnumValueNames& SourceBlendNames();
    static const EnumValueNames& DestBlendNames();

    static void* s_pvSwigType;

protected:
    void OnLoad() override;
    void OnUnload() override;
    corvane::SwigScriptObject CreateScriptObject() override;

private:
    void OnTexturePathChanged(Bstrlib::BString path);
    void OnUVChanged(RectF uv);
    void OnSizeChanged(Size size);
    void OnColorChanged(Color color);
    void WritePositions();
    void WriteTexCoords();
    void WriteColors();
    void DrawWithStages();
    // Loads a picture named by path when it is due; false when the sprite
    // draws nothing now.
    bool PrepareDraw();
    void Draw(RenderContext* context);
    // Gives the frame the pixels the sprite's draw would, by clearing, where
    // that is certain to; false (having done nothing) otherwise.
    bool DrawAsClear(const RenderContext& context, const SpriteDrawState& state) const;
    SpriteDrawState GetDrawState() const;
    // Whether the sprite at its opacity, blended by the state's factors, hides
    // what is below wherever it draws an opaque colour.
    bool IsOpaqueOver(const SpriteDrawState& state) const;
    // Whether the sprite's picture has no alpha and it is opaque over what is
    // below by the state: it then draws without blending.
    bool CoversWithPicture(const SpriteDrawState& state) const;
    // Whether the sprite can join a run that `first` began: it draws now,
    // with no load pending, no texture stages, and first's texture, state
    // and world transform. GL then takes its corners through the very
    // matrices and arithmetic it would take them through drawn alone; a
    // sprite placed elsewhere cannot join, since moving its corners here
    // need not give GL's floats (a fixed-point corner may reach the vertex
    // stage a little off its value, and the move would not be).
    bool JoinsRun(const GLESSprite2D& first, const SpriteDrawState& state);
    // Adds the sprite's vertices to the run being drawn.
    void AddToRun(const SpriteDrawState& state);

    FilepathProperty m_TexturePath;
    RectFProperty m_UV;
    SizeProperty m_Size;
    ColorProperty m_Color;
    EnumProperty m_DepthWrite;
    EnumProperty m_CullFace;
    EnumProperty m_SourceBlend;
    EnumProperty m_DestBlend;

    SPTextureResource m_Texture;
    std::vector<GLESTexture*> m_Stages;
    CharacterReference<GLESTextureCharacter> m_Character;
    int32_t m_Positions[12] = {};
    int32_t m_TexCoords[8] = {};
    int32_t m_Colors[16] = {};
    bool m_bHandlers = false;
};

}  // namespace nuvex
