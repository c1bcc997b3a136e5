#include "nuvex/Component.h"

#include <utility>

#include "corvane/NameHash.h"
#include "nuvex/Debug.h"
#include "nuvex/Movie.h"
#include "nuvex/Platform.h"

namespace nuvex {

using Bstrlib::BString;

void* Component::s_pvSwigType = nullptr;

namespace {

// Creates component clip characters by type name, and by file text found in
// its extension list.
class ComponentClipCharacterPlugin : public ICharacterPlugin {
public:
    bool CreateForFile(const BString& text, CharacterPtr& out) override {
        if (m_Extensions.View().find(text.View()) == std::u16string_view::npos) return false;
        out = new ComponentClipCharacter;
        return true;
    }

    bool Create(const BString& type, CharacterPtr& out) override {
        if (!(type == ComponentClipCharacter::GetTypeName())) return false;
        out = new ComponentClipCharacter;
        return true;
    }

private:
    BString m_Extensions{u"nothing"};
};

// Groups come first in every platform's asking order and components right
// after them; the character plug-in is the first of the characters.
void RegisterComponentPlugins(Platform& platform) {
    platform.InsertAssetPlugin(1, std::make_unique<AssetPlugin<Component>>(Component::GetTypeName()));
    platform.AddCharacterPlugin(std::make_unique<ComponentClipCharacterPlugin>());
}

[[maybe_unused]] const bool g_bRegistered =
    (Platform::AddCommonRegistration(&RegisterComponentPlugins), true);

}  // namespace

Component::Component() : Node() {
    m_pTypeName = GetTypeName();
    AddType(GetTypeName());
    GetPropertyList().Add(NameHash(u"Smart Component"), &m_SmartComponent);
    GetPropertyList().Add(NameHash(u"Independent Namespace"), &m_IndependentNamespace);
}

Component::~Component() {
    DestroyClip();
    m_ComponentClip.Release();
}

MovieClip* Component::FindClip() {
    if (m_bRepeatsCharacter) return nullptr;
    if (!m_pClip && m_ComponentClip.IsInitialized()) {
        m_pClip = m_ComponentClip.GetCharacter()->CreateComponentClip(m_SmartComponent.Get(),
                                                                      m_IndependentNamespace.Get());
    }
    return m_pClip;
}

MovieClip* Component::GetComponentClip() {
    if (!m_ComponentClip.IsInitialized()) {
        Debug::AssertFailure(u"m_ComponentClip.IsInitialized()", u".\\src\\Component", 53);
        return nullptr;
    }
    return FindClip();
}

corvane::SwigScriptObject Component::GetComponentClipLUA() {
    MovieClip* clip = GetComponentClip();
    return clip ? clip->GetScriptObject() : corvane::SwigScriptObject{};
}

ComponentClipCharacter* Component::GetCharacter() {
    return m_ComponentClip.GetCharacter();
}

void Component::DestroyClip() {
    MovieClip* clip = std::exchange(m_pClip, nullptr);
    if (!clip) return;
    Movie* movie = GetMovie();
    lua_State* L = clip->GetLUAState();
    // Detached first, so that nothing (focus, input listeners, names) keeps
    // pointing into the content being deleted.
    if (clip->GetParent()) clip->OnDetached();
    // A script of the clip may be what lets go of it, with the clip's own code
    // still below it on the stack: the clip then outlives that call.
    if (movie && L && Movie::IsLuaStateRunning(L))
        movie->DeleteClipLater(clip, m_ComponentClip.GetPackage());
    else
        delete clip;
}

bool Component::RepeatsEnclosingCharacter(Asset* parent) {
    if (!m_ComponentClip.IsInitialized()) return false;
    ComponentClipCharacter* character = m_ComponentClip.GetCharacter();
    for (Asset* a = parent; a; a = a->GetParent()) {
        auto* enclosing = a->TypeOf(GetTypeName()) ? dynamic_cast<Component*>(a) : nullptr;
        if (!enclosing || !enclosing->m_ComponentClip.IsInitialized() ||
            enclosing->m_ComponentClip.GetCharacter() != character)
            continue;
        Debug::Trace(u"[Veltra][Error] Component \"%s\" would show \"%s\" inside itself: it is left empty\n",
                     static_cast<const char16_t*>(GetInstanceName()),
                     static_cast<const char16_t*>(character->GetName()));
        return true;
    }
    return false;
}

void Component::AttachClip() {
    m_bRepeatsCharacter = GetParent() && RepeatsEnclosingCharacter(GetParent());
    if (!GetParent() || !m_ComponentClip.IsInitialized()) return;
    ObjectContext context;
    context.parent = this;
    context.movie = GetMovie();
    context.clip = GetMovieClip();
    context.state = GetLUAState();
    context.ns = GetNamespace();
    if (MovieClip* clip = FindClip()) clip->OnAttached(context);
}

// The old clip goes before the reference lets go of the package it was made
// from.
bool Component::SetComponentClipCharacter(ComponentClipCharacter* character) {
    DestroyClip();
    m_ComponentClip.SetCharacter(character);
    AttachClip();
    return true;
}

bool Component::SetComponentClipCharacter(const BString& libraryName, int id) {
    DestroyClip();
    if (!m_ComponentClip.Initialize(GetMovie(), libraryName, id)) m_ComponentClip.Release();
    AttachClip();
    return true;
}

bool Component::SetComponentClipCharacter(const BString& libraryName, const BString& name) {
    DestroyClip();
    if (!m_ComponentClip.InitializeByName(GetMovie(), libraryName, name)) m_ComponentClip.Release();
    AttachClip();
    return true;
}

bool Component::SetComponentClipCharacter(const BString& name) {
    DestroyClip();
    if (!m_ComponentClip.InitializeFromClip(GetMovieClip(), name)) m_ComponentClip.Release();
    AttachClip();
    return true;
}

bool Component::Play() {
    MovieClip* clip = GetComponentClip();
    if (!clip) return false;
    clip->Play();
    return true;
}

bool Component::Stop() {
    MovieClip* clip = GetComponentClip();
    if (!clip) return false;
    clip->Stop();
    return true;
}

bool Component::Load(DeserializerNodePtr& node, Movie* movie) {
    if (!m_ComponentClip.Load(node, movie)) return false;
    return Asset::Load(node, movie);
}

bool Component::OnAttached(ObjectContext context) {
    m_bRepeatsCharacter = RepeatsEnclosingCharacter(context.parent);
    // Known before the clip attaches, so that components inside it find this
    // one, and what encloses it, above them.
    StoreContext(context);
    if (MovieClip* clip = FindClip()) {
        ObjectContext inner = context;
        inner.parent = this;
        clip->OnAttached(inner);
    }
    return Asset::OnAttached(context);
}

bool Component::InternalOnDetached() {
    if (m_pClip && m_pClip->GetParent()) m_pClip->OnDetached();
    m_bRepeatsCharacter = false;
    return Node::InternalOnDetached();
}

bool Component::Detach(Asset* child) {
    if (Asset::Detach(child)) return true;
    return m_pClip && m_pClip->Detach(child);
}

// As a node updates, except that the clip updates inside the component's
// state, and that the component itself never listens to pointer input: the
// nodes of its clip and its own child nodes do.
void Component::Update(UpdateContext& context) {
    if (!EnterFrame(context)) return;
    UpdateState own;
    UpdateState* enclosing = EnterNodeState(context, own);
    if (MovieClip* clip = FindClip()) clip->Update(context);
    if (m_OnUpdate.HasHandlers()) FireAssetEvent(m_OnUpdate);
    UpdateChildren(context);
    context.m_pUpdateState = enclosing;
}

void Component::Render(RenderContext* context) {
    if (MovieClip* clip = FindClip()) clip->Render(context);
}

void Component::PlayAll() {
    if (MovieClip* clip = FindClip()) {
        clip->Play();
        clip->PlayAll();
    }
    Node::PlayAll();
}

void Component::StopAll() {
    if (MovieClip* clip = FindClip()) {
        clip->Stop();
        clip->StopAll();
    }
    Node::StopAll();
}

void Component::SetFrameAll(int frame) {
    if (MovieClip* clip = FindClip()) clip->SetFrameAll(frame);
    Node::SetFrameAll(frame);
}

bool Component::AcceptsFocus() {
    if (Node::AcceptsFocus()) return true;
    MovieClip* clip = FindClip();
    return clip && clip->AcceptsFocus();
}

bool Component::AcceptFocus(FocusMovedDirection::Value direction) {
    if (Node::AcceptsFocus()) return SceneGraphObject::AcceptFocus(direction);
    MovieClip* clip = FindClip();
    return clip && clip->Focus(direction);
}

// Ancestors learn that the component holds the focus, not what inside it.
void Component::NotifyChildHasFocus(SceneGraphObject*, SceneGraphObject*) {
    SceneGraphObject::NotifyChildHasFocus(this, this);
}

bool Component::NotifyChildOrphaningFocus(SceneGraphObject*, SceneGraphObject*) {
    return SceneGraphObject::NotifyChildOrphaningFocus(this, this);
}

void Component::Visit(IVisitor* visitor) {
    if (visitor) visitor->Visit(this);
}

corvane::SwigScriptObject Component::CreateScriptObject() {
    return {s_pvSwigType, static_cast<void*>(this), 0};
}

}  // namespace nuvex
