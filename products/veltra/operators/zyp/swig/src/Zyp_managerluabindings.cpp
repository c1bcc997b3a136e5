// The ZYP_svc module: ZypManager with its registry values, the widget and its
// list classes, and the module functions ZYPHelper_GetStringWidth and
// ZYPHelper_GetStringHeight.
#include "veltra/operators/zyp/Zyp_managerluabindings.h"

#include "nuvex/GLESText.h"
#include "nuvex/Image.h"
#include "nuvex/ListGenerator.h"
#include "nuvex/Movie.h"
#include "nuvex/swig/Binder.h"
#include "nuvex/swig/ItemLists.h"
#include "nuvex/swig/OutParamClass.h"
#include "nuvex/swig/Parts.h"
#include "veltra/operators/zyp/ZypManager.h"
#include "veltra/services/machine_status/RegistryValueClass.h"

// Describes the module to SWIG's Lua runtime as static tables and hands them to OpenModule in one
// definition. Method and attribute tables feed the script classes, the classes feed kEntries, and
// g_module joins the types with the functions and constants. Each table must therefore stand after
// what it points to. Names tie the parts together as well: base classes are found by readable type
// name, so a name has to read the same wherever it is used. This specialization supplies the names
// of the status value's type and has to come before StatusClass first needs them.
template <>
struct Veltra::Services::MachineStatus::swig::RegistryValueTypeName<
    Veltra::Operators::Zyp::ZypManager::StatusValue> {
    static constexpr const char* kMangled =
        "_p_Veltra__Services__RegistryValueT_unsigned_int_Veltra__Services__Zyp__TWidget__WIDGETMANAGER_"
        "STATUS_t";
    static constexpr const char* kReadable =
        "Veltra::Services::RegistryValue< unsigned int,Veltra::Services::Zyp::TWidget::WIDGETMANAGER_STATUS "
        "> *";
};

namespace Veltra::Operators::Zyp::swig {

namespace {

// Declared and never defined, because it serves only as a template argument. It gives this module
// its own instantiations of Binder, ItemList and the other templates, with static data apart from
// that of other modules.
struct ZypModule;
using B = nuvex::swig::Binder<ZypModule>;
using nuvex::swig::Dependent;
using nuvex::swig::To;
using nuvex::swig::TypeEntry;
using Veltra::Services::MachineStatus::swig::RegistryValueTypeName;
using WidgetItems = nuvex::swig::lists::ItemList<ZypModule, Widget>;
using CounterClass =
    Veltra::Services::MachineStatus::swig::RegistryValueClass<ZypModule, ZypManager::CounterValue>;
using StatusClass =
    Veltra::Services::MachineStatus::swig::RegistryValueClass<ZypModule, ZypManager::StatusValue>;

// The runtime walks these tables until a row of nulls, so a class without methods still needs a
// table holding just that row.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

template <class T>
using NameClass = nuvex::swig::NameClass<ZypModule, T>;

// The manager's values are parts of it: their handles go stale with it.
#define ZYP_MANAGER_PROPERTY(script, member) \
    { #script, B::Fn < &nuvex::swig::Part < &ZypManager::member> ::Get>, SWIG_Lua_set_immutable }

// Each row pairs a getter with SWIG_Lua_set_immutable, so m._AlartCount = 1 raises an error. A
// script changes a value through the returned object instead, as in m._UpdateIndex.Value = 4. The
// names scripts see carry an underscore that the members lack.
const swig_lua_attribute kManagerAttributes[] = {
    ZYP_MANAGER_PROPERTY(_NotifyWidgets, NotifyWidgets),
    ZYP_MANAGER_PROPERTY(_WidgetsChanged, WidgetsChanged),
    ZYP_MANAGER_PROPERTY(_Shutdown, Shutdown),
    ZYP_MANAGER_PROPERTY(_AlartCount, AlartCount),
    ZYP_MANAGER_PROPERTY(_UpdateIndex, UpdateIndex),
    ZYP_MANAGER_PROPERTY(_ZypPageUrl, ZypPageUrl),
    ZYP_MANAGER_PROPERTY(_ZypInfoUrl, ZypInfoUrl),
    ZYP_MANAGER_PROPERTY(_SonghutUrl, SonghutUrl),
    {nullptr, nullptr, nullptr},
};

#undef ZYP_MANAGER_PROPERTY

// The two forms of OpenWidget get a plain function each, since B::Case takes the address of one
// function with a fixed parameter list. The manager parameter receives the script's self.
bool OpenMode(ZypManager& manager, int mode) {
    return manager.OpenWidget(mode);
}

// m:OpenWidget(3, 1) arrives here with mode 3 and index 1.
bool OpenAt(ZypManager& manager, int mode, unsigned index) {
    return manager.OpenWidget(mode, index);
}

// OpenWidget picks its case by the arguments given. If neither fits, as in m:OpenWidget(), the
// error quotes the name "ZypManager_OpenWidget", so scripts' messages change with that string.
const swig_lua_method kManagerMethods[] = {
    {"GetAllWidgets", B::Fn<&ZypManager::GetAllWidgets>},
    {"OpenWidget", B::Overload<"ZypManager_OpenWidget", B::Case<&OpenMode>, B::Case<&OpenAt>>},
    {"OpenHardAlert", B::Fn<&ZypManager::OpenHardAlert>},
    {"TryAgain", B::Fn<&ZypManager::TryAgain>},
    {nullptr, nullptr},
};
swig_lua_class* g_managerBases[] = {nullptr};
// With both a constructor and a destructor, a script can write ZypManager(), and Lua deletes a
// manager it owns when it collects it.
swig_lua_class g_managerClass = {
    "ZypManager",          B::Slot<ZypManager>, B::Ctor<ZypManager>,
    B::Delete<ZypManager>, kManagerMethods,     kManagerAttributes,
    g_managerBases,        kNoBaseNames,        nullptr,
};

const swig_lua_method kWidgetMethods[] = {
    {"GetIcon", B::Fn<&Widget::GetIcon>},
    {"GetWidgetID", B::Fn<&Widget::GetWidgetID>},
    {nullptr, nullptr},
};
swig_lua_class* g_widgetBases[] = {nullptr};
// Widgets are parts of the list: scripts get them from collections only.
swig_lua_class g_widgetClass = {
    "Widget",     B::Slot<Widget>,       nullptr, nullptr, kWidgetMethods, kNoAttributes, g_widgetBases,
    kNoBaseNames, &Widget::s_pvSwigType,
};

swig_lua_class g_counterClass = CounterClass::Class("registryvalue_unsignedint");
// Built from the same template as the counter class but with the status type, so it needs its own
// class name and its own type entry.
swig_lua_class g_statusClass = StatusClass::Class("registryvalue_unsignedint_widgetmanagerstatus");

// Used both as the base name of WidgetCollection and as the readable name of the collection's type
// entry. The runtime looks the base up by this text, so the two must stay identical.
constexpr char kCollectionReadable[] = "ICollection< Veltra::Services::Zyp::Widget > *";
// Out of range, GetItem answers nil.
swig_lua_class g_collectionClass = WidgetItems::FindingCollectionClass("ICollectionWidget");
const char* const kWidgetCollectionBaseNames[] = {kCollectionReadable, nullptr};
// Not const: the runtime stores the base class it finds by name in the first slot. The array needs
// one slot for each name in kWidgetCollectionBaseNames and a null at the end.
swig_lua_class* g_widgetCollectionBases[] = {nullptr, nullptr};
// It brings no methods of its own, so calls such as GetCount and GetItem are resolved through its
// base. Without a constructor scripts cannot make one, and a collection they own is given up
// through ReleaseCollection.
swig_lua_class g_widgetCollectionClass = {
    "WidgetCollection",
    B::Slot<WidgetCollection>,
    nullptr,
    &nuvex::swig::lists::ReleaseCollection<WidgetCollection>,
    kNoMethods,
    kNoAttributes,
    g_widgetCollectionBases,
    kWidgetCollectionBaseNames,
    nullptr,
};

// Shared by the library generator's base name and the generator's type entry for the same reason
// as the collection's name.
constexpr char kGeneratorReadable[] = "nuvex::ItemGeneratorBase< Veltra::Services::Zyp::Widget > *";
swig_lua_class g_generatorClass = WidgetItems::GeneratorClass("ItemGeneratorBaseWidget");
swig_lua_class g_libraryClass =
    WidgetItems::LibraryGeneratorClass("LibraryGeneratorWidget", kGeneratorReadable);

swig_lua_class g_twidgetClass = NameClass<TWidget>::Make("TWidget");

// The helpers' class only names them; the functions are the module's.
struct ZYPHelper {};
swig_lua_class g_helperClass = NameClass<ZYPHelper>::Make("ZYPHelper");

// Ties each C++ type to its mangled name, its readable name and its script class. The readable
// name is what swig_type returns and what type queries search for. To<> lists the bases a handle
// may be converted to. A null class means this module passes such objects around but does not
// define their methods.
const TypeEntry kEntries[] = {
    B::Entry<ZypManager>("_p_Veltra__Services__Zyp__ZypManager", "Veltra::Services::Zyp::ZypManager *",
                         &g_managerClass),
    B::Entry<Widget>("_p_Veltra__Services__Zyp__Widget", "Veltra::Services::Zyp::Widget *", &g_widgetClass),
    CounterClass::Entry(&g_counterClass),
    StatusClass::Entry(&g_statusClass),
    B::Entry<ZypManager::TextValue>(RegistryValueTypeName<ZypManager::TextValue>::kMangled,
                                    RegistryValueTypeName<ZypManager::TextValue>::kReadable, nullptr),
    WidgetItems::CollectionEntry("_p_ICollectionT_Veltra__Services__Zyp__Widget_t", kCollectionReadable,
                                 &g_collectionClass),
    B::Entry<WidgetCollection, To<WidgetItems::Collection>, To<ICollectionNotify>>(
        "_p_Veltra__Services__Zyp__WidgetCollection", "Veltra::Services::Zyp::WidgetCollection *",
        &g_widgetCollectionClass),
    WidgetItems::GeneratorEntry("_p_nuvex__ItemGeneratorBaseT_Veltra__Services__Zyp__Widget_t",
                                kGeneratorReadable, &g_generatorClass),
    WidgetItems::LibraryGeneratorEntry("_p_nuvex__LibraryGeneratorT_Veltra__Services__Zyp__Widget_t",
                                       "nuvex::LibraryGenerator< Veltra::Services::Zyp::Widget > *",
                                       &g_libraryClass),
    B::Entry<TWidget>("_p_Veltra__Services__Zyp__TWidget", "Veltra::Services::Zyp::TWidget *",
                      &g_twidgetClass),
    B::Entry<ZYPHelper>("_p_ZYPHelper", "ZYPHelper *", &g_helperClass),
    nuvex::swig::OutParamBoolClass<ZypModule>::Entry(),
    // Classes of the machine-status and the engine's modules.
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
    B::Entry<nuvex::Image>("_p_nuvex__Image", "nuvex::Image *", nullptr),
    B::Entry<nuvex::GLESText>("_p_nuvex__GLESText", "nuvex::GLESText *", nullptr),
    B::Entry<nuvex::Asset>("_p_nuvex__Asset", "nuvex::Asset *", nullptr),
    B::Entry<nuvex::Movie>("_p_nuvex__Movie", "nuvex::Movie *", nullptr),
    B::Entry<ICollectionNotify>("_p_ICollectionNotify", "ICollectionNotify *", nullptr),
    B::Entry<nuvex::IGenerator>("_p_nuvex__IGenerator", "nuvex::IGenerator *", nullptr),
    B::Entry<nuvex::IItemGenerator>("_p_nuvex__IItemGenerator", "nuvex::IItemGenerator *", nullptr),
    B::Entry<nuvex::ILibraryGenerator>("_p_nuvex__ILibraryGenerator", "nuvex::ILibraryGenerator *", nullptr),
};

const nuvex::swig::TypeTable kTypes = {kEntries, std::size(kEntries)};
// Ends with a null, unlike kTypes, which carries its length.
const nuvex::swig::TypeTable* const kTypeTables[] = {&kTypes, nullptr};

const swig_lua_method kFunctions[] = {
    {"ZYPHelper_GetStringWidth", B::Fn<&ZYPHelper_GetStringWidth>},
    {"ZYPHelper_GetStringHeight", B::Fn<&ZYPHelper_GetStringHeight>},
    {nullptr, nullptr},
};

// The enumerators become plain global integers, so a script can compare them directly with a value
// it reads, as in m._Shutdown.Value == TWidget_STATUS_OK. The zero row ends the list.
const swig_lua_const_info kConstants[] = {
    SWIG_Lua_IntConstant("TWidget_STATUS_OK", TWidget::STATUS_OK),
    SWIG_Lua_IntConstant("TWidget_STATUS_SHUTDOWN", TWidget::STATUS_SHUTDOWN),
    SWIG_Lua_IntConstant("TWidget_STATUS_EXCEPTION", TWidget::STATUS_EXCEPTION),
    SWIG_Lua_IntConstant("TWidget_WIDGE_MODE_GALLERY", TWidget::WIDGE_MODE_GALLERY),
    SWIG_Lua_IntConstant("TWidget_WIDGE_MODE_MANAGER", TWidget::WIDGE_MODE_MANAGER),
    SWIG_Lua_IntConstant("TWidget_WIDGE_MODE_SETTINGS", TWidget::WIDGE_MODE_SETTINGS),
    SWIG_Lua_IntConstant("TWidget_WIDGE_MODE_OPEN", TWidget::WIDGE_MODE_OPEN),
    {0, nullptr, 0, 0, nullptr, nullptr},
};

nuvex::swig::ModuleDefinition g_module{kTypeTables, kFunctions, kConstants};

}  // namespace

}  // namespace Veltra::Operators::Zyp::swig

// Runs when a script requires "ZYP_svc", provided the host has registered it as that package's
// loader.
int luaopen_ZYP_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::Operators::Zyp::swig::g_module);
}
