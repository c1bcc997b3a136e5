// Script classes of the list layouts and list views: the three layouts, the
// float result slot of the path call-outs, the two
// list view forms and their concrete views. A layout a script made is the
// script's until a list view takes it over; SetGenerator and SetLayout take
// the object from the script only once the call is made, so a wrong argument
// leaves it to the script. A handle the script kept goes stale when the view
// deletes the object. Floats cross as 16.16 numbers.
#include <stdexcept>

#include "EngineModule.h"
#include "EventAttribute.h"
#include "nuvex/ListSequentialLayout.h"
#include "nuvex/ListTileLayout.h"
#include "nuvex/ListView.h"
#include "nuvex/swig/OutParamClass.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;
using Bstrlib::BString;

// Tables in this file end with an all-null row, which is how the SWIG runtime finds their end;
// there is no separate count. This one holds nothing but that row, for classes that add no
// attributes to those of their base.
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};

// SequentialLayout

void SetItemSizeVector(SequentialLayout& layout, const Vector3F& size) {
    // Scripts can give a size as one Vector3F or as three numbers. Each form gets its own free
    // function, so that the overload below can tell them apart by signature; both end in the same
    // SetItemSize call, so a change in how a size is applied belongs in the layout.
    layout.SetItemSize(size);
}
void SetItemSizeParts(SequentialLayout& layout, float x, float y, float z) {
    layout.SetItemSize(Vector3F(x, y, z));
}
void SetHeaderSizeVector(SequentialLayout& layout, const Vector3F& size) {
    layout.SetHeaderSize(size);
}
void SetHeaderSizeParts(SequentialLayout& layout, float x, float y, float z) {
    layout.SetHeaderSize(Vector3F(x, y, z));
}

constexpr lua_CFunction kGetItemSize = B::Fn<&SequentialLayout::GetItemSize>;
// Counting the layout itself, the first case takes two arguments and the second four. The same
// wrapper also serves the ItemSize attribute, and an assignment passes just the object and one
// value, so the three-number form can be reached through the method call alone.
constexpr lua_CFunction kSetItemSize =
    B::Overload<"SequentialLayout_SetItemSize", B::Case<&SetItemSizeVector>, B::Case<&SetItemSizeParts>>;
constexpr lua_CFunction kGetHeaderSize = B::Fn<&SequentialLayout::GetHeaderSize>;
constexpr lua_CFunction kSetHeaderSize =
    B::Overload<"SequentialLayout_SetHeaderSize", B::Case<&SetHeaderSizeVector>,
                B::Case<&SetHeaderSizeParts>>;

// The getter and setter wrappers of a tuning value, shared by the attribute
// and its two methods.
#define NUVEX_LAYOUT_PAIR(Layout, Name)                             \
    constexpr lua_CFunction kGet##Name = B::Fn<&Layout::Get##Name>; \
    constexpr lua_CFunction kSet##Name = B::Fn<&Layout::Set##Name>;
// Defines fourteen constants, a getter and a setter for each of seven values, in whatever scope it
// is expanded. The method and attribute macros below refer to these constants by unqualified name,
// so this must be expanded before a table uses them, and once at most per namespace, as a second
// expansion would redefine the names.
#define NUVEX_TUNING_PAIRS(Layout)                   \
    NUVEX_LAYOUT_PAIR(Layout, BringSelectedIntoView) \
    NUVEX_LAYOUT_PAIR(Layout, DisableScrollClamping) \
    NUVEX_LAYOUT_PAIR(Layout, DragValue)             \
    NUVEX_LAYOUT_PAIR(Layout, Elasticity)            \
    NUVEX_LAYOUT_PAIR(Layout, MaxElasticity)         \
    NUVEX_LAYOUT_PAIR(Layout, DampenFactor)          \
    NUVEX_LAYOUT_PAIR(Layout, DampenDistance)
// The tuning members as methods and as attributes.
#define NUVEX_TUNING_METHODS                                                                      \
    {"GetBringSelectedIntoView", kGetBringSelectedIntoView},                                      \
        {"SetBringSelectedIntoView", kSetBringSelectedIntoView},                                  \
        {"GetDisableScrollClamping", kGetDisableScrollClamping},                                  \
        {"SetDisableScrollClamping", kSetDisableScrollClamping}, {"GetDragValue", kGetDragValue}, \
        {"SetDragValue", kSetDragValue}, {"GetElasticity", kGetElasticity},                       \
        {"SetElasticity", kSetElasticity}, {"GetMaxElasticity", kGetMaxElasticity},               \
        {"SetMaxElasticity", kSetMaxElasticity}, {"GetDampenFactor", kGetDampenFactor},           \
        {"SetDampenFactor", kSetDampenFactor}, {"GetDampenDistance", kGetDampenDistance}, {       \
        "SetDampenDistance", kSetDampenDistance                                                   \
    }
// A value added to the pairs needs a row here and two in the method macro, or scripts will not see
// it in both ways. The last row has no trailing comma, so the table that uses the macro writes one
// before its next row.
#define NUVEX_TUNING_ATTRIBUTES                                                                      \
    {"BringSelectedIntoView", kGetBringSelectedIntoView, kSetBringSelectedIntoView},                 \
        {"DisableScrollClamping", kGetDisableScrollClamping, kSetDisableScrollClamping},             \
        {"DragValue", kGetDragValue, kSetDragValue}, {"Elasticity", kGetElasticity, kSetElasticity}, \
        {"MaxElasticity", kGetMaxElasticity, kSetMaxElasticity},                                     \
        {"DampenFactor", kGetDampenFactor, kSetDampenFactor}, {                                      \
        "DampenDistance", kGetDampenDistance, kSetDampenDistance                                     \
    }

NUVEX_TUNING_PAIRS(SequentialLayout)

const swig_lua_method kSequentialLayoutMethods[] = {
    {"GetItemSize", kGetItemSize},     {"SetItemSize", kSetItemSize}, {"GetHeaderSize", kGetHeaderSize},
    {"SetHeaderSize", kSetHeaderSize}, NUVEX_TUNING_METHODS,          {nullptr, nullptr},
};
// Attributes and methods share the same wrapper constants, so layout.ItemSize = v and
// layout:SetItemSize(v) run the same code.
const swig_lua_attribute kSequentialLayoutAttributes[] = {
    {"ItemSize", kGetItemSize, kSetItemSize},
    {"HeaderSize", kGetHeaderSize, kSetHeaderSize},
    NUVEX_TUNING_ATTRIBUTES,
    {nullptr, nullptr, nullptr},
};
// The runtime looks up each base by this text and stores the class it finds in the slot of the
// same index in the bases array. The text must therefore equal the base type's registered name to
// the letter, including the space before the star.
const char* const kSequentialLayoutBaseNames[] = {"nuvex::ISequentialListLayout *", nullptr};
// Not const, because the runtime fills it in. It needs one slot for each base name plus the
// closing null; a base name added above without a slot here would make the runtime write past the
// end.
swig_lua_class* g_sequentialLayoutBases[] = {nullptr, nullptr};
// The fields are set by position: name, type slot, constructor, destructor, methods, attributes,
// bases, base names, type pointer. The methods and attributes come from this class's own tables;
// inherited ones are found through the bases.
swig_lua_class g_sequentialLayoutClass = {
    "SequentialLayout",          B::Slot<SequentialLayout>,  B::Ctor<SequentialLayout>,
    B::Delete<SequentialLayout>, kSequentialLayoutMethods,   kSequentialLayoutAttributes,
    g_sequentialLayoutBases,     kSequentialLayoutBaseNames, &SequentialLayout::s_pvSwigType,
};

// TileLayout and PathLayout. Their tuning wrappers live in a namespace of
// their own, beside the sequential layout's of the same names.
namespace tile {

// These helpers hide the sequential layout's helpers of the same names in the enclosing namespace.
// Were they removed, the names in the overload below would still resolve, but to functions that
// take a SequentialLayout.
void SetItemSizeVector(TileLayout& layout, const Vector3F& size) {
    layout.SetItemSize(size);
}
void SetItemSizeParts(TileLayout& layout, float x, float y, float z) {
    layout.SetItemSize(Vector3F(x, y, z));
}
// The selector, borrowed, as the script class of what it is, also before the
// layout has a host that took it in; nil when none.
corvane::SwigScriptObject GetSelector(TileLayout& layout) {
    Node* node = layout.GetSelectionNode();
    return node ? node->GetKeptScriptObject() : corvane::SwigScriptObject{};
}
// The node's ownership is not touched here: there is no Disown call, unlike in SetGenerator and
// SetLayout of the list views further down.
void SetSelector(TileLayout& layout, Node* node) {
    layout.SetSelectionNode(node);
}

constexpr lua_CFunction kGetItemSize = B::Fn<&TileLayout::GetItemSize>;
constexpr lua_CFunction kSetItemSize =
    B::Overload<"TileLayout_SetItemSize", B::Case<&SetItemSizeVector>, B::Case<&SetItemSizeParts>>;
constexpr lua_CFunction kGetSelectionNode = B::Fn<&GetSelector>;
constexpr lua_CFunction kSetSelectionNode = B::Fn<&SetSelector>;
// This expansion is what binds the tuning names to TileLayout inside this namespace. Without it
// the two tables below would still find the constants of the enclosing namespace and compile, but
// with wrappers made for SequentialLayout. The same goes for kGetItemSize and kSetItemSize above.
NUVEX_TUNING_PAIRS(TileLayout)
NUVEX_LAYOUT_PAIR(TileLayout, RenderSelectionFirst)
NUVEX_LAYOUT_PAIR(TileLayout, ScrollBehavior)

const swig_lua_method kTileLayoutMethods[] = {
    {"GetItemSize", kGetItemSize},
    {"SetItemSize", kSetItemSize},
    {"GetSelectionNode", kGetSelectionNode},
    {"SetSelectionNode", kSetSelectionNode},
    {"GetRenderSelectionFirst", kGetRenderSelectionFirst},
    {"SetRenderSelectionFirst", kSetRenderSelectionFirst},
    {"GetScrollBehavior", kGetScrollBehavior},
    {"SetScrollBehavior", kSetScrollBehavior},
    NUVEX_TUNING_METHODS,
    {nullptr, nullptr},
};
// The last three rows expose events. Their setter slot holds SWIG's immutable handler, so a script
// can read the event object but gets an error when it assigns something to the attribute, for
// example layout.onMomentumFinish = f.
const swig_lua_attribute kTileLayoutAttributes[] = {
    {"ItemSize", kGetItemSize, kSetItemSize},
    {"SelectionNode", kGetSelectionNode, kSetSelectionNode},
    {"RenderSelectionFirst", kGetRenderSelectionFirst, kSetRenderSelectionFirst},
    {"ScrollBehavior", kGetScrollBehavior, kSetScrollBehavior},
    NUVEX_TUNING_ATTRIBUTES,
    {"ExtendShowSelector", GetEventAttribute<TileLayout, &TileLayout::ExtendShowSelector>,
     SWIG_Lua_set_immutable},
    {"ExtendHideSelector", GetEventAttribute<TileLayout, &TileLayout::ExtendHideSelector>,
     SWIG_Lua_set_immutable},
    {"onMomentumFinish", GetEventAttribute<TileLayout, &TileLayout::onMomentumFinish>,
     SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
const char* const kTileLayoutBaseNames[] = {"nuvex::IListLayout *", nullptr};
swig_lua_class* g_tileLayoutBases[] = {nullptr, nullptr};
swig_lua_class g_tileLayoutClass = {
    "TileLayout",          B::Slot<TileLayout>,  B::Ctor<TileLayout>,
    B::Delete<TileLayout>, kTileLayoutMethods,   kTileLayoutAttributes,
    g_tileLayoutBases,     kTileLayoutBaseNames, &TileLayout::s_pvSwigType,
};

// The row's script name is the member's own name turned into text, so renaming the C++ member also
// renames the attribute for scripts. NUVEX_PATH_MEMBER(SmoothScale) gives the name "SmoothScale"
// with a getter and a setter bound to &PathLayout::SmoothScale, without a Get or Set method of the
// layout in between.
#define NUVEX_PATH_MEMBER(Name) \
    { #Name, B::Get < &PathLayout::Name>, B::Set < &PathLayout::Name> }
#define NUVEX_PATH_EVENT(Name) \
    { #Name, GetEventAttribute < PathLayout, &PathLayout::Name>, SWIG_Lua_set_immutable }

const swig_lua_method kPathLayoutMethods[] = {
    {"NotifyPathChanged", B::Fn<&PathLayout::NotifyPathChanged>},
    {nullptr, nullptr},
};
// The first twelve rows are three settings for each of position, opacity, scale and rotation:
// whether its path is used, whether it is smoothed, and its smooth factor. Six read-only event
// rows follow.
const swig_lua_attribute kPathLayoutAttributes[] = {
    NUVEX_PATH_MEMBER(UsePositionPath),
    NUVEX_PATH_MEMBER(UseOpacityPath),
    NUVEX_PATH_MEMBER(UseScalePath),
    NUVEX_PATH_MEMBER(UseRotationPath),
    NUVEX_PATH_MEMBER(SmoothPosition),
    NUVEX_PATH_MEMBER(SmoothOpacity),
    NUVEX_PATH_MEMBER(SmoothScale),
    NUVEX_PATH_MEMBER(SmoothRotation),
    NUVEX_PATH_MEMBER(PositionSmoothFactor),
    NUVEX_PATH_MEMBER(OpacitySmoothFactor),
    NUVEX_PATH_MEMBER(ScaleSmoothFactor),
    NUVEX_PATH_MEMBER(RotationSmoothFactor),
    NUVEX_PATH_EVENT(ExtendGetRealizedViewport),
    NUVEX_PATH_EVENT(ExtendGetPositionAtPoint),
    NUVEX_PATH_EVENT(ExtendGetOpacityAtPoint),
    NUVEX_PATH_EVENT(ExtendGetScaleAtPoint),
    NUVEX_PATH_EVENT(ExtendGetRotationAtPoint),
    NUVEX_PATH_EVENT(OnItemArranged),
    {nullptr, nullptr, nullptr},
};
#undef NUVEX_PATH_MEMBER
#undef NUVEX_PATH_EVENT
// Naming TileLayout as the base is what gives scripts the item size, selector and tuning members
// on a PathLayout; its own tables above do not repeat them.
const char* const kPathLayoutBaseNames[] = {"nuvex::TileLayout *", nullptr};
swig_lua_class* g_pathLayoutBases[] = {nullptr, nullptr};
swig_lua_class g_pathLayoutClass = {
    "PathLayout",          B::Slot<PathLayout>,  B::Ctor<PathLayout>,
    B::Delete<PathLayout>, kPathLayoutMethods,   kPathLayoutAttributes,
    g_pathLayoutBases,     kPathLayoutBaseNames, &PathLayout::s_pvSwigType,
};

// The float result slot of the opacity call-out.
using OutFloat = OutParamValueClass<EngineModule, float, "out_paramfloat">;

}  // namespace tile

#undef NUVEX_TUNING_ATTRIBUTES
#undef NUVEX_TUNING_METHODS
#undef NUVEX_TUNING_PAIRS
#undef NUVEX_LAYOUT_PAIR

// The list view forms: one table of members for each.

template <class V>
struct ViewMembers {
    using G = std::remove_pointer_t<decltype(std::declval<V>().GetGeneratorObject())>;
    using L = std::remove_pointer_t<decltype(std::declval<V>().GetLayoutObject())>;

    // An object another view already owns stays with that view; while the
    // view's layout runs script handlers, nothing it uses may be replaced. A
    // refused object stays the script's: it passes to the view (argument 2)
    // only once every check is made.
    template <class T>
    static void TakeOver(V& view, T* object, T* current, lua_State* L) {
        // This check comes first and applies to every call, also one that passes nil or the object
        // already set. It throws before ownership or the view has changed.
        if (view.IsLayingOut()) throw std::invalid_argument("list view is laying out its items");
        // An object the view already has is held too, by this very view, so it is compared with
        // the current one first and setting it again is allowed. Nil skips both this check and the
        // Disown below, which lets a script clear the generator or layout.
        if (object && object != current && object->GetScriptLifeline()->IsHeld())
            throw std::invalid_argument("object already belongs to a list view");
        // Argument 1 is the view and argument 2 the object, so this index holds only while the
        // setters keep that order. Disown takes deletion away from the script's userdata;
        // otherwise the garbage collector and the view could both delete the same object.
        if (object) Disown(ToUserdata(L, 2));
    }
    // The accepted type follows from what the form's GetGeneratorObject returns, so each list view
    // form takes its own kind of generator.
    static void SetGenerator(V& view, G* generator, lua_State* L) {
        // TakeOver must run before the view is changed, since it may throw. Once it returns, the
        // script no longer owns the object and the view does not have it yet, so nothing that can
        // fail belongs between these two lines.
        TakeOver(view, generator, view.GetGeneratorObject(), L);
        view.SetGenerator(generator);
    }
    // Works as SetGenerator does. The Lua state is not called L here because in this struct that
    // name is the layout type.
    static void SetLayout(V& view, L* layout, lua_State* state) {
        TakeOver(view, layout, view.GetLayoutObject(), state);
        view.SetLayout(layout);
    }
    // Scripts receive the view's script object, while TakeOver compares the raw pointer from
    // GetGeneratorObject.
    static corvane::SwigScriptObject GetGenerator(V& view) { return view.GetGenerator(); }
    static corvane::SwigScriptObject GetLayout(V& view) { return view.GetLayout(); }
    // The four scroll wrappers fix the type scripts see as float, whatever number type the view's
    // own functions use. Methods and attributes both go through them.
    static float GetVertical(V& view) { return view.GetVerticalScrollOffset(); }
    static void SetVertical(V& view, float y) { view.SetVerticalScrollOffset(y); }
    static float GetHorizontal(V& view) { return view.GetHorizontalScrollOffset(); }
    static void SetHorizontal(V& view, float x) { view.SetHorizontalScrollOffset(x); }
    // Returned by value, so changing a field of the result does not change the view. A script has
    // to assign a whole size to Viewport for that.
    static Vector3F GetViewport(V& view) { return view.GetViewport(); }
    // The view's property takes another property's value, as properties
    // assign; a Vector3F is taken as the size itself. Anything else fails as
    // a Vector3F ("Invalid argument 2").
    static void SetViewportProperty(V& view, const Vector3Property& size) {
        view.GetViewportProperty().Assign(size);
    }
    static void SetViewportSize(V& view, const Vector3F& size) {
        // The property holds fixed-point numbers while the script's vector holds floats, so each
        // axis is converted on its own. With 16 fraction bits, 1.5 is stored as 98304 and 0.25 as
        // 16384; steps finer than 1/65536 are lost.
        view.GetViewportProperty().Set(Vector3(corvane::FixedFromFloat(size.x),
                                               corvane::FixedFromFloat(size.y),
                                               corvane::FixedFromFloat(size.z)));
    }
    // Used by the Viewport attribute alone; the method table has no viewport getter or setter.
    static constexpr lua_CFunction kSetViewport =
        B::Overload<"ListViewBase_Viewport_set", B::Case<&SetViewportProperty>, B::Case<&SetViewportSize>>;

    // Rows written with V:: bind the view's function directly; the others bind the static wrappers
    // of this struct. SetGenerator and SetLayout must stay with the wrappers: bound as
    // V::SetGenerator, the call would skip TakeOver, so neither the layout and ownership checks
    // nor the Disown would happen.
    static constexpr swig_lua_method kMethods[] = {
        {"ApplyScrollDelta", B::Fn<&V::ApplyScrollDelta>},
        {"HasComponent", B::Fn<&V::HasComponent>},
        {"ApplyMomentum", B::Fn<&V::ApplyMomentum>},
        {"GetMomentum", B::Fn<&V::GetMomentum>},
        {"ClearMomentum", B::Fn<&V::ClearMomentum>},
        {"EnableMomentum", B::Fn<&V::EnableMomentum>},
        {"DisableMomentum", B::Fn<&V::DisableMomentum>},
        {"IsScrolling", B::Fn<&V::IsScrolling>},
        {"GetGenerator", B::Fn<&GetGenerator>},
        {"SetGenerator", B::Fn<&SetGenerator>},
        {"HasGenerator", B::Fn<&V::HasGenerator>},
        {"GetLayout", B::Fn<&GetLayout>},
        {"SetLayout", B::Fn<&SetLayout>},
        {"HasLayout", B::Fn<&V::HasLayout>},
        {"FocusItems", B::Fn<&V::FocusItems>},
        {"ForceLayout", B::Fn<&V::ForceLayout>},
        {"JumpToIndex", B::Fn<&V::JumpToIndex>},
        {"JumpToFirstVisible", B::Fn<&V::JumpToFirstVisible>},
        {"GetIndexAtPoint", B::Fn<&V::GetIndexAtPoint>},
        {"GetIndexAtMousePoint", B::Fn<&V::GetIndexAtMousePoint>},
        {"GetVerticalScrollOffset", B::Fn<&GetVertical>},
        {"SetVerticalScrollOffset", B::Fn<&SetVertical>},
        {"GetHorizontalScrollOffset", B::Fn<&GetHorizontal>},
        {"SetHorizontalScrollOffset", B::Fn<&SetHorizontal>},
        {"GetAllowScrollToEnd", B::Fn<&V::GetAllowScrollToEnd>},
        {"SetAllowScrollToEnd", B::Fn<&V::SetAllowScrollToEnd>},
        {"GetComponentLibraryName", B::Fn<&V::GetComponentLibraryName>},
        {"GetComponentLibraryID", B::Fn<&V::GetComponentLibraryID>},
        {nullptr, nullptr},
    };
    // The generator and the layout are not offered as attributes, so scripts reach them through
    // the methods. The two component library values can be read but not assigned.
    static constexpr swig_lua_attribute kAttributes[] = {
        {"Viewport", B::Fn<&GetViewport>, kSetViewport},
        {"VerticalScroll", B::Fn<&GetVertical>, B::Fn<&SetVertical>},
        {"HorizontalScroll", B::Fn<&GetHorizontal>, B::Fn<&SetHorizontal>},
        {"AllowScrollToEnd", B::Fn<&V::GetAllowScrollToEnd>, B::Fn<&V::SetAllowScrollToEnd>},
        {"ComponentLibraryName", B::Fn<&V::GetComponentLibraryName>, SWIG_Lua_set_immutable},
        {"ComponentLibraryID", B::Fn<&V::GetComponentLibraryID>, SWIG_Lua_set_immutable},
        {nullptr, nullptr, nullptr},
    };
    // As static members of a template these arrays exist once per form, so the bases the runtime
    // fills in for one form do not mix with the other's. Two names need three slots in bases, the
    // last being the closing null.
    static inline const char* const kBaseNames[] = {"nuvex::Node *", "nuvex::IItemHost *", nullptr};
    static inline swig_lua_class* bases[] = {nullptr, nullptr, nullptr};
};

using ListViewForm = ListViewBase<IItemGenerator, IListLayout>;
using SequentialViewForm = ListViewBase<ISequentialItemGenerator, ISequentialListLayout>;
// ListView and SequentialListView have a static s_pvSwigType member for this pointer; for the two
// template forms these variables do that job.
void* g_pvListViewFormType = nullptr;
void* g_pvSequentialViewFormType = nullptr;

// Builds the class record for either form from its ViewMembers tables. The record is returned by
// value but only points at its arrays, which is sound because they are static members and outlive
// the call. The type argument is stored as an address as well, so it must point at a variable that
// lives as long as the record.
template <class V>
swig_lua_class MakeViewForm(const char* name, void** type) {
    using M = ViewMembers<V>;
    // The null third field is the constructor: scripts cannot create a form by its class. The
    // destructor is still given, for objects that a script owns.
    return {name,           B::Slot<V>, nullptr,       B::Delete<V>, M::kMethods,
            M::kAttributes, M::bases,   M::kBaseNames, type};
}

// MakeViewForm is not constexpr, so this record may be filled at start-up instead of at compile
// time. The entry table below takes only its address, which is valid in either case.
swig_lua_class g_listViewFormClass =
    MakeViewForm<ListViewForm>("ListViewBase_IItemGenerator_IListLayout", &g_pvListViewFormType);
swig_lua_class g_sequentialViewFormClass = MakeViewForm<SequentialViewForm>(
    "ListViewBase_ISequentialItemGenerator_ISequentialListLayout", &g_pvSequentialViewFormType);

// The concrete views add no members of their own. Everything a script calls on them is found
// through their base, the matching form.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
// The spelling, with its space before the closing angle bracket and before the star, repeats the
// form's type name in kEntries below. Change both together, or the lookup by name finds no base
// and a ListView loses its inherited methods.
const char* const kListViewBaseNames[] = {"nuvex::ListViewBase<nuvex::IItemGenerator,nuvex::IListLayout > *",
                                          nullptr};
const char* const kSequentialViewBaseNames[] = {
    "nuvex::ListViewBase<nuvex::ISequentialItemGenerator,nuvex::ISequentialListLayout > *", nullptr};
swig_lua_class* g_listViewBases[] = {nullptr, nullptr};
swig_lua_class* g_sequentialViewBases[] = {nullptr, nullptr};
// As with the forms, the constructor is null, so scripts cannot create a ListView through this
// class.
swig_lua_class g_listViewClass = {
    "ListView",          B::Slot<ListView>,  nullptr,
    B::Delete<ListView>, kNoMethods,         kNoAttributes,
    g_listViewBases,     kListViewBaseNames, &ListView::s_pvSwigType,
};
swig_lua_class g_sequentialViewClass = {
    "SequentialListView",
    B::Slot<SequentialListView>,
    nullptr,
    B::Delete<SequentialListView>,
    kNoMethods,
    kNoAttributes,
    g_sequentialViewBases,
    kSequentialViewBaseNames,
    &SequentialListView::s_pvSwigType,
};

// Each To names a type the pointer may be converted to when passed as an argument. SWIG does not
// follow conversions from one type to the next, so indirect bases are listed too: PathLayout names
// TileLayout, but also IListLayout and ILayout. This is separate from the base names above, which
// serve member lookup and give only the direct bases. SequentialLayout has no conversion to
// IListLayout here, so it does not fit where that type is wanted.
const TypeEntry kEntries[] = {
    B::Entry<SequentialLayout, To<ISequentialListLayout>, To<ILayout>>(
        "_p_nuvex__SequentialLayout", "nuvex::SequentialLayout *", &g_sequentialLayoutClass),
    B::Entry<TileLayout, To<IListLayout>, To<ILayout>>("_p_nuvex__TileLayout", "nuvex::TileLayout *",
                                                       &tile::g_tileLayoutClass),
    B::Entry<PathLayout, To<TileLayout>, To<IListLayout>, To<ILayout>>(
        "_p_nuvex__PathLayout", "nuvex::PathLayout *", &tile::g_pathLayoutClass),
    tile::OutFloat::Entry("_p_out_paramT_float_t", "out_param<float > *"),
    B::Entry<ListViewForm, To<Node>, To<IItemHost>, To<SceneGraphObject>, To<Asset>>(
        "_p_nuvex__ListViewBaseT_nuvex__IItemGenerator_nuvex__IListLayout_t",
        "nuvex::ListViewBase<nuvex::IItemGenerator,nuvex::IListLayout > *", &g_listViewFormClass),
    B::Entry<SequentialViewForm, To<Node>, To<IItemHost>, To<SceneGraphObject>, To<Asset>>(
        "_p_nuvex__ListViewBaseT_nuvex__ISequentialItemGenerator_nuvex__ISequentialListLayout_t",
        "nuvex::ListViewBase<nuvex::ISequentialItemGenerator,nuvex::ISequentialListLayout > *",
        &g_sequentialViewFormClass),
    B::Entry<ListView, To<ListViewForm>, To<Node>, To<IItemHost>, To<SceneGraphObject>, To<Asset>>(
        "_p_nuvex__ListView", "nuvex::ListView *", &g_listViewClass),
    B::Entry<SequentialListView, To<SequentialViewForm>, To<Node>, To<IItemHost>, To<SceneGraphObject>,
             To<Asset>>("_p_nuvex__SequentialListView", "nuvex::SequentialListView *",
                        &g_sequentialViewClass),
};

}  // namespace

// The count comes from the array itself, so a new entry needs no other change here.
const TypeTable kListLayoutTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
