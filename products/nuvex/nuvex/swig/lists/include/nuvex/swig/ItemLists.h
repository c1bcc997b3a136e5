// What the script classes of list views over a module's own item types
// share: the ICollection<T> face, the engine's item generator over T and its
// library generator, bound in module M. An element reaches the script as a
// part of the object it was read from (the collection or the generator),
// which it keeps alive.
#pragma once

#include <memory>
#include <stdexcept>

#include "nuvex/ListGenerator.h"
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

}  // namespace nuvex::swig::lists
