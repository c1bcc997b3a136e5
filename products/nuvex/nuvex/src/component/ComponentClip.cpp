/*
 * Turns a library character's stored content into live clips. Load keeps the "Object" element, and
 * each CreateComponentClip call loads a new ComponentClip from it, handing over the two flags and
 * the character's movie. From then on that movie decides the clip's library, the locale link and
 * which event connects the Lua bindings. A clip without a movie makes no link and uses MovieClip's
 * library and bindings.
 */
#include "corvane/NameHash.h"
#include "nuvex/Component.h"
#include "nuvex/Locale.h"
#include "nuvex/Movie.h"

namespace nuvex {

void* ComponentClip::s_pvSwigType = nullptr;

namespace {

constexpr uint32_t kObject = NameHash(u"Object");

}  // namespace

ComponentClipCharacter::ComponentClipCharacter() {
    m_pTypeName = GetTypeName();
    AddType(GetTypeName());
}

ComponentClipCharacter::~ComponentClipCharacter() = default;

bool ComponentClipCharacter::Load(DeserializerNodePtr& node, Movie* movie) {
    const bool loaded = BaseCharacter::Load(node, movie);
    node->GetNode(kObject, m_Object);
    return loaded;
}

MovieClip* ComponentClipCharacter::CreateComponentClip(bool smart, bool independent) {
    if (!m_Object) return nullptr;
    auto* clip = new ComponentClip(smart, independent, GetMovie());
    // Load takes the node pointer by non-const reference, so it gets a copy and m_Object stays as
    // it is for the next clip.
    DeserializerNodePtr object = m_Object;
    clip->Load(object, GetMovie());
    return clip;
}

ComponentClip::ComponentClip() : ComponentClip(false, false, nullptr) {}

ComponentClip::ComponentClip(bool smart, bool independent, Movie* movie)
    : m_bSmart(smart), m_bIndependent(independent), m_pMovie(movie) {
    m_pTypeName = GetTypeName();
    AddType(GetTypeName());
}

ComponentClip::~ComponentClip() = default;

bool ComponentClip::OnAttached(ObjectContext context) {
    // The context is a by-value copy, so clearing fields here leaves the caller's untouched. A
    // smart clip drops both state and namespace, an independent one only the namespace; this must
    // precede the base call, which receives the result.
    if (m_bSmart) context.state = nullptr;
    if (m_bSmart || m_bIndependent) context.ns = nullptr;
    // The hosting movie shows this package's texts through its own locale.
    if (m_pMovie && context.movie && context.movie != m_pMovie)
        context.movie->GetLocale()->Link(m_pMovie->GetLocale());
    return MovieClip::OnAttached(context);
}

Library* ComponentClip::GetLibrary() {
    return m_pMovie ? m_pMovie->GetLibrary() : MovieClip::GetLibrary();
}

// The shell registers its modules with the package the clip comes from.
void ComponentClip::ConnectExternalLuaBindings(ObjectContext& context) {
    if (m_pMovie)
        m_pMovie->OnConnectExternalLuaBindings.Fire(context.state);
    else
        MovieClip::ConnectExternalLuaBindings(context);
}

corvane::SwigScriptObject ComponentClip::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

}  // namespace nuvex
