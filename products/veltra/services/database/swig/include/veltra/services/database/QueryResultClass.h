// What the script modules of the data services share, bound in a module M:
// the class of a database of records of type T (Select and the three writes),
// the class of a query result over T (its QueryOutDated event as a method and
// a read-only attribute, over the module's ICollection<T> class), and the
// setter of read-only attributes that raises the binding's own text.
#pragma once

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

}  // namespace Veltra::Services::Database::swig
