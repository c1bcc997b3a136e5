// The citrel_svc module: CitrelStatus over the machine-status module's
// classes, the clock value class, the download catalogue with its list
// classes, and the module functions Citrel_NavigateTo and
// CitrelPhotos_GetStatus.
#include "veltra/operators/citrel/citrelluabindings.h"

#include "nuvex/ListGenerator.h"
#include "nuvex/Movie.h"
#include "nuvex/swig/Binder.h"
#include "nuvex/swig/ItemLists.h"
#include "nuvex/swig/OutParamClass.h"
#include "nuvex/swig/Parts.h"
#include "veltra/operators/citrel/CitrelDownloads.h"
#include "veltra/operators/citrel/CitrelStatus.h"
#include "veltra/services/machine_status/RegistryValueClass.h"

// Gives the clock value's type the two names it is registered under. The specialization has to
// come before ClockTypeClass and kEntries use it, since a template may not be specialized after it
// has been instantiated for the same type. swig_type returns the readable name to scripts.
template <>
struct Veltra::Services::MachineStatus::swig::RegistryValueTypeName<
    Veltra::Operators::Citrel::CitrelStatus::ClockTypeValue> {
    static constexpr const char* kMangled =
        "_p_Veltra__Services__RegistryValueT_unsigned_int_Veltra__Operators__Citrel__ClockTypes__Value_t";
    static constexpr const char* kReadable =
        "Veltra::Services::RegistryValue< unsigned int,Veltra::Operators::Citrel::ClockTypes::Value > *";
};

namespace Veltra::Operators::Citrel::swig {

namespace {

// A tag that is declared and never defined. As a template argument it gives this module its own
// instantiations of the binder's templates, apart from those made with another module's tag.
struct CitrelModule;
using B = nuvex::swig::Binder<CitrelModule>;
using nuvex::swig::Dependent;
using nuvex::swig::To;
using nuvex::swig::TypeEntry;
using Veltra::Services::MachineStatus::MachineStatus;
using Veltra::Services::MachineStatus::swig::RegistryValueTypeName;
using CategoryList = nuvex::swig::lists::ItemList<CitrelModule, CitrelCategory>;
using ClockTypeClass =
    Veltra::Services::MachineStatus::swig::RegistryValueClass<CitrelModule, CitrelStatus::ClockTypeValue>;

// A table that consists of its terminator: readers walk to the null name, so a class without
// methods still needs the array.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

template <class T>
using NameClass = nuvex::swig::NameClass<CitrelModule, T>;

// CitrelStatus: each value is a part of the status, which it keeps alive.

#define CITREL_STATUS_PROPERTY(name) \
    { #name, B::Fn < &nuvex::swig::Part < &CitrelStatus::name> ::Get>, SWIG_Lua_set_immutable }

// Reading an attribute hands out the value object itself. Assigning to the attribute is refused,
// so "status.ClockType = 1" raises an error, whereas "status.AnalogXPosition.Value = 40" goes
// through the value object's own class. The macro makes the script name and the member pointer
// from one word, so the two can't drift apart. The row of nulls ends the table and must stay last.
const swig_lua_attribute kStatusAttributes[] = {
    CITREL_STATUS_PROPERTY(ClockType),
    CITREL_STATUS_PROPERTY(AnalogXPosition),
    CITREL_STATUS_PROPERTY(AnalogYPosition),
    CITREL_STATUS_PROPERTY(DigitalXPosition),
    CITREL_STATUS_PROPERTY(DigitalYPosition),
    CITREL_STATUS_PROPERTY(CallPlanPath),
    CITREL_STATUS_PROPERTY(CallPlanArguments),
    CITREL_STATUS_PROPERTY(DeviceStatusPath),
    CITREL_STATUS_PROPERTY(DeviceStatusArguments),
    CITREL_STATUS_PROPERTY(HomeSettingsPath),
    CITREL_STATUS_PROPERTY(HomeSettingsArguments),
    CITREL_STATUS_PROPERTY(SearchPath),
    CITREL_STATUS_PROPERTY(SearchArguments),
    CITREL_STATUS_PROPERTY(RecentEventsPath),
    CITREL_STATUS_PROPERTY(RecentEventsArguments),
    {nullptr, nullptr, nullptr},
};

#undef CITREL_STATUS_PROPERTY

// The base class belongs to the machine-status module, so it is given by its readable type name
// instead of by address. The text must match the name that type is registered under, as the
// MachineStatus entry in kEntries also does.
const char* const kStatusBaseNames[] = {"Veltra::Services::MachineStatus *", nullptr};
// Slot 0 is for the class found through kStatusBaseNames and slot 1 is the terminator. Another
// base name needs another slot here.
swig_lua_class* g_statusBases[] = {nullptr, nullptr};
void* g_pvStatusSwigType = nullptr;
// Scripts can both create and delete a status, hence the constructor and the destructor. Members
// it shares with every machine status, such as WifiOn, come through the base and are not listed in
// kStatusAttributes.
swig_lua_class g_statusClass = {
    "CitrelStatus",    B::Slot<CitrelStatus>, B::Ctor<CitrelStatus>, B::Delete<CitrelStatus>, kNoMethods,
    kStatusAttributes, g_statusBases,         kStatusBaseNames,      &g_pvStatusSwigType,
};

// The clock value needs a class from this module because its template arguments include
// ClockTypes. The position and text values use types the machine-status module already gives a
// class, so below they appear just as ForeignValue entries.
swig_lua_class g_clockTypeValueClass = ClockTypeClass::Class("registryvalue_unsignedint_clocktypes_value");

swig_lua_class g_clockTypesClass = NameClass<ClockTypes>::Make("ClockTypes");
swig_lua_class g_locationClass = NameClass<CitrelLocation>::Make("CitrelLocation");
swig_lua_class g_citrelClass = NameClass<Citrel>::Make("Citrel");
swig_lua_class g_photosClass = NameClass<CitrelPhotos>::Make("CitrelPhotos");

// The download catalogue.

const swig_lua_method kCategoryMethods[] = {
    {"GetCategoryName", B::Fn<&CitrelCategory::GetCategoryName>},
    {"GetCategoryIcon", B::Fn<&CitrelCategory::GetCategoryIcon>},
    {"GetCategoryId", B::Fn<&CitrelCategory::GetCategoryId>},
    {"GetThumbnailIcon", B::Fn<&CitrelCategory::GetThumbnailIcon>},
    {"GetThumbnailTitle", B::Fn<&CitrelCategory::GetThumbnailTitle>},
    {"GetThumbnailCopyright", B::Fn<&CitrelCategory::GetThumbnailCopyright>},
    {"GetThubmnailIsNew", B::Fn<&CitrelCategory::GetThubmnailIsNew>},
    {nullptr, nullptr},
};
// Holds nothing but the terminator, in step with kNoBaseNames: a category has no base class for
// scripts.
swig_lua_class* g_categoryBases[] = {nullptr};
// Scripts get categories from collections; they make none.
swig_lua_class g_categoryClass = {
    "CitrelCategory", B::Slot<CitrelCategory>, nullptr,      B::Delete<CitrelCategory>,     kCategoryMethods,
    kNoAttributes,    g_categoryBases,         kNoBaseNames, &CitrelCategory::s_pvSwigType,
};

// Scripts call these with a colon, so the wrapper is argument 1 and a category is argument 2. That
// is why w:LaunchCategory(nil) reports "Invalid argument 2".
const swig_lua_method kWrapperMethods[] = {
    {"NewContentAvailable", B::Fn<&CitrelDownloadsWrapper::NewContentAvailable>},
    {"UpdateNow", B::Fn<&CitrelDownloadsWrapper::UpdateNow>},
    {"LaunchCategory", B::Fn<&CitrelDownloadsWrapper::LaunchCategory>},
    {"LaunchSettings", B::Fn<&CitrelDownloadsWrapper::LaunchSettings>},
    {"LaunchAbout", B::Fn<&CitrelDownloadsWrapper::LaunchAbout>},
    {"GetCategoryCount", B::Fn<&CitrelDownloadsWrapper::GetCategoryCount>},
    {"GetCategories", B::Fn<&CitrelDownloadsWrapper::GetCategories>},
    {"GetNextThumbnail", B::Fn<&CitrelDownloadsWrapper::GetNextThumbnail>},
    {"SetNextThumbnail", B::Fn<&CitrelDownloadsWrapper::SetNextThumbnail>},
    {"LaunchCurrentThumbnail", B::Fn<&CitrelDownloadsWrapper::LaunchCurrentThumbnail>},
    {nullptr, nullptr},
};
swig_lua_class* g_wrapperBases[] = {nullptr};
// Unlike a category, a wrapper has a script constructor, and it is where scripts get their
// categories from. It can be made while the operator's library is missing; its methods then answer
// false, zero or an empty collection.
swig_lua_class g_wrapperClass = {
    "CitrelDownloadsWrapper",
    B::Slot<CitrelDownloadsWrapper>,
    B::Ctor<CitrelDownloadsWrapper>,
    B::Delete<CitrelDownloadsWrapper>,
    kWrapperMethods,
    kNoAttributes,
    g_wrapperBases,
    kNoBaseNames,
    nullptr,
};

swig_lua_class g_collectionClass = CategoryList::FindingCollectionClass("ICollectionCitrelCategory");

// Used twice: as the base name of the simple collection's class and as the readable name of the
// interface's entry in kEntries. The base is looked up by this text, so one constant keeps the two
// equal.
constexpr char kCollectionReadable[] = "ICollection< Veltra::Operators::Citrel::CitrelCategory > *";
swig_lua_class g_simpleCollectionClass = CategoryList::Filled<CitrelCategoryCollection, true>::Class(
    "SimpleCollectionCitrelCategory", kCollectionReadable);

swig_lua_class g_generatorClass = CategoryList::GeneratorClass("ItemGeneratorBaseCitrelCategory");
// The second string names the base class and must equal, character for character, the readable
// name in the GeneratorEntry of kEntries.
swig_lua_class g_libraryClass = CategoryList::LibraryGeneratorClass(
    "LibraryGeneratorCitrelCategory",
    "nuvex::ItemGeneratorBase< Veltra::Operators::Citrel::CitrelCategory > *");

template <class V>
constexpr TypeEntry ForeignValue() {
    // The null class says that this module knows the type but adds no class for it. Both names
    // come from RegistryValueTypeName, so they agree with the names the trait gives wherever else
    // it is used.
    return B::Entry<V>(RegistryValueTypeName<V>::kMangled, RegistryValueTypeName<V>::kReadable, nullptr);
}

// Every C++ type that crosses between scripts and this module has its entry here: a mangled name,
// a readable name and the script class, or null where this module has none to give. Each To<> adds
// a conversion to a base, so a CitrelStatus is accepted where a MachineStatus is expected, and a
// filled collection serves both as the collection interface and as ICollectionNotify. A new type
// needs an entry here besides its class.
const TypeEntry kEntries[] = {
    B::Entry<CitrelStatus, To<MachineStatus>>("_p_Veltra__Operators__Citrel__CitrelStatus",
                                              "Veltra::Operators::Citrel::CitrelStatus *", &g_statusClass),
    ClockTypeClass::Entry(&g_clockTypeValueClass),
    B::Entry<ClockTypes>("_p_Veltra__Operators__Citrel__ClockTypes",
                         "Veltra::Operators::Citrel::ClockTypes *", &g_clockTypesClass),
    B::Entry<CitrelLocation>("_p_Veltra__Operators__Citrel__CitrelLocation",
                             "Veltra::Operators::Citrel::CitrelLocation *", &g_locationClass),
    B::Entry<Citrel>("_p_Veltra__Operators__Citrel__Citrel", "Veltra::Operators::Citrel::Citrel *",
                     &g_citrelClass),
    B::Entry<CitrelPhotos>("_p_Veltra__Operators__Citrel__CitrelPhotos",
                           "Veltra::Operators::Citrel::CitrelPhotos *", &g_photosClass),
    B::Entry<CitrelCategory>("_p_Veltra__Operators__Citrel__CitrelCategory",
                             "Veltra::Operators::Citrel::CitrelCategory *", &g_categoryClass),
    B::Entry<CitrelDownloadsWrapper>("_p_Veltra__Operators__Citrel__CitrelDownloadsWrapper",
                                     "Veltra::Operators::Citrel::CitrelDownloadsWrapper *", &g_wrapperClass),
    CategoryList::CollectionEntry("_p_ICollectionT_Veltra__Operators__Citrel__CitrelCategory_t",
                                  kCollectionReadable, &g_collectionClass),
    B::Entry<CitrelCategoryCollection, To<CategoryList::Collection>, To<ICollectionNotify>>(
        "_p_Veltra__SimpleCollectionT_Veltra__Operators__Citrel__CitrelCategory_t",
        "Veltra::SimpleCollection< Veltra::Operators::Citrel::CitrelCategory > *", &g_simpleCollectionClass),
    CategoryList::GeneratorEntry("_p_nuvex__ItemGeneratorBaseT_Veltra__Operators__Citrel__CitrelCategory_t",
                                 "nuvex::ItemGeneratorBase< Veltra::Operators::Citrel::CitrelCategory > *",
                                 &g_generatorClass),
    CategoryList::LibraryGeneratorEntry(
        "_p_nuvex__LibraryGeneratorT_Veltra__Operators__Citrel__CitrelCategory_t",
        "nuvex::LibraryGenerator< Veltra::Operators::Citrel::CitrelCategory > *", &g_libraryClass),
    nuvex::swig::OutParamBoolClass<CitrelModule>::Entry(),
    // The system's string as an object: no module gives it a class.
    B::Entry<Veltra::Services::MachineStatus::string>("_p_Veltra__string", "Veltra::string *", nullptr),
    // Classes of the machine-status and the engine's modules.
    B::Entry<MachineStatus>("_p_Veltra__Services__MachineStatus", "Veltra::Services::MachineStatus *",
                            nullptr),
    ForeignValue<CitrelStatus::PositionValue>(),
    ForeignValue<CitrelStatus::TextValue>(),
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
    B::Entry<nuvex::Asset>("_p_nuvex__Asset", "nuvex::Asset *", nullptr),
    B::Entry<nuvex::Movie>("_p_nuvex__Movie", "nuvex::Movie *", nullptr),
    B::Entry<ICollectionNotify>("_p_ICollectionNotify", "ICollectionNotify *", nullptr),
    B::Entry<nuvex::IGenerator>("_p_nuvex__IGenerator", "nuvex::IGenerator *", nullptr),
    B::Entry<nuvex::IItemGenerator>("_p_nuvex__IItemGenerator", "nuvex::IItemGenerator *", nullptr),
    B::Entry<nuvex::ILibraryGenerator>("_p_nuvex__ILibraryGenerator", "nuvex::ILibraryGenerator *", nullptr),
};

// The length comes from the array, so kEntries has no terminator row, unlike the tables of methods
// and attributes. The list of tables below does end with a null.
const nuvex::swig::TypeTable kTypes = {kEntries, std::size(kEntries)};
const nuvex::swig::TypeTable* const kTypeTables[] = {&kTypes, nullptr};

// Argument 1 comes as a fixed-point number with 16 fraction bits, and the shift drops the
// fraction: 1.75 is 114688, and shifted right by 16 gives 1, DeviceStatus. The result is not
// checked against the enumeration; NavigateTo ignores a number it has no case for, such as 9 or
// -1. Callers test that argument 1 is a number first.
CitrelLocation::Value Location(lua_State* L) {
    return static_cast<CitrelLocation::Value>(lua_tofixed(L, 1) >> 16);
}

// One number, or a number and the system's string as an object (a plain
// script string is not one); nil in its place is refused as a missing object.
int Citrel_NavigateTo(lua_State* L) {
    using nuvex::swig::detail::Converts;
    // The overload is chosen by the argument count and then by type, before anything is converted,
    // so a call that fits neither form starts no program.
    const int argc = lua_gettop(L);
    if (argc == 1 && lua_isnumber(L, 1)) {
        return nuvex::swig::Guarded(L, [L] {
            Citrel::NavigateTo(Location(L), Veltra::Services::MachineStatus::string());
            return 0;
        });
    }
    // Letting nil through here decides which error the script sees: it gets as far as
    // RequireObject and ends as "Invalid argument 2". Without the test it would fall to the
    // overload error at the end, as a plain string does.
    if (argc == 2 && lua_isnumber(L, 1) &&
        (lua_isnil(L, 2) || Converts<CitrelModule, Veltra::Services::MachineStatus::string>(L, 2))) {
        // This form passes a failure flag along, which the conversion and the null check can both
        // set. The one-argument form converts no object and needs none.
        return nuvex::swig::Guarded(L, [L](int& failed) {
            Veltra::Services::MachineStatus::string* text =
                nuvex::swig::detail::TryConvert<CitrelModule, Veltra::Services::MachineStatus::string>(
                    L, 2, &failed);
            nuvex::swig::detail::RequireObject(L, text, 2, &failed);
            // Has to come before the dereference below, since text may be null whenever the flag
            // is set.
            if (failed) return 0;
            Citrel::NavigateTo(Location(L), *text);
            return 0;
        });
    }
    // Raises a Lua error and does not come back, which is why no return follows.
    nuvex::swig::RaiseOverloadError(L, "Citrel_NavigateTo");
}

// Static member functions are registered as flat names, class and function joined by an
// underscore, so scripts write Citrel_NavigateTo(0) and not Citrel.NavigateTo(0).
const swig_lua_method kFunctions[] = {
    {"Citrel_NavigateTo", Citrel_NavigateTo},
    {"CitrelPhotos_GetStatus", B::Fn<&CitrelPhotos::GetStatus>},
    {nullptr, nullptr},
};

// Scripts see the enumerators as plain numbers with the class name in front. ClockTypes_None is 2
// and CitrelLocation_MyDocuments is 3, and nothing keeps a script from passing one where the other
// is meant. The last row ends the table.
const swig_lua_const_info kConstants[] = {
    SWIG_Lua_IntConstant("ClockTypes_Analog", ClockTypes::Analog),
    SWIG_Lua_IntConstant("ClockTypes_Digital", ClockTypes::Digital),
    SWIG_Lua_IntConstant("ClockTypes_None", ClockTypes::None),
    SWIG_Lua_IntConstant("CitrelLocation_CallPlan", CitrelLocation::CallPlan),
    SWIG_Lua_IntConstant("CitrelLocation_DeviceStatus", CitrelLocation::DeviceStatus),
    SWIG_Lua_IntConstant("CitrelLocation_HomeTab", CitrelLocation::HomeTab),
    SWIG_Lua_IntConstant("CitrelLocation_MyDocuments", CitrelLocation::MyDocuments),
    {0, nullptr, 0, 0, nullptr, nullptr},
};

// Ties the tables together for OpenModule. The classes are not listed here; they are reached
// through their entries in kEntries, so a class without an entry would not be registered.
nuvex::swig::ModuleDefinition g_module{kTypeTables, kFunctions, kConstants};

}  // namespace

}  // namespace Veltra::Operators::Citrel::swig

// Has the signature of a Lua module opener, so it can be handed to AddPackagePreload and run by
// the script's first require of "citrel_svc".
int luaopen_citrel_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::Operators::Citrel::swig::g_module);
}
