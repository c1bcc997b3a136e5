// Two pieces modules write their tables with: the class of a type that scripts
// only see by name (no constructor, members or bases), and the getter that
// hands out a data member as a part of its object, which the part keeps alive
// and whose lifeline it shares.
#pragma once

#include "nuvex/swig/Binder.h"

namespace nuvex::swig {

template <class M, class T>
struct NameClass {
    static constexpr swig_lua_method kMethods[] = {{nullptr, nullptr}};
    static constexpr swig_lua_attribute kAttributes[] = {{nullptr, nullptr, nullptr}};
    static constexpr const char* kBaseNames[] = {nullptr};
    static inline swig_lua_class* s_bases[] = {nullptr};

    static swig_lua_class Make(const char* name) {
        return {
            name,   Binder<M>::template Slot<T>, nullptr, nullptr, kMethods, kAttributes, s_bases, kBaseNames,
            nullptr};
    }
};

template <auto Member>
struct Part;

template <class C, class V, V C::*Member>
struct Part<Member> {
    static Dependent<V> Get(C& object) { return {&(object.*Member)}; }
};

}  // namespace nuvex::swig
