// The script class of a data service's query result over records T in module
// M ("IQueryResult" and the record's name): its QueryOutDated event, with the
// ICollection<T> class as its base. Every service module that hands out
// results binds them with this one definition.
#pragma once

#include "nuvex/swig/ItemLists.h"
#include "veltra/database/IQueryResult.h"

namespace Veltra::database::swig {

template <class M, class T>
struct ResultClasses {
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
    static inline const char* baseNames[] = {nullptr, nullptr};
    static inline swig_lua_class* bases[] = {nullptr, nullptr};
    static inline void* swigType = nullptr;

    // collectionReadable: the readable type name of ICollection<T>.
    static swig_lua_class Class(const char* name, const char* collectionReadable) {
        baseNames[0] = collectionReadable;
        return {name,     B::template Slot<IQueryResult<T>>,
                nullptr,  &nuvex::swig::lists::ReleaseCollection<IQueryResult<T>>,
                kMethods, kAttributes,
                bases,    baseNames,
                &swigType};
    }
    static constexpr nuvex::swig::TypeEntry Entry(const char* mangled, const char* readable,
                                                  swig_lua_class* cls) {
        return B::template Entry<IQueryResult<T>, nuvex::swig::To<ICollection<T>>,
                                 nuvex::swig::To<ICollectionNotify>>(mangled, readable, cls);
    }
};

}  // namespace Veltra::database::swig
