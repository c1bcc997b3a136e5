// Script classes of the communications settings: the manager, its items with
// their requirement vectors, the item collection and the engine's list
// generators over it.
#include <cstdint>

#include "MachineStatusModule.h"
#include "nuvex/swig/ItemLists.h"
#include "veltra/services/machine_status/CommunicationsSettings.h"

// Defined at global scope, because a member of a corvane template cannot be defined inside this
// module's namespace. It leaves one value on the stack in each case: the handle, or nil for a null
// item or a type that has no record yet.
void corvane::LuaEventArg<const Veltra::Services::MachineStatus::CommunicationsSettings::SettingsItem*>::Push(
    const LuaStateData& d,
    const Veltra::Services::MachineStatus::CommunicationsSettings::SettingsItem* value) {
    Veltra::Services::MachineStatus::swig::PushItem(d.L, value);
}

namespace Veltra::Services::MachineStatus::swig {

namespace {

using CommunicationsSettings::RequirementList;
using CommunicationsSettings::SettingsItem;
using CommunicationsSettings::SettingsItemCollection;
using CommunicationsSettings::SettingsItemManager;
using CommunicationsSettings::SettingsRequirements;
using CommunicationsSettings::SettingType;
using nuvex::swig::To;
using nuvex::swig::lists::ReleaseCollection;
using ItemList = nuvex::swig::lists::ItemList<MachineStatusModule, SettingsItem>;

// SettingsItemManager

Adopted<SettingsItemCollection> GetAllSettingsItems(SettingsItemManager& manager) {
    // The manager returns the collection with a reference for its caller. Adopted passes that
    // reference to the script, which gives it up on collection; a null result becomes nil.
    return {manager.GetAllSettingsItems()};
}

Dependent<corvane::detail::ILuaEvent> GetOnEnabledChanged(SettingsItemManager& manager) {
    // The event is a member of the manager, so it goes out as a dependent that keeps the manager
    // alive while a script holds the event.
    return {&manager.OnEnabledChanged};
}

const swig_lua_method kManagerMethods[] = {
    {"GetAllSettingsItems", B::Fn<&GetAllSettingsItems>},
    {"GetEnabled", B::Fn<&SettingsItemManager::GetEnabled>},
    {nullptr, nullptr},
};
// The immutable setter refuses assignment: scripts can connect to the event but not replace it.
const swig_lua_attribute kManagerAttributes[] = {
    {"OnEnabledChanged", B::Fn<&GetOnEnabledChanged>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_managerBases[] = {nullptr};
void* g_pvManagerSwigType = nullptr;
// The fields go by position: name, type slot, constructor, destructor, methods, attributes, bases,
// base names. With both constructor and destructor given, a script can make a manager of its own,
// which is destroyed when collected.
swig_lua_class g_managerClass = {
    "SettingsItemManager",
    B::Slot<SettingsItemManager>,
    B::Ctor<SettingsItemManager>,
    B::Delete<SettingsItemManager>,
    kManagerMethods,
    kManagerAttributes,
    g_managerBases,
    kNoBaseNames,
    &g_pvManagerSwigType,
};

// SettingsItem: its requirements are a part of it.

SettingType::Value GetType(const SettingsItem& item) {
    return item.Type;
}

Dependent<RequirementList> GetRequirements(SettingsItem& item) {
    // This points at the item's own vector, not a copy, so push_back or an index assignment in a
    // script changes the item, although the attribute itself cannot be assigned.
    return {&item.Requirements};
}

const swig_lua_attribute kItemAttributes[] = {
    {"Type", B::Fn<&GetType>, SWIG_Lua_set_immutable},
    {"Requirements", B::Fn<&GetRequirements>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_itemBases[] = {nullptr};
void* g_pvItemSwigType = nullptr;
// Scripts can construct items and then own them. Items that arrive through PushItem are borrowed
// and never reach this destructor by way of that handle.
swig_lua_class g_itemClass = {
    "SettingsItem",  B::Slot<SettingsItem>, B::Ctor<SettingsItem>, B::Delete<SettingsItem>, kNoMethods,
    kItemAttributes, g_itemBases,           kNoBaseNames,          &g_pvItemSwigType,
};

// vectorSettingsRequirementsValue: the ends of an empty vector and indexes
// past its end are script errors, never reads outside it.

// The element limit the vector reports, as on the phone.
constexpr uint32_t kMaxRequirements = 0x3FFFFFFF;

uint32_t Size(const RequirementList& list) {
    return static_cast<uint32_t>(list.size());
}
uint32_t MaxSize(const RequirementList&) {
    // The figure is only reported; PushBack does not compare against it.
    return kMaxRequirements;
}
bool Empty(const RequirementList& list) {
    return list.empty();
}
void Clear(RequirementList& list) {
    list.clear();
}
void PushBack(RequirementList& list, SettingsRequirements::Value requirement) {
    list.push_back(requirement);
}
void PopBack(RequirementList& list) {
    // The check has to come first, since pop_back on an empty std::vector is undefined behaviour;
    // front and back below have the same precondition.
    if (list.empty()) throw std::out_of_range("SWIG_IndexError:in vector::pop_back()");
    list.pop_back();
}
SettingsRequirements::Value Front(const RequirementList& list) {
    if (list.empty()) throw std::out_of_range("SWIG_IndexError:in vector::front()");
    return list.front();
}
SettingsRequirements::Value Back(const RequirementList& list) {
    if (list.empty()) throw std::out_of_range("SWIG_IndexError:in vector::back()");
    return list.back();
}

// An index is the number's whole part; compared unsigned, a negative one lies
// past the end as well.
bool ReadIndex(lua_State* L, const RequirementList& list, size_t& index) {
    // The number is read as 16.16 fixed point, and the shift drops the fraction: 2.75 is
    // 0x0002C000 and gives 2. For -1 the shift leaves -1, which becomes 4294967295 as unsigned and
    // fails the size test; -0.5 rounds down to -1 and fails too.
    const auto whole = static_cast<uint32_t>(lua_tofixed(L, 2) >> 16);
    index = whole;
    // The index is set even when this is false, so callers must test the result before using it.
    return whole < list.size();
}

RequirementList& Self(lua_State* L) {
    RequirementList* self = B::ToObject<RequirementList>(L, 1);
    // The dereference below relies on this call not returning.
    if (!self) nuvex::swig::RaiseArgumentError(L, 1);
    return *self;
}

// Member lookup brings every key the class does not know here: a name reads
// as nil.
int GetItem(lua_State* L) {
    // Lua calls this function directly and not through B::Fn, so it needs Guarded itself to keep
    // C++ exceptions from passing into Lua's own frames.
    return nuvex::swig::Guarded(L, [L] {
        const RequirementList& self = Self(L);
        if (!lua_isnumber(L, 2)) return 0;
        size_t index = 0;
        // Indexes start at 0, unlike Lua's tables: with three requirements, 0 to 2 are read and 3
        // throws.
        if (!ReadIndex(L, self, index)) throw std::out_of_range("SWIG_IndexError:in vector::__getitem__()");
        return B::Push(L, self[index]);
    });
}

// Assigning a name the class does not know is an error whose value is nil.
int SetItem(lua_State* L) {
    return nuvex::swig::Guarded(L, [L] {
        RequirementList& self = Self(L);
        if (!lua_isnumber(L, 2)) {
            lua_pushnil(L);
            // lua_error does not return, so the code below sees only keys that count as numbers.
            lua_error(L);
        }
        size_t index = 0;
        // Assignment never extends the vector: with two requirements, index 2 throws, and only
        // push_back adds a third.
        if (!ReadIndex(L, self, index)) throw std::out_of_range("SWIG_IndexError:in vector::__setitem__()");
        // The new value loses its fraction in the same way as the index: 1.5 is 0x00018000 and
        // stores 1.
        self[index] = static_cast<SettingsRequirements::Value>(lua_tofixed(L, 3) >> 16);
        return 0;
    });
}

// The last two functions read the Lua stack themselves and are listed bare; the others need B::Fn
// to convert their arguments and results.
const swig_lua_method kVectorMethods[] = {
    {"size", B::Fn<&Size>},
    {"max_size", B::Fn<&MaxSize>},
    {"empty", B::Fn<&Empty>},
    {"clear", B::Fn<&Clear>},
    {"push_back", B::Fn<&PushBack>},
    {"pop_back", B::Fn<&PopBack>},
    {"front", B::Fn<&Front>},
    {"back", B::Fn<&Back>},
    {"__getitem", GetItem},
    {"__setitem", SetItem},
    {nullptr, nullptr},
};
swig_lua_class* g_vectorBases[] = {nullptr};
void* g_pvVectorSwigType = nullptr;
// There is no constructor, so scripts cannot make a vector on its own; they get one from an item's
// Requirements.
swig_lua_class g_vectorClass = {
    "vectorSettingsRequirementsValue",
    B::Slot<RequirementList>,
    nullptr,
    B::Delete<RequirementList>,
    kVectorMethods,
    kNoAttributes,
    g_vectorBases,
    kNoBaseNames,
    &g_pvVectorSwigType,
};

// The collection and the generators.

swig_lua_class g_collectionClass = ItemList::CollectionClass("ICollectionSettingsItem");

// The base is found by its readable type name, so this text must match the one given to
// CollectionEntry below character for character; otherwise the class would not inherit the
// collection's methods.
const char* const kItemCollectionBaseNames[] = {
    "ICollection< Veltra::Services::CommunicationsSettings::SettingsItem > *", nullptr};
// One slot for the single base and one null as the end mark; classes without a base have only the
// end mark.
swig_lua_class* g_itemCollectionBases[] = {nullptr, nullptr};
void* g_pvItemCollectionSwigType = nullptr;
// Collected handles give up a reference here instead of deleting the object, because the
// collection is counted and others may still hold it.
swig_lua_class g_itemCollectionClass = {
    "SettingsItemCollection",
    B::Slot<SettingsItemCollection>,
    nullptr,
    &ReleaseCollection<SettingsItemCollection>,
    kNoMethods,
    kNoAttributes,
    g_itemCollectionBases,
    kItemCollectionBaseNames,
    &g_pvItemCollectionSwigType,
};

swig_lua_class g_generatorClass = ItemList::GeneratorClass("ItemGeneratorBaseSettingsItem");
// The second text names the base class and must equal the readable name in GeneratorEntry below.
swig_lua_class g_libraryClass = ItemList::LibraryGeneratorClass(
    "LibraryGeneratorSettingsItem",
    "nuvex::ItemGeneratorBase< Veltra::Services::CommunicationsSettings::SettingsItem > *");

// The integers of these two enumerations are in kConstants, next to the module's other constants.
swig_lua_class g_settingTypeClass = EnumerationClass<SettingType>::Make("SettingType");
swig_lua_class g_requirementsClass = EnumerationClass<SettingsRequirements>::Make("SettingsRequirements");

// The mangled names identify the types across modules, so changing one breaks the match with
// another module that uses the same type. The To arguments list the types a collection handle also
// converts to, so a function that expects the item collection or ICollectionNotify accepts it.
const TypeEntry kEntries[] = {
    B::Entry<SettingsItemManager>("_p_Veltra__Services__CommunicationsSettings__SettingsItemManager",
                                  "Veltra::Services::CommunicationsSettings::SettingsItemManager *",
                                  &g_managerClass),
    B::Entry<SettingsItem>("_p_Veltra__Services__CommunicationsSettings__SettingsItem",
                           "Veltra::Services::CommunicationsSettings::SettingsItem *", &g_itemClass),
    B::Entry<SettingsItemCollection, To<ItemList::Collection>, To<ICollectionNotify>>(
        "_p_Veltra__Services__CommunicationsSettings__SettingsItemCollection",
        "Veltra::Services::CommunicationsSettings::SettingsItemCollection *", &g_itemCollectionClass),
    B::Entry<SettingType>("_p_Veltra__Services__CommunicationsSettings__SettingType",
                          "Veltra::Services::CommunicationsSettings::SettingType *", &g_settingTypeClass),
    B::Entry<SettingsRequirements>("_p_Veltra__Services__CommunicationsSettings__SettingsRequirements",
                                   "Veltra::Services::CommunicationsSettings::SettingsRequirements *",
                                   &g_requirementsClass),
    B::Entry<RequirementList>(
        "_p_std__vectorT_Veltra__Services__CommunicationsSettings__SettingsRequirements__Value_t",
        "std::vector< Veltra::Services::CommunicationsSettings::SettingsRequirements::Value > *",
        &g_vectorClass),
    ItemList::CollectionEntry("_p_ICollectionT_Veltra__Services__CommunicationsSettings__SettingsItem_t",
                              "ICollection< Veltra::Services::CommunicationsSettings::SettingsItem > *",
                              &g_collectionClass),
    ItemList::GeneratorEntry(
        "_p_nuvex__ItemGeneratorBaseT_Veltra__Services__CommunicationsSettings__SettingsItem_t",
        "nuvex::ItemGeneratorBase< Veltra::Services::CommunicationsSettings::SettingsItem > *",
        &g_generatorClass),
    ItemList::LibraryGeneratorEntry(
        "_p_nuvex__LibraryGeneratorT_Veltra__Services__CommunicationsSettings__SettingsItem_t",
        "nuvex::LibraryGenerator< Veltra::Services::CommunicationsSettings::SettingsItem > *",
        &g_libraryClass),
};

}  // namespace

const TypeTable kCommunicationsSettingsTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::Services::MachineStatus::swig
