/*
 * Keeps a tree of scene nodes up to date each frame and routes pointer, swipe and key input to
 * script handlers. Update composes a node's world matrix, opacity and visibility from its parent's
 * and publishes them to its children through an UpdateState on the stack. On the way the node
 * joins the display list and, if it has handlers, the movie's listeners; detaching takes it out
 * again. Hit tests use the camera kept from the latest update. Property changes just mark the
 * local transform dirty, and the next update recomputes it.
 */
#include "nuvex/Node.h"

#include <algorithm>

#include "corvane/NameHash.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Transform.h"

namespace nuvex {

using Bstrlib::BString;

void* Node::s_pvSwigType = nullptr;
void* Group::s_pvSwigType = nullptr;

Node::Node() {
    RegisterProperties();
    m_pTypeName = u"Node";
    AddType(u"Node");
    AddAssetList(u"Node", u"Node", std::make_shared<AssetList<Node>>(m_Children));
}

// Only the base part is copied; fields declared in Node start at their defaults. Registration is
// repeated because the property list holds addresses, which must be those of this object's own
// members. Children must not be shared with the source, since the destructor deletes them.
Node::Node(const Node& other) : SceneGraphObject(other) {
    RegisterProperties();
    m_pTypeName = u"Node";
    AddType(u"Node");
    AddAssetList(u"Node", u"Node", std::make_shared<AssetList<Node>>(m_Children));
}

void Node::RegisterProperties() {
    // Raw words are 16.16, so 0x10000 is a scale of 1.0 and 100 << 16 is an opacity of 100, a
    // percentage.
    const corvane::fixed one = corvane::fixed::FromRaw(0x10000);
    m_Scale.Set(Vector3(one, one, one));
    m_Opacity.Set(corvane::fixed::FromRaw(100 << 16));
    for (Property* animated :
         std::initializer_list<Property*>{&m_Position, &m_Rotation, &m_Scale, &m_Center, &m_Opacity})
        animated->SetAnimatable(true);
    // The list keeps pointers to members under a hash of the name, so a changed spelling is a
    // different key to anything that looks the property up.
    PropertyList& list = GetPropertyList();
    list.Add(NameHash(u"Position"), &m_Position);
    list.Add(NameHash(u"Rotation"), &m_Rotation);
    list.Add(NameHash(u"Scale"), &m_Scale);
    list.Add(NameHash(u"Center"), &m_Center);
    list.Add(NameHash(u"Opacity"), &m_Opacity);
    list.Add(NameHash(u"Position Centering"), &m_PositionCentering);
    list.Add(NameHash(u"Focusable"), &m_Focusable);
    list.Add(NameHash(u"Up Focus Name"), &m_UpFocusName);
    list.Add(NameHash(u"Down Focus Name"), &m_DownFocusName);
    list.Add(NameHash(u"Left Focus Name"), &m_LeftFocusName);
    list.Add(NameHash(u"Right Focus Name"), &m_RightFocusName);
}

Node::~Node() {
    // The unload script event must fire while the children still exist and before the script
    // lifeline ends.
    if (IsLoaded()) Node::OnUnload();
    // Script handles to the node are stale from here on, while its children go.
    EndScriptLifeline();
    for (Node* child : m_Children) delete child;
    m_Children.clear();
}

void Node::Render(RenderContext*) {}

size_t Node::RenderRun(Node* const*, size_t, RenderContext* context) {
    Render(context);
    return 0;
}
void Node::GetBounds(Vector3&, Vector3&, Vector3&, Vector3&) {}
void Node::GetBounds(RectF&) {}

// Update adds a node as mouse listener only when this is true. A new mouse event has to be listed
// here too, or a node with no other handler would not be registered for it.
bool Node::HandlesMouse() {
    return m_OnPress.HasHandlers() || m_OnRelease.HasHandlers() || m_OnReleaseOutside.HasHandlers() ||
           m_OnRollOver.HasHandlers() || m_OnRollOut.HasHandlers() || m_OnMouseDown.HasHandlers() ||
           m_OnMouseMove.HasHandlers() || m_OnMouseUp.HasHandlers();
}

bool Node::HandlesSwipe() {
    return m_OnReleaseOutside.HasHandlers() || m_OnMouseUp.HasHandlers();
}

// Before the first update there is no camera, and the test fails for any point.
bool Node::HitTest(const Point& point) {
    return m_pCamera && m_pCamera->IsPointInside(this, point);
}

// A plain node has no area of its own, so hit tests fail unless a derived type overrides this.
bool Node::IsPointInside(Node*, const Point&) {
    return false;
}

// Mouse down and up fire wherever the pointer is, while press and release depend on the hit test.
// Press inside, drag off and let go: Down sets m_bPressed, then Up misses and fires
// m_OnReleaseOutside. The result is true only if a press or release handler sets the flag; the
// plain down and up events cannot reach it.
bool Node::ProcessMouseButton(MouseButtonEvent::Value event, MouseButton::Value, const Point& point) {
    bool handled = false;
    const HandledFlag out(&handled);
    switch (event) {
        case MouseButtonEvent::Down:
            FireAssetEvent(m_OnMouseDown);
            if (HitTest(point)) {
                m_bPressed = true;
                m_OnPress.Fire(GetScriptObject(), out);
            }
            break;
        case MouseButtonEvent::Up:
            FireAssetEvent(m_OnMouseUp);
            // With no release handler the hit test would be wasted, but the press must still end
            // here.
            if (!m_OnRelease.HasHandlers() && !m_OnReleaseOutside.HasHandlers()) {
                m_bPressed = false;
                break;
            }
            if (m_bPressed) {
                if (HitTest(point))
                    m_OnRelease.Fire(GetScriptObject(), out);
                else
                    m_OnReleaseOutside.Fire(GetScriptObject(), out);
            }
            // Cleared after firing, so a second Up without a Down in between releases nothing.
            m_bPressed = false;
            break;
        default:
            return false;
    }
    return handled;
}

// m_bRolledOver remembers the last side, so each crossing fires once: moves outside, inside,
// inside, outside give one roll over and one roll out. The hit test comes before the move handlers
// run, so what they change does not affect this event.
void Node::ProcessMouseMove(MouseButton::Value, const Point& point) {
    const bool inside = (m_OnRollOver.HasHandlers() || m_OnRollOut.HasHandlers()) && HitTest(point);
    FireAssetEvent(m_OnMouseMove);
    if (inside && !m_bRolledOver) {
        FireAssetEvent(m_OnRollOver);
        m_bRolledOver = true;
    } else if (!inside && m_bRolledOver) {
        FireAssetEvent(m_OnRollOut);
        m_bRolledOver = false;
    }
}

// A completed swipe ends the press without a hit test: it counts as a release outside, and
// m_OnRelease does not fire.
bool Node::ProcessSwipeComplete(Key&, const Point&) {
    bool handled = false;
    const HandledFlag out(&handled);
    FireAssetEvent(m_OnMouseUp);
    if (m_OnReleaseOutside.HasHandlers() && m_bPressed) m_OnReleaseOutside.Fire(GetScriptObject(), out);
    m_bPressed = false;
    return handled;
}

void Node::PlayAll() {
    for (Node* child : m_Children) child->PlayAll();
}

void Node::StopAll() {
    for (Node* child : m_Children) child->StopAll();
}

void Node::SetFrameAll(int frame) {
    for (Node* child : m_Children) child->SetFrameAll(frame);
}

bool Node::ProcessKeyPreFocus(KeyboardEvent::Value, Key&) {
    return false;
}

void Node::CalculateTransform() {
    if (!m_bTransformDirty) return;
    m_Local = CalculateLocalTransform(m_Position.Get(), m_Rotation.Get(), m_Scale.Get(), m_Center.Get(),
                                      m_PositionCentering.Get());
    m_bTransformDirty = false;
}

// Needs m_Local to be current. The context keeps a pointer to own, so own must outlive the
// children's update, and the caller must put the returned state back afterwards.
UpdateState* Node::PushNodeState(UpdateContext& context, UpdateState& own, bool dirty) {
    UpdateState* enclosing = context.m_pUpdateState;
    const corvane::fixed percent = m_Opacity.Get();
    // A change in an ancestor travels down through m_bTransformChanged, so a node that did not
    // move still recomposes its world matrix. Otherwise m_World from an earlier frame is reused.
    const bool changed = dirty || (enclosing && enclosing->m_bTransformChanged);
    if (changed) ComposeWorldTransform(enclosing ? enclosing->m_pWorld : nullptr, m_Local, m_World);
    // The 0 is a mere placeholder: without an enclosing opacity, CombineOpacity gets a null
    // pointer instead of this value.
    const int32_t enclosingOpacityWord = enclosing && enclosing->m_pOpacity ? *enclosing->m_pOpacity : 0;
    const corvane::fixed enclosingOpacity = corvane::fixed::FromRaw(enclosingOpacityWord);
    m_nRenderOpacity =
        CombineOpacity(percent, enclosing && enclosing->m_pOpacity ? &enclosingOpacity : nullptr).Raw();
    SetEffectiveVisibility(GetVisible() && (!enclosing || enclosing->m_bVisible));
    own.m_pEnclosing = enclosing;
    own.m_pWorld = &m_World;
    own.m_pOpacity = &m_nRenderOpacity;
    own.m_bVisible = GetEffectiveVisibility();
    own.m_bTransformChanged = changed;
    context.m_pUpdateState = &own;
    return enclosing;
}

bool Node::EnterFrame(UpdateContext& context) {
    // Stored before the window check, so hit tests get the current camera even when this frame is
    // skipped.
    m_pCamera = context.m_pCamera;
    return EnterFrameWindow(context);
}

UpdateState* Node::EnterNodeState(UpdateContext& context, UpdateState& own) {
    // Read before CalculateTransform, which clears the flag; otherwise the world matrix would not
    // follow the new local one.
    const bool dirty = m_bTransformDirty;
    CalculateTransform();
    UpdateState* enclosing = PushNodeState(context, own, dirty);
    JoinDisplayList(context);
    return enclosing;
}

void Node::JoinDisplayList(UpdateContext& context) {
    if (context.m_pDisplayList) context.m_pDisplayList->push_back(this);
    EnsureLoaded();
}

void Node::Update(UpdateContext& context) {
    if (!EnterFrame(context)) return;
    UpdateState own;
    UpdateState* enclosing = EnterNodeState(context, own);
    // The world matrix is already composed here, so a move made by this handler shows at the next
    // update.
    if (m_OnUpdate.HasHandlers()) FireAssetEvent(m_OnUpdate);
    Movie* movie = GetMovie();
    // Hidden or fully transparent nodes are not registered for input.
    if (m_nRenderOpacity != 0 && GetEffectiveVisibility() && movie) {
        if (HandlesMouse()) movie->AddMouseListener(this);
        if (HandlesSwipe()) movie->AddSwipeListener(this);
    }
    UpdateChildren(context);
    // own dies with this call; leaving it in the context would dangle and pass this node's state
    // on to its siblings.
    context.m_pUpdateState = enclosing;
}

void Node::OnTransformChanged() {
    m_bTransformDirty = true;
}

// Covers the five inputs of CalculateLocalTransform; a new input must be added here and in
// DisconnectTransformHandlers. Opacity is not among them because PushNodeState reads it at each
// update. The flag keeps a repeated call from connecting twice.
void Node::ConnectTransformHandlers() {
    if (m_bTransformHandlers) return;
    m_Position.GetChangeEvent().Connect(this, &Node::OnVectorChanged);
    m_Rotation.GetChangeEvent().Connect(this, &Node::OnVectorChanged);
    m_Scale.GetChangeEvent().Connect(this, &Node::OnVectorChanged);
    m_Center.GetChangeEvent().Connect(this, &Node::OnVectorChanged);
    m_PositionCentering.GetChangeEvent().Connect(this, &Node::OnBoolChanged);
    m_bTransformHandlers = true;
}

void Node::DisconnectTransformHandlers() {
    if (!m_bTransformHandlers) return;
    m_Position.GetChangeEvent().Disconnect(this, &Node::OnVectorChanged);
    m_Rotation.GetChangeEvent().Disconnect(this, &Node::OnVectorChanged);
    m_Scale.GetChangeEvent().Disconnect(this, &Node::OnVectorChanged);
    m_Center.GetChangeEvent().Disconnect(this, &Node::OnVectorChanged);
    m_PositionCentering.GetChangeEvent().Disconnect(this, &Node::OnBoolChanged);
    m_bTransformHandlers = false;
}

void Node::OnVectorChanged(Vector3) {
    OnTransformChanged();
}
void Node::OnBoolChanged(bool) {
    OnTransformChanged();
}

void Node::OnLoad() {
    Asset::OnLoad();
    ConnectTransformHandlers();
    // Changes made before the handlers were connected went unnoticed, so the first update after
    // loading must recompute.
    m_bTransformDirty = true;
}

void Node::OnUnload() {
    DisconnectTransformHandlers();
    FireAssetEvent(m_OnUnload_Script);
}

// The listener lists and the display list refer to the node by pointer, so it has to leave them
// before it goes away. A node that never joined the display list is simply not found.
bool Node::InternalOnDetached() {
    if (Movie* movie = GetMovie()) {
        movie->RemoveMouseListener(this);
        movie->RemoveSwipeListener(this);
    }
    if (MovieClip* clip = GetMovieClip()) {
        DisplayList& list = clip->GetDisplayList();
        auto it = std::find(list.begin(), list.end(), this);
        if (it != list.end()) list.erase(it);
    }
    return SceneGraphObject::InternalOnDetached();
}

// Once these handlers are gone, HandlesMouse and HandlesSwipe return false, so later updates no
// longer register the node.
void Node::UnregisterScriptInstance() {
    m_OnPress.DeleteHandlers();
    m_OnRelease.DeleteHandlers();
    m_OnReleaseOutside.DeleteHandlers();
    m_OnRollOver.DeleteHandlers();
    m_OnRollOut.DeleteHandlers();
    m_OnKeyDown.DeleteHandlers();
    m_OnKeyUp.DeleteHandlers();
    m_OnMouseDown.DeleteHandlers();
    m_OnMouseMove.DeleteHandlers();
    m_OnMouseUp.DeleteHandlers();
    Asset::UnregisterScriptInstance();
}

corvane::SwigScriptObject Node::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

// Offers the key in a fixed order: script handlers, ProcessKeyPreFocus, the focus neighbour, then
// the ancestor. The first to take it ends the search.
bool Node::ProcessKey(KeyboardEvent::Value event, Key& key) {
    bool handled = false;
    const HandledFlag out(&handled);
    if (event == KeyboardEvent::Down)
        m_OnKeyDown.Fire(GetScriptObject(), &key, out);
    else if (event == KeyboardEvent::Up)
        m_OnKeyUp.Fire(GetScriptObject(), &key, out);
    if (handled) return true;
    if (ProcessKeyPreFocus(event, key)) return true;
    bool result = false;
    // Focus moves on key down alone, so one press and release moves it once.
    if (event == KeyboardEvent::Down) {
        SceneGraphObject* neighbour = nullptr;
        FocusMovedDirection::Value direction = FocusMovedDirection::NoDirection;
        switch (key.Code) {
            case kKeyLeft:
                neighbour = FindFocusLeft();
                direction = FocusMovedDirection::Left;
                break;
            case kKeyUp:
                neighbour = FindFocusUp();
                direction = FocusMovedDirection::Up;
                break;
            case kKeyRight:
                neighbour = FindFocusRight();
                direction = FocusMovedDirection::Right;
                break;
            case kKeyDown:
                neighbour = FindFocusDown();
                direction = FocusMovedDirection::Down;
                break;
            default:
                break;
        }
        if (neighbour) result = neighbour->Focus(direction);
    }
    // With no neighbour, or one that refuses focus, the ancestor runs the same steps with its own
    // handlers and neighbours.
    if (!result) {
        if (SceneGraphObject* ancestor = FindAncestorOfType()) result = ancestor->ProcessKey(event, key);
    }
    return result;
}

bool Node::AcceptsFocus() {
    return m_Focusable.Get() && CalculateImmediateVisibility() && !IsDetaching();
}

// The name is resolved at each call, so no pointer to a neighbour is kept that could go stale. The
// TypeOf check is what makes the cast valid.
SceneGraphObject* Node::FindNeighbour(const StringProperty& name) {
    const BString text = name.Get();
    INamespace* ns = GetNamespace();
    if (text.length() == 0 || !ns) return nullptr;
    Asset* found = nullptr;
    if (!ns->FindName(text, found) || !found || !found->TypeOf(u"SceneGraphObject")) return nullptr;
    return static_cast<SceneGraphObject*>(found);
}

SceneGraphObject* Node::GetLeftFocus() {
    return FindNeighbour(m_LeftFocusName);
}
SceneGraphObject* Node::GetRightFocus() {
    return FindNeighbour(m_RightFocusName);
}
SceneGraphObject* Node::GetUpFocus() {
    return FindNeighbour(m_UpFocusName);
}
SceneGraphObject* Node::GetDownFocus() {
    return FindNeighbour(m_DownFocusName);
}

// The others keep their order: moving A in A, B, C gives B, C, A. Null or a node that is not a
// direct child changes nothing and returns false.
bool Node::MoveAssetToEnd(Node* child) {
    auto it = std::find(m_Children.begin(), m_Children.end(), child);
    if (!child || it == m_Children.end()) return false;
    m_Children.erase(it);
    m_Children.push_back(child);
    return true;
}

bool Node::MoveAssetToBeginning(Node* child) {
    auto it = std::find(m_Children.begin(), m_Children.end(), child);
    if (!child || it == m_Children.end()) return false;
    m_Children.erase(it);
    m_Children.insert(m_Children.begin(), child);
    return true;
}

std::vector<corvane::SwigScriptObject> Node::GetLuaNodes() {
    std::vector<corvane::SwigScriptObject> nodes;
    for (Node* child : m_Children) nodes.push_back(child->GetKeptScriptObject());
    return nodes;
}

bool Node::GetFocusable() const {
    return m_Focusable.Get();
}
void Node::SetFocusable(bool focusable) {
    m_Focusable.Set(focusable);
}
BString Node::GetFocusUpName() const {
    return m_UpFocusName.Get();
}
void Node::SetFocusUpName(const BString& name) {
    m_UpFocusName.Set(name);
}
BString Node::GetFocusDownName() const {
    return m_DownFocusName.Get();
}
void Node::SetFocusDownName(const BString& name) {
    m_DownFocusName.Set(name);
}
BString Node::GetFocusLeftName() const {
    return m_LeftFocusName.Get();
}
void Node::SetFocusLeftName(const BString& name) {
    m_LeftFocusName.Set(name);
}
BString Node::GetFocusRightName() const {
    return m_RightFocusName.Get();
}
void Node::SetFocusRightName(const BString& name) {
    m_RightFocusName.Set(name);
}

// Node's constructor has run already, so a group carries both types while m_pTypeName ends up as
// the more specific one.
Group::Group() {
    m_pTypeName = u"Group";
    AddType(u"Group");
}

// Overridden so that the handle carries Group's type pointer, which hides the one in Node.
corvane::SwigScriptObject Group::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

}  // namespace nuvex
