// Script classes of the list layouts and list views: SequentialLayout, the two
// list view forms and their concrete views. A layout a script made is the
// script's until a list view takes it over; SetGenerator and SetLayout take
// the object from the script only once the call is made, so a wrong argument
// leaves it to the script. A handle the script kept goes stale when the view
// deletes the object. Floats cross as 16.16 numbers.
#include <stdexcept>

#include "EngineModule.h"
#include "nuvex/ListSequentialLayout.h"
#include "nuvex/ListView.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;
using Bstrlib::BString;

const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};

// SequentialLayout

void SetItemSizeVector(SequentialLayout& layout, const Vector3F& size) {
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
constexpr lua_CFunction kSetItemSize =
    B::Overload<"SequentialLayout_SetItemSize", B::Case<&SetItemSizeVector>, B::Case<&SetItemSizeParts>>;
constexpr lua_CFunction kGetHeaderSize = B::Fn<&SequentialLayout::GetHeaderSize>;
constexpr lua_CFunction kSetHeaderSize =
    B::Overload<"SequentialLayout_SetHeaderSize", B::Case<&SetHeaderSizeVector>,
                B::Case<&SetHeaderSizeParts>>;

#define NUVEX_LAYOUT_PAIR(Name)                                               \
    constexpr lua_CFunction kGet##Name = B::Fn<&SequentialLayout::Get##Name>; \
    constexpr lua_CFunction kSet##Name = B::Fn<&SequentialLayout::Set##Name>;
NUVEX_LAYOUT_PAIR(BringSelectedIntoView)
NUVEX_LAYOUT_PAIR(DisableScrollClamping)
NUVEX_LAYOUT_PAIR(DragValue)
NUVEX_LAYOUT_PAIR(Elasticity)
NUVEX_LAYOUT_PAIR(MaxElasticity)
NUVEX_LAYOUT_PAIR(DampenFactor)
NUVEX_LAYOUT_PAIR(DampenDistance)
#undef NUVEX_LAYOUT_PAIR

const swig_lua_method kSequentialLayoutMethods[] = {
    {"GetItemSize", kGetItemSize},
    {"SetItemSize", kSetItemSize},
    {"GetHeaderSize", kGetHeaderSize},
    {"SetHeaderSize", kSetHeaderSize},
    {"GetBringSelectedIntoView", kGetBringSelectedIntoView},
    {"SetBringSelectedIntoView", kSetBringSelectedIntoView},
    {"GetDisableScrollClamping", kGetDisableScrollClamping},
    {"SetDisableScrollClamping", kSetDisableScrollClamping},
    {"GetDragValue", kGetDragValue},
    {"SetDragValue", kSetDragValue},
    {"GetElasticity", kGetElasticity},
    {"SetElasticity", kSetElasticity},
    {"GetMaxElasticity", kGetMaxElasticity},
    {"SetMaxElasticity", kSetMaxElasticity},
    {"GetDampenFactor", kGetDampenFactor},
    {"SetDampenFactor", kSetDampenFactor},
    {"GetDampenDistance", kGetDampenDistance},
    {"SetDampenDistance", kSetDampenDistance},
    {nullptr, nullptr},
};
const swig_lua_attribute kSequentialLayoutAttributes[] = {
    {"ItemSize", kGetItemSize, kSetItemSize},
    {"HeaderSize", kGetHeaderSize, kSetHeaderSize},
    {"BringSelectedIntoView", kGetBringSelectedIntoView, kSetBringSelectedIntoView},
    {"DisableScrollClamping", kGetDisableScrollClamping, kSetDisableScrollClamping},
    {"DragValue", kGetDragValue, kSetDragValue},
    {"Elasticity", kGetElasticity, kSetElasticity},
    {"MaxElasticity", kGetMaxElasticity, kSetMaxElasticity},
    {"DampenFactor", kGetDampenFactor, kSetDampenFactor},
    {"DampenDistance", kGetDampenDistance, kSetDampenDistance},
    {nullptr, nullptr, nullptr},
};
const char* const kSequentialLayoutBaseNames[] = {"nuvex::ISequentialListLayout *", nullptr};
swig_lua_class* g_sequentialLayoutBases[] = {nullptr, nullptr};
swig_lua_class g_sequentialLayoutClass = {
    "SequentialLayout",          B::Slot<SequentialLayout>,  B::Ctor<SequentialLayout>,
    B::Delete<SequentialLayout>, kSequentialLayoutMethods,   kSequentialLayoutAttributes,
    g_sequentialLayoutBases,     kSequentialLayoutBaseNames, &SequentialLayout::s_pvSwigType,
};

// The list view forms: one table of members for each.

template <class V>
struct ViewMembers {
    using G = std::remove_pointer_t<decltype(std::declval<V>().GetGeneratorObject())>;
    using L = std::remove_pointer_t<decltype(std::declval<V>().GetLayoutObject())>;

    // An object another view already owns stays with that view.
    template <class T>
    static void RequireUnheld(T* object, T* current) {
        if (object && object != current && object->GetScriptLifeline()->IsHeld())
            throw std::invalid_argument("object already belongs to a list view");
    }
    static void SetGenerator(V& view, Disowned<G> generator) {
        RequireUnheld(generator.ptr, view.GetGeneratorObject());
        view.SetGenerator(generator.ptr);
    }
    static void SetLayout(V& view, Disowned<L> layout) {
        RequireUnheld(layout.ptr, view.GetLayoutObject());
        view.SetLayout(layout.ptr);
    }
    static corvane::SwigScriptObject GetGenerator(V& view) { return view.GetGenerator(); }
    static corvane::SwigScriptObject GetLayout(V& view) { return view.GetLayout(); }
    static float GetVertical(V& view) { return view.GetVerticalScrollOffset(); }
    static void SetVertical(V& view, float y) { view.SetVerticalScrollOffset(y); }
    static float GetHorizontal(V& view) { return view.GetHorizontalScrollOffset(); }
    static void SetHorizontal(V& view, float x) { view.SetHorizontalScrollOffset(x); }
    static Vector3F GetViewport(V& view) { return view.GetViewport(); }
    static void SetViewport(V& view, const Vector3F& size) {
        view.GetViewportProperty().Set(Vector3(corvane::FixedFromFloat(size.x),
                                               corvane::FixedFromFloat(size.y),
                                               corvane::FixedFromFloat(size.z)));
    }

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
    static constexpr swig_lua_attribute kAttributes[] = {
        {"Viewport", B::Fn<&GetViewport>, B::Fn<&SetViewport>},
        {"VerticalScroll", B::Fn<&GetVertical>, B::Fn<&SetVertical>},
        {"HorizontalScroll", B::Fn<&GetHorizontal>, B::Fn<&SetHorizontal>},
        {"AllowScrollToEnd", B::Fn<&V::GetAllowScrollToEnd>, B::Fn<&V::SetAllowScrollToEnd>},
        {"ComponentLibraryName", B::Fn<&V::GetComponentLibraryName>, SWIG_Lua_set_immutable},
        {"ComponentLibraryID", B::Fn<&V::GetComponentLibraryID>, SWIG_Lua_set_immutable},
        {nullptr, nullptr, nullptr},
    };
    static inline const char* const kBaseNames[] = {"nuvex::Node *", "nuvex::IItemHost *", nullptr};
    static inline swig_lua_class* bases[] = {nullptr, nullptr, nullptr};
};

using ListViewForm = ListViewBase<IItemGenerator, IListLayout>;
using SequentialViewForm = ListViewBase<ISequentialItemGenerator, ISequentialListLayout>;
void* g_pvListViewFormType = nullptr;
void* g_pvSequentialViewFormType = nullptr;

template <class V>
swig_lua_class MakeViewForm(const char* name, void** type) {
    using M = ViewMembers<V>;
    return {name,           B::Slot<V>, nullptr,       B::Delete<V>, M::kMethods,
            M::kAttributes, M::bases,   M::kBaseNames, type};
}

swig_lua_class g_listViewFormClass =
    MakeViewForm<ListViewForm>("ListViewBase_IItemGenerator_IListLayout", &g_pvListViewFormType);
swig_lua_class g_sequentialViewFormClass = MakeViewForm<SequentialViewForm>(
    "ListViewBase_ISequentialItemGenerator_ISequentialListLayout", &g_pvSequentialViewFormType);

const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const char* const kListViewBaseNames[] = {"nuvex::ListViewBase< nuvex::IItemGenerator,nuvex::IListLayout > *",
                                          nullptr};
const char* const kSequentialViewBaseNames[] = {
    "nuvex::ListViewBase< nuvex::ISequentialItemGenerator,nuvex::ISequentialListLayout > *", nullptr};
swig_lua_class* g_listViewBases[] = {nullptr, nullptr};
swig_lua_class* g_sequentialViewBases[] = {nullptr, nullptr};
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

const TypeEntry kEntries[] = {
    B::Entry<SequentialLayout, To<ISequentialListLayout>, To<ILayout>>(
        "_p_nuvex__SequentialLayout", "nuvex::SequentialLayout *", &g_sequentialLayoutClass),
    B::Entry<ListViewForm, To<Node>, To<IItemHost>, To<SceneGraphObject>, To<Asset>>(
        "_p_nuvex__ListViewBaseT_nuvex__IItemGenerator_nuvex__IListLayout_t",
        "nuvex::ListViewBase< nuvex::IItemGenerator,nuvex::IListLayout > *", &g_listViewFormClass),
    B::Entry<SequentialViewForm, To<Node>, To<IItemHost>, To<SceneGraphObject>, To<Asset>>(
        "_p_nuvex__ListViewBaseT_nuvex__ISequentialItemGenerator_nuvex__ISequentialListLayout_t",
        "nuvex::ListViewBase< nuvex::ISequentialItemGenerator,nuvex::ISequentialListLayout > *",
        &g_sequentialViewFormClass),
    B::Entry<ListView, To<ListViewForm>, To<Node>, To<IItemHost>, To<SceneGraphObject>, To<Asset>>(
        "_p_nuvex__ListView", "nuvex::ListView *", &g_listViewClass),
    B::Entry<SequentialListView, To<SequentialViewForm>, To<Node>, To<IItemHost>, To<SceneGraphObject>,
             To<Asset>>("_p_nuvex__SequentialListView", "nuvex::SequentialListView *",
                        &g_sequentialViewClass),
};

}  // namespace

const TypeTable kListLayoutTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
