/*
 * Ties an item generator and a layout, both owned through plain pointers, to a scene node that
 * shows a scrollable list. The generator is initialised with the view as its host, then the layout
 * is initialised with the generator; teardown runs the other way, because the layout draws on the
 * generator. On update the layout runs first and later updates the items, while the generator
 * hands nodes in and out through HostItem and UnhostItem. Focus, keys and scrolling are forwarded
 * to the layout, guarded by Ready(), and m_pFocused remembers the focused object inside the items.
 */
#include "nuvex/ListView.h"

#include <lua.hpp>

#include "corvane/NameHash.h"
#include "corvane/fixed.h"
#include "nuvex/Debug.h"
#include "nuvex/GLESCamera.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Platform.h"

namespace nuvex {

using Bstrlib::BString;
using corvane::fixed;

void* ListView::s_pvSwigType = nullptr;
void* SequentialListView::s_pvSwigType = nullptr;

namespace detail {

void ListViewAssert(const char16_t* condition, int line) {
    Debug::AssertFailure(condition, kListViewSource, line);
}

// Runs a full Lua collection cycle for the host's script state. A null host, a host without an
// object or an object without a Lua state makes it do nothing.
void CollectHostGarbage(IItemHost* host) {
    Asset* hostObject = host ? host->GetHostObject() : nullptr;
    lua_State* state = hostObject ? hostObject->GetLUAState() : nullptr;
    if (state) lua_gc(state, LUA_GCCOLLECT, 0);
}

// Turns a screen pixel into a point in the view's own space. The hit test yields u and v, which
// are scaled by the viewport size; the height is negated because the view extends from its origin
// towards negative y. With a viewport of 200 by 100, u = 0.5 and v = 0.25 give (100, -25, 0). On
// failure local keeps its former value.
bool ListViewPointFromScreen(Node* camera, Node* view, const Vector3F& viewport, int x, int y,
                             Vector3F& local) {
    auto* gles = dynamic_cast<GLESBaseCamera*>(camera);
    if (!gles) return false;
    fixed u;
    fixed v;
    if (!gles->HitTest(Point{x, y}, view, &u, &v)) return false;
    const fixed w = corvane::FixedFromFloat(viewport.x);
    const fixed h = corvane::FixedFromFloat(-viewport.y);
    local = Vector3F(corvane::FixedToFloat(fixed::FromRaw(corvane::FixedMul(u.Raw(), w.Raw()))),
                     corvane::FixedToFloat(fixed::FromRaw(corvane::FixedMul(v.Raw(), h.Raw()))), 0.0f);
    return true;
}

}  // namespace detail

namespace {

// Screen coordinates are whole pixels; huge or NaN values are clamped before
// they become integers.
int ToPixel(float value) {
    // The negated comparison is also true for NaN, so one test catches both cases and value !=
    // value then tells them apart. Converting a float outside the range of int would be undefined
    // behaviour.
    if (!(value > -1.0e9f)) return value != value ? 0 : -1000000000;
    if (value > 1.0e9f) return 1000000000;
    return static_cast<int>(value);
}

void RegisterListViewPlugins(Platform& platform) {
    platform.AddAssetPlugin(std::make_unique<AssetPlugin<ListView>>(ListView::GetTypeName()));
    platform.AddAssetPlugin(
        std::make_unique<AssetPlugin<SequentialListView>>(SequentialListView::GetTypeName()));
}

// The comma expression runs the registration while static objects are initialised and then yields
// true. The constant exists for that side effect, hence maybe_unused.
[[maybe_unused]] const bool g_bRegistered = (Platform::AddCommonRegistration(&RegisterListViewPlugins), true);

}  // namespace

template <class G, class L>
ListViewBase<G, L>::ListViewBase() {
    m_pTypeName = GetTypeName();
    AddType(GetTypeName());
    GetPropertyList().Add(NameHash(u"Viewport"), &m_Viewport);
}

// The layout goes first because it was initialised with the generator and may still use it while
// it finalises.
template <class G, class L>
ListViewBase<G, L>::~ListViewBase() {
    DeleteLayout();
    DeleteGenerator();
}

template <class G, class L>
void ListViewBase<G, L>::DeleteLayout() {
    if (!m_pLayout) return;
    if (m_pLayout->IsInitialized()) m_pLayout->Finalize();
    delete m_pLayout;
    m_pLayout = nullptr;
    m_LayoutHandle = {};
}

// An initialised generator is reset and finalised before deletion, since its destructor asserts
// when realised or recycled items are left. The script handle is cleared together with the
// pointer.
template <class G, class L>
void ListViewBase<G, L>::DeleteGenerator() {
    if (!m_pGenerator) return;
    if (m_pGenerator->IsInitialized()) {
        detail::ResetGenerator(m_pGenerator);
        m_pGenerator->Finalize();
    }
    delete m_pGenerator;
    m_pGenerator = nullptr;
    m_GeneratorHandle = {};
}

// Needs a generator and a movie, neither of which is tested here; the callers check both. The
// script handle is taken only when the view has a Lua state.
template <class G, class L>
void ListViewBase<G, L>::StartGenerator(Movie* movie) {
    m_pGenerator->Initialize(this, movie->GetPlatform(), movie->GetLibrary());
    if (GetLUAState()) m_GeneratorHandle = m_pGenerator->GetScriptObject();
}

// Takes ownership of the generator and deletes the previous one. Passing the current generator
// does nothing, which also keeps it from being deleted and then reused. The remembered focus is
// dropped first, since it may lie inside an item about to end, and the layout is finalised while
// its old generator still exists. Null leaves the layout finalised and without a source of items.
template <class G, class L>
void ListViewBase<G, L>::SetGenerator(G* generator) {
    if (generator == m_pGenerator) return;
    m_pFocused = nullptr;
    if (m_pLayout && m_pLayout->IsInitialized()) m_pLayout->Finalize();
    DeleteGenerator();
    m_pGenerator = generator;
    if (!m_pGenerator) return;
    m_pGenerator->HoldByParent();
    if (Movie* movie = GetMovie()) StartGenerator(movie);
    if (m_pLayout) {
        m_pLayout->SetAllowScrollToEnd(m_bAllowScrollToEnd);
        m_pLayout->ResetScrolling();
        m_pLayout->Initialize(m_pGenerator, this);
    }
}

// Takes ownership of the layout and deletes the old one, but keeps the generator. The generator is
// reset and finalised so that no item made for the old layout survives, and StartGenerator can
// then bind it again without meeting its check against a second initialisation. With a null layout
// the generator stays finalised until a later layout or attachment starts it.
template <class G, class L>
void ListViewBase<G, L>::SetLayout(L* layout) {
    if (layout == m_pLayout) return;
    m_pFocused = nullptr;
    DeleteLayout();
    if (m_pGenerator && m_pGenerator->IsInitialized()) {
        detail::ResetGenerator(m_pGenerator);
        m_pGenerator->Finalize();
    }
    m_pLayout = layout;
    if (!m_pLayout) return;
    m_pLayout->HoldByParent();
    if (Movie* movie = GetMovie()) {
        if (m_pGenerator) StartGenerator(movie);
        if (GetLUAState()) m_LayoutHandle = m_pLayout->GetScriptObject();
    }
    if (m_pGenerator) m_pLayout->Initialize(m_pGenerator, this);
}

// The value is stored as well as forwarded, so that SetGenerator and OnAttached can hand it to the
// layout later.
template <class G, class L>
void ListViewBase<G, L>::SetAllowScrollToEnd(bool allow) {
    m_bAllowScrollToEnd = allow;
    if (m_pLayout) m_pLayout->SetAllowScrollToEnd(allow);
}

// Gives an empty string when there is no component, which also asserts, and when the character has
// no movie or the movie has no library.
template <class G, class L>
BString ListViewBase<G, L>::GetComponentLibraryName() const {
    if (!HasComponent()) {
        detail::ListViewAssert(u"HasComponent()", 719);
        return BString();
    }
    Movie* movie = m_Component.GetCharacter()->GetMovie();
    Library* library = movie ? movie->GetLibrary() : nullptr;
    return library ? library->GetName() : BString();
}

template <class G, class L>
int ListViewBase<G, L>::GetComponentLibraryID() const {
    return HasComponent() ? m_Component.GetCharacter()->GetLibraryID() : 0;
}

// Moves focus straight into the items. The view's own AcceptFocus, when called without a
// direction, would first try the remembered object and then normally take the focus for the view
// itself.
template <class G, class L>
bool ListViewBase<G, L>::FocusItems() {
    LayoutCall call(*this);
    return Ready() && !IsDetaching() && m_pLayout->AcceptsFocus() &&
           m_pLayout->AcceptFocus(FocusMovedDirection::NoDirection);
}

template <class G, class L>
void ListViewBase<G, L>::ForceLayout() {
    LayoutCall call(*this);
    if (Ready()) m_pLayout->Update();
}

// Calling this on a view that is not ready, or whose layout cannot scroll relatively, asserts and
// changes nothing.
template <class G, class L>
void ListViewBase<G, L>::ApplyScrollDelta(const Vector3F& delta) {
    if (Ready() && m_pLayout->SupportsRelativeScrolling())
        m_pLayout->ApplyScrollDelta(delta);
    else
        detail::ListViewAssert(u"false", 566);
}

template <class G, class L>
void ListViewBase<G, L>::ApplyMomentum(const Vector3F& velocity) {
    LayoutCall call(*this);
    if (Ready() && m_pLayout->SupportsMomentum())
        m_pLayout->ApplyMomentum(velocity);
    else
        detail::ListViewAssert(u"false", 578);
}

// Answers a zero vector instead of asserting when momentum is unavailable, so callers may poll it
// freely. ClearMomentum is equally quiet, whereas applying, enabling and disabling momentum
// assert.
template <class G, class L>
Vector3F ListViewBase<G, L>::GetMomentum() {
    return Ready() && m_pLayout->SupportsMomentum() ? m_pLayout->GetMomentum() : Vector3F(0.0f, 0.0f, 0.0f);
}

template <class G, class L>
void ListViewBase<G, L>::ClearMomentum() {
    if (Ready() && m_pLayout->SupportsMomentum()) m_pLayout->ClearMomentum();
}

template <class G, class L>
void ListViewBase<G, L>::EnableMomentum() {
    if (Ready() && m_pLayout->SupportsMomentum())
        m_pLayout->EnableMomentum();
    else
        detail::ListViewAssert(u"false", 610);
}

template <class G, class L>
void ListViewBase<G, L>::DisableMomentum() {
    if (Ready() && m_pLayout->SupportsMomentum())
        m_pLayout->DisableMomentum();
    else
        detail::ListViewAssert(u"false", 622);
}

template <class G, class L>
bool ListViewBase<G, L>::IsScrolling() {
    return Ready() && m_pLayout->IsScrolling();
}

// Shared guard of the four scroll offset accessors. The caller passes the line to report, so that
// a failed assertion points at the accessor and not at this helper.
template <class G, class L>
bool ListViewBase<G, L>::AbsoluteScrolling(int line) {
    if (Ready() && m_pLayout->SupportsAbsoluteScrolling()) return true;
    detail::ListViewAssert(u"false", line);
    return false;
}

template <class G, class L>
float ListViewBase<G, L>::GetVerticalScrollOffset() {
    return AbsoluteScrolling(644) ? m_pLayout->GetScrollOffset().y : 0.0f;
}

// The whole offset is read and written back with just y changed, so the horizontal position
// survives.
template <class G, class L>
void ListViewBase<G, L>::SetVerticalScrollOffset(float y) {
    if (!AbsoluteScrolling(662)) return;
    Vector3F offset = m_pLayout->GetScrollOffset();
    offset.y = y;
    m_pLayout->SetScrollOffset(offset);
}

template <class G, class L>
float ListViewBase<G, L>::GetHorizontalScrollOffset() {
    return AbsoluteScrolling(674) ? m_pLayout->GetScrollOffset().x : 0.0f;
}

template <class G, class L>
void ListViewBase<G, L>::SetHorizontalScrollOffset(float x) {
    if (!AbsoluteScrolling(692)) return;
    Vector3F offset = m_pLayout->GetScrollOffset();
    offset.x = x;
    m_pLayout->SetScrollOffset(offset);
}

template <class G, class L>
void ListViewBase<G, L>::JumpToIndex(int index) {
    if (Ready()) m_pLayout->JumpToIndex(index);
}

template <class G, class L>
void ListViewBase<G, L>::JumpToFirstVisible() {
    if (Ready()) m_pLayout->JumpToFirstVisible();
}

template <class G, class L>
int ListViewBase<G, L>::GetIndexAtPoint(float x, float y) {
    return m_pLayout ? detail::LayoutIndexAt(m_pLayout, Vector3F(x, y, 0.0f)) : -1;
}

// Goes from screen pixel to view point to item index. The camera is the one Update picks up, so a
// call before it is known asserts and gives -1; a point that misses the view also gives -1.
template <class G, class L>
int ListViewBase<G, L>::GetIndexAtMousePoint(float x, float y) {
    if (!m_Camera) {
        detail::ListViewAssert(u"m_Camera != NULL", 726);
        return -1;
    }
    Vector3F local;
    if (!detail::ListViewPointFromScreen(m_Camera, this, GetViewport(), ToPixel(x), ToPixel(y), local))
        return -1;
    return GetIndexAtPoint(local.x, local.y);
}

// Does nothing for a null node, for one no child list accepts, or when the list refuses it. The
// node is in the list before it is told of its attachment.
template <class G, class L>
void ListViewBase<G, L>::HostItem(Node* node) {
    if (!node) return;
    IAssetList* list = ChooseList(node);
    if (!list || !list->Add(node)) return;
    // Each item gets names of its own, which neither collide with those of
    // other items nor become globals.
    ObjectContext context = GetContext();
    context.parent = this;
    context.ns = NamespacePtr(new ObjectNamespace());
    node->OnAttached(context);
    OnChildAttached(node);
}

// Climbs from the focused object towards the view and forgets the focus if the leaving node is on
// that path; otherwise m_pFocused would point into an item that may soon be deleted. Focus inside
// another item is left as it is.
template <class G, class L>
void ListViewBase<G, L>::UnhostItem(Node* node) {
    if (!node) return;
    for (SceneGraphObject* at = m_pFocused; at && at != this;
         at = static_cast<SceneGraphObject*>(at->GetParent())) {
        if (at == node) {
            m_pFocused = nullptr;
            break;
        }
    }
    Detach(node);
}

// Starts a generator and layout that were set before the view had a movie. Movie and Lua state
// come from the context argument, because the base class receives it only in the last statement.
template <class G, class L>
bool ListViewBase<G, L>::OnAttached(ObjectContext context) {
    Movie* movie = context.movie;
    if (m_pGenerator && !m_pGenerator->IsInitialized() && movie) {
        m_pGenerator->Initialize(this, movie->GetPlatform(), movie->GetLibrary());
        if (context.state) m_GeneratorHandle = m_pGenerator->GetScriptObject();
    }
    if (m_pLayout) {
        m_pLayout->SetAllowScrollToEnd(m_bAllowScrollToEnd);
        if (m_pGenerator && m_pGenerator->IsInitialized() && !m_pLayout->IsInitialized())
            m_pLayout->Initialize(m_pGenerator, this);
        if (context.state) m_LayoutHandle = m_pLayout->GetScriptObject();
    }
    return Asset::OnAttached(context);
}

// Finalises without deleting, so OnAttached can start the same generator and layout again. The
// layout ends before the generator it reads from.
template <class G, class L>
bool ListViewBase<G, L>::InternalOnDetached() {
    if (m_pLayout && m_pLayout->IsInitialized()) m_pLayout->Finalize();
    if (m_pGenerator && m_pGenerator->IsInitialized()) m_pGenerator->Finalize();
    m_pFocused = nullptr;
    return Node::InternalOnDetached();
}

// The layout runs before Node::Update, and its LayoutCall ends with the inner block, before the
// base class is entered. The first camera seen is kept for later mouse hit tests.
template <class G, class L>
void ListViewBase<G, L>::Update(UpdateContext& context) {
    if (Ready()) {
        LayoutCall call(*this);
        m_pLayout->Update();
    }
    if (!m_Camera) m_Camera = context.m_pCamera;
    Node::Update(context);
}

// Replaces the base class's handling: the layout decides which items are updated.
template <class G, class L>
void ListViewBase<G, L>::UpdateChildren(UpdateContext& context) {
    LayoutCall call(*this);
    if (Ready()) m_pLayout->UpdateItems(context);
}

// Both results are stored before they are combined, so the asset part is loaded even when the
// component fails.
template <class G, class L>
bool ListViewBase<G, L>::Load(DeserializerNodePtr& node, Movie* movie) {
    const bool component = m_Component.Load(node, movie);
    const bool asset = Asset::Load(node, movie);
    return component && asset;
}

// The layout hears which child holds the focus and m_pFocused keeps the inner object, while the
// base class is given the view itself for both arguments.
template <class G, class L>
void ListViewBase<G, L>::NotifyChildHasFocus(SceneGraphObject* child, SceneGraphObject* focused) {
    if (Ready()) {
        LayoutCall call(*this);
        m_pLayout->NotifyChildHasFocus(dynamic_cast<Node*>(child));
    }
    m_pFocused = focused;
    SceneGraphObject::NotifyChildHasFocus(this, this);
}

template <class G, class L>
bool ListViewBase<G, L>::NotifyChildOrphaningFocus(SceneGraphObject* child, SceneGraphObject* focused) {
    if (focused == m_pFocused) m_pFocused = nullptr;
    return SceneGraphObject::NotifyChildOrphaningFocus(child, focused);
}

template <class G, class L>
bool ListViewBase<G, L>::AcceptsFocus() {
    if (m_pFocused && m_pFocused->AcceptsFocus()) return true;
    if (Node::AcceptsFocus()) return true;
    return !IsDetaching();
}

// The remembered object has the first chance. Without a direction the view then takes the focus
// itself, unless it is detaching; with a direction the layout chooses an item.
template <class G, class L>
bool ListViewBase<G, L>::AcceptFocus(FocusMovedDirection::Value direction) {
    if (m_pFocused && m_pFocused->Focus(direction)) return true;
    if (!IsDetaching() && direction == FocusMovedDirection::NoDirection)
        return SceneGraphObject::AcceptFocus(direction);
    LayoutCall call(*this);
    if (Ready() && m_pLayout->AcceptsFocus()) return m_pLayout->AcceptFocus(direction);
    return false;
}

template <class G, class L>
bool ListViewBase<G, L>::ProcessKeyPreFocus(KeyboardEvent::Value event, Key& key) {
    LayoutCall call(*this);
    return Ready() && m_pLayout->ProcessKeyPreFocus(event, key);
}

// Gives the corners in the order top left, bottom left, top right, bottom right, with y negative
// downwards. A viewport of 300 by 200 yields (0, 0), (0, -200), (300, 0) and (300, -200).
template <class G, class L>
void ListViewBase<G, L>::GetBounds(Vector3& a, Vector3& b, Vector3& c, Vector3& d) {
    const Vector3 size = m_Viewport.Get();
    const fixed zero;
    const fixed down = fixed::FromRaw(-size.GetY().Raw());
    a = Vector3(zero, zero, zero);
    b = Vector3(zero, down, zero);
    c = Vector3(size.GetX(), zero, zero);
    d = Vector3(size.GetX(), down, zero);
}

template <class G, class L>
void ListViewBase<G, L>::GetBounds(RectF& bounds) {
    const Vector3 size = m_Viewport.Get();
    bounds = RectF(fixed(), fixed(), size.GetX(), fixed::FromRaw(-size.GetY().Raw()));
}

// The template's members are defined in this source file, so each generator and layout pair in use
// must be instantiated here; another pair would fail to link.
template class ListViewBase<IItemGenerator, IListLayout>;
template class ListViewBase<ISequentialItemGenerator, ISequentialListLayout>;

ListView::ListView() {
    m_pTypeName = GetTypeName();
    AddType(GetTypeName());
}

ListView::~ListView() = default;

SequentialListView::SequentialListView() {
    m_pTypeName = GetTypeName();
    AddType(GetTypeName());
}

SequentialListView::~SequentialListView() = default;

}  // namespace nuvex
