// The launcher_svc module: the six launch managers with their items,
// collections and list generators, the asynchronous icon loader, and the
// now-playing controller with the "BOOL *" results of its commands and the
// three registry-value classes its attributes hand out.
#include <boost/intrusive_ptr.hpp>
#include <iterator>

#include "corvane/Vector3.h"
#include "nuvex/ListItem.h"
#include "nuvex/ListSequentialGenerator.h"
#include "nuvex/Node.h"
#include "nuvex/swig/ItemLists.h"
#include "nuvex/swig/OutParamClass.h"
#include "nuvex/swig/OwnedCopyArg.h"
#include "veltra/services/launcher/IconLoader.h"
#include "veltra/services/launcher/LauncherScriptModule.h"
#include "veltra/services/launcher/Managers.h"
#include "veltra/services/launcher/PlayerController.h"
#include "veltra/services/machine_status/RegistryValueClass.h"

namespace Veltra::Services::Launcher::swig {

// The script type record of each item class, filled when the module opens.
template <class Item>
struct ItemScriptType {
    // Null until the module opens. The item's class record carries the address of this pointer,
    // and OwnedCopyArg uses the pointer itself, which is how native events learn the script class
    // for their copies.
    static inline void* s_pvSwigType = nullptr;
};

}  // namespace Veltra::Services::Launcher::swig

// An item reaches a script function native code calls (a generator's
// ItemCreated) as a copy the script owns; nil before the module gave items
// their class.
template <class Item>
requires std::is_base_of_v<Veltra::Services::Launcher::LaunchItem, Item>
struct corvane::LuaEventArg<const Item*>
    : nuvex::swig::OwnedCopyArg<Item, Veltra::Services::Launcher::swig::ItemScriptType<Item>::s_pvSwigType> {
};

namespace Veltra::Services::Launcher::swig {

namespace {

// Declared but not defined here, as it serves only as a template argument. The binder, the lists
// and the value classes all take this same tag, which ties their type slots to one module; another
// tag in one of them would give it slots that kEntries does not fill.
struct LauncherModule;
using B = nuvex::swig::Binder<LauncherModule>;
using nuvex::swig::Dependent;
using nuvex::swig::Owned;
using nuvex::swig::To;
using nuvex::swig::TypeEntry;
using Veltra::Services::MachineStatus::RegistryValue;

// Ties the shared registry-value binding to this module's tag. The aliases below follow the script
// names and not the C++ types: UnsignedString wraps a value that is a string on both sides,
// UnsignedIntString a number shown as text, and UnsignedInt a plain number.
template <class V>
using ValueClass = Veltra::Services::MachineStatus::swig::RegistryValueClass<LauncherModule, V>;
using UnsignedString = ValueClass<
    RegistryValue<Veltra::Services::MachineStatus::string, Veltra::Services::MachineStatus::string>>;
using UnsignedIntString = ValueClass<RegistryValue<unsigned int, Veltra::Services::MachineStatus::string>>;
using UnsignedInt = ValueClass<RegistryValue<unsigned int, unsigned int>>;

// SWIG's runtime walks its tables until it meets a null name, so a class without members still
// needs a table with that one row. Leaving the end row out of any table here would make the walk
// run past the array.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};
// SWIG finds a base class by its readable type name, so this text must equal the one in
// LaunchItem's row of kEntries, letter for letter. If they differ, the items lose the methods they
// inherit, such as GetName and GetIndex.
const char* const kItemBaseNames[] = {"NTQ::Services::Launcher::LaunchItem *", nullptr};

// Items. The icon is a part of its item, which it keeps alive; a replaced
// icon stays with the item.

Dependent<nuvex::Image> GetIcon(LaunchItem& item) {
    return {item.GetIcon()};
}

// The item classes built by ItemClass reach these through their base, so their own tables list
// only what they add.
const swig_lua_method kItemMethods[] = {
    {"GetIcon", B::Fn<&GetIcon>},
    {"ClearIcon", B::Fn<&LaunchItem::ClearIcon>},
    {"GetName", B::Fn<&LaunchItem::GetName>},
    {"SetName", B::Fn<&LaunchItem::SetName>},
    {"GetIndex", B::Fn<&LaunchItem::GetIndex>},
    {"SetIndex", B::Fn<&LaunchItem::SetIndex>},
    {nullptr, nullptr},
};
swig_lua_class* g_itemBases[] = {nullptr};
// Without a constructor scripts cannot make a bare LaunchItem, only the kinds derived from it. The
// destructor is still given for objects that a script owns under this class.
swig_lua_class g_itemClass = {
    "LaunchItem", B::Slot<LaunchItem>, nullptr, B::Delete<LaunchItem>, kItemMethods, kNoAttributes,
    g_itemBases,  kNoBaseNames,        nullptr,
};

// Launch through the item's own class, so that only its objects are taken.
template <class Item>
bool Launch(Item& item) {
    return item.Launch();
}

// Used for ProgramItem alone. CompositeItem repeats the same five rows in a table of its own, so a
// change here does not reach it.
template <class Item>
struct PathMembers {
    static constexpr swig_lua_method kMethods[] = {
        {"Launch", B::Fn<&Launch<Item>>},           {"GetPath", B::Fn<&Item::GetPath>},
        {"SetPath", B::Fn<&Item::SetPath>},         {"GetIconPath", B::Fn<&Item::GetIconPath>},
        {"SetIconPath", B::Fn<&Item::SetIconPath>}, {nullptr, nullptr},
    };
};

// Scripts can read the read-only mark but get no setter for it; in the shown code the mark comes
// from the "IsReadOnly" registry value.
const swig_lua_method kCompositeMethods[] = {
    {"Launch", B::Fn<&Launch<CompositeItem>>},
    {"GetPath", B::Fn<&CompositeItem::GetPath>},
    {"SetPath", B::Fn<&CompositeItem::SetPath>},
    {"GetIconPath", B::Fn<&CompositeItem::GetIconPath>},
    {"SetIconPath", B::Fn<&CompositeItem::SetIconPath>},
    {"GetReadOnly", B::Fn<&CompositeItem::GetReadOnly>},
    {nullptr, nullptr},
};
// The attribute gives the same answer as the GetReadOnly method. SWIG_Lua_set_immutable turns an
// assignment from a script into a Lua error instead of dropping it silently.
const swig_lua_attribute kCompositeAttributes[] = {
    {"ReadOnly", B::Fn<&CompositeItem::GetReadOnly>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
// Start-menu items offer no icon path, so a script that handles several kinds must not call
// GetIconPath on all of them.
const swig_lua_method kFolderMethods[] = {
    {"Launch", B::Fn<&Launch<ProgramFolderItem>>},
    {"GetPath", B::Fn<&ProgramFolderItem::GetPath>},
    {"SetPath", B::Fn<&ProgramFolderItem::SetPath>},
    {nullptr, nullptr},
};
// These items have no path for scripts; a page is known by its page, component and library names,
// which VeltraReader fills in and which are not exposed here.
const swig_lua_method kVeltraMethods[] = {
    {"Launch", B::Fn<&VeltraItem::Launch>},
    {"Attach", B::Fn<&VeltraItem::Attach>},
    {nullptr, nullptr},
};
// Only launching is offered beyond the inherited members. The path that OperatorRegistry::ReadItem
// may have replaced cannot be read from a script through this class.
const swig_lua_method kOperatorMethods[] = {
    {"Launch", B::Fn<&Launch<OperatorItem>>},
    {nullptr, nullptr},
};
const swig_lua_method kPhoneMethods[] = {
    {"Launch", B::Fn<&PhoneItem::Launch>},
    {nullptr, nullptr},
};

// The name and path overload takes strings, numbers counting as strings.
bool TwoStrings(lua_State* L) {
    return lua_isstring(L, 1) && lua_isstring(L, 2);
}
// A script can build an empty item or pass two strings, name first and then path, the same order
// in which ScanFolder builds its items. TwoStrings decides whether the second form fits, so a call
// with a table or nil in either place does not reach that constructor.
constexpr lua_CFunction kNewFolderItem = B::Overload<
    "new_ProgramFolderItem", B::CtorCase<ProgramFolderItem>,
    nuvex::swig::Raw<2, B::Ctor<ProgramFolderItem, Bstrlib::BString, Bstrlib::BString>, &TwoStrings>>;

template <class Item>
struct ItemClass {
    // SWIG stores the resolved base class in the first place, which is why the array is writable
    // and starts with nulls; the second null ends the list. Each item kind has an array of its
    // own.
    static inline swig_lua_class* bases[] = {nullptr, nullptr};
    // Unless a constructor is passed, the class gets one without arguments, so scripts can create
    // each kind built this way. The last field is the address where the type record is stored at
    // opening, and it must belong to the same Item as the slot and the destructor.
    static swig_lua_class Make(const char* name, const swig_lua_method* methods,
                               const swig_lua_attribute* attributes = kNoAttributes,
                               lua_CFunction constructor = B::Ctor<Item>) {
        return {name,
                B::Slot<Item>,
                constructor,
                B::Delete<Item>,
                methods,
                attributes,
                bases,
                kItemBaseNames,
                &ItemScriptType<Item>::s_pvSwigType};
    }
};

// The text is the class name scripts use, so changing it breaks them even though the C++ code
// still compiles. The same holds for the other class names below.
swig_lua_class g_programItemClass =
    ItemClass<ProgramItem>::Make("ProgramItem", PathMembers<ProgramItem>::kMethods);
swig_lua_class g_compositeItemClass =
    ItemClass<CompositeItem>::Make("CompositeItem", kCompositeMethods, kCompositeAttributes);
// The one item class with its own constructor, because it can also be built from a name and a
// path.
swig_lua_class g_folderItemClass =
    ItemClass<ProgramFolderItem>::Make("ProgramFolderItem", kFolderMethods, kNoAttributes, kNewFolderItem);
swig_lua_class g_veltraItemClass = ItemClass<VeltraItem>::Make("VeltraItem", kVeltraMethods);
swig_lua_class g_operatorItemClass = ItemClass<OperatorItem>::Make("OperatorItem", kOperatorMethods);
swig_lua_class g_phoneItemClass = ItemClass<PhoneItem>::Make("PhoneItem", kPhoneMethods);

// Managers, their collections and generators, one set per item kind.

template <class Item, class Builder>
struct Kind {
    using Manager = LaunchManager<Item, Builder>;
    using List = nuvex::swig::lists::ItemList<LauncherModule, Item>;

    // Hands out a pointer to the manager's single instance, not a copy, so that each script works
    // on the same lists and the same event.
    static Manager* Instance() { return Manager::Instance(); }
    // A script's manager:Update(item) passes the manager as first argument, which matches this
    // plain function. The bool reaches the script as a real Lua boolean, unlike the results of the
    // player's commands.
    static bool Update(Manager& manager, const Item& item) { return manager.Update(item); }

    // The event's face, a part of the manager.
    static int GetOnUpdate(lua_State* L) {
        // Written by hand because it returns the address of a member under the type of its
        // interface. When the argument is not a manager, ReadSelf sets failed, and the function
        // leaves with no result pushed and without touching self.
        return nuvex::swig::Guarded(L, [L](int& failed) {
            Manager* self = nuvex::swig::detail::ReadSelf<LauncherModule, Manager>(L, failed);
            if (failed) return 0;
            // The conversion to the interface must happen here, in typed C++. The next call takes
            // the pointer along with a separate type record, and an address of the concrete event
            // under the interface's record would be wrong if the two did not start at the same
            // place.
            corvane::detail::ILuaEvent* event = &self->OnUpdate;
            SWIG_Lua_NewDepPointerObj(L, event, B::TypeOf<corvane::detail::ILuaEvent>());
            return 1;
        });
    }

    static constexpr swig_lua_method kManagerMethods[] = {
        {"GetLaunchItems", B::Fn<&Manager::GetLaunchItems>},
        {"Update", B::Fn<&Update>},
        {nullptr, nullptr},
    };
    // Scripts can use the event object but cannot put another in its place.
    static constexpr swig_lua_attribute kManagerAttributes[] = {
        {"OnUpdate", &GetOnUpdate, SWIG_Lua_set_immutable},
        {nullptr, nullptr, nullptr},
    };
    static inline swig_lua_class* managerBases[] = {nullptr};
    // No constructor and no destructor: a script gets a manager only from the Instance functions,
    // and the garbage collector must not delete an object that the native side shares.
    static swig_lua_class ManagerClass(const char* name) {
        return {name,         B::Slot<Manager>, nullptr, nullptr, kManagerMethods, kManagerAttributes,
                managerBases, kNoBaseNames,     nullptr};
    }

    // Filled by LaunchCollectionClass, because the base's name differs per kind. There is one pair
    // of arrays for each kind, so calling that function twice for a kind with different names
    // would change the base of the first class too.
    static inline const char* launchBaseNames[] = {nullptr, nullptr};
    static inline swig_lua_class* launchBases[] = {nullptr, nullptr};
    // The manager's view class: no members of its own.
    static swig_lua_class LaunchCollectionClass(const char* name, const char* collectionReadable) {
        // Only the pointer is kept, so the text must live as long as the program, as a string
        // literal does.
        launchBaseNames[0] = collectionReadable;
        // Collections end through ReleaseCollection and not through B::Delete as the items do, so
        // the two destructors must not be exchanged.
        return {name,        B::Slot<LICollection<Item>>,
                nullptr,     &nuvex::swig::lists::ReleaseCollection<LICollection<Item>>,
                kNoMethods,  kNoAttributes,
                launchBases, launchBaseNames,
                nullptr};
    }
    static constexpr TypeEntry LaunchCollectionEntry(const char* mangled, const char* readable,
                                                     swig_lua_class* cls) {
        // The two conversions let a script pass this view where a function wants the typed
        // collection or just the change notifier. Both targets need rows of their own in kEntries:
        // the first comes from the kind's CollectionEntry, the second stands among the engine's
        // types.
        return B::Entry<LICollection<Item>, To<typename List::Collection>, To<ICollectionNotify>>(
            mangled, readable, cls);
    }
};

using Programs = Kind<ProgramItem, ProgramBuilder>;
using Folders = Kind<ProgramFolderItem, ProgramFolderBuilder>;
using Pages = Kind<VeltraItem, VeltraBuilder>;
using Operators = Kind<OperatorItem, OperatorBuilder>;
using Phones = Kind<PhoneItem, PhoneBuilder>;
using Composites = Kind<CompositeItem, CompositeBuilder>;

// These records hold no Instance function; scripts call one such as ProgramManager_Instance from
// kFunctions to get the object.
swig_lua_class g_programManagerClass = Programs::ManagerClass("ProgramManager");
swig_lua_class g_folderManagerClass = Folders::ManagerClass("ProgramFolderManager");
swig_lua_class g_veltraManagerClass = Pages::ManagerClass("VeltraManager");
swig_lua_class g_operatorManagerClass = Operators::ManagerClass("OperatorManager");
swig_lua_class g_phoneManagerClass = Phones::ManagerClass("PhoneManager");
swig_lua_class g_compositeManagerClass = Composites::ManagerClass("CompositeManager");

// Adjacent string literals are joined, so the argument must be a quoted literal: "ProgramItem"
// gives "ICollection< NTQ::Services::Launcher::ProgramItem > *". The same macro writes the base
// name of a view class and the type name in kEntries, which keeps the two equal, as SWIG's lookup
// by name needs.
#define LAUNCHER_READABLE_COLLECTION(item) "ICollection< NTQ::Services::Launcher::" item " > *"
// Does the same for generators: the library generators name their base with it, and the type rows
// use it for the generators themselves.
#define LAUNCHER_READABLE_GENERATOR(item) "nuvex::ItemGeneratorBase< NTQ::Services::Launcher::" item " > *"

// The view class adds no members, so what a script can do with a program list comes from
// ICollectionProgramItem, its base.
swig_lua_class g_programLaunchClass =
    Programs::LaunchCollectionClass("ProgramItemCollection", LAUNCHER_READABLE_COLLECTION("ProgramItem"));
swig_lua_class g_folderLaunchClass = Folders::LaunchCollectionClass(
    "ProgramFolderItemCollection", LAUNCHER_READABLE_COLLECTION("ProgramFolderItem"));
swig_lua_class g_veltraLaunchClass =
    Pages::LaunchCollectionClass("VeltraItemCollection", LAUNCHER_READABLE_COLLECTION("VeltraItem"));
swig_lua_class g_operatorLaunchClass =
    Operators::LaunchCollectionClass("OperatorItemCollection", LAUNCHER_READABLE_COLLECTION("OperatorItem"));
swig_lua_class g_phoneLaunchClass =
    Phones::LaunchCollectionClass("PhoneItemCollection", LAUNCHER_READABLE_COLLECTION("PhoneItem"));
// The script name is CompositeCollection, without the "Item" that the other five view classes
// have. The mangled name in kEntries follows the same form, so both must be kept as they are.
swig_lua_class g_compositeLaunchClass =
    Composites::LaunchCollectionClass("CompositeCollection", LAUNCHER_READABLE_COLLECTION("CompositeItem"));

// GetItem answers the collection's own empty item outside it.
swig_lua_class g_programCollectionClass = Programs::List::FindingCollectionClass("ICollectionProgramItem");
swig_lua_class g_folderCollectionClass =
    Folders::List::FindingCollectionClass("ICollectionProgramFolderItem");
swig_lua_class g_veltraCollectionClass = Pages::List::FindingCollectionClass("ICollectionVeltraItem");
swig_lua_class g_operatorCollectionClass = Operators::List::FindingCollectionClass("ICollectionOperatorItem");
swig_lua_class g_phoneCollectionClass = Phones::List::FindingCollectionClass("ICollectionPhoneItem");
swig_lua_class g_compositeCollectionClass =
    Composites::List::FindingCollectionClass("ICollectionCompositeItem");

swig_lua_class g_programGeneratorClass = Programs::List::GeneratorClass("ProgramItemGenerator");
// Named without "Item", unlike the other generator classes in this group.
swig_lua_class g_folderGeneratorClass = Folders::List::GeneratorClass("ProgramFolderGenerator");
swig_lua_class g_veltraGeneratorClass = Pages::List::GeneratorClass("VeltraItemGenerator");
swig_lua_class g_operatorGeneratorClass = Operators::List::GeneratorClass("OperatorItemGenerator");
swig_lua_class g_phoneGeneratorClass = Phones::List::GeneratorClass("PhoneItemGenerator");
swig_lua_class g_compositeGeneratorClass = Composites::List::GeneratorClass("CompositeItemGenerator");

// A library generator names the item generator of its kind as base, so a script can use the base's
// members on it. The kind before List:: and the item in the macro must agree; a mismatch would
// compile and attach the wrong base.
swig_lua_class g_programLibraryClass = Programs::List::LibraryGeneratorClass(
    "ProgramLibraryGenerator", LAUNCHER_READABLE_GENERATOR("ProgramItem"));
swig_lua_class g_folderLibraryClass = Folders::List::LibraryGeneratorClass(
    "ProgramFolderLibraryGenerator", LAUNCHER_READABLE_GENERATOR("ProgramFolderItem"));
swig_lua_class g_veltraLibraryClass =
    Pages::List::LibraryGeneratorClass("VeltraLibraryGenerator", LAUNCHER_READABLE_GENERATOR("VeltraItem"));
swig_lua_class g_operatorLibraryClass = Operators::List::LibraryGeneratorClass(
    "OperatorLibraryGenerator", LAUNCHER_READABLE_GENERATOR("OperatorItem"));
swig_lua_class g_phoneLibraryClass =
    Phones::List::LibraryGeneratorClass("PhoneLibraryGenerator", LAUNCHER_READABLE_GENERATOR("PhoneItem"));
swig_lua_class g_compositeLibraryClass = Composites::List::LibraryGeneratorClass(
    "CompositeLibraryGenerator", LAUNCHER_READABLE_GENERATOR("CompositeItem"));

// The icon loader: counted, the script's object holds one reference. Its
// image and its event are parts of it, which keep it alive.

int NewIconLoader(lua_State* L) {
    // The local pointer holds a reference while the object is pushed and gives it up at the end,
    // which leaves the loader with the script's reference. If the push does not come about, that
    // same release frees the loader instead of leaking it.
    return nuvex::swig::Guarded(L, [L]() {
        boost::intrusive_ptr<AsyncIconLoader> loader(new AsyncIconLoader);
        return B::Push(L, nuvex::swig::Counted<AsyncIconLoader>{loader.get()});
    });
}

// Serves both the GetImage method and the Image attribute, so the two cannot give different
// pictures.
Dependent<nuvex::Image> GetLoadedImage(AsyncIconLoader& loader) {
    return {loader.GetImage()};
}

int GetOnComplete(lua_State* L) {
    // Works like the managers' GetOnUpdate: check the object first, then push the event as its
    // interface type, tied to the loader.
    return nuvex::swig::Guarded(L, [L](int& failed) {
        AsyncIconLoader* self = nuvex::swig::detail::ReadSelf<LauncherModule, AsyncIconLoader>(L, failed);
        if (failed) return 0;
        corvane::detail::ILuaEvent* event = &self->OnComplete;
        SWIG_Lua_NewDepPointerObj(L, event, B::TypeOf<corvane::detail::ILuaEvent>());
        return 1;
    });
}

// The calls a script makes on a loader; the picture and the completion event are offered as
// attributes in the table that follows.
const swig_lua_method kIconLoaderMethods[] = {
    {"BeginLoadIcon", B::Fn<&AsyncIconLoader::BeginLoadIcon>},
    {"GetImage", B::Fn<&GetLoadedImage>},
    {nullptr, nullptr},
};
const swig_lua_attribute kIconLoaderAttributes[] = {
    {"Image", B::Fn<&GetLoadedImage>, SWIG_Lua_set_immutable},
    {"OnComplete", &GetOnComplete, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
// One null, as the loader has no base class among the types here.
swig_lua_class* g_iconLoaderBases[] = {nullptr};
// Loader objects are only released, never destroyed by the collector.
swig_lua_class g_iconLoaderClass = {
    "AsyncIconLoader",
    B::Slot<AsyncIconLoader>,
    &NewIconLoader,
    nullptr,
    kIconLoaderMethods,
    kIconLoaderAttributes,
    g_iconLoaderBases,
    kNoBaseNames,
    &AsyncIconLoader::s_pvSwigType,
};

// The now-playing controller.

PlayerController* ControllerInstance() {
    // The controller is a function-local static, so the pointer stays good until the program ends.
    // Its class has no destructor, since deleting a static object would be an error.
    return &PlayerController::Instance();
}

// The commands' results reach scripts as objects holding 1 or 0.
template <bool (PlayerController::*Command)()>
Owned<BOOL> Sent(PlayerController& controller) {
    // Each call allocates a new number, which the script then owns and the collector deletes
    // through the BOOL class. In Lua any value but nil and false counts as true, so the object
    // passes an if test even when it holds 0; a script must look at the number, not at the object.
    return {new BOOL((controller.*Command)() ? TRUE : FALSE)};
}

template <auto Member>
Dependent<std::remove_reference_t<decltype(std::declval<PlayerController&>().*Member)>> Value(
    PlayerController& controller) {
    // Returns the address of the member inside the controller, not a copy:
    // Value<&PlayerController::Title> points at controller.Title. The return type strips the
    // reference that decltype adds for a member reached through an lvalue, because Dependent is
    // given the plain type.
    return {&(controller.*Member)};
}

// Makes one attribute row from a member pointer. Only replacing the member is refused; what the
// value object itself allows is decided by its own class.
template <auto Member>
constexpr swig_lua_attribute ReadOnly(const char* name) {
    return {name, B::Fn<&Value<Member>>, SWIG_Lua_set_immutable};
}

// The first four go through Sent and give BOOL objects. LoadAllSongs also sends a command but is
// bound directly, so it gives a plain boolean, like the queries and LaunchAudio after it. Scripts
// have to treat the two groups differently, so changing how one row is bound changes what its
// callers get.
const swig_lua_method kControllerMethods[] = {
    {"Play", B::Fn<&Sent<&PlayerController::Play>>},
    {"Pause", B::Fn<&Sent<&PlayerController::Pause>>},
    {"PlayNextSong", B::Fn<&Sent<&PlayerController::PlayNextSong>>},
    {"PlayPreviousSong", B::Fn<&Sent<&PlayerController::PlayPreviousSong>>},
    {"LoadAllSongs", B::Fn<&PlayerController::LoadAllSongs>},
    {"IsNextSong", B::Fn<&PlayerController::IsNextSong>},
    {"IsPrevSong", B::Fn<&PlayerController::IsPrevSong>},
    {"IsAduioEngin", B::Fn<&PlayerController::IsAduioEngin>},
    {"LaunchAudio", B::Fn<&PlayerController::LaunchAudio>},
    {nullptr, nullptr},
};
// Scripts receive the value objects themselves. The type of each member needs a class in kEntries,
// so a member with a new pair of types needs a registry-value class there as well as a row here.
const swig_lua_attribute kControllerAttributes[] = {
    ReadOnly<&PlayerController::Title>("Title"),
    ReadOnly<&PlayerController::ArtistName>("ArtistName"),
    ReadOnly<&PlayerController::RemainTime>("RemainTime"),
    ReadOnly<&PlayerController::Duration>("Duration"),
    ReadOnly<&PlayerController::PlayingIndex>("PlayingIndex"),
    ReadOnly<&PlayerController::Status>("Status"),
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_controllerBases[] = {nullptr};
// Neither constructor nor destructor is given; PlayerController_Instance is the way to the object.
swig_lua_class g_controllerClass = {
    "PlayerController",    B::Slot<PlayerController>, nullptr,      nullptr, kControllerMethods,
    kControllerAttributes, g_controllerBases,         kNoBaseNames, nullptr,
};

swig_lua_class* g_boolBases[] = {nullptr};
// Needs its destructor because Sent allocates each result with new. It has no constructor, methods
// or attributes, so a script can hold and pass on such an object but reads nothing through this
// class.
swig_lua_class g_boolClass = {
    "BOOL",        B::Slot<BOOL>, nullptr,      B::Delete<BOOL>, kNoMethods,
    kNoAttributes, g_boolBases,   kNoBaseNames, nullptr,
};

// The script names of the three value classes; this one wraps the string value, whatever its name
// says.
swig_lua_class g_unsignedString = UnsignedString::Class("registryvalue_unsignedstring");
swig_lua_class g_unsignedIntString = UnsignedIntString::Class("registryvalue_unsignedint_string");
swig_lua_class g_unsignedInt = UnsignedInt::Class("registryvalue_unsignedint");

// Gives the four type rows of one item kind: view, typed collection, item generator and library
// generator. K must be one of the Kind aliases and item a quoted literal, since the names are
// joined from it: "PhoneItem" becomes "_p_ICollectionT_NTQ__Services__Launcher__PhoneItem_t".
// There is no comma at the end, so the place of use adds it. K, item and the class records must
// all be of the same kind, which the compiler does not check for the records.
#define LAUNCHER_KIND_ENTRIES(K, item, launchMangled, launchReadable, launchClass, collectionClass,       \
                              generatorClass, libraryClass)                                               \
    K::LaunchCollectionEntry(launchMangled, launchReadable, launchClass),                                 \
        K::List::CollectionEntry("_p_ICollectionT_NTQ__Services__Launcher__" item "_t",                   \
                                 LAUNCHER_READABLE_COLLECTION(item), collectionClass),                    \
        K::List::GeneratorEntry("_p_nuvex__ItemGeneratorBaseT_NTQ__Services__Launcher__" item "_t",       \
                                LAUNCHER_READABLE_GENERATOR(item), generatorClass),                       \
        K::List::LibraryGeneratorEntry("_p_nuvex__LibraryGeneratorT_NTQ__Services__Launcher__" item "_t", \
                                       "nuvex::LibraryGenerator< NTQ::Services::Launcher::" item " > *",  \
                                       libraryClass)

// Lists the types the module knows. SWIG matches types between modules by these names, so they
// keep the NTQ prefix although the C++ namespace is Veltra. A To<> names a base the type may be
// passed as, and all bases must be listed, not just the nearest: IListItem names Node,
// SceneGraphObject and Asset. A null class means that the type can be passed around but gets no
// script class from this row. A type used in a binding but absent here would have no record to be
// checked or pushed with.
const TypeEntry kEntries[] = {
    B::Entry<AsyncIconLoader>("_p_NTQ__Services__Launcher__AsyncIconLoader",
                              "NTQ::Services::Launcher::AsyncIconLoader *", &g_iconLoaderClass),
    B::Entry<LaunchItem>("_p_NTQ__Services__Launcher__LaunchItem", "NTQ::Services::Launcher::LaunchItem *",
                         &g_itemClass),
    B::Entry<CompositeItem, To<LaunchItem>>("_p_NTQ__Services__Launcher__CompositeItem",
                                            "NTQ::Services::Launcher::CompositeItem *",
                                            &g_compositeItemClass),
    B::Entry<VeltraItem, To<LaunchItem>>("_p_NTQ__Services__Launcher__VeltraItem",
                                         "NTQ::Services::Launcher::VeltraItem *", &g_veltraItemClass),
    B::Entry<OperatorItem, To<LaunchItem>>("_p_NTQ__Services__Launcher__OperatorItem",
                                           "NTQ::Services::Launcher::OperatorItem *", &g_operatorItemClass),
    B::Entry<PhoneItem, To<LaunchItem>>("_p_NTQ__Services__Launcher__PhoneItem",
                                        "NTQ::Services::Launcher::PhoneItem *", &g_phoneItemClass),
    B::Entry<ProgramFolderItem, To<LaunchItem>>("_p_NTQ__Services__Launcher__ProgramFolderItem",
                                                "NTQ::Services::Launcher::ProgramFolderItem *",
                                                &g_folderItemClass),
    B::Entry<ProgramItem, To<LaunchItem>>("_p_NTQ__Services__Launcher__ProgramItem",
                                          "NTQ::Services::Launcher::ProgramItem *", &g_programItemClass),
    B::Entry<Composites::Manager>(
        "_p_NTQ__Services__Launcher__LaunchManagerT_NTQ__Services__Launcher__CompositeItem_NTQ__Services__"
        "Launcher__CompositeBuilder_t",
        "NTQ::Services::Launcher::LaunchManager< "
        "NTQ::Services::Launcher::CompositeItem,NTQ::Services::Launcher::CompositeBuilder > *",
        &g_compositeManagerClass),
    B::Entry<Pages::Manager>("_p_NTQ__Services__Launcher__LaunchManagerT_NTQ__Services__Launcher__VeltraItem_"
                             "NTQ__Services__Launcher__VeltraBuilder_t",
                             "NTQ::Services::Launcher::LaunchManager< "
                             "NTQ::Services::Launcher::VeltraItem,NTQ::Services::Launcher::VeltraBuilder > *",
                             &g_veltraManagerClass),
    B::Entry<Operators::Manager>(
        "_p_NTQ__Services__Launcher__LaunchManagerT_NTQ__Services__Launcher__OperatorItem_NTQ__Services__"
        "Launcher__OperatorBuilder_t",
        "NTQ::Services::Launcher::LaunchManager< "
        "NTQ::Services::Launcher::OperatorItem,NTQ::Services::Launcher::OperatorBuilder > *",
        &g_operatorManagerClass),
    B::Entry<Phones::Manager>("_p_NTQ__Services__Launcher__LaunchManagerT_NTQ__Services__Launcher__PhoneItem_"
                              "NTQ__Services__Launcher__PhoneBuilder_t",
                              "NTQ::Services::Launcher::LaunchManager< "
                              "NTQ::Services::Launcher::PhoneItem,NTQ::Services::Launcher::PhoneBuilder > *",
                              &g_phoneManagerClass),
    B::Entry<Folders::Manager>(
        "_p_NTQ__Services__Launcher__LaunchManagerT_NTQ__Services__Launcher__ProgramFolderItem_NTQ__Services_"
        "_Launcher__ProgramFolderBuilder_t",
        "NTQ::Services::Launcher::LaunchManager< "
        "NTQ::Services::Launcher::ProgramFolderItem,NTQ::Services::Launcher::ProgramFolderBuilder > *",
        &g_folderManagerClass),
    B::Entry<Programs::Manager>(
        "_p_NTQ__Services__Launcher__LaunchManagerT_NTQ__Services__Launcher__ProgramItem_NTQ__Services__"
        "Launcher__ProgramBuilder_t",
        "NTQ::Services::Launcher::LaunchManager< "
        "NTQ::Services::Launcher::ProgramItem,NTQ::Services::Launcher::ProgramBuilder > *",
        &g_programManagerClass),
    LAUNCHER_KIND_ENTRIES(Composites, "CompositeItem", "_p_NTQ__Services__Launcher__CompositeCollection",
                          "NTQ::Services::Launcher::CompositeCollection *", &g_compositeLaunchClass,
                          &g_compositeCollectionClass, &g_compositeGeneratorClass, &g_compositeLibraryClass),
    LAUNCHER_KIND_ENTRIES(Pages, "VeltraItem", "_p_NTQ__Services__Launcher__VeltraItemCollection",
                          "NTQ::Services::Launcher::VeltraItemCollection *", &g_veltraLaunchClass,
                          &g_veltraCollectionClass, &g_veltraGeneratorClass, &g_veltraLibraryClass),
    LAUNCHER_KIND_ENTRIES(Operators, "OperatorItem", "_p_NTQ__Services__Launcher__OperatorItemCollection",
                          "NTQ::Services::Launcher::OperatorItemCollection *", &g_operatorLaunchClass,
                          &g_operatorCollectionClass, &g_operatorGeneratorClass, &g_operatorLibraryClass),
    LAUNCHER_KIND_ENTRIES(Phones, "PhoneItem", "_p_NTQ__Services__Launcher__PhoneItemCollection",
                          "NTQ::Services::Launcher::PhoneItemCollection *", &g_phoneLaunchClass,
                          &g_phoneCollectionClass, &g_phoneGeneratorClass, &g_phoneLibraryClass),
    LAUNCHER_KIND_ENTRIES(Folders, "ProgramFolderItem",
                          "_p_NTQ__Services__Launcher__ProgramFolderItemCollection",
                          "NTQ::Services::Launcher::ProgramFolderItemCollection *", &g_folderLaunchClass,
                          &g_folderCollectionClass, &g_folderGeneratorClass, &g_folderLibraryClass),
    LAUNCHER_KIND_ENTRIES(Programs, "ProgramItem", "_p_NTQ__Services__Launcher__ProgramItemCollection",
                          "NTQ::Services::Launcher::ProgramItemCollection *", &g_programLaunchClass,
                          &g_programCollectionClass, &g_programGeneratorClass, &g_programLibraryClass),
    B::Entry<PlayerController>("_p_NTQ__Services__Launcher__PlayerController", "PlayerController *",
                               &g_controllerClass),
    B::Entry<BOOL>("_p_BOOL", "BOOL *", &g_boolClass),
    UnsignedString::Entry(&g_unsignedString),
    UnsignedIntString::Entry(&g_unsignedIntString),
    UnsignedInt::Entry(&g_unsignedInt),
    nuvex::swig::OutParamBoolClass<LauncherModule>::Entry(),
    // The system's string as an object: no module gives it a class.
    B::Entry<Veltra::Services::MachineStatus::string>("_p_Veltra__string", "Veltra::string *", nullptr),
    // Classes of the engine's module.
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
    B::Entry<ICollectionNotify>("_p_ICollectionNotify", "ICollectionNotify *", nullptr),
    B::Entry<nuvex::Asset>("_p_nuvex__Asset", "nuvex::Asset *", nullptr),
    B::Entry<nuvex::SceneGraphObject, To<nuvex::Asset>>("_p_nuvex__SceneGraphObject",
                                                        "nuvex::SceneGraphObject *", nullptr),
    B::Entry<nuvex::Node, To<nuvex::SceneGraphObject>, To<nuvex::Asset>>("_p_nuvex__Node", "nuvex::Node *",
                                                                         nullptr),
    B::Entry<nuvex::Movie>("_p_nuvex__Movie", "nuvex::Movie *", nullptr),
    B::Entry<nuvex::Image>("_p_nuvex__Image", "nuvex::Image *", nullptr),
    B::Entry<nuvex::IGenerator>("_p_nuvex__IGenerator", "nuvex::IGenerator *", nullptr),
    B::Entry<nuvex::IItemGenerator>("_p_nuvex__IItemGenerator", "nuvex::IItemGenerator *", nullptr),
    B::Entry<nuvex::ILibraryGenerator>("_p_nuvex__ILibraryGenerator", "nuvex::ILibraryGenerator *", nullptr),
    B::Entry<nuvex::ISequentialItemGenerator, To<nuvex::IGenerator>>(
        "_p_nuvex__ISequentialItemGenerator", "nuvex::ISequentialItemGenerator *", nullptr),
    B::Entry<nuvex::IListItem, To<nuvex::Node>, To<nuvex::SceneGraphObject>, To<nuvex::Asset>>(
        "_p_nuvex__IListItem", "nuvex::IListItem *", nullptr),
    B::Entry<nuvex::IListItem*>("_p_p_nuvex__IListItem", "nuvex::IListItem **", nullptr),
    B::Entry<nuvex::Vector3>("_p_nuvex__Vector3", "nuvex::Vector3 *", nullptr),
    B::Entry<nuvex::Vector3F>("_p_nuvex__Vector3F", "nuvex::Vector3F *", nullptr),
    // The list views' out-parameters, which reach their slots only while the
    // call-out lasts.
    nuvex::swig::ListOutParamClasses<LauncherModule>::ItemEntry(),
    nuvex::swig::ListOutParamClasses<LauncherModule>::PositionEntry(),
    nuvex::swig::ListOutParamClasses<LauncherModule>::SizeEntry(),
};
// The size is taken from the array, so a new row in kEntries needs no count changed.
const nuvex::swig::TypeTable kTypes = {kEntries, std::size(kEntries)};
// A list of tables closed by a null; this module has a single one.
const nuvex::swig::TypeTable* const kTypeTables[] = {&kTypes, nullptr};

// The active index takes the number's integer part.
int GetActiveIndex() {
    // A static call without an item: the active index belongs to the ProgramItem class as a whole
    // and not to one program in a list.
    return ProgramItem::GetActiveIndex();
}
void SetActiveIndex(int index) {
    ProgramItem::SetActiveIndex(index);
}

// Lua has no static member functions, so they appear as flat functions named after class and
// function, such as ProgramItem_GetActiveIndex. The six manager functions and the one for the
// controller are where scripts start, since none of those classes can be constructed.
const swig_lua_method kFunctions[] = {
    {"ProgramItem_GetActiveIndex", B::Fn<&GetActiveIndex>},
    {"ProgramItem_SetActiveIndex", B::Fn<&SetActiveIndex>},
    {"ProgramManager_Instance", B::Fn<&Programs::Instance>},
    {"ProgramFolderManager_Instance", B::Fn<&Folders::Instance>},
    {"VeltraManager_Instance", B::Fn<&Pages::Instance>},
    {"OperatorManager_Instance", B::Fn<&Operators::Instance>},
    {"PhoneManager_Instance", B::Fn<&Phones::Instance>},
    {"CompositeManager_Instance", B::Fn<&Composites::Instance>},
    {"PlayerController_Instance", B::Fn<&ControllerInstance>},
    {nullptr, nullptr},
};
// The module has no constants. The single row with type 0 is the end mark that SWIG's loop looks
// for.
const swig_lua_const_info kConstants[] = {{0, nullptr, 0, 0, nullptr, nullptr}};

// Not const, as OpenModule takes it by plain reference. It exists once in the process, so all Lua
// states that open the module share the definition and the class records behind it.
nuvex::swig::ModuleDefinition g_module{kTypeTables, kFunctions, kConstants};

}  // namespace

}  // namespace Veltra::Services::Launcher::swig

// The item classes get their script types during this call. An event raised for an item before the
// first opening therefore hands its script nil in place of the item.
int luaopen_launcher_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::Services::Launcher::swig::g_module);
}
