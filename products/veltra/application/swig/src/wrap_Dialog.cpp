// Script classes of the dialogs' data: the dialogs of "veltra.xml", the item
// tree of a simple dialog and the lists scripts fill from it (the children
// collection, its ICollection face and the engine's generators over dialog
// items). Dialogs and items belong to the configuration: scripts borrow them,
// and a handle turns stale when its object goes.
#include "CoreModule.h"
#include "DialogRows.h"
#include "nuvex/swig/ItemLists.h"
#include "veltra/Dialog.h"
#include "veltra/DialogItemEventArg.h"
#include "veltra/DialogRequest.h"

void corvane::LuaEventArg<const Veltra::DialogItem*>::Push(const LuaStateData& d,
                                                           const Veltra::DialogItem* value) {
    if (!value || !Veltra::swig::B::TypeOf<Veltra::DialogItem>()) {
        lua_pushnil(d.L);
        return;
    }
    Veltra::swig::B::Push(d.L, const_cast<Veltra::DialogItem*>(value));
}

namespace Veltra::swig {

namespace {

using nuvex::swig::Counted;
using nuvex::swig::To;
using ItemList = nuvex::swig::lists::ItemList<CoreModule, DialogItem>;
using Collection = ItemList::Collection;
using DialogItemCollection = DialogItem::Children;
using ItemGenerator = ItemList::ItemGenerator;
using LibraryGenerator = ItemList::LibraryGenerator;

// The enumerations.
swig_lua_class g_dialogTypeClass = EnumerationClass<DialogType>::Make("DialogType");
swig_lua_class g_exitTypeClass = EnumerationClass<DialogExitType>::Make("DialogExitType");

// Dialog

const swig_lua_method kDialogMethods[] = {
    {"GetPath", B::Fn<&Dialog::GetPath>},
    {nullptr, nullptr},
};
const swig_lua_attribute kDialogAttributes[] = {
    {"URL", B::Fn<&Dialog::GetPath>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_dialogBases[] = {nullptr};
swig_lua_class g_dialogClass = {
    "Dialog",          B::Slot<Dialog>, nullptr,      B::Delete<Dialog>,     kDialogMethods,
    kDialogAttributes, g_dialogBases,   kNoBaseNames, &Dialog::s_pvSwigType,
};

// DialogItem

// The children stay the item's: the script holds a reference to the
// collection of its own, so a kept handle outlives the item safely (the
// collection is emptied when the item goes).
Counted<DialogItemCollection> GetChildren(DialogItem& item) {
    return {item.GetChildren()};
}

const swig_lua_method kItemMethods[] = {
    {"GetHasChildren", B::Fn<&DialogItem::HasChildren>},
    {"GetName", B::Fn<&DialogItem::GetName>},
    {"GetTitle", B::Fn<&DialogItem::GetTitle>},
    {"GetChildren", B::Fn<&GetChildren>},
    {nullptr, nullptr},
};
const swig_lua_attribute kItemAttributes[] = {
    {"HasChildren", B::Fn<&DialogItem::HasChildren>, SWIG_Lua_set_immutable},
    {"Name", B::Fn<&DialogItem::GetName>, SWIG_Lua_set_immutable},
    {"Title", B::Fn<&DialogItem::GetTitle>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_itemBases[] = {nullptr};
swig_lua_class g_itemClass = {
    "DialogItem",    B::Slot<DialogItem>, nullptr,      B::Delete<DialogItem>,     kItemMethods,
    kItemAttributes, g_itemBases,         kNoBaseNames, &DialogItem::s_pvSwigType,
};

// DialogItemCollection (no members: scripts hand it to a generator) and its
// ICollection face ICollectionDialogItem.

const char* const kItemCollectionBaseNames[] = {"ICollection<Veltra::DialogItem > *", nullptr};
swig_lua_class* g_itemCollectionBases[] = {nullptr, nullptr};
void* g_pvItemCollectionSwigType = nullptr;
swig_lua_class g_itemCollectionClass = {
    "DialogItemCollection",
    B::Slot<DialogItemCollection>,
    nullptr,
    &nuvex::swig::lists::ReleaseCollection<DialogItemCollection>,
    kNoMethods,
    kNoAttributes,
    g_itemCollectionBases,
    kItemCollectionBaseNames,
    &g_pvItemCollectionSwigType,
};

swig_lua_class g_collectionClass = ItemList::CollectionClass("ICollectionDialogItem");

// ItemGeneratorBaseDialogItem and LibraryGeneratorDialogItem

swig_lua_class g_generatorClass = ItemList::GeneratorClass("ItemGeneratorBaseDialogItem");
swig_lua_class g_libraryClass = ItemList::LibraryGeneratorClass(
    "LibraryGeneratorDialogItem", "nuvex::ItemGeneratorBase<Veltra::DialogItem > *");

// The engine's list types and URL are declared with the XML classes.
const TypeEntry kEntries[] = {
    B::Entry<DialogType>("_p_Veltra__DialogType", "Veltra::DialogType *", &g_dialogTypeClass),
    B::Entry<DialogExitType>("_p_Veltra__DialogExitType", "Veltra::DialogExitType *", &g_exitTypeClass),
    B::Entry<Dialog>("_p_Veltra__Dialog", "Veltra::Dialog *", &g_dialogClass),
    B::Entry<DialogItem>("_p_Veltra__DialogItem", "Veltra::DialogItem *", &g_itemClass),
    B::Entry<DialogItemCollection, To<Collection>, To<ICollectionNotify>>(
        "_p_Veltra__SimplePtrCollectionT_Veltra__DialogItem_t", "Veltra::DialogItemCollection *",
        &g_itemCollectionClass),
    ItemList::CollectionEntry("_p_ICollectionT_Veltra__DialogItem_t", "ICollection<Veltra::DialogItem > *",
                              &g_collectionClass),
    ItemList::GeneratorEntry("_p_nuvex__ItemGeneratorBaseT_Veltra__DialogItem_t",
                             "nuvex::ItemGeneratorBase<Veltra::DialogItem > *", &g_generatorClass),
    ItemList::LibraryGeneratorEntry("_p_nuvex__LibraryGeneratorT_Veltra__DialogItem_t",
                                    "nuvex::LibraryGenerator<Veltra::DialogItem > *", &g_libraryClass),
};

}  // namespace

const TypeTable kDialogTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::swig
