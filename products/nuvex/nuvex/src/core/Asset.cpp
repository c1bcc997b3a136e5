/*
 * Implements the common base of scene objects: named properties, typed child lists, script
 * binding, loading from a package and the update for each frame. Loading fills the properties and
 * lists but gives no context; OnAttached later passes the script state, namespace and clip down
 * the tree and registers names. From then on Update checks the frame window, runs the script on
 * entry, and updates the children. OnDetached takes the same steps back, and m_Context has to stay
 * valid until its end because firing events and removing names depend on it. Behavior extends this
 * with a script file that runs after the inline script.
 */
#include "nuvex/Asset.h"

#include <algorithm>
#include <cstdint>

#include "corvane/NameHash.h"
#include "nuvex/Debug.h"
#include "nuvex/LuaBind.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Platform.h"
#include "platform/lua_runtime.h"

namespace nuvex {

using Bstrlib::BString;

// While this pointer is null, script objects carry no type and RegisterScriptInstance puts no name
// into the namespace.
void* Asset::s_pvSwigType = nullptr;
void* Behavior::s_pvSwigType = nullptr;

namespace {

constexpr uint32_t kChildren = NameHash(u"Children");
constexpr uint32_t kObject = NameHash(u"Object");
constexpr uint32_t kType = NameHash(u"Type");

}  // namespace

void AssetListAssert(const char16_t* condition, int line) {
    Debug::AssertFailure(condition, u"include\\AssetLists", line);
}

namespace detail {

bool AttachMember(Asset* member, const ObjectContext& context) {
    return member->OnAttached(context);
}
bool DetachMember(Asset* member) {
    return member->OnDetached();
}
void UpdateMember(Asset* member, UpdateContext& context) {
    member->Update(context);
}
bool FindInMember(Asset* member, const BString& name, Asset*& out) {
    return member->FindFirst(name, out);
}
// The parent's hold is dropped first, so that it does not count as a claim in the check that
// follows. A member that was not detached is released but never destroyed here.
void ReleaseMember(Asset* member, bool detached) {
    member->UnholdByParent();
    if (detached) member->DestroyIfUnclaimed();
}

}  // namespace detail

Asset::Asset() {
    RegisterProperties();
    AddType(u"Asset");
    AddAssetList(u"Behavior", u"Behavior", std::make_shared<AssetList<Asset>>(m_Behaviors));
}

// Takes nothing from the source: the copy is a fresh asset with default properties, no children
// and no context. m_Properties holds the addresses of the member properties, so copying it member
// by member would leave the new asset reading and writing the source's values.
Asset::Asset(const Asset&) : Asset() {}

// The defaults apply until Load replaces them: visible, in frame 1, duration 40, which covers
// frames 1 to 40.
void Asset::RegisterProperties() {
    m_Visible.Set(true);
    m_InFrame.Set(1);
    m_Duration.Set(40);
    m_Properties.Add(NameHash(u"Instance Name"), &m_InstanceName);
    m_Properties.Add(NameHash(u"Visible"), &m_Visible);
    m_Properties.Add(NameHash(u"In Frame"), &m_InFrame);
    m_Properties.Add(NameHash(u"Duration"), &m_Duration);
    m_Properties.Add(NameHash(u"Script"), &m_Script);
}

// An asset can be destroyed while it is still attached, so its name must leave the namespace here
// or the entry would point to freed memory. That needs the instance name and the context, which
// are still intact in the destructor body.
Asset::~Asset() {
    EndScriptLifeline();
    DeleteBehaviors();
    UnregisterScriptInstance();
}

// The list is emptied before the first delete, so code reached from a behavior's destructor finds
// no half-deleted entries in m_Behaviors.
void Asset::DeleteBehaviors() {
    std::vector<Asset*> behaviors;
    behaviors.swap(m_Behaviors);
    for (Asset* behavior : behaviors) delete behavior;
}

// Constructors run from base to derived, so the types pile up in that order and m_nOwnType ends as
// the most derived one. A Behavior has the types Asset and Behavior, with Behavior as its own
// type. A key of 0 is not recorded, and TypeOf answers false for it.
void Asset::AddType(const char16_t* name) {
    const int32_t key = static_cast<int32_t>(NameHash(name));
    if (key == 0) return;
    m_Types.push_back(key);
    m_nOwnType = key;
}

bool Asset::TypeOf(const char16_t* name) const {
    const int32_t key = static_cast<int32_t>(NameHash(name));
    if (key == 0) return false;
    return std::find(m_Types.begin(), m_Types.end(), key) != m_Types.end();
}

void Asset::AddAssetList(const char16_t* name, const char16_t* typeName, std::shared_ptr<IAssetList> list) {
    m_AssetLists[BString(name)] = ListEntry{static_cast<int32_t>(NameHash(typeName)), std::move(list)};
    // m_UpdateOrder holds raw pointers into the lists that m_AssetLists owns. Adding under an
    // existing name replaces that list, so the order is rebuilt in full to keep no stale pointer.
    m_UpdateOrder.clear();
    for (const auto& [listName, entry] : m_AssetLists) m_UpdateOrder.push_back(entry.list.get());
}

// Returns the first list whose type is among the child's types, or null if there is none. With an
// anchor, the anchor must have that type too, since both have to sit in the same list. Attach and
// Detach both find the list this way, so a child's types must not change while it is attached.
IAssetList* Asset::ChooseList(const Asset* child, const Asset* anchor) const {
    for (const auto& [name, entry] : m_AssetLists) {
        const auto has = [typeKey = entry.typeKey](const Asset* a) {
            return std::find(a->m_Types.begin(), a->m_Types.end(), typeKey) != a->m_Types.end();
        };
        if (has(child) && (!anchor || has(anchor))) return entry.list.get();
    }
    return nullptr;
}

bool Asset::Attach(Asset* child) {
    if (!child) return false;
    IAssetList* list = ChooseList(child);
    if (!list || !list->Add(child)) return false;
    child->HoldByParent();
    // The child gets a copy in which only the parent differs, so state, namespace and clip carry
    // on down the tree. OnAttached runs after the child is in the list and held, and the parent's
    // own hook comes last.
    ObjectContext context = m_Context;
    context.parent = this;
    if (!child->OnAttached(context)) return false;
    return OnChildAttached(child);
}

bool Asset::AttachBefore(Asset* anchor, Asset* child) {
    if (!anchor || !child) return false;
    IAssetList* list = ChooseList(child, anchor);
    if (!list || !list->InsertBefore(anchor, child)) return false;
    child->HoldByParent();
    ObjectContext context = m_Context;
    context.parent = this;
    if (!child->OnAttached(context)) return false;
    return OnChildAttached(child);
}

bool Asset::AttachAfter(Asset* anchor, Asset* child) {
    if (!anchor || !child) return false;
    IAssetList* list = ChooseList(child, anchor);
    if (!list || !list->InsertAfter(anchor, child)) return false;
    child->HoldByParent();
    ObjectContext context = m_Context;
    context.parent = this;
    if (!child->OnAttached(context)) return false;
    return OnChildAttached(child);
}

bool Asset::Detach(Asset* child) {
    if (!child) return false;
    IAssetList* list = ChooseList(child);
    if (!list) return false;
    if (list->IsUpdating()) {
        // The walk is in progress: the child leaves, and is detached, when it
        // ends, so that it does not keep its script name and context.
        if (!list->Contains(child)) return false;
        list->DeferDetach(child);
        // True means only that the detach is queued. The child has been neither told nor released
        // at this point, so the caller must not delete it yet.
        return true;
    }
    if (!list->Remove(child)) return false;
    // The parent keeps its hold until the child has left, so that nothing
    // collects the child meanwhile; whoever detached it decides what follows.
    const bool detached = child->OnDetached();
    child->UnholdByParent();
    return detached;
}

bool Asset::OnChildAttached(Asset*) {
    return true;
}

bool Asset::OnChildDetached(Asset*) {
    return true;
}

void Asset::StoreContext(const ObjectContext& context) {
    m_Context = context;
}

void Asset::ClearContext() {
    m_Context = ObjectContext{};
}

// The name is registered from the argument because m_Context is filled only by the next call. The
// context is taken by value, so its parent can then be changed to this asset for the members.
bool Asset::OnAttached(ObjectContext context) {
    RegisterScriptInstance(context.state, context.ns.get());
    StoreContext(context);
    context.parent = this;
    for (auto& [name, entry] : m_AssetLists) {
        if (!entry.list->OnAttached(context)) break;
    }
    return true;
}

// The order matters: the unload and detach events fire while the asset still has its context, the
// children leave next, and the name is removed before ClearContext because that lookup needs the
// namespace. OnUnload runs only if OnLoad ran before it.
bool Asset::OnDetached() {
    m_bDetaching = true;
    InternalOnDetached();
    if (m_bLoaded) {
        OnUnload();
        m_bLoaded = false;
    }
    FireAssetEvent(m_OnDetached_Script);
    for (auto& [name, entry] : m_AssetLists) {
        if (!entry.list->OnDetached()) break;
    }
    UnregisterScriptInstance();
    ClearContext();
    m_bDetaching = false;
    return true;
}

int Asset::GetCurrentFrame() const {
    // Without a clip the frame is 1, which lies inside the default window.
    return m_Context.clip ? m_Context.clip->GetCurrentFrame() : 1;
}

// The window is half open: with in frame 1 and duration 40, frame 40 is inside and frame 41 is
// not. The sum is made in 64 bits so that a large duration cannot overflow.
bool Asset::IsInFrameWindow(int frame) const {
    const int64_t in = GetInFrame();
    return frame >= in && frame < in + GetDuration();
}

// Tells whether a change of frame can alter this asset. With the default window [1, 41) and a clip
// total of 50, some frames are inside and some outside, so the answer is true. With a total of 41
// the frames 1 to 40 all lie inside, and only handlers or animated properties make it true.
bool Asset::FollowsFrame() const {
    if (m_OnUpdate.HasHandlers()) return true;
    // Frames run from 1 to total - 1; a clip of fewer frames stays at 1.
    const int64_t total = m_Context.clip ? m_Context.clip->GetTotalFrames() : 0;
    if (total < 3) return false;
    if (m_Properties.GetAnimatedCount() > 0) return true;
    // The window [in, end) changes the asset when it holds some of those
    // frames but not all of them.
    const int64_t in = GetInFrame();
    const int64_t end = in + GetDuration();
    const bool holdsSome = std::max<int64_t>(in, 1) < std::min(end, total);
    const bool holdsAll = in <= 1 && end >= total;
    return holdsSome && !holdsAll;
}

bool Asset::EnterFrameWindow(UpdateContext& context) {
    const int frame = GetCurrentFrame();
    // In Frame and Duration are properties themselves and may be animated, so they are brought up
    // to the current frame before the window is tested.
    m_Properties.Update(context, frame);
    // The flag is only ever raised here, and before the window test, so an asset that is currently
    // outside its window still reports that it depends on the frame.
    if (!context.m_bFrameFollowed && FollowsFrame()) context.m_bFrameFollowed = true;
    if (IsInFrameWindow(frame)) return true;
    // Leaving the window unloads the asset, so entering it again runs the script and fires the
    // load event once more.
    if (m_bLoaded) {
        OnUnload();
        m_bLoaded = false;
    }
    return false;
}

void Asset::EnsureLoaded() {
    if (m_bLoaded) return;
    OnLoad();
    m_bLoaded = true;
}

// Each asset puts its own UpdateState on the stack and links it to the enclosing one. An asset is
// effectively visible only if it and the enclosing state are; a missing enclosing state counts as
// visible. Hidden assets still load, fire their event and update their children.
void Asset::Update(UpdateContext& context) {
    if (!EnterFrameWindow(context)) return;
    UpdateState* enclosing = context.m_pUpdateState;
    m_bEffectiveVisibility = GetVisible() && (!enclosing || enclosing->m_bVisible);
    UpdateState own;
    own.m_pEnclosing = enclosing;
    own.m_bVisible = m_bEffectiveVisibility;
    if (enclosing) {
        // A plain asset has no transform or opacity of its own, so its children see those of the
        // enclosing state.
        own.m_pWorld = enclosing->m_pWorld;
        own.m_pOpacity = enclosing->m_pOpacity;
        own.m_bTransformChanged = enclosing->m_bTransformChanged;
    }
    context.m_pUpdateState = &own;
    // Loading comes before the handler check, so a handler that the script connects is already
    // called in this same update.
    EnsureLoaded();
    if (m_OnUpdate.HasHandlers()) FireAssetEvent(m_OnUpdate);
    UpdateChildren(context);
    // own ends with this call, so the context must stop pointing to it before returning.
    context.m_pUpdateState = enclosing;
}

void Asset::UpdateChildren(UpdateContext& context) {
    for (IAssetList* list : m_UpdateOrder) list->Update(context);
}

void Asset::GotoFrame(int) {}

// Searches depth first, the asset itself before its lists, and stops at the first match.
bool Asset::FindFirst(const BString& name, Asset*& out) {
    if (GetInstanceName() == name) {
        out = this;
        return true;
    }
    for (auto& [listName, entry] : m_AssetLists) {
        if (entry.list->FindFirst(name, out)) return true;
    }
    return false;
}

void Asset::Visit(IVisitor* visitor) {
    if (visitor) visitor->Visit(this);
}

void Asset::OnLoad() {
    // The script runs first, so handlers it connects receive the load event that follows. A
    // failing script does not hold the event back here, unlike in Behavior.
    RunScript();
    FireAssetEvent(m_OnLoad_Script);
}

void Asset::OnUnload() {
    FireAssetEvent(m_OnUnload_Script);
}

bool Asset::InternalOnDetached() {
    return true;
}

// A name is registered only if it is not empty, the script type is set and there is a namespace.
// m_bRegistered remembers this, so that only a name that was entered is taken out again.
void Asset::RegisterScriptInstance(lua_State*, INamespace* ns) {
    m_ScriptObject = CreateScriptObject();
    const BString name = GetInstanceName();
    if (name.length() > 0 && m_ScriptObject.type && ns) {
        ns->RegisterName(name, this);
        m_bRegistered = true;
    }
}

void Asset::UnregisterScriptInstance() {
    if (m_bRegistered && GetNamespace()) {
        GetNamespace()->UnregisterName(GetInstanceName(), this);
        m_bRegistered = false;
    }
    m_ScriptObject = corvane::SwigScriptObject{};
}

corvane::SwigScriptObject Asset::GetScriptObject() {
    return m_ScriptObject;
}

// Also works for an asset that is not attached, whose stored script object is empty, by building
// one on the spot. The object carries a reference to the lifeline that the destructor ends.
corvane::SwigScriptObject Asset::GetKeptScriptObject() {
    corvane::SwigScriptObject object = GetScriptObject();
    if (!object.type) object = CreateScriptObject();
    object.life = corvane::ScriptLifelineRef(GetScriptLifeline());
    return object;
}

Library* Asset::GetLibrary() {
    return m_Context.clip ? m_Context.clip->GetLibrary() : nullptr;
}

// Derived classes override this to pair the pointer with their own script type, as Behavior does.
corvane::SwigScriptObject Asset::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

void Asset::FireAssetEvent(AssetEvent& event) {
    event.Fire(GetScriptObject());
}

bool Asset::Load(DeserializerNodePtr& node, Movie* movie) {
    if (!m_Properties.Load(node)) return false;
    DeserializerNodePtr children;
    if (node->GetNode(kChildren, children)) return LoadChildren(children, movie);
    return true;
}

// Children are only held and listed here; they get their context when this asset is attached. A
// type that cannot be created is skipped, whereas a child whose own Load fails ends the loop with
// false. Children read before it stay: with "before", a broken component and "after", only
// "before" is in the list.
bool Asset::LoadChildren(DeserializerNodePtr& node, Movie* movie) {
    DeserializerNodeList objects;
    if (!node->GetNodes(kObject, objects)) return false;
    Platform* platform = movie ? movie->GetPlatform() : nullptr;
    for (DeserializerNodePtr& element : objects) {
        BString type;
        if (!element->GetString(kType, type)) return false;
        Asset* child = nullptr;
        if (!platform || !platform->CreateAsset(type, &child) || !child) continue;
        if (!child->Load(element, movie)) {
            delete child;
            return false;
        }
        IAssetList* list = ChooseList(child);
        if (!list || !list->Add(child)) {
            // Nothing would own a child that fits none of the lists.
            delete child;
            continue;
        }
        child->HoldByParent();
        OnChildAttached(child);
    }
    return true;
}

// True says only that the node has a type. Whether an asset was created has to be read from *out,
// which the caller then owns.
bool Asset::Load(DeserializerNodePtr& node, Movie* movie, Asset** out) {
    BString type;
    if (!node->GetString(kType, type)) return false;
    Platform* platform = movie ? movie->GetPlatform() : nullptr;
    if (out && platform && platform->CreateAsset(type, out) && *out) (*out)->Load(node, movie);
    return true;
}

// Having no script counts as success, having no Lua state does not. Compile leaves the chunk on
// the stack for the protected call, which passes no arguments and expects no results.
bool Asset::RunScript() {
    if (!m_Script.HasChunk()) return true;
    lua_State* L = GetLUAState();
    if (!L) return false;
    GetScriptObject().SetGlobal(L, u"this");
    if (!m_Script.Compile(L)) return false;
    const corvane::LuaStateData* record = corvane::LuaStateData::Get(L);
    const int status = record ? record->PCall(0, 0) : lua_pcall(L, 0, 0, 0);
    if (status != 0) {
        // A failed call leaves its error message on the stack, and it is popped here to keep the
        // stack balanced.
        if (record)
            lua_pop(L, 1);
        else
            LuaError(L);
        return false;
    }
    return true;
}

// Walks up the parents at the time of the call, so it reflects a change of Visible at once,
// whereas m_bEffectiveVisibility keeps the result of the last update.
bool Asset::CalculateImmediateVisibility() const {
    for (const Asset* a = this; a; a = a->GetParent()) {
        if (!a->GetVisible()) return false;
    }
    return true;
}

int Asset::GetMouseX() const {
    return GetMovie() ? GetMovie()->GetMouseX() : 0;
}

int Asset::GetMouseY() const {
    return GetMovie() ? GetMovie()->GetMouseY() : 0;
}

BString Asset::GetInstanceName() const {
    return m_InstanceName.Get();
}
void Asset::SetInstanceName(const BString& name) {
    m_InstanceName.Set(name);
}
bool Asset::GetVisible() const {
    return m_Visible.Get();
}
void Asset::SetVisible(bool visible) {
    m_Visible.Set(visible);
}
int Asset::GetInFrame() const {
    return m_InFrame.Get();
}
void Asset::SetInFrame(int frame) {
    m_InFrame.Set(frame);
}
int Asset::GetDuration() const {
    return m_Duration.Get();
}
void Asset::SetDuration(int duration) {
    m_Duration.Set(duration);
}
void Asset::SetScriptText(const BString& text) {
    m_Script.Set(text);
}

Behavior::Behavior() {
    m_pTypeName = u"Behavior";
    GetPropertyList().Add(NameHash(u"Script File"), &m_ScriptFile);
    // Added after the base constructor's Asset type. It makes ChooseList place the object in the
    // "Behavior" list that each asset creates for itself.
    AddType(u"Behavior");
}

Behavior::~Behavior() = default;

// Runs the inline script, then the script file if one is named, then fires the load event. A
// failure at any step returns early, so the event tells that both scripts succeeded.
void Behavior::OnLoad() {
    if (!RunScript()) return;
    const BString path = m_ScriptFile.Get();
    if (path.length() > 0) {
        lua_State* L = GetLUAState();
        if (!L) return;
        // Set again because RunScript leaves the global alone when there is no inline script, and
        // an inline script may have assigned to it.
        GetScriptObject().SetGlobal(L, u"this");
        if (!LuaLoadFile(L, path)) return;
        if (lua_pcall(L, 0, 0, 0) != 0) {
            LuaError(L);
            return;
        }
    }
    FireAssetEvent(m_OnLoad_Script);
}

corvane::SwigScriptObject Behavior::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

}  // namespace nuvex
