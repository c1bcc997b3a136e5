// What the script modules of the data services share, bound in a module M:
// the class of a database of records of type T (Select and the three writes),
// the class of a query result over T (its QueryOutDated event as a method and
// a read-only attribute, over the module's ICollection<T> class), the four
// list classes of a record type, and the setter of read-only attributes that
// raises the binding's own text.
#pragma once

#include <array>
#include <string>

#include "corvane/event.h"
#include "nuvex/swig/ItemLists.h"
#include "veltra/services/database/IDatabase.h"
#include "veltra/services/database/IQueryResult.h"

namespace Veltra::Services::Database::swig {

// Assigning a read-only attribute raises "This variable is immutable".
inline int RefuseAssignment(lua_State* L) {
    return SWIG_Lua_set_immutable(L);
}

// Select is the database's own unless the module hands out its results in
// another form.
template <class M, class T, auto Select = &IDatabase<T>::Select>
struct DatabaseClass {
    using B = nuvex::swig::Binder<M>;

    static constexpr swig_lua_method kMethods[] = {
        {"Select", B::template Fn<Select>},
        {"Insert", B::template Fn<&IDatabase<T>::Insert>},
        {"Delete", B::template Fn<&IDatabase<T>::Delete>},
        {"Update", B::template Fn<&IDatabase<T>::Update>},
        {nullptr, nullptr},
    };
    static constexpr swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
    static constexpr const char* kNoBaseNames[] = {nullptr};
    static inline swig_lua_class* s_bases[] = {nullptr};
    static inline void* s_pvSwigType = nullptr;

    // The database itself belongs to its own class: this one never deletes.
    static swig_lua_class Class(const char* name) {
        return {name,         B::template Slot<IDatabase<T>>,
                nullptr,      nullptr,
                kMethods,     kNoAttributes,
                s_bases,      kNoBaseNames,
                &s_pvSwigType};
    }
};

template <class M, class T>
struct QueryResultClass {
    using B = nuvex::swig::Binder<M>;

    // The event is a part of the result, which a kept event keeps alive.
    static nuvex::swig::Dependent<corvane::detail::ILuaEvent> GetQueryOutDated(IQueryResult<T>& result) {
        return {&result.QueryOutDated};
    }

    static constexpr swig_lua_method kMethods[] = {
        {"GetQueryOutDated", B::template Fn<&GetQueryOutDated>},
        {nullptr, nullptr},
    };
    static constexpr swig_lua_attribute kAttributes[] = {
        {"QueryOutDated", B::template Fn<&GetQueryOutDated>, SWIG_Lua_set_immutable},
        {nullptr, nullptr, nullptr},
    };
    static inline const char* s_baseNames[] = {nullptr, nullptr};
    static inline swig_lua_class* s_bases[] = {nullptr, nullptr};
    static inline void* s_pvSwigType = nullptr;

    // collectionReadable: the readable type name of ICollection<T>.
    static swig_lua_class Class(const char* name, const char* collectionReadable) {
        s_baseNames[0] = collectionReadable;
        return {name,         B::template Slot<IQueryResult<T>>,
                nullptr,      &nuvex::swig::lists::ReleaseCollection<IQueryResult<T>>,
                kMethods,     kAttributes,
                s_bases,      s_baseNames,
                &s_pvSwigType};
    }
    static constexpr nuvex::swig::TypeEntry Entry(const char* mangled, const char* readable,
                                                  swig_lua_class* cls) {
        return B::template Entry<IQueryResult<T>, nuvex::swig::To<ICollection<T>>,
                                 nuvex::swig::To<ICollectionNotify>>(mangled, readable, cls);
    }
};

// The script classes of the lists over records of type T: the collection,
// the query result, the item generator and the library generator, named
// after the record as scripts know them ("ICollection" and the record's
// name, and so on), with their type entries under SWIG's names. The classes
// keep the object's names: it is made once, at load time, and stays.
template <class M, class T>
class RecordListClasses {
public:
    using Items = nuvex::swig::lists::ItemList<M, T>;
    using Results = QueryResultClass<M, T>;

    // name: the record's script name ("MusicInfo"); readable: its C++ name
    // ("Veltra::database::MusicInfo"); mangled: SWIG's form of that name
    // ("Veltra__database__MusicInfo").
    RecordListClasses(const char* name, const char* readable, const char* mangled)
        : m_collectionName(std::string("ICollection") + name),
          m_resultName(std::string("IQueryResult") + name),
          m_generatorName(std::string("ItemGeneratorBase") + name),
          m_libraryName(std::string("LibraryGenerator") + name),
          m_collectionReadable(std::string("ICollection< ") + readable + " > *"),
          m_resultReadable(std::string("Veltra::database::IQueryResult< ") + readable + " > *"),
          m_generatorReadable(std::string("nuvex::ItemGeneratorBase< ") + readable + " > *"),
          m_libraryReadable(std::string("nuvex::LibraryGenerator< ") + readable + " > *"),
          m_collectionMangled(std::string("_p_ICollectionT_") + mangled + "_t"),
          m_resultMangled(std::string("_p_Veltra__database__IQueryResultT_") + mangled + "_t"),
          m_generatorMangled(std::string("_p_nuvex__ItemGeneratorBaseT_") + mangled + "_t"),
          m_libraryMangled(std::string("_p_nuvex__LibraryGeneratorT_") + mangled + "_t"),
          m_collection(Items::CollectionClass(m_collectionName.c_str())),
          m_result(Results::Class(m_resultName.c_str(), m_collectionReadable.c_str())),
          m_generator(Items::GeneratorClass(m_generatorName.c_str())),
          m_library(Items::LibraryGeneratorClass(m_libraryName.c_str(), m_generatorReadable.c_str())) {}
    RecordListClasses(const RecordListClasses&) = delete;
    RecordListClasses& operator=(const RecordListClasses&) = delete;

    // The collection's, the query result's, the generator's and the library
    // generator's entries.
    std::array<nuvex::swig::TypeEntry, 4> Entries() {
        return {
            Items::CollectionEntry(m_collectionMangled.c_str(), m_collectionReadable.c_str(), &m_collection),
            Results::Entry(m_resultMangled.c_str(), m_resultReadable.c_str(), &m_result),
            Items::GeneratorEntry(m_generatorMangled.c_str(), m_generatorReadable.c_str(), &m_generator),
            Items::LibraryGeneratorEntry(m_libraryMangled.c_str(), m_libraryReadable.c_str(), &m_library)};
    }

private:
    const std::string m_collectionName, m_resultName, m_generatorName, m_libraryName;
    const std::string m_collectionReadable, m_resultReadable, m_generatorReadable, m_libraryReadable;
    const std::string m_collectionMangled, m_resultMangled, m_generatorMangled, m_libraryMangled;
    swig_lua_class m_collection, m_result, m_generator, m_library;
};

}  // namespace Veltra::Services::Database::swig
