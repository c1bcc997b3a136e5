// Script classes of the item generators: the interfaces IGenerator,
// IItemGenerator, ILibraryGenerator and ISequentialItemGenerator, the engine's
// random-access generators over integers and strings, and its sequential
// generators over integers and Lua values. Items reach scripts borrowed (the
// generator owns them); a generator a script made is the script's until a
// list view takes it over, and collecting it finalises it first. A position
// or an object that belongs to no item raises a script error.
#include <stdexcept>

#include "EngineModule.h"
#include "EventAttribute.h"
#include "nuvex/ListSequentialGenerator.h"
#include "nuvex/Movie.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;
using Bstrlib::BString;
using corvane::LuaObjectRef;

// Attribute tables end at a row of nulls, so this single row is an empty table.
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};
// Holds only the terminator, so there is no place for the runtime to fill in. A class with bases
// needs a writable array of its own instead.
swig_lua_class* g_noBases[] = {nullptr};

// A generator the script owns may have been initialised: it ends its items
// before it goes.
template <class G>
void DeleteGenerator(void* object) {
    // The pointer arrives untyped, so G must be exactly the class under which the object was
    // pushed. A class with several bases, such as LibraryGenerator, can have a base at a different
    // address, and a cast to the wrong class would then miss the object. This is why each concrete
    // class record below names its own instantiation.
    auto* generator = static_cast<G*>(object);
    // Finalize has to come before the delete, while the object is still complete: once destruction
    // has reached a base class, virtual calls no longer arrive at the derived generator. A
    // generator that was never initialised skips this step.
    if (generator->IsInitialized()) generator->Finalize();
    delete generator;
}

// IGenerator

const swig_lua_method kGeneratorMethods[] = {
    {"HintDelayVirtualization", B::Fn<&IGenerator::HintDelayVirtualization>},
    {"HintEnableVirtualization", B::Fn<&IGenerator::HintEnableVirtualization>},
    {"GetForceImmediateCleanup", B::Fn<&IGenerator::GetForceImmediateCleanup>},
    {"SetForceImmediateCleanup", B::Fn<&IGenerator::SetForceImmediateCleanup>},
    {"GetMaximumItemsPendingCleanup", B::Fn<&IGenerator::GetMaximumItemsPendingCleanup>},
    {"SetMaximumItemsPendingCleanup", B::Fn<&IGenerator::SetMaximumItemsPendingCleanup>},
    {"GetCleanupIdleDelay", B::Fn<&IGenerator::GetCleanupIdleDelay>},
    {"SetCleanupIdleDelay", B::Fn<&IGenerator::SetCleanupIdleDelay>},
    {"IsInitialized", B::Fn<&IGenerator::IsInitialized>},
    {nullptr, nullptr},
};
// Each attribute shares its getter and setter with the method table, so generator.CleanupIdleDelay
// = n and generator:SetCleanupIdleDelay(n) are the same call.
const swig_lua_attribute kGeneratorAttributes[] = {
    {"ForceImmediateCleanup", B::Fn<&IGenerator::GetForceImmediateCleanup>,
     B::Fn<&IGenerator::SetForceImmediateCleanup>},
    {"MaximumItemsPendingCleanup", B::Fn<&IGenerator::GetMaximumItemsPendingCleanup>,
     B::Fn<&IGenerator::SetMaximumItemsPendingCleanup>},
    {"CleanupIdleDelay", B::Fn<&IGenerator::GetCleanupIdleDelay>, B::Fn<&IGenerator::SetCleanupIdleDelay>},
    {nullptr, nullptr, nullptr},
};
// Unlike the other base names in this file, this one has no namespace prefix. The lookup compares
// text, so it must stay exactly as the type is registered.
const char* const kGeneratorBaseNames[] = {"ICollectionNotify *", nullptr};
swig_lua_class* g_generatorBases[] = {nullptr, nullptr};
// The constructor is null because this is an interface: scripts meet it only as the base of a
// concrete generator.
swig_lua_class g_generatorClass = {
    "IGenerator",          B::Slot<IGenerator>, nullptr,
    B::Delete<IGenerator>, kGeneratorMethods,   kGeneratorAttributes,
    g_generatorBases,      kGeneratorBaseNames, &IGenerator::s_pvSwigType,
};

// IItemGenerator

// The created flag: a "bool *" object or nil.
int RealizeItem(lua_State* L) {
    // Self is argument 1, the index argument 2 and the flag argument 3. All three are read before
    // failed is tested, so the generator is not called with a partly converted argument list.
    return Guarded(L, [L](int& failed) {
        IItemGenerator* self = detail::ReadSelf<EngineModule, IItemGenerator>(L, failed);
        const int index = Arg<EngineModule, int>::Read(L, 2);
        bool* created = detail::TryConvert<EngineModule, bool>(L, 3, &failed);
        if (failed) return 0;
        // The pushed item is the only Lua result. The flag comes back through the script's own
        // bool object, not as a second result.
        return B::Push(L, self->RealizeItem(index, created));
    });
}

// Turns an event that is a public member into a Lua getter. Only SelectedIndexChanged needs it
// here; the other item events have getter functions that can be bound directly.
template <auto Event>
constexpr lua_CFunction kItemGeneratorEvent = &GetEventAttribute<IItemGenerator, Event>;

// RealizeItem is the hand-written function above, because of its optional flag argument. Each
// event is also reachable as a Get method, bound to the same function as the attribute of that
// event below.
const swig_lua_method kItemGeneratorMethods[] = {
    {"RealizeItem", RealizeItem},
    {"VirtualizeItem", B::Fn<&IItemGenerator::VirtualizeItem>},
    {"GetItem", B::Fn<&IItemGenerator::GetItem>},
    {"Reset", B::Fn<&IItemGenerator::Reset>},
    {"SelectObject", B::Fn<&IItemGenerator::SelectObject>},
    {"GetIndexForItem", B::Fn<&IItemGenerator::GetIndexForItem>},
    {"GetChildNodeFromObject", B::Fn<&IItemGenerator::GetChildNodeFromObject>},
    {"GetSelectedIndex", B::Fn<&IItemGenerator::GetSelectedIndex>},
    {"SelectIndex", B::Fn<&IItemGenerator::SelectIndex>},
    {"GetRecycleItems", B::Fn<&IItemGenerator::GetRecycleItems>},
    {"SetRecycleItems", B::Fn<&IItemGenerator::SetRecycleItems>},
    {"GetSelectedIndexChanged", kItemGeneratorEvent<&IItemGenerator::SelectedIndexChanged>},
    {"GetItemCreated", B::Fn<&IItemGenerator::GetItemCreated>},
    {"GetItemDestroyed", B::Fn<&IItemGenerator::GetItemDestroyed>},
    {"GetHeadItemCreated", B::Fn<&IItemGenerator::GetHeadItemCreated>},
    {"GetHeadItemDestroyed", B::Fn<&IItemGenerator::GetHeadItemDestroyed>},
    {"GetTailItemCreated", B::Fn<&IItemGenerator::GetTailItemCreated>},
    {"GetTailItemDestroyed", B::Fn<&IItemGenerator::GetTailItemDestroyed>},
    {nullptr, nullptr},
};
// Writing SelectedIndex runs SelectIndex, so generator.SelectedIndex = 2 selects an item and does
// not merely store a number. The event rows refuse assignment; scripts work with the event object
// they read.
const swig_lua_attribute kItemGeneratorAttributes[] = {
    {"SelectedIndex", B::Fn<&IItemGenerator::GetSelectedIndex>, B::Fn<&IItemGenerator::SelectIndex>},
    {"RecycleItems", B::Fn<&IItemGenerator::GetRecycleItems>, B::Fn<&IItemGenerator::SetRecycleItems>},
    {"SelectedIndexChanged", kItemGeneratorEvent<&IItemGenerator::SelectedIndexChanged>,
     SWIG_Lua_set_immutable},
    {"ItemCreated", B::Fn<&IItemGenerator::GetItemCreated>, SWIG_Lua_set_immutable},
    {"ItemDestroyed", B::Fn<&IItemGenerator::GetItemDestroyed>, SWIG_Lua_set_immutable},
    {"HeadItemCreated", B::Fn<&IItemGenerator::GetHeadItemCreated>, SWIG_Lua_set_immutable},
    {"HeadItemDestroyed", B::Fn<&IItemGenerator::GetHeadItemDestroyed>, SWIG_Lua_set_immutable},
    {"TailItemCreated", B::Fn<&IItemGenerator::GetTailItemCreated>, SWIG_Lua_set_immutable},
    {"TailItemDestroyed", B::Fn<&IItemGenerator::GetTailItemDestroyed>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
// Shared by IItemGenerator and ISequentialItemGenerator, which both derive directly from
// IGenerator. Sharing works because the names are only read; the arrays of resolved bases stay
// separate.
const char* const kItemGeneratorBaseNames[] = {"nuvex::IGenerator *", nullptr};
swig_lua_class* g_itemGeneratorBases[] = {nullptr, nullptr};
swig_lua_class g_itemGeneratorClass = {
    "IItemGenerator",          B::Slot<IItemGenerator>, nullptr,
    B::Delete<IItemGenerator>, kItemGeneratorMethods,   kItemGeneratorAttributes,
    g_itemGeneratorBases,      kItemGeneratorBaseNames, &IItemGenerator::s_pvSwigType,
};

// ILibraryGenerator

const swig_lua_method kLibraryGeneratorMethods[] = {
    {"SetHeadItemComponent", B::Fn<&ILibraryGenerator::SetHeadItemComponent>},
    {"SetTailItemComponent", B::Fn<&ILibraryGenerator::SetTailItemComponent>},
    {nullptr, nullptr},
};
// Both constructor and destructor are null: this interface only adds methods to LibraryGenerator,
// whose own record creates and deletes the object. It has no script base, so a script holding just
// this interface cannot reach the IGenerator methods through it.
swig_lua_class g_libraryGeneratorClass = {
    "ILibraryGenerator",
    B::Slot<ILibraryGenerator>,
    nullptr,
    nullptr,
    kLibraryGeneratorMethods,
    kNoAttributes,
    g_noBases,
    kNoBaseNames,
    &ILibraryGenerator::s_pvSwigType,
};

// ItemGeneratorBase<T> and LibraryGenerator<T>

template <class T>
Dependent<T> GetData(ItemGeneratorBase<T>& generator, int index) {
    // There is no range test here. The generator reports an index without data by a null pointer,
    // which becomes the script error. The result points at the generator's data and is not a copy,
    // hence the Dependent wrapper, which ties it to the generator.
    T* data = generator.GetData(index);
    if (!data) throw std::out_of_range("index out of range");
    return {data};
}

template <class T>
Dependent<T> GetDataForItem(ItemGeneratorBase<T>& generator, Asset& object) {
    // Goes from object to index to data through the checked function above, not the member. An
    // object without an item therefore ends in the same out of range error, provided its index is
    // one for which the generator has no data.
    return GetData(generator, generator.GetIndexForItem(&object));
}

// Serves both generator families, the random-access and the sequential one. T appears only in the
// result type and cannot be deduced from the argument, so the tables have to name both G and T.
template <class G, class T>
Counted<ICollection<T>> GetCollectionSwig(G& generator) {
    return {generator.GetCollection().get()};
}

template <class G, class T>
void SetCollectionSwig(G& generator, ICollection<T>* collection) {
    // The pointer is passed on unchecked, so a null collection reaches the generator's
    // SetCollection as it is.
    generator.SetCollection(collection);
}

// Holds the tables that depend on the element type. Each T gets its own copy of the static arrays,
// which matters most for the two base arrays: the runtime writes resolved classes into them, and
// the int and string classes have different bases.
template <class T>
struct ItemGeneratorClasses {
    static constexpr swig_lua_method kBaseMethods[] = {
        {"GetData", B::Fn<&GetData<T>>},
        {"GetDataForItem", B::Fn<&GetDataForItem<T>>},
        {"GetCollectionSwig", B::Fn<&GetCollectionSwig<ItemGeneratorBase<T>, T>>},
        {"SetCollectionSwig", B::Fn<&SetCollectionSwig<ItemGeneratorBase<T>, T>>},
        {nullptr, nullptr},
    };
    // The attribute and the two Swig methods share one pair of functions, so assigning Collection
    // is the same as calling SetCollectionSwig.
    static constexpr swig_lua_attribute kBaseAttributes[] = {
        {"Collection", B::Fn<&GetCollectionSwig<ItemGeneratorBase<T>, T>>,
         B::Fn<&SetCollectionSwig<ItemGeneratorBase<T>, T>>},
        {nullptr, nullptr, nullptr},
    };
    // Only MakeLibraryGenerator uses this empty table: the library classes take their methods from
    // their two bases.
    static constexpr swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
    static inline const char* const kBaseBaseNames[] = {"nuvex::IItemGenerator *", nullptr};
    static inline swig_lua_class* baseBases[] = {nullptr, nullptr};
    // Three places, because a library generator has two bases and the array needs a terminator.
    // The length must stay one more than the number of names in kLibraryIntBases and
    // kLibraryStringBases.
    static inline swig_lua_class* libraryBases[] = {nullptr, nullptr, nullptr};
};

template <class T>
swig_lua_class MakeItemGeneratorBase(const char* name) {
    using C = ItemGeneratorClasses<T>;
    // The record is returned by value, but everything it points at is static, and the name is
    // expected to be a string literal, so nothing dangles after the return. The constructor is
    // null; deletion goes through DeleteGenerator so that an initialised generator is finalised
    // first.
    return {name,
            B::Slot<ItemGeneratorBase<T>>,
            nullptr,
            &DeleteGenerator<ItemGeneratorBase<T>>,
            C::kBaseMethods,
            C::kBaseAttributes,
            C::baseBases,
            C::kBaseBaseNames,
            &ItemGeneratorBase<T>::s_pvSwigType};
}

// The base names are a parameter because they spell out the element type as text, which the
// template cannot derive from T.
template <class T>
swig_lua_class MakeLibraryGenerator(const char* name, const char* const* baseNames) {
    using C = ItemGeneratorClasses<T>;
    // A script constructs it with a collection, a movie, a string and an integer, in that order.
    return {name,
            B::Slot<LibraryGenerator<T>>,
            B::Ctor<LibraryGenerator<T>, ICollection<T>*, Movie*, BString, int>,
            &DeleteGenerator<LibraryGenerator<T>>,
            C::kNoMethods,
            kNoAttributes,
            C::libraryBases,
            baseNames,
            &LibraryGenerator<T>::s_pvSwigType};
}

// The two bases give scripts the item methods and the component setters. The text, including the
// space in "int >", must equal the type strings in the entry table, or the base is not found and
// its methods are missing.
const char* const kLibraryIntBases[] = {"nuvex::ItemGeneratorBase<int > *", "nuvex::ILibraryGenerator *",
                                        nullptr};
// The element type is BString in C++ but is spelled string in the registered names, so the names
// here follow that spelling.
const char* const kLibraryStringBases[] = {"nuvex::ItemGeneratorBase<string > *",
                                           "nuvex::ILibraryGenerator *", nullptr};

// The entry table refers to these four records by address, so they must remain objects with static
// lifetime and not become temporaries.
swig_lua_class g_itemBaseInt = MakeItemGeneratorBase<int>("ItemGeneratorBaseint");
swig_lua_class g_itemBaseString = MakeItemGeneratorBase<BString>("ItemGeneratorBasestring");
swig_lua_class g_libraryInt = MakeLibraryGenerator<int>("LibraryGeneratorint", kLibraryIntBases);
swig_lua_class g_libraryString = MakeLibraryGenerator<BString>("LibraryGeneratorstring", kLibraryStringBases);

// ISequentialItemGenerator: the position operations check the position.

template <class R, R (ISequentialItemGenerator::*F)(int)>
R AtPosition(ISequentialItemGenerator& generator, int position) {
    // Valid positions run from 0 to one less than the realised count. With three realised items,
    // 0, 1 and 2 pass, while -1 and 3 raise the error before the generator is called. With none
    // realised, every position is refused.
    if (position < 0 || position >= generator.GetRealizedItemCount())
        throw std::out_of_range("realized index out of range");
    // The member is a template argument, so each instantiation is a separate plain function that
    // can be bound like any other. Its declared type, one int in and R out, also selects the right
    // overload.
    return (generator.*F)(position);
}

// Three operations go through AtPosition: the conversion to a collection index, GetItem and the
// header test. The others are bound directly and pass their arguments on as they are.
const swig_lua_method kSequentialMethods[] = {
    {"SetStartIndex", B::Fn<&ISequentialItemGenerator::SetStartIndex>},
    {"MovePreviousHead", B::Fn<&ISequentialItemGenerator::MovePreviousHead>},
    {"MoveNextTail", B::Fn<&ISequentialItemGenerator::MoveNextTail>},
    {"MoveNextHead", B::Fn<&ISequentialItemGenerator::MoveNextHead>},
    {"MovePreviousTail", B::Fn<&ISequentialItemGenerator::MovePreviousTail>},
    {"GetRealizedItemCount", B::Fn<&ISequentialItemGenerator::GetRealizedItemCount>},
    {"RealizedIndexToCollectionIndex",
     B::Fn<&AtPosition<int, &ISequentialItemGenerator::RealizedIndexToCollectionIndex>>},
    {"GetItem", B::Fn<&AtPosition<IListItem*, &ISequentialItemGenerator::GetItem>>},
    {"IsRealizedItemAHeader", B::Fn<&AtPosition<bool, &ISequentialItemGenerator::IsRealizedItemAHeader>>},
    {"GetRealizedIndexForItem", B::Fn<&ISequentialItemGenerator::GetRealizedIndexForItem>},
    {"GetChildNodeFromObject", B::Fn<&ISequentialItemGenerator::GetChildNodeFromObject>},
    {"GetSelectedIndex", B::Fn<&ISequentialItemGenerator::GetSelectedIndex>},
    {"SelectRealizedIndex", B::Fn<&ISequentialItemGenerator::SelectRealizedIndex>},
    {"GetRecycleItems", B::Fn<&ISequentialItemGenerator::GetRecycleItems>},
    {"SetRecycleItems", B::Fn<&ISequentialItemGenerator::SetRecycleItems>},
    {"GetRecycleHeaders", B::Fn<&ISequentialItemGenerator::GetRecycleHeaders>},
    {"SetRecycleHeaders", B::Fn<&ISequentialItemGenerator::SetRecycleHeaders>},
    {nullptr, nullptr},
};
// SelectedIndex takes a realised index when written, as its setter is SelectRealizedIndex; the
// setter in IItemGenerator is SelectIndex.
const swig_lua_attribute kSequentialAttributes[] = {
    {"SelectedIndex", B::Fn<&ISequentialItemGenerator::GetSelectedIndex>,
     B::Fn<&ISequentialItemGenerator::SelectRealizedIndex>},
    {"RecycleItems", B::Fn<&ISequentialItemGenerator::GetRecycleItems>,
     B::Fn<&ISequentialItemGenerator::SetRecycleItems>},
    {"RecycleHeaders", B::Fn<&ISequentialItemGenerator::GetRecycleHeaders>,
     B::Fn<&ISequentialItemGenerator::SetRecycleHeaders>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_sequentialBases[] = {nullptr, nullptr};
// Takes its base names from IItemGenerator's table but has its own array for the resolved base.
swig_lua_class g_sequentialClass = {
    "ISequentialItemGenerator",
    B::Slot<ISequentialItemGenerator>,
    nullptr,
    B::Delete<ISequentialItemGenerator>,
    kSequentialMethods,
    kSequentialAttributes,
    g_sequentialBases,
    kItemGeneratorBaseNames,
    &ISequentialItemGenerator::s_pvSwigType,
};

// SequentialItemGeneratorBase<T>, SequentialLibraryGenerator<T>, LUASequentialGenerator<int>

template <class T>
T GetDataByRealizedIndex(SequentialItemGeneratorBase<T>& generator, int position) {
    // The position is tested first, so the generator is asked only about realised positions. A bad
    // position and a position without data both end as null and share one error. With a count of
    // 2, position 2 never reaches the generator.
    T* data = position >= 0 && position < generator.GetRealizedItemCount()
                  ? generator.GetDataByRealizedIndex(position)
                  : nullptr;
    if (!data) throw std::out_of_range("realized index out of range");
    // Returns a copy, unlike GetData of the random-access generators, so the value a script
    // receives does not point into the generator.
    return *data;
}

// The event is a member of a class that depends on T, so the element type has to be given along
// with the member.
template <class T, auto Event>
constexpr lua_CFunction kSequentialEvent = &GetEventAttribute<SequentialItemGeneratorBase<T>, Event>;

// The counterpart of ItemGeneratorClasses for the sequential family, used with int and
// LuaObjectRef. Here too each element type needs its own writable base arrays.
template <class T>
struct SequentialClasses {
    using G = SequentialItemGeneratorBase<T>;
    static constexpr swig_lua_method kBaseMethods[] = {
        {"GetDataByRealizedIndex", B::Fn<&GetDataByRealizedIndex<T>>},
        {"GetCollectionSwig", B::Fn<&GetCollectionSwig<G, T>>},
        {"SetCollectionSwig", B::Fn<&SetCollectionSwig<G, T>>},
        {nullptr, nullptr},
    };
    // Besides the created and destroyed events, the table exposes the hooks by which scripts take
    // part in grouping, creating and measuring. All of them are event objects to read, and
    // assigning to the attribute is refused. GroupFunction is the one whose script name differs
    // from its member, ScriptGroupFunction.
    static constexpr swig_lua_attribute kBaseAttributes[] = {
        {"Collection", B::Fn<&GetCollectionSwig<G, T>>, B::Fn<&SetCollectionSwig<G, T>>},
        {"ItemCreated", kSequentialEvent<T, &G::ItemCreated>, SWIG_Lua_set_immutable},
        {"ItemDestroyed", kSequentialEvent<T, &G::ItemDestroyed>, SWIG_Lua_set_immutable},
        {"HeaderCreated", kSequentialEvent<T, &G::HeaderCreated>, SWIG_Lua_set_immutable},
        {"HeaderDestroyed", kSequentialEvent<T, &G::HeaderDestroyed>, SWIG_Lua_set_immutable},
        {"GroupFunction", kSequentialEvent<T, &G::ScriptGroupFunction>, SWIG_Lua_set_immutable},
        {"ExtendCanCreateHeaders", kSequentialEvent<T, &G::ExtendCanCreateHeaders>, SWIG_Lua_set_immutable},
        {"ExtendInternalCreateHeader", kSequentialEvent<T, &G::ExtendInternalCreateHeader>,
         SWIG_Lua_set_immutable},
        {"ExtendInternalCreateNode", kSequentialEvent<T, &G::ExtendInternalCreateNode>,
         SWIG_Lua_set_immutable},
        {"ExtendInternalGetHeaderSize", kSequentialEvent<T, &G::ExtendInternalGetHeaderSize>,
         SWIG_Lua_set_immutable},
        {"ExtendInternalGetItemSize", kSequentialEvent<T, &G::ExtendInternalGetItemSize>,
         SWIG_Lua_set_immutable},
        {nullptr, nullptr, nullptr},
    };

    // The two casts pick the overloads of SetHeaderComponent. They differ only in the third
    // argument, an integer here and a string in the next one, so that argument alone tells the two
    // script calls apart.
    static constexpr auto kHeaderById =
        static_cast<void (SequentialLibraryGenerator<T>::*)(Movie*, BString, int)>(
            &SequentialLibraryGenerator<T>::SetHeaderComponent);
    static constexpr auto kHeaderByName =
        static_cast<void (SequentialLibraryGenerator<T>::*)(Movie*, BString, BString)>(
            &SequentialLibraryGenerator<T>::SetHeaderComponent);

    static inline const char* const kBaseBaseNames[] = {"nuvex::ISequentialItemGenerator *", nullptr};
    static inline swig_lua_class* baseBases[] = {nullptr, nullptr};
    // Two places suffice, one fewer than for the random-access library classes, because a
    // sequential library generator has a single script base.
    static inline swig_lua_class* libraryBases[] = {nullptr, nullptr};
};

template <class T>
swig_lua_class MakeSequentialBase(const char* name) {
    using C = SequentialClasses<T>;
    // Scripts cannot construct the base, but they can hold and collect one, so the record has a
    // destructor that finalises first.
    return {name,
            B::Slot<SequentialItemGeneratorBase<T>>,
            nullptr,
            &DeleteGenerator<SequentialItemGeneratorBase<T>>,
            C::kBaseMethods,
            C::kBaseAttributes,
            C::baseBases,
            C::kBaseBaseNames,
            &SequentialItemGeneratorBase<T>::s_pvSwigType};
}

// This table and the next stand outside the template because the name given to the overload
// contains the element type. Their cases must stay alike, since both classes offer the same two
// forms.
const swig_lua_method kSequentialLibraryIntMethods[] = {
    {"SetHeaderComponent", B::Overload<"SequentialLibraryGeneratorint_SetHeaderComponent",
                                       B::Case<SequentialClasses<int>::kHeaderById>,
                                       B::Case<SequentialClasses<int>::kHeaderByName>>},
    {nullptr, nullptr},
};
const swig_lua_method kSequentialLibraryLuaMethods[] = {
    {"SetHeaderComponent", B::Overload<"SequentialLibraryGeneratorLuaObject_SetHeaderComponent",
                                       B::Case<SequentialClasses<LuaObjectRef>::kHeaderById>,
                                       B::Case<SequentialClasses<LuaObjectRef>::kHeaderByName>>},
    {nullptr, nullptr},
};

// Takes the method table as well as the base names, as both differ in text for each element type.
template <class T>
swig_lua_class MakeSequentialLibrary(const char* name, const swig_lua_method* methods,
                                     const char* const* baseNames) {
    using C = SequentialClasses<T>;
    // The constructor takes the same four arguments as the random-access library generator. No
    // attributes are added here; Collection and the events come from the base class.
    return {name,
            B::Slot<SequentialLibraryGenerator<T>>,
            B::Ctor<SequentialLibraryGenerator<T>, ICollection<T>*, Movie*, BString, int>,
            &DeleteGenerator<SequentialLibraryGenerator<T>>,
            methods,
            kNoAttributes,
            C::libraryBases,
            baseNames,
            &SequentialLibraryGenerator<T>::s_pvSwigType};
}

// Used by two classes, SequentialLibraryGenerator<int> and LUASequentialGenerator<int>, which
// share the same base. A change to this text affects both.
const char* const kSequentialIntBases[] = {"nuvex::SequentialItemGeneratorBase<int > *", nullptr};
// LuaObjectRef is written as in the type string of the entry, although the script class names use
// LuaObject.
const char* const kSequentialLuaBases[] = {"nuvex::SequentialItemGeneratorBase<LuaObjectRef > *", nullptr};

swig_lua_class g_sequentialBaseInt = MakeSequentialBase<int>("SequentialItemGeneratorBaseint");
swig_lua_class g_sequentialBaseLua = MakeSequentialBase<LuaObjectRef>("SequentialItemGeneratorBaseLuaObject");
swig_lua_class g_sequentialLibraryInt = MakeSequentialLibrary<int>(
    "SequentialLibraryGeneratorint", kSequentialLibraryIntMethods, kSequentialIntBases);
swig_lua_class g_sequentialLibraryLua = MakeSequentialLibrary<LuaObjectRef>(
    "SequentialLibraryGeneratorLuaObject", kSequentialLibraryLuaMethods, kSequentialLuaBases);

// The one method this class adds; the rest is inherited from the sequential base for int.
const swig_lua_method kLuaSequentialMethods[] = {
    {"CreateComponentFromLibrary", B::Fn<&LUASequentialGenerator<int>::CreateComponentFromLibrary>},
    {nullptr, nullptr},
};
// A separate array from SequentialClasses<int>::libraryBases, although both resolve to the same
// base, so that each class record owns the places filled in for it.
swig_lua_class* g_luaSequentialBases[] = {nullptr, nullptr};
// The constructor needs only a collection. No movie or component name is given, unlike for the
// library generators.
swig_lua_class g_luaSequentialClass = {
    "LUASequentialGeneratorint",
    B::Slot<LUASequentialGenerator<int>>,
    B::Ctor<LUASequentialGenerator<int>, ICollection<int>*>,
    &DeleteGenerator<LUASequentialGenerator<int>>,
    kLuaSequentialMethods,
    kNoAttributes,
    g_luaSequentialBases,
    kSequentialIntBases,
    &LUASequentialGenerator<int>::s_pvSwigType,
};

// Each entry repeats the conversions to all its ancestors up to ICollectionNotify, because a cast
// does not pass through intermediate types. LibraryGenerator<int> therefore lists five.
// ILibraryGenerator lists none, being outside the IGenerator tree, and the sequential library
// generators do not convert to it. The type strings must agree with the base name tables above.
const TypeEntry kEntries[] = {
    B::Entry<IGenerator, To<ICollectionNotify>>("_p_nuvex__IGenerator", "nuvex::IGenerator *",
                                                &g_generatorClass),
    B::Entry<IItemGenerator, To<IGenerator>, To<ICollectionNotify>>(
        "_p_nuvex__IItemGenerator", "nuvex::IItemGenerator *", &g_itemGeneratorClass),
    B::Entry<ILibraryGenerator>("_p_nuvex__ILibraryGenerator", "nuvex::ILibraryGenerator *",
                                &g_libraryGeneratorClass),
    B::Entry<ItemGeneratorBase<int>, To<IItemGenerator>, To<IGenerator>, To<ICollectionNotify>>(
        "_p_nuvex__ItemGeneratorBaseT_int_t", "nuvex::ItemGeneratorBase<int > *", &g_itemBaseInt),
    B::Entry<ItemGeneratorBase<BString>, To<IItemGenerator>, To<IGenerator>, To<ICollectionNotify>>(
        "_p_nuvex__ItemGeneratorBaseT_string_t", "nuvex::ItemGeneratorBase<string > *", &g_itemBaseString),
    B::Entry<LibraryGenerator<int>, To<ItemGeneratorBase<int>>, To<ILibraryGenerator>, To<IItemGenerator>,
             To<IGenerator>, To<ICollectionNotify>>("_p_nuvex__LibraryGeneratorT_int_t",
                                                    "nuvex::LibraryGenerator<int > *", &g_libraryInt),
    B::Entry<LibraryGenerator<BString>, To<ItemGeneratorBase<BString>>, To<ILibraryGenerator>,
             To<IItemGenerator>, To<IGenerator>, To<ICollectionNotify>>(
        "_p_nuvex__LibraryGeneratorT_string_t", "nuvex::LibraryGenerator<string > *", &g_libraryString),
    B::Entry<ISequentialItemGenerator, To<IGenerator>, To<ICollectionNotify>>(
        "_p_nuvex__ISequentialItemGenerator", "nuvex::ISequentialItemGenerator *", &g_sequentialClass),
    B::Entry<SequentialItemGeneratorBase<int>, To<ISequentialItemGenerator>, To<IGenerator>,
             To<ICollectionNotify>>("_p_nuvex__SequentialItemGeneratorBaseT_int_t",
                                    "nuvex::SequentialItemGeneratorBase<int > *", &g_sequentialBaseInt),
    B::Entry<SequentialItemGeneratorBase<LuaObjectRef>, To<ISequentialItemGenerator>, To<IGenerator>,
             To<ICollectionNotify>>("_p_nuvex__SequentialItemGeneratorBaseT_LuaObjectRef_t",
                                    "nuvex::SequentialItemGeneratorBase<LuaObjectRef > *",
                                    &g_sequentialBaseLua),
    B::Entry<SequentialLibraryGenerator<int>, To<SequentialItemGeneratorBase<int>>,
             To<ISequentialItemGenerator>, To<IGenerator>, To<ICollectionNotify>>(
        "_p_nuvex__SequentialLibraryGeneratorT_int_t", "nuvex::SequentialLibraryGenerator<int > *",
        &g_sequentialLibraryInt),
    B::Entry<SequentialLibraryGenerator<LuaObjectRef>, To<SequentialItemGeneratorBase<LuaObjectRef>>,
             To<ISequentialItemGenerator>, To<IGenerator>, To<ICollectionNotify>>(
        "_p_nuvex__SequentialLibraryGeneratorT_LuaObjectRef_t",
        "nuvex::SequentialLibraryGenerator<LuaObjectRef > *", &g_sequentialLibraryLua),
    B::Entry<LUASequentialGenerator<int>, To<SequentialItemGeneratorBase<int>>, To<ISequentialItemGenerator>,
             To<IGenerator>, To<ICollectionNotify>>("_p_nuvex__LUASequentialGeneratorT_int_t",
                                                    "nuvex::LUASequentialGenerator<int > *",
                                                    &g_luaSequentialClass),
};

}  // namespace

// Pairs the entries with their number, at present thirteen, as the array has no terminating row.
const TypeTable kListGeneratorTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
