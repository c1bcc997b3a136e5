/*
 * Keeps one texture with its UV rectangle and fixed-function environment settings, and sets up an
 * OpenGL ES 1.x texture unit from them. The settings are properties registered by hashed name.
 * While the asset is loaded, change events for the path and UV refresh the cached texture and
 * corner array. Apply works from those caches, fetching the texture through ResourceCache if none
 * is held yet. A second, smaller type registers just a path.
 */
#include "nuvex/GLESTexture.h"

#include <GLES/gl.h>
#include <GLES/glext.h>

#include "corvane/NameHash.h"
#include "nuvex/Debug.h"
#include "nuvex/Image.h"
#include "nuvex/ResourceCache.h"

namespace nuvex {

using Bstrlib::BString;

// CreateScriptObject reads this at the moment of the call, so an object made before it is set
// carries a null type.
void* GLESTexture::s_pvSwigType = nullptr;

namespace {

constexpr const char16_t* kSource = u".\\src\\GLESTexture";

}  // namespace

// The constructor hands the table's address to the property; static storage keeps that address
// valid for every instance. The keys are GL's own values, so Apply can pass a property's value
// straight to glTexEnvx.
const EnumValueNames& GLESTexture::ModeNames() {
    static const EnumValueNames names = {
        {GL_REPLACE, u"Replace"}, {GL_COMBINE, u"Combine"}, {GL_MODULATE, u"Modulate"},
        {GL_DECAL, u"Decal"},     {GL_BLEND, u"Blend"},     {GL_ADD, u"Add"},
    };
    return names;
}

const EnumValueNames& GLESTexture::CombineNames() {
    static const EnumValueNames names = {
        {GL_REPLACE, u"Replace"},   {GL_COMBINE, u"Combine"},
        {GL_MODULATE, u"Modulate"}, {GL_INTERPOLATE, u"Interpolate"},
        {GL_DECAL, u"Decal"},       {GL_BLEND, u"Blend"},
        {GL_ADD, u"Add"},
    };
    return names;
}

const EnumValueNames& GLESTexture::SourceNames() {
    static const EnumValueNames names = {
        {GL_TEXTURE, u"Texture"},
        {GL_PREVIOUS, u"Previous"},
        {GL_PRIMARY_COLOR, u"Color"},
        {GL_CONSTANT, u"Constant"},
    };
    return names;
}

const EnumValueNames& GLESTexture::ColorOperandNames() {
    static const EnumValueNames names = {{GL_SRC_COLOR, u"Source Color"},
                                         {GL_ONE_MINUS_SRC_COLOR, u"One Minus Source Color"}};
    return names;
}

const EnumValueNames& GLESTexture::AlphaOperandNames() {
    static const EnumValueNames names = {{GL_SRC_ALPHA, u"Source Alpha"},
                                         {GL_ONE_MINUS_SRC_ALPHA, u"One Minus Source Alpha"}};
    return names;
}

GLESTexture::GLESTexture()
    : m_UV(RectF(corvane::fixed(), corvane::fixed(), corvane::fixed::FromRaw(corvane::kFixedOne),
                 corvane::fixed::FromRaw(corvane::kFixedOne))),
      m_EnvironmentMode(&ModeNames(), GL_REPLACE),
      m_CombineRGB(&CombineNames(), GL_REPLACE),
      m_SourceRGB{EnumProperty(&SourceNames(), GL_TEXTURE), EnumProperty(&SourceNames(), GL_TEXTURE),
                  EnumProperty(&SourceNames(), GL_TEXTURE)},
      m_Operand0RGB(&ColorOperandNames(), GL_SRC_COLOR),
      m_CombineAlpha(&CombineNames(), GL_REPLACE),
      m_SourceAlpha{EnumProperty(&SourceNames(), GL_TEXTURE), EnumProperty(&SourceNames(), GL_TEXTURE),
                    EnumProperty(&SourceNames(), GL_TEXTURE)},
      m_Operand0Alpha(&AlphaOperandNames(), GL_SRC_ALPHA) {
    m_pTypeName = GetTypeName();
    AddType(GetTypeName());
    m_UV.SetAnimatable(true);
    PropertyList& list = GetPropertyList();
    // The list receives pointers to members, so they must stay at these addresses while it is in
    // use. Changing a name string changes the hash it is registered under.
    list.Add(NameHash(u"Texture Path"), &m_TexturePath);
    list.Add(NameHash(u"UV"), &m_UV);
    list.Add(NameHash(u"Environment Mode"), &m_EnvironmentMode);
    list.Add(NameHash(u"Combine RGB"), &m_CombineRGB);
    list.Add(NameHash(u"Source 0 RGB"), &m_SourceRGB[0]);
    list.Add(NameHash(u"Source 1 RGB"), &m_SourceRGB[1]);
    list.Add(NameHash(u"Source 2 RGB"), &m_SourceRGB[2]);
    list.Add(NameHash(u"Operand 0 RGB"), &m_Operand0RGB);
    list.Add(NameHash(u"Combine Alpha"), &m_CombineAlpha);
    list.Add(NameHash(u"Source 0 Alpha"), &m_SourceAlpha[0]);
    list.Add(NameHash(u"Source 1 Alpha"), &m_SourceAlpha[1]);
    list.Add(NameHash(u"Source 2 Alpha"), &m_SourceAlpha[2]);
    list.Add(NameHash(u"Operand 0 Alpha"), &m_Operand0Alpha);
    // No change handler is connected until OnLoad, so the corners for the default UV are written
    // directly.
    WriteTexCoords();
}

GLESTexture::~GLESTexture() {
    if (IsLoaded()) {
        OnUnload();
        SetLoaded(false);
    }
    m_Texture.reset();
}

corvane::SwigScriptObject GLESTexture::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

// Path and UV edits made before this point raise no handler here. The corners are therefore
// rewritten below, while the texture is left for Apply to fetch. The flag keeps a repeated load
// from connecting the handlers twice.
void GLESTexture::OnLoad() {
    Asset::OnLoad();
    if (!m_bHandlers) {
        m_TexturePath.GetChangeEvent().Connect(this, &GLESTexture::OnTexturePathChanged);
        m_UV.GetChangeEvent().Connect(this, &GLESTexture::OnUVChanged);
        m_bHandlers = true;
    }
    WriteTexCoords();
}

void GLESTexture::OnUnload() {
    if (m_bHandlers) {
        m_TexturePath.GetChangeEvent().Disconnect(this, &GLESTexture::OnTexturePathChanged);
        m_UV.GetChangeEvent().Disconnect(this, &GLESTexture::OnUVChanged);
        m_bHandlers = false;
    }
    m_Texture.reset();
    Asset::OnUnload();
}

// The old texture is dropped first, so an empty path leaves none bound.
void GLESTexture::OnTexturePathChanged(BString path) {
    m_Texture.reset();
    if (path.length() == 0) return;
    if (!ResourceCache::Instance().GetTexture(path, m_Texture))
        Debug::AssertFailure(u"bLoaded", kSource, 224);
}

void GLESTexture::OnUVChanged(RectF) {
    WriteTexCoords();
}

// The corners in the sprite's vertex order; the third and fourth numbers of
// "UV" are the right and bottom edges.
void GLESTexture::WriteTexCoords() {
    // A UV of (0.25, 0, 0.5, 1) gives the corners (0.25, 0), (0.25, 1), (0.5, 0), (0.5, 1): the
    // third number is used as an edge, not added to the left.
    const RectF uv = m_UV.Get();
    const int32_t left = uv.x.Raw(), top = uv.y.Raw(), right = uv.width.Raw(), bottom = uv.height.Raw();
    const int32_t coords[8] = {left, top, left, bottom, right, top, right, bottom};
    std::copy(std::begin(coords), std::end(coords), m_TexCoords);
}

// Leaves "Texture Path" unchanged; a later path change or an unload drops this texture.
bool GLESTexture::SetTexture(Image& image) {
    return image.GetTexture(m_Texture);
}

// When invisible or without a texture, it returns before touching any GL state. Otherwise the unit
// stays active and enabled afterwards.
void GLESTexture::Apply(int unit) {
    if (!GetVisible()) return;
    if (!m_Texture) {
        const BString path = m_TexturePath.Get();
        if (path.length() != 0 && !ResourceCache::Instance().GetTexture(path, m_Texture))
            Debug::AssertFailure(u"bLoaded", kSource, 158);
        if (!m_Texture) return;
    }
    const GLenum textureUnit = static_cast<GLenum>(GL_TEXTURE0 + unit);
    // GL selects the client unit (coordinate arrays) and the server unit (binding, environment)
    // separately, so both must be set.
    glClientActiveTexture(textureUnit);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // GL keeps the pointer rather than a copy, so this object must outlive the draw call that
    // follows.
    glTexCoordPointer(2, GL_FIXED, 0, m_TexCoords);
    glActiveTexture(textureUnit);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_Texture->GetTexture());
    if (glGetError() != GL_NO_ERROR) Debug::AssertFailure(u"glGetError() == GL_NO_ERROR", kSource, 174);

    const struct {
        GLenum parameter;
        const EnumProperty& value;
    } environment[] = {
        {GL_TEXTURE_ENV_MODE, m_EnvironmentMode},
        {GL_COMBINE_RGB, m_CombineRGB},
        {GL_SRC0_RGB, m_SourceRGB[0]},
        {GL_SRC1_RGB, m_SourceRGB[1]},
        {GL_SRC2_RGB, m_SourceRGB[2]},
        {GL_OPERAND0_RGB, m_Operand0RGB},
        {GL_COMBINE_ALPHA, m_CombineAlpha},
        {GL_SRC0_ALPHA, m_SourceAlpha[0]},
        {GL_SRC1_ALPHA, m_SourceAlpha[1]},
        {GL_SRC2_ALPHA, m_SourceAlpha[2]},
        {GL_OPERAND0_ALPHA, m_Operand0Alpha},
    };
    // The environment belongs to the active unit and persists, so every value is sent each time.
    // The combine, source and operand values take effect only when the mode is GL_COMBINE.
    for (const auto& entry : environment) glTexEnvx(GL_TEXTURE_ENV, entry.parameter, entry.value.Get());
}

GLESTextureCharacter::GLESTextureCharacter() {
    m_pTypeName = GetTypeName();
    AddType(GetTypeName());
    GetPropertyList().Add(NameHash(u"Path"), &m_Path);
}

}  // namespace nuvex
