// The favorites_svc module: WebFavorite, the loader classes, and the list
// classes over bookmarks.
#include "veltra/services/favorites/favoritesluabindings.h"

#include "nuvex/ListGenerator.h"
#include "nuvex/Movie.h"
#include "nuvex/swig/Binder.h"
#include "nuvex/swig/ItemLists.h"
#include "nuvex/swig/OutParamClass.h"
#include "veltra/services/favorites/WebFavorites.h"

namespace Veltra::Services::Favorites::swig {

namespace {

// Declared but never given a body here: it is a tag that gives Binder, ItemList and
// OutParamBoolClass instantiations of their own for this module, so their static data is not
// shared with those of another tag.
struct FavoritesModule;
using B = nuvex::swig::Binder<FavoritesModule>;
using nuvex::swig::To;
using nuvex::swig::TypeEntry;
using FavoriteList = nuvex::swig::lists::ItemList<FavoritesModule, WebFavorite>;

// A table with nothing but its terminator. SWIG walks such tables up to the null name, so a class
// without methods points here and not at null.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
// Base names run parallel to a class's bases array; both end at a null.
const char* const kNoBaseNames[] = {nullptr};

// FILETIME: a value the script owns a copy of.
const swig_lua_attribute kFileTimeAttributes[] = {
    {"dwLowDateTime", B::Get<&FILETIME::dwLowDateTime>, B::Set<&FILETIME::dwLowDateTime>},
    {"dwHighDateTime", B::Get<&FILETIME::dwHighDateTime>, B::Set<&FILETIME::dwHighDateTime>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_fileTimeBases[] = {nullptr};
// FILETIME is a platform struct and has no static member for its type record, so the slot lives
// here. WebFavorite brings its own, s_pvSwigType.
void* g_pvFileTimeSwigType = nullptr;
// The third field, null here, is the constructor, so a script cannot make a FILETIME by name; it
// gets one by reading Created.
swig_lua_class g_fileTimeClass = {
    "FILETIME",          B::Slot<FILETIME>, nullptr,      B::Delete<FILETIME>,   kNoMethods,
    kFileTimeAttributes, g_fileTimeBases,   kNoBaseNames, &g_pvFileTimeSwigType,
};

// Reading Created gives the script a copy of its own.
FILETIME GetCreated(WebFavorite& favorite) {
    return favorite.Created;
}

// Created is read through GetCreated but written straight to the member. A script therefore
// changes a date by assigning a whole FILETIME: f.Created.dwLowDateTime = 5 alters a temporary
// copy, while f.Created = t reaches the favourite.
const swig_lua_attribute kFavoriteAttributes[] = {
    {"Id", B::Get<&WebFavorite::Id>, B::Set<&WebFavorite::Id>},
    {"Name", B::Get<&WebFavorite::Name>, B::Set<&WebFavorite::Name>},
    {"Created", B::Fn<&GetCreated>, B::Set<&WebFavorite::Created>},
    {"Url", B::Get<&WebFavorite::Url>, B::Set<&WebFavorite::Url>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_favoriteBases[] = {nullptr};
// Scripts get favourites from collections; they make none.
swig_lua_class g_favoriteClass = {
    "WebFavorite",       B::Slot<WebFavorite>, nullptr,      B::Delete<WebFavorite>,     kNoMethods,
    kFavoriteAttributes, g_favoriteBases,      kNoBaseNames, &WebFavorite::s_pvSwigType,
};

// Load hands the favourites over as the collection interface.
boost::intrusive_ptr<FavoriteList::Collection> LoadUpTo(WebFavoriteLoader& loader, bool skipFolders,
                                                        int count) {
    // The pointer converts to the interface type on return, and a null from a failed load stays
    // null, which the script sees as nil.
    return loader.Load(skipFolders, count);
}
// A count of -1 means no limit. Zero is no substitute, as the hotlist loader still gives one
// favourite for it.
boost::intrusive_ptr<FavoriteList::Collection> LoadFlagged(WebFavoriteLoader& loader, bool skipFolders) {
    return loader.Load(skipFolders, -1);
}
boost::intrusive_ptr<FavoriteList::Collection> LoadAll(WebFavoriteLoader& loader) {
    return loader.Load(false, -1);
}

// The three cases differ in how many arguments follow the loader: Load() runs LoadAll, Load(true)
// runs LoadFlagged and so loader.Load(true, -1), Load(false, 1) runs LoadUpTo. A third argument
// matches none and raises an error that quotes the name given here.
const swig_lua_method kLoaderMethods[] = {
    {"Load",
     B::Overload<"WebFavoriteLoader_Load", B::Case<&LoadAll>, B::Case<&LoadFlagged>, B::Case<&LoadUpTo>>},
    {"IsDataStaleSinceLoad", B::Fn<&WebFavoriteLoader::IsDataStaleSinceLoad>},
    {nullptr, nullptr},
};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
swig_lua_class* g_loaderBases[] = {nullptr};
void* g_pvLoaderSwigType = nullptr;
// No constructor: scripts make an OperaFavoriteLoader and reach these methods through it.
swig_lua_class g_loaderClass = {
    "WebFavoriteLoader",
    B::Slot<WebFavoriteLoader>,
    nullptr,
    B::Delete<WebFavoriteLoader>,
    kLoaderMethods,
    kNoAttributes,
    g_loaderBases,
    kNoBaseNames,
    &g_pvLoaderSwigType,
};

// SWIG finds the base class by this text, so it must equal the readable name in
// WebFavoriteLoader's entry of kEntries to the letter. The registered names say WebFavorites where
// the C++ namespace says Favorites.
const char* const kOperaBaseNames[] = {"Veltra::Services::WebFavorites::WebFavoriteLoader *", nullptr};
// Not const, because SWIG stores the base's class record in the first slot once it has looked up
// the name; the second slot ends the list.
swig_lua_class* g_operaBases[] = {nullptr, nullptr};
void* g_pvOperaSwigType = nullptr;
// The constructor takes one string, the path of the hotlist file. The method table is empty
// because Load and IsDataStaleSinceLoad come from the base; if the base name failed to resolve,
// the loader would have neither.
swig_lua_class g_operaClass = {
    "OperaFavoriteLoader",
    B::Slot<OperaFavoriteLoader>,
    B::Ctor<OperaFavoriteLoader, Bstrlib::BString>,
    B::Delete<OperaFavoriteLoader>,
    kNoMethods,
    kNoAttributes,
    g_operaBases,
    kOperaBaseNames,
    &g_pvOperaSwigType,
};

swig_lua_class g_collectionClass = FavoriteList::FindingCollectionClass("ICollectionWebFavorite");

// Used both as the base name of SimpleCollectionWebFavorite and as the readable name of the
// interface's entry, so the two cannot drift apart.
constexpr char kCollectionReadable[] = "ICollection< Veltra::Services::WebFavorites::WebFavorite > *";
swig_lua_class g_simpleCollectionClass = FavoriteList::Filled<WebFavoriteCollection, true>::Class(
    "SimpleCollectionWebFavorite", kCollectionReadable);

swig_lua_class g_generatorClass = FavoriteList::GeneratorClass("ItemGeneratorBaseWebFavorite");
// The second string names the base and must match the readable name in the GeneratorEntry of
// kEntries.
swig_lua_class g_libraryClass = FavoriteList::LibraryGeneratorClass(
    "LibraryGeneratorWebFavorite",
    "nuvex::ItemGeneratorBase< Veltra::Services::WebFavorites::WebFavorite > *");

// Ties each C++ type to its mangled name, its readable name and its class record. To<> lists the
// bases a pointer may convert to, so a WebFavoriteCollection can be passed where the collection
// interface or ICollectionNotify is wanted. Entries with a null record make the type known here
// for checks and casts without defining a script class for it.
const TypeEntry kEntries[] = {
    B::Entry<FILETIME>("_p_FILETIME", "FILETIME *", &g_fileTimeClass),
    B::Entry<WebFavorite>("_p_Veltra__Services__WebFavorites__WebFavorite",
                          "Veltra::Services::WebFavorites::WebFavorite *", &g_favoriteClass),
    B::Entry<WebFavoriteLoader>("_p_Veltra__Services__WebFavorites__WebFavoriteLoader",
                                "Veltra::Services::WebFavorites::WebFavoriteLoader *", &g_loaderClass),
    B::Entry<OperaFavoriteLoader, To<WebFavoriteLoader>>(
        "_p_Veltra__Services__WebFavorites__OperaFavoriteLoader",
        "Veltra::Services::WebFavorites::OperaFavoriteLoader *", &g_operaClass),
    FavoriteList::CollectionEntry("_p_ICollectionT_Veltra__Services__WebFavorites__WebFavorite_t",
                                  kCollectionReadable, &g_collectionClass),
    B::Entry<WebFavoriteCollection, To<FavoriteList::Collection>, To<ICollectionNotify>>(
        "_p_Veltra__SimpleCollectionT_Veltra__Services__WebFavorites__WebFavorite_t",
        "Veltra::SimpleCollection< Veltra::Services::WebFavorites::WebFavorite > *",
        &g_simpleCollectionClass),
    FavoriteList::GeneratorEntry("_p_nuvex__ItemGeneratorBaseT_Veltra__Services__WebFavorites__WebFavorite_t",
                                 "nuvex::ItemGeneratorBase< Veltra::Services::WebFavorites::WebFavorite > *",
                                 &g_generatorClass),
    FavoriteList::LibraryGeneratorEntry(
        "_p_nuvex__LibraryGeneratorT_Veltra__Services__WebFavorites__WebFavorite_t",
        "nuvex::LibraryGenerator< Veltra::Services::WebFavorites::WebFavorite > *", &g_libraryClass),
    nuvex::swig::OutParamBoolClass<FavoritesModule>::Entry(),
    // Classes of the engine's module.
    B::Entry<nuvex::Asset>("_p_nuvex__Asset", "nuvex::Asset *", nullptr),
    B::Entry<nuvex::Movie>("_p_nuvex__Movie", "nuvex::Movie *", nullptr),
    B::Entry<ICollectionNotify>("_p_ICollectionNotify", "ICollectionNotify *", nullptr),
    B::Entry<nuvex::IGenerator>("_p_nuvex__IGenerator", "nuvex::IGenerator *", nullptr),
    B::Entry<nuvex::IItemGenerator>("_p_nuvex__IItemGenerator", "nuvex::IItemGenerator *", nullptr),
    B::Entry<nuvex::ILibraryGenerator>("_p_nuvex__ILibraryGenerator", "nuvex::ILibraryGenerator *", nullptr),
};

// The count comes from the array, so a new entry needs no other change here.
const nuvex::swig::TypeTable kTypes = {kEntries, std::size(kEntries)};
const nuvex::swig::TypeTable* const kTypeTables[] = {&kTypes, nullptr};

const swig_lua_method kFunctions[] = {{nullptr, nullptr}};
const swig_lua_const_info kConstants[] = {{0, nullptr, 0, 0, nullptr, nullptr}};

// One definition serves every state the module is opened on, and it is not const.
nuvex::swig::ModuleDefinition g_module{kTypeTables, kFunctions, kConstants};

}  // namespace

}  // namespace Veltra::Services::Favorites::swig

// Stands outside the namespaces to match its declaration in the header; the qualified name still
// reaches g_module inside the unnamed namespace.
int luaopen_favorites_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::Services::Favorites::swig::g_module);
}
