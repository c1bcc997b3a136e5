#include "nuvex/GLESSprite2D.h"

#include <GLES/gl.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <typeinfo>

#include "corvane/NameHash.h"
#include "corvane/PathUtils.h"
#include "nuvex/AssetLists.h"
#include "nuvex/Debug.h"
#include "nuvex/Image.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Platform.h"
#include "nuvex/ResourceCache.h"
#include "nuvex/Stage.h"

namespace nuvex {

using Bstrlib::BString;
using corvane::fixed;

void* GLESSprite2D::s_pvSwigType = nullptr;

namespace {

constexpr const char16_t* kSource = u".\\src\\GLESSprite2D";

// Creates texture characters by type name, and for picture files by their
// extension text.
class GLESTextureCharacterPlugin : public ICharacterPlugin {
public:
    bool CreateForFile(const BString& text, CharacterPtr& out) override {
        if (m_Extensions.View().find(text.View()) == std::u16string_view::npos) return false;
        out = new GLESTextureCharacter;
        return true;
    }

    bool Create(const BString& type, CharacterPtr& out) override {
        if (!(type == GLESTextureCharacter::GetTypeName())) return false;
        out = new GLESTextureCharacter;
        return true;
    }

private:
    BString m_Extensions{u"bmp,jpg,png,gif"};
};

// Sprites and texture stages come first among the GLES platform's drawing
// types: they go before the cameras and the mask when those are already
// registered, else at the end for the cameras to follow.
void RegisterSpritePlugins(Platform& platform) {
    size_t position = platform.GetAssetPluginCount();
    Asset* probe = nullptr;
    if (platform.CreateAsset(BString(u"2D Camera"), &probe)) {
        delete probe;
        position = position >= 3 ? position - 3 : 0;
    }
    platform.AddCharacterPlugin(std::make_unique<GLESTextureCharacterPlugin>());
    platform.InsertAssetPlugin(position,
                               std::make_unique<AssetPlugin<GLESSprite2D>>(GLESSprite2D::GetTypeName()));
    platform.InsertAssetPlugin(position + 1,
                               std::make_unique<AssetPlugin<GLESTexture>>(GLESTexture::GetTypeName()));
}

[[maybe_unused]] const bool g_bRegistered = (Platform::AddGLESRegistration(&RegisterSpritePlugins), true);

constexpr fixed FixedInt(int32_t n) {
    return fixed::FromRaw(n * corvane::kFixedOne);
}

// The least render opacity whose alpha reaches the frame as wholly opaque.
constexpr int32_t kFullOpacity = 0xFFFF;

// 255 becomes 65535, just below 1.0.
constexpr int32_t ChannelToFixed(uint8_t channel) {
    return static_cast<int32_t>(channel) * 257;
}

// The client arrays every plainly drawn sprite draws from: a sprite copies its
// own in before it draws. GL reads client arrays when it draws, so sprites
// drawn one after another keep the same array pointers and GL need not take
// new ones up at every draw. One block per thread, as GL contexts are.
struct SpriteVertices {
    int32_t positions[12];
    int32_t texCoords[8];
    int32_t colors[16];
};
thread_local SpriteVertices t_Vertices;

// Gives rectangles of the frame (in GL's window coordinates) the colour the
// stage cleared it with, as a plain draw of their quads: a clear through the
// scissor costs the renderer several draws, as it sets up and puts back all
// of its state. Called with a plain sprite's state set, which is what such a
// draw needs (no texture, no test, factors one and zero, a colour array); the
// matrices, viewport and arrays the sprite set are put back. A channel of 8
// bits takes a colour drawn as a clear takes it, and a quad whose edges lie
// on whole pixels covers exactly its pixels.
void FillWithClearColour(const ClearedFrame& frame, const Rect (&rects)[4], const GLint (&viewport)[4]) {
    GLfloat corners[4 * 6 * 2];
    GLfloat colours[4 * 6 * 4];
    GLsizei count = 0;
    for (const Rect& r : rects) {
        if (r.width <= 0 || r.height <= 0) continue;
        const auto x0 = static_cast<GLfloat>(r.x), x1 = static_cast<GLfloat>(r.x + r.width);
        const auto y0 = static_cast<GLfloat>(r.y), y1 = static_cast<GLfloat>(r.y + r.height);
        const GLfloat quad[12] = {x0, y0, x1, y0, x0, y1, x0, y1, x1, y0, x1, y1};
        std::copy(std::begin(quad), std::end(quad), corners + count * 2);
        for (int v = 0; v < 6; ++v) std::copy(frame.colour, frame.colour + 4, colours + (count + v) * 4);
        count += 6;
    }
    if (count == 0) return;
    glViewport(0, 0, frame.width, frame.height);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrthof(0.0f, static_cast<GLfloat>(frame.width), 0.0f, static_cast<GLfloat>(frame.height), -1.0f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glColorPointer(4, GL_FLOAT, 0, colours);
    glEnableClientState(GL_COLOR_ARRAY);
    glDrawArrays(GL_TRIANGLES, 0, count);
    glVertexPointer(3, GL_FIXED, 0, t_Vertices.positions);
    glColorPointer(4, GL_FIXED, 0, t_Vertices.colors);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

// The state with the factors one and zero: what a sprite that covers what is
// below draws with, the same pixels as blending gives.
SpriteDrawState WithoutBlending(SpriteDrawState state) {
    state.sourceBlend = GL_ONE;
    state.destBlend = GL_ZERO;
    return state;
}

// The phone's screen has no alpha: a factor that reads the destination's alpha
// reads one, whatever alpha the frame's surface keeps. (Saturate is
// min(source alpha, 1 - destination alpha) for the colour.)
GLenum OnOpaqueScreen(GLenum factor) {
    switch (factor) {
        case GL_DST_ALPHA:
            return GL_ONE;
        case GL_ONE_MINUS_DST_ALPHA:
        case GL_SRC_ALPHA_SATURATE:
            return GL_ZERO;
        default:
            return factor;
    }
}

// Sets the depth test, culling, blending and texturing of the state, skipping
// what the known state has the same. Texture stages set texturing up
// themselves.
void ApplyDrawState(const SpriteDrawState* known, const SpriteDrawState& state, bool staged) {
    if (!known || known->depthFunc != state.depthFunc) {
        if (state.depthFunc) {
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(static_cast<GLenum>(state.depthFunc));
        } else {
            glDisable(GL_DEPTH_TEST);
        }
    }
    if (!known || known->cullFace != state.cullFace) {
        if (state.cullFace) {
            glEnable(GL_CULL_FACE);
            glCullFace(static_cast<GLenum>(state.cullFace));
        } else {
            glDisable(GL_CULL_FACE);
        }
    }
    if (!known) glEnable(GL_BLEND);
    if (!known || known->sourceBlend != state.sourceBlend || known->destBlend != state.destBlend)
        glBlendFunc(OnOpaqueScreen(static_cast<GLenum>(state.sourceBlend)),
                    OnOpaqueScreen(static_cast<GLenum>(state.destBlend)));
    if (known && known->textured == state.textured) return;
    if (state.textured) {
        glTexEnvx(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnable(GL_TEXTURE_2D);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    } else if (!staged) {
        glDisable(GL_TEXTURE_2D);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
}

}  // namespace

const EnumValueNames& GLESSprite2D::DepthNames() {
    static const EnumValueNames names = {
        {0, u"Disabled"},
        {GL_NEVER, u"Never"},
        {GL_LESS, u"Less"},
        {GL_EQUAL, u"Equal"},
        {GL_LEQUAL, u"Less Equal"},
        {GL_GREATER, u"Greater"},
        {GL_NOTEQUAL, u"Not Equal"},
        {GL_GEQUAL, u"Greater Equal"},
        {GL_ALWAYS, u"Always"},
    };
    return names;
}

const EnumValueNames& GLESSprite2D::CullNames() {
    // "Font And Back" is the name packages were written with.
    static const EnumValueNames names = {
        {0, u"Disabled"}, {GL_FRONT, u"Front"}, {GL_BACK, u"Back"}, {GL_FRONT_AND_BACK, u"Font And Back"}};
    return names;
}

const EnumValueNames& GLESSprite2D::SourceBlendNames() {
    static const EnumValueNames names = {
        {GL_ZERO, u"Zero"},
        {GL_ONE, u"One"},
        {GL_SRC_COLOR, u"Source Color"},
        {GL_ONE_MINUS_SRC_COLOR, u"One Minus Source Color"},
        {GL_DST_COLOR, u"Destination Color"},
        {GL_ONE_MINUS_DST_COLOR, u"One Minus Destination Color"},
        {GL_SRC_ALPHA, u"Source Alpha"},
        {GL_ONE_MINUS_SRC_ALPHA, u"One Minus Source Alpha"},
        {GL_SRC_ALPHA_SATURATE, u"Source Alpha Saturate"},
    };
    return names;
}

const EnumValueNames& GLESSprite2D::DestBlendNames() {
    static const EnumValueNames names = {
        {GL_ZERO, u"Zero"},
        {GL_ONE, u"One"},
        {GL_SRC_COLOR, u"Source Color"},
        {GL_ONE_MINUS_SRC_COLOR, u"One Minus Source Color"},
        {GL_DST_COLOR, u"Destination Color"},
        {GL_ONE_MINUS_DST_COLOR, u"One Minus Destination Color"},
        {GL_SRC_ALPHA, u"Source Alpha"},
        {GL_ONE_MINUS_SRC_ALPHA, u"One Minus Source Alpha"},
        {GL_DST_ALPHA, u"Destination Alpha"},
        {GL_ONE_MINUS_DST_ALPHA, u"One Minus Destination Alpha"},
    };
    return names;
}

GLESSprite2D::GLESSprite2D()
    : m_UV(RectF(fixed(), fixed(), FixedInt(1), FixedInt(1))),
      m_Size(Size(FixedInt(100), FixedInt(100))),
      m_Color(Color(255, 255, 255, 255)),
      m_DepthWrite(&DepthNames(), 0),
      m_CullFace(&CullNames(), 0),
      m_SourceBlend(&SourceBlendNames(), GL_SRC_ALPHA),
      m_DestBlend(&DestBlendNames(), GL_ONE_MINUS_SRC_ALPHA) {
    m_pTypeName = GetTypeName();
    AddType(GetTypeName());
    PropertyList& list = GetPropertyList();
    list.Add(NameHash(u"Texture Path"), &m_TexturePath);
    list.Add(NameHash(u"UV"), &m_UV);
    list.Add(NameHash(u"Size"), &m_Size);
    list.Add(NameHash(u"Color"), &m_Color);
    list.Add(NameHash(u"Depth Write"), &m_DepthWrite);
    list.Add(NameHash(u"Cull Face"), &m_CullFace);
    list.Add(NameHash(u"Source Blend Factor"), &m_SourceBlend);
    list.Add(NameHash(u"Dest Blend Factor"), &m_DestBlend);
    AddAssetList(u"GLESTexture", GLESTexture::GetTypeName(),
                 std::make_shared<AssetList<GLESTexture>>(m_Stages));
    WritePositions();
    WriteTexCoords();
    WriteColors();
}

GLESSprite2D::~GLESSprite2D() {
    if (IsLoaded()) {
        GLESSprite2D::OnUnload();
        SetLoaded(false);
    }
    std::vector<GLESTexture*> stages;
    stages.swap(m_Stages);
    for (GLESTexture* stage : stages) delete stage;
    m_Character.Release();
    m_Texture.reset();
}

corvane::SwigScriptObject GLESSprite2D::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

bool GLESSprite2D::Load(DeserializerNodePtr& node, Movie* movie) {
    if (m_Character.Load(node, movie) && m_Character.IsInitialized()) {
        if (GLESTextureCharacter* character = m_Character.GetCharacter())
            m_TexturePath.Set(character->GetPath().Get());
    }
    return Node::Load(node, movie);
}

void GLESSprite2D::OnLoad() {
    Node::OnLoad();
    if (!m_bHandlers) {
        m_TexturePath.GetChangeEvent().Connect(this, &GLESSprite2D::OnTexturePathChanged);
        m_UV.GetChangeEvent().Connect(this, &GLESSprite2D::OnUVChanged);
        m_Size.GetChangeEvent().Connect(this, &GLESSprite2D::OnSizeChanged);
        m_Color.GetChangeEvent().Connect(this, &GLESSprite2D::OnColorChanged);
        m_bHandlers = true;
    }
    WriteTexCoords();
    WritePositions();
    WriteColors();
}

void GLESSprite2D::OnUnload() {
    if (m_bHandlers) {
        m_TexturePath.GetChangeEvent().Disconnect(this, &GLESSprite2D::OnTexturePathChanged);
        m_UV.GetChangeEvent().Disconnect(this, &GLESSprite2D::OnUVChanged);
        m_Size.GetChangeEvent().Disconnect(this, &GLESSprite2D::OnSizeChanged);
        m_Color.GetChangeEvent().Disconnect(this, &GLESSprite2D::OnColorChanged);
        m_bHandlers = false;
    }
    m_Texture.reset();
    Node::OnUnload();
}

void GLESSprite2D::OnTexturePathChanged(BString path) {
    if (!ResourceCache::Instance().GetTexture(path, m_Texture)) Debug::AssertFailure(u"loaded", kSource, 319);
}

void GLESSprite2D::OnUVChanged(RectF) {
    WriteTexCoords();
}

void GLESSprite2D::OnSizeChanged(Size) {
    WritePositions();
}

void GLESSprite2D::OnColorChanged(Color) {
    WriteColors();
}

// The origin is the top-left corner; the rectangle extends to the right and
// downwards, drawn as a strip in the order top-left, bottom-left, top-right,
// bottom-right.
void GLESSprite2D::WritePositions() {
    std::fill(std::begin(m_Positions), std::end(m_Positions), 0);
    const Size size = m_Size.Get();
    const int32_t w = size.width.Raw();
    const int32_t h = size.height.Raw();
    m_Positions[4] = static_cast<int32_t>(-static_cast<int64_t>(h));
    m_Positions[6] = w;
    m_Positions[9] = w;
    m_Positions[10] = m_Positions[4];
}

// The third and fourth numbers of "UV" are the right and bottom edges.
void GLESSprite2D::WriteTexCoords() {
    const RectF uv = m_UV.Get();
    const int32_t left = uv.x.Raw(), top = uv.y.Raw(), right = uv.width.Raw(), bottom = uv.height.Raw();
    const int32_t coords[8] = {left, top, left, bottom, right, top, right, bottom};
    std::copy(std::begin(coords), std::end(coords), m_TexCoords);
}

void GLESSprite2D::WriteColors() {
    const Color color = m_Color.Get();
    for (int vertex = 0; vertex < 4; ++vertex) {
        m_Colors[vertex * 4 + 0] = ChannelToFixed(color.red);
        m_Colors[vertex * 4 + 1] = ChannelToFixed(color.green);
        m_Colors[vertex * 4 + 2] = ChannelToFixed(color.blue);
    }
}

void GLESSprite2D::GetBounds(Vector3& a, Vector3& b, Vector3& c, Vector3& d) {
    Vector3* corners[] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; ++i)
        *corners[i] = Vector3(fixed::FromRaw(m_Positions[i * 3]), fixed::FromRaw(m_Positions[i * 3 + 1]),
                              fixed::FromRaw(m_Positions[i * 3 + 2]));
}

void GLESSprite2D::GetBounds(RectF& bounds) {
    const Size size = m_Size.Get();
    bounds = RectF(fixed(), fixed(), size.width, fixed::FromRaw(-size.height.Raw()));
}

bool GLESSprite2D::SetTexture(BString path) {
    Movie* movie = GetMovie();
    BString resolved;
    if (!PathJoin(movie ? movie->GetPath() : BString(), path, resolved)) return false;
    const bool loaded = ResourceCache::Instance().GetTexture(resolved, m_Texture);
    if (!loaded) Debug::AssertFailure(u"bLoaded", kSource, 157);
    return loaded;
}

bool GLESSprite2D::SetTexture(Image& image) {
    return image.GetTexture(m_Texture);
}

bool GLESSprite2D::SetTextureRef(BString name) {
    if (name.length() == 0 || !GetMovieClip()) return false;
    Library* library = GetLibrary();
    if (!library) return false;
    boost::intrusive_ptr<BaseCharacter> character;
    if (!library->GetCharacter(name, character) || !character) return false;
    if (!character->TypeOf(GLESTextureCharacter::GetTypeName())) return false;
    return SetTexture(static_cast<GLESTextureCharacter*>(character.get())->GetPath().Get());
}

bool GLESSprite2D::PrepareDraw() {
    if (!GetEffectiveVisibility() || m_nRenderOpacity == 0) return false;
    if (!m_Texture && m_TexturePath.Value().length() != 0) {
        MovieClip* clip = GetMovieClip();
        if (m_Opacity.IsAnimated() && (!clip || GetCurrentFrame() < 1)) return false;
        if (!ResourceCache::Instance().GetTexture(m_TexturePath.Get(), m_Texture))
            Debug::AssertFailure(u"loaded", kSource, 227);
    }
    for (int vertex = 0; vertex < 4; ++vertex) m_Colors[vertex * 4 + 3] = m_nRenderOpacity;
    return true;
}

SpriteDrawState GLESSprite2D::GetDrawState() const {
    SpriteDrawState state;
    state.depthFunc = m_DepthWrite.Get();
    state.cullFace = m_CullFace.Get();
    state.sourceBlend = m_SourceBlend.Get();
    state.destBlend = m_DestBlend.Get();
    state.textured = m_Texture != nullptr;
    // A plain colour at full opacity blended the usual way covers what is
    // below it: drawn without blending it gives the same pixels, and the
    // renderer need not read the frame under it.
    return !m_Texture && m_Stages.empty() && IsOpaqueOver(state) ? WithoutBlending(state) : state;
}

bool GLESSprite2D::IsOpaqueOver(const SpriteDrawState& state) const {
    return state.sourceBlend == GL_SRC_ALPHA && state.destBlend == GL_ONE_MINUS_SRC_ALPHA &&
           m_nRenderOpacity >= kFullOpacity;
}

// So does a picture without alpha. Such sprites join runs as the others do:
// only the blending of their draw changes.
bool GLESSprite2D::CoversWithPicture(const SpriteDrawState& state) const {
    return m_Texture && m_Texture->IsOpaque() && IsOpaqueOver(state);
}

void GLESSprite2D::Render(RenderContext* context) {
    if (PrepareDraw()) Draw(context);
}

void GLESSprite2D::Draw(RenderContext* context) {
    // The sprite drawn just before, when there was one, left most of the
    // state set: only what differs is set again.
    const SpriteDrawState* known = context ? context->GetSpriteDrawState() : nullptr;
    const bool staged = !m_Texture && !m_Stages.empty();
    // Wholly outside the view, the sprite sets nothing: the state the node
    // before it left stays set, for the next one to rely on.
    if (context && !staged && context->IsOutsideView(m_World, m_Positions)) {
        context->KeepSpriteDrawState();
        return;
    }
    SpriteDrawState state = GetDrawState();
    if (CoversWithPicture(state)) state = WithoutBlending(state);

    int32_t columns[Matrix4::kElements];
    m_World.GetTransposed(columns);
    if (!known) glMatrixMode(GL_MODELVIEW);
    glLoadMatrixx(columns);
    if (staged) {
        glVertexPointer(3, GL_FIXED, 0, m_Positions);
        glColorPointer(4, GL_FIXED, 0, m_Colors);
        glEnableClientState(GL_COLOR_ARRAY);
        ApplyDrawState(nullptr, state, true);
        DrawWithStages();
        return;
    }

    SpriteVertices& vertices = t_Vertices;
    std::copy(std::begin(m_Positions), std::end(m_Positions), vertices.positions);
    std::copy(std::begin(m_Colors), std::end(m_Colors), vertices.colors);
    if (!known) {
        glVertexPointer(3, GL_FIXED, 0, vertices.positions);
        glColorPointer(4, GL_FIXED, 0, vertices.colors);
        glEnableClientState(GL_COLOR_ARRAY);
    }
    ApplyDrawState(known, state, false);
    if (m_Texture) {
        std::copy(std::begin(m_TexCoords), std::end(m_TexCoords), vertices.texCoords);
        if (!known || !known->textured) glTexCoordPointer(2, GL_FIXED, 0, vertices.texCoords);
        glBindTexture(GL_TEXTURE_2D, m_Texture->GetTexture());
    }
    // Drawn as a clear, the sprite leaves its state set all the same, for the
    // next one to rely on.
    if (!context || !DrawAsClear(*context, state)) glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (context) context->SetSpriteDrawState(state);
}

// A plain sprite that covers what is below it and is the first to draw onto
// the frame as the stage cleared it leaves its colour on the pixels it covers
// and the cleared colour on all others. Clearing the frame to its colour and
// the pixels it leaves back gives the same pixels, and costs the renderer far
// less than filling them, where the sprite covers nearly the whole frame (the
// pixels left are cleared through the scissor, which costs as much as a
// draw). It does so only where nothing else tells the two apart: channels of
// 8 bits, which hold the sprite's colour and the clear's alike (narrower ones
// round them differently), no depth test or culling, and none of GL's
// per-fragment stages that a clear skips.
bool GLESSprite2D::DrawAsClear(const RenderContext& context, const SpriteDrawState& state) const {
    constexpr int64_t kLeftShare = 8;
    if (m_Texture || !m_Stages.empty() || m_nRenderOpacity < kFullOpacity || state.sourceBlend != GL_ONE ||
        state.destBlend != GL_ZERO || state.depthFunc != 0 || state.cullFace != 0)
        return false;
    const ClearedFrame* frame = context.GetClearedFrame();
    if (!frame || !frame->eightBitChannels || frame->multisampled || frame->width <= 0 || frame->height <= 0)
        return false;
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    Rect covered;
    if (!context.GetCoveredPixels(m_World, m_Positions,
                                  Rect(viewport[0], viewport[1], viewport[2], viewport[3]), covered))
        return false;
    const int x0 = std::max(covered.x, 0), x1 = std::min(covered.x + covered.width, frame->width);
    const int y0 = std::max(covered.y, 0), y1 = std::min(covered.y + covered.height, frame->height);
    const int64_t area = static_cast<int64_t>(frame->width) * frame->height;
    const int64_t coveredArea = x1 > x0 && y1 > y0 ? static_cast<int64_t>(x1 - x0) * (y1 - y0) : 0;
    if ((area - coveredArea) * kLeftShare > area) return false;
    for (const GLenum stage :
         {GL_SCISSOR_TEST, GL_ALPHA_TEST, GL_STENCIL_TEST, GL_FOG, GL_LIGHTING, GL_COLOR_LOGIC_OP})
        if (glIsEnabled(stage)) return false;

    const Color colour = m_Color.Get();
    glClearColor(colour.red / 255.0f, colour.green / 255.0f, colour.blue / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Back to the colour the stage cleared with, which the pixels left take.
    glClearColor(frame->colour[0], frame->colour[1], frame->colour[2], frame->colour[3]);
    const Rect left[] = {Rect(0, 0, frame->width, y0), Rect(0, y1, frame->width, frame->height - y1),
                         Rect(0, y0, x0, y1 - y0), Rect(x1, y0, frame->width - x1, y1 - y0)};
    FillWithClearColour(*frame, left, viewport);
    return true;
}

namespace {

// At most this many sprites a run: their corners are indexed by 16 bits.
constexpr size_t kMaxRun = 0x10000 / 4;

// The vertices of a run, kept from one run to the next, and whether each
// sprite of it draws with its state's blending or covers what is below.
// The indices depend only on how many sprites there are, so they are only
// ever added to.
struct RunVertices {
    std::vector<int32_t> positions;
    std::vector<int32_t> texCoords;
    std::vector<int32_t> colors;
    std::vector<uint8_t> covers;
    std::vector<uint16_t> indices;
};
thread_local RunVertices t_Run;

constexpr int kRunIndices = 6;

}  // namespace

bool GLESSprite2D::JoinsRun(const GLESSprite2D& first, const SpriteDrawState& state) {
    if (m_Texture != first.m_Texture || m_nRenderOpacity == 0 || !(m_World == first.m_World)) return false;
    if (!m_Texture && (m_TexturePath.Value().length() != 0 || !m_Stages.empty())) return false;
    if (!IsDrawnInClip() || !GetEffectiveVisibility()) return false;
    const SpriteDrawState own = GetDrawState();
    if (own.depthFunc != state.depthFunc || own.cullFace != state.cullFace ||
        own.sourceBlend != state.sourceBlend || own.destBlend != state.destBlend)
        return false;
    return true;
}

void GLESSprite2D::AddToRun(const SpriteDrawState& state) {
    RunVertices& run = t_Run;
    run.positions.insert(run.positions.end(), std::begin(m_Positions), std::end(m_Positions));
    run.texCoords.insert(run.texCoords.end(), std::begin(m_TexCoords), std::end(m_TexCoords));
    run.colors.insert(run.colors.end(), std::begin(m_Colors), std::end(m_Colors));
    run.covers.push_back(CoversWithPicture(state));
}

size_t GLESSprite2D::RenderRun(Node* const* next, size_t count, RenderContext* context) {
    if (!PrepareDraw()) return 0;
    const SpriteDrawState state = GetDrawState();
    const auto isSprite = [](const Node* node) { return typeid(*node) == typeid(GLESSprite2D); };
    if (!context || count == 0 || !isSprite(next[0]) || (!m_Texture && !m_Stages.empty())) {
        Draw(context);
        return 0;
    }
    RunVertices& run = t_Run;
    run.positions.clear();
    run.texCoords.clear();
    run.colors.clear();
    run.covers.clear();
    AddToRun(state);
    size_t joined = 0;
    while (joined < count && joined + 1 < kMaxRun) {
        Node* node = next[joined];
        if (!isSprite(node)) break;
        auto* sprite = static_cast<GLESSprite2D*>(node);
        if (!sprite->JoinsRun(*this, state)) break;
        sprite->PrepareDraw();
        sprite->AddToRun(state);
        ++joined;
    }
    if (joined == 0) {
        Draw(context);
        return 0;
    }
    // The strip's two triangles, as GL takes them from a strip.
    for (size_t n = run.indices.size() / kRunIndices; n <= joined; ++n) {
        const auto base = static_cast<uint16_t>(n * 4);
        for (const uint16_t corner : {0, 1, 2, 2, 1, 3})
            run.indices.push_back(static_cast<uint16_t>(base + corner));
    }

    int32_t columns[Matrix4::kElements];
    m_World.GetTransposed(columns);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixx(columns);
    glVertexPointer(3, GL_FIXED, 0, run.positions.data());
    glColorPointer(4, GL_FIXED, 0, run.colors.data());
    glEnableClientState(GL_COLOR_ARRAY);
    // One draw for each stretch of sprites that blend alike.
    const SpriteDrawState* known = context->GetSpriteDrawState();
    SpriteDrawState drawn;
    for (size_t begin = 0, end = 0; begin <= joined; begin = end) {
        while (end <= joined && run.covers[end] == run.covers[begin]) ++end;
        const SpriteDrawState stretch = run.covers[begin] ? WithoutBlending(state) : state;
        ApplyDrawState(begin == 0 ? known : &drawn, stretch, false);
        drawn = stretch;
        if (begin == 0 && m_Texture) {
            glTexCoordPointer(2, GL_FIXED, 0, run.texCoords.data());
            glBindTexture(GL_TEXTURE_2D, m_Texture->GetTexture());
        }
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>((end - begin) * kRunIndices), GL_UNSIGNED_SHORT,
                       run.indices.data() + begin * kRunIndices);
    }
    for (size_t n = 0; n < joined; ++n) context->BeginNode();
    // The arrays point at the run's vertices, not at those a next sprite
    // takes for known: it sets all up again.
    context->ForgetDrawState();
    return joined;
}

// Stage i always uses texture unit i, also when an earlier stage is skipped.
// Unit 0 is cleared first: a skipped first stage must not show the texture
// the previous sprite left bound there.
void GLESSprite2D::DrawWithStages() {
    const int count = static_cast<int>(m_Stages.size());
    glClientActiveTexture(GL_TEXTURE0);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_TEXTURE_2D);
    for (int i = 0; i < count; ++i) m_Stages[static_cast<size_t>(i)]->Apply(i);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (glGetError() != GL_NO_ERROR) Debug::AssertFailure(u"glGetError() == GL_NO_ERROR", kSource, 291);
    for (int i = 0; i < count; ++i) {
        GLESTexture* stage = m_Stages[static_cast<size_t>(i)];
        if (!stage->GetTexture() || !stage->GetVisible()) continue;
        const GLenum unit = static_cast<GLenum>(GL_TEXTURE0 + i);
        glClientActiveTexture(unit);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glActiveTexture(unit);
        glDisable(GL_TEXTURE_2D);
        glTexEnvx(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    }
}

}  // namespace nuvex
