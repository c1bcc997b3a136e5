// What the script classes of list views over a module's own item types
// share: the ICollection<T> face, the engine's item generator over T and its
// library generator, bound in module M. An element reaches the script as a
// part of the object it was read from (the collection or the generator),
// which it keeps alive.
#pragma once

#include <memory>
#include <stdexcept>

#include "nuvex/ListGenerator.h"
#include "nuvex/ListSequentialGenerator.h"
#include "nuvex/Movie.h"
#include "nuvex/swig/Binder.h"

namespace nuvex::swig::lists {

inline void CheckIndex(int index, int count) {
    if (index < 0 || index >= count) throw std::out_of_range("index out of range");
}

// A collected script object lets go of its reference.
template <class C>
void ReleaseCollection(void* collection) {
    static_cast<C*>(collection)->Release();
}

// A generator the script owns may have been initialised: it ends its items
// before it goes.
template <class G>
void DeleteGenerator(void* object) {
    auto* generator = static_cast<G*>(object);
    if (generator->IsInitialized()) generator->Finalize();
    delete generator;
}

template <class M, class T>
struct ItemList {
    using B = Binder<M>;
    using Collection = ICollection<T>;
    using ItemGenerator = nuvex::ItemGeneratorBase<T>;
    using LibraryGenerator = nuvex::LibraryGenerator<T>;

    static Dependent<T> GetElement(Collection& collection, int index) {
        CheckIndex(index, collection.GetCount());
        return {collection.GetItem(index)};
    }

    // For collections whose GetItem answers null out of range: nil there.
    static Dependent<T> FindElement(Collection& collection, int index) { return {collection.GetItem(index)}; }

    static Dependent<T> GetData(ItemGenerator& generator, int index) {
        T* data = generator.GetData(index);
        if (!data) throw std::out_of_range("index out of range");
        return {data};
    }

    static Dependent<T> GetDataForItem(ItemGenerator& generator, nuvex::Asset& item) {
        return GetData(generator, generator.GetIndexForItem(&item));
    }

    static Counted<Collection> GetCollectionSwig(ItemGenerator& generator) {
        return {generator.GetCollection().get()};
    }

    static void SetCollectionSwig(ItemGenerator& generator, Collection* collection) {
        generator.SetCollection(collection);
    }

    static constexpr swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
    static constexpr swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};

    // Members of the ICollection<T> class.
    static constexpr swig_lua_method kCollectionMethods[] = {
        {"GetItem", B::template Fn<&GetElement>},
        {nullptr, nullptr},
    };

    static constexpr swig_lua_method kFindingCollectionMethods[] = {
        {"GetItem", B::template Fn<&FindElement>},
        {nullptr, nullptr},
    };

    // Members of the ItemGeneratorBase<T> class.
    static constexpr swig_lua_method kGeneratorMethods[] = {
        {"GetData", B::template Fn<&GetData>},
        {"GetDataForItem", B::template Fn<&GetDataForItem>},
        {"GetCollectionSwig", B::template Fn<&GetCollectionSwig>},
        {"SetCollectionSwig", B::template Fn<&SetCollectionSwig>},
        {nullptr, nullptr},
    };
    static constexpr swig_lua_attribute kGeneratorAttributes[] = {
        {"Collection", B::template Fn<&GetCollectionSwig>, B::template Fn<&SetCollectionSwig>},
        {nullptr, nullptr, nullptr},
    };

    static constexpr const char* kCollectionBaseNames[] = {"ICollectionNotify *", nullptr};
    static inline swig_lua_class* s_collectionBases[] = {nullptr, nullptr};
    static inline void* s_pvCollectionSwigType = nullptr;
    static constexpr const char* kGeneratorBaseNames[] = {"nuvex::IItemGenerator *", nullptr};
    static inline swig_lua_class* s_generatorBases[] = {nullptr, nullptr};
    static inline const char* s_libraryBaseNames[] = {nullptr, "nuvex::ILibraryGenerator *", nullptr};
    static inline swig_lua_class* s_libraryBases[] = {nullptr, nullptr, nullptr};

    // The LibraryGenerator<T> constructor: (collection, movie, library name,
    // character id).
    static constexpr lua_CFunction kNewLibraryGenerator =
        B::template Ctor<LibraryGenerator, Collection*, nuvex::Movie*, Bstrlib::BString, int>;

    // The class records under the script names; generatorReadable is the
    // readable type name of ItemGeneratorBase<T>, the library generator's
    // first base.
    static swig_lua_class CollectionClass(const char* name) {
        return {name,
                B::template Slot<Collection>,
                nullptr,
                &ReleaseCollection<Collection>,
                kCollectionMethods,
                kNoAttributes,
                s_collectionBases,
                kCollectionBaseNames,
                &s_pvCollectionSwigType};
    }
    // The same class, answering nil for an index out of range.
    static swig_lua_class FindingCollectionClass(const char* name) {
        swig_lua_class cls = CollectionClass(name);
        cls.methods = kFindingCollectionMethods;
        return cls;
    }
    static swig_lua_class GeneratorClass(const char* name) {
        return {name,
                B::template Slot<ItemGenerator>,
                nullptr,
                &DeleteGenerator<ItemGenerator>,
                kGeneratorMethods,
                kGeneratorAttributes,
                s_generatorBases,
                kGeneratorBaseNames,
                &ItemGenerator::s_pvSwigType};
    }
    static swig_lua_class LibraryGeneratorClass(const char* name, const char* generatorReadable) {
        s_libraryBaseNames[0] = generatorReadable;
        return {name,
                B::template Slot<LibraryGenerator>,
                kNewLibraryGenerator,
                &DeleteGenerator<LibraryGenerator>,
                kNoMethods,
                kNoAttributes,
                s_libraryBases,
                s_libraryBaseNames,
                &LibraryGenerator::s_pvSwigType};
    }

    // The class of a collection C that holds its elements and that scripts
    // make and fill (GetCount, GetItem, AddItem); its base is the ICollection<T>
    // class. With kNilOutside, GetItem answers nil for an index out of range.
    template <class C, bool kNilOutside>
    struct Filled {
        // A new empty collection: the script holds the one reference.
        static int New(lua_State* L) {
            return Guarded(L, [L] {
                auto collection = std::make_unique<C>();
                SWIG_Lua_NewPointerObj(L, collection.get(), B::template TypeOf<C>(), 1);
                collection.release()->AddRef();
                return 1;
            });
        }

        static constexpr swig_lua_method kMethods[] = {
            {"GetCount", B::template Fn<&C::GetCount>},
            // The element is a part of the collection, which a kept element keeps alive.
            {"GetItem", kNilOutside ? B::template Fn<&FindElement> : B::template Fn<&GetElement>},
            {"AddItem", B::template Fn<&C::AddItem>},
            {nullptr, nullptr},
        };
        static inline const char* s_baseNames[] = {nullptr, nullptr};
        static inline swig_lua_class* s_bases[] = {nullptr, nullptr};
        static inline void* s_pvSwigType = nullptr;

        // collectionReadable: the readable type name of ICollection<T>.
        static swig_lua_class Class(const char* name, const char* collectionReadable) {
            s_baseNames[0] = collectionReadable;
            return {name,         B::template Slot<C>, &New,    &ReleaseCollection<C>,
                    kMethods,     kNoAttributes,       s_bases, s_baseNames,
                    &s_pvSwigType};
        }
    };

    // Type entries with the casts scripts rely on: a collection wherever its
    // change notification is expected, a generator wherever any of the
    // engine's generator interfaces is.
    static constexpr TypeEntry CollectionEntry(const char* mangled, const char* readable,
                                               swig_lua_class* cls) {
        return B::template Entry<Collection, To<ICollectionNotify>>(mangled, readable, cls);
    }
    static constexpr TypeEntry GeneratorEntry(const char* mangled, const char* readable,
                                              swig_lua_class* cls) {
        return B::template Entry<ItemGenerator, To<nuvex::IItemGenerator>, To<nuvex::IGenerator>,
                                 To<ICollectionNotify>>(mangled, readable, cls);
    }
    static constexpr TypeEntry LibraryGeneratorEntry(const char* mangled, const char* readable,
                                                     swig_lua_class* cls) {
        return B::template Entry<LibraryGenerator, To<ItemGenerator>, To<nuvex::ILibraryGenerator>,
                                 To<nuvex::IItemGenerator>, To<nuvex::IGenerator>, To<ICollectionNotify>>(
            mangled, readable, cls);
    }
};

// The getter of a script-event attribute of C in module M: the event's
// ILuaEvent part, kept alive with the object; nil for a null object.
template <class M, class C, auto Event>
int GetEventAttribute(lua_State* L) {
    return Guarded(L, [L](int& failed) {
        C* self = detail::TryConvert<M, C>(L, 1, &failed);
        if (failed) return 0;
        if (!self) {
            lua_pushnil(L);
            return 1;
        }
        SWIG_Lua_NewDepPointerObj(L, static_cast<corvane::detail::ILuaEvent*>(&(self->*Event)),
                                  Binder<M>::template TypeOf<corvane::detail::ILuaEvent>());
        return 1;
    });
}

// The engine's sequential generators over T, bound in module M: their base
// SequentialItemGeneratorBase<T>, the library generator and the generator
// whose nodes scripts build. An element reaches the script as a part of the
// generator.
template <class M, class T>
struct SequentialList {
    using B = Binder<M>;
    using Collection = ICollection<T>;
    using Base = nuvex::SequentialItemGeneratorBase<T>;
    using Library = nuvex::SequentialLibraryGenerator<T>;
    using Scripted = nuvex::LUASequentialGenerator<T>;

    static Dependent<T> GetDataByRealizedIndex(Base& generator, int position) {
        T* data = position >= 0 && position < generator.GetRealizedItemCount()
                      ? generator.GetDataByRealizedIndex(position)
                      : nullptr;
        if (!data) throw std::out_of_range("realized index out of range");
        return {data};
    }
    static Counted<Collection> GetCollectionSwig(Base& generator) {
        return {generator.GetCollection().get()};
    }
    static void SetCollectionSwig(Base& generator, Collection* collection) {
        generator.SetCollection(collection);
    }

    template <auto Event>
    static constexpr swig_lua_attribute EventAttribute(const char* name) {
        return {name, &GetEventAttribute<M, Base, Event>, SWIG_Lua_set_immutable};
    }

    static constexpr swig_lua_method kBaseMethods[] = {
        {"GetDataByRealizedIndex", B::template Fn<&GetDataByRealizedIndex>},
        {"GetCollectionSwig", B::template Fn<&GetCollectionSwig>},
        {"SetCollectionSwig", B::template Fn<&SetCollectionSwig>},
        {nullptr, nullptr},
    };
    static constexpr swig_lua_attribute kBaseAttributes[] = {
        {"Collection", B::template Fn<&GetCollectionSwig>, B::template Fn<&SetCollectionSwig>},
        EventAttribute<&Base::ItemCreated>("ItemCreated"),
        EventAttribute<&Base::ItemDestroyed>("ItemDestroyed"),
        EventAttribute<&Base::HeaderCreated>("HeaderCreated"),
        EventAttribute<&Base::HeaderDestroyed>("HeaderDestroyed"),
        EventAttribute<&Base::ScriptGroupFunction>("GroupFunction"),
        EventAttribute<&Base::ExtendCanCreateHeaders>("ExtendCanCreateHeaders"),
        EventAttribute<&Base::ExtendInternalCreateHeader>("ExtendInternalCreateHeader"),
        EventAttribute<&Base::ExtendInternalCreateNode>("ExtendInternalCreateNode"),
        EventAttribute<&Base::ExtendInternalGetHeaderSize>("ExtendInternalGetHeaderSize"),
        EventAttribute<&Base::ExtendInternalGetItemSize>("ExtendInternalGetItemSize"),
        {nullptr, nullptr, nullptr},
    };

    static constexpr auto kHeaderById =
        static_cast<void (Library::*)(nuvex::Movie*, Bstrlib::BString, int)>(&Library::SetHeaderComponent);
    static constexpr auto kHeaderByName =
        static_cast<void (Library::*)(nuvex::Movie*, Bstrlib::BString, Bstrlib::BString)>(
            &Library::SetHeaderComponent);

    static constexpr swig_lua_method kScriptedMethods[] = {
        {"CreateComponentFromLibrary", B::template Fn<&Scripted::CreateComponentFromLibrary>},
        {nullptr, nullptr},
    };

    static constexpr const char* kBaseBaseNames[] = {"nuvex::ISequentialItemGenerator *", nullptr};
    static inline swig_lua_class* s_baseBases[] = {nullptr, nullptr};
    static inline const char* s_libraryBaseNames[] = {nullptr, nullptr};
    static inline swig_lua_class* s_libraryBases[] = {nullptr, nullptr};
    static inline const char* s_scriptedBaseNames[] = {nullptr, nullptr};
    static inline swig_lua_class* s_scriptedBases[] = {nullptr, nullptr};
    static constexpr swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};

    static swig_lua_class BaseClass(const char* name) {
        return {name,
                B::template Slot<Base>,
                nullptr,
                &DeleteGenerator<Base>,
                kBaseMethods,
                kBaseAttributes,
                s_baseBases,
                kBaseBaseNames,
                &Base::s_pvSwigType};
    }
    // baseReadable: the readable type name of SequentialItemGeneratorBase<T>;
    // methods: the library generator's SetHeaderComponent under the overload
    // name the module gives it (Overload needs the name as a literal).
    static swig_lua_class LibraryClass(const char* name, const char* baseReadable,
                                       const swig_lua_method* methods) {
        s_libraryBaseNames[0] = baseReadable;
        return {name,
                B::template Slot<Library>,
                B::template Ctor<Library, Collection*, nuvex::Movie*, Bstrlib::BString, int>,
                &DeleteGenerator<Library>,
                methods,
                kNoAttributes,
                s_libraryBases,
                s_libraryBaseNames,
                &Library::s_pvSwigType};
    }
    static swig_lua_class ScriptedClass(const char* name, const char* baseReadable) {
        s_scriptedBaseNames[0] = baseReadable;
        return {name,
                B::template Slot<Scripted>,
                B::template Ctor<Scripted, Collection*>,
                &DeleteGenerator<Scripted>,
                kScriptedMethods,
                kNoAttributes,
                s_scriptedBases,
                s_scriptedBaseNames,
                &Scripted::s_pvSwigType};
    }

    static constexpr TypeEntry BaseEntry(const char* mangled, const char* readable, swig_lua_class* cls) {
        return B::template Entry<Base, To<nuvex::ISequentialItemGenerator>, To<nuvex::IGenerator>,
                                 To<ICollectionNotify>>(mangled, readable, cls);
    }
    static constexpr TypeEntry LibraryEntry(const char* mangled, const char* readable, swig_lua_class* cls) {
        return B::template Entry<Library, To<Base>, To<nuvex::ISequentialItemGenerator>,
                                 To<nuvex::IGenerator>, To<ICollectionNotify>>(mangled, readable, cls);
    }
    static constexpr TypeEntry ScriptedEntry(const char* mangled, const char* readable, swig_lua_class* cls) {
        return B::template Entry<Scripted, To<Base>, To<nuvex::ISequentialItemGenerator>,
                                 To<nuvex::IGenerator>, To<ICollectionNotify>>(mangled, readable, cls);
    }
};

}  // namespace nuvex::swig::lists
