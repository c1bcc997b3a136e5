// Script classes of the page tree: Page, PageGroup and the cursor over a
// group's pages in their order (ILUAMapIteratorIntPage). The tree belongs to
// the navigation: scripts borrow pages and groups, and a handle to one that
// has gone is refused. Only the cursor is the script's, by count.
#include <stdexcept>

#include "NavigationRows.h"
#include "corvane/ILUAMapIterator.h"
#include "nuvex/Component.h"
#include "veltra/Page.h"
#include "veltra/PageGroup.h"
#include "veltra/ShellComponent.h"

namespace Veltra::swig {

namespace {

using nuvex::swig::Counted;
using PageIterator = corvane::ILUAMapIterator<int, Page>;

// The new component as its own script class, stale once it has gone.
corvane::SwigScriptObject Attach(Page& page, const BString& name, nuvex::Group& parent) {
    nuvex::Component* component = page.Attach(name, &parent);
    return component ? component->GetKeptScriptObject() : corvane::SwigScriptObject();
}

// False when the page has no reference of that name. A group other than
// the one holding the component is refused: the component would be deleted
// while its real parent still holds it.
bool Detach(Page& page, const BString& name, nuvex::Group& parent) {
    ComponentReference* reference = page.ComponentExists(name);
    if (!reference) return false;
    const ShellComponent* component = reference->GetAttachedComponent();
    if (component && component->GetParent() && component->GetParent() != &parent)
        throw std::invalid_argument("Page:Detach: the component is not attached to that group");
    return page.Detach(name, &parent);
}

bool ComponentExists(Page& page, const BString& name) {
    return page.ComponentExists(name) != nullptr;
}

Counted<PageIterator> GetOrderedPages(PageGroup& group) {
    return {group.CreateOrderedPageIterator()};
}

const swig_lua_method kPageMethods[] = {
    {"Attach", B::Fn<&Attach>},
    {"Detach", B::Fn<&Detach>},
    {"ComponentExists", B::Fn<&ComponentExists>},
    {"GetPath", B::Fn<&Page::GetPath>},
    {"GetTitle", B::Fn<&Page::GetTitle>},
    {"GetVisibility", B::Fn<&Page::GetVisibility>},
    {nullptr, nullptr},
};
const swig_lua_attribute kPageAttributes[] = {
    {"Path", B::Fn<&Page::GetPath>, SWIG_Lua_set_immutable},
    {"Title", B::Fn<&Page::GetTitle>, SWIG_Lua_set_immutable},
    {"Visibility", B::Fn<&Page::GetVisibility>, SWIG_Lua_set_immutable},
    {"OnVisibilityChanged", GetEventAttribute<Page, &Page::OnVisibilityChanged>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_pageBases[] = {nullptr};
// Neither pages nor groups are ever the script's: no destructor.
swig_lua_class g_pageClass = {
    "Page",       B::Slot<Page>,       nullptr, nullptr, kPageMethods, kPageAttributes, g_pageBases,
    kNoBaseNames, &Page::s_pvSwigType,
};

const swig_lua_method kPageGroupMethods[] = {
    {"GetOrderedPages", B::Fn<&GetOrderedPages>},
    {"GetLevel", B::Fn<&PageGroup::GetLevel>},
    {"GetPath", B::Fn<&PageGroup::GetPath>},
    {nullptr, nullptr},
};
const swig_lua_attribute kPageGroupAttributes[] = {
    {"Pages", B::Fn<&GetOrderedPages>, SWIG_Lua_set_immutable},
    {"Level", B::Fn<&PageGroup::GetLevel>, SWIG_Lua_set_immutable},
    {"Path", B::Fn<&PageGroup::GetPath>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_pageGroupBases[] = {nullptr};
swig_lua_class g_pageGroupClass = {
    "PageGroup",      B::Slot<PageGroup>, nullptr,
    nullptr,          kPageGroupMethods,  kPageGroupAttributes,
    g_pageGroupBases, kNoBaseNames,       &PageGroup::s_pvSwigType,
};

const swig_lua_method kIteratorMethods[] = {
    {"First", B::Fn<&PageIterator::First>},       {"Next", B::Fn<&PageIterator::Next>},
    {"GetKey", B::Fn<&PageIterator::GetKey>},     {"GetValue", B::Fn<&PageIterator::GetValue>},
    {"GetCount", B::Fn<&PageIterator::GetCount>}, {nullptr, nullptr},
};
swig_lua_class* g_iteratorBases[] = {nullptr};
void* g_pvIteratorSwigType = nullptr;
// Handles hold a reference, given back when collected.
swig_lua_class g_iteratorClass = {
    "ILUAMapIteratorIntPage", B::Slot<PageIterator>, nullptr,         nullptr,
    kIteratorMethods,         kNoAttributes,         g_iteratorBases, kNoBaseNames,
    &g_pvIteratorSwigType,
};

const TypeEntry kEntries[] = {
    B::Entry<PageIterator>("_p_corvane__ILUAMapIteratorT_int_Veltra__Page_t",
                           "corvane::ILUAMapIterator<int,Veltra::Page > *|ILUAMapIteratorIntPage *",
                           &g_iteratorClass),
    B::Entry<Page>("_p_Veltra__Page", "Veltra::Page *", &g_pageClass),
    B::Entry<PageGroup>("_p_Veltra__PageGroup", "Veltra::PageGroup *", &g_pageGroupClass),
    B::Entry<nuvex::Group>("_p_nuvex__Group", "nuvex::Group *", nullptr),
};

}  // namespace

const TypeTable kPageTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::swig
