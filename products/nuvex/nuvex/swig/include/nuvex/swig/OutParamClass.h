// The script class out_param_bool, which every module that hands out a
// boolean out-parameter registers: one definition of its members, so that the
// class a state ends up with (from whichever module opened last) behaves the
// same.
#pragma once

#include "nuvex/swig/Binder.h"
#include "nuvex/swig/OutParam.h"

namespace nuvex::swig {

template <class M>
struct OutParamBoolClass {
    using B = Binder<M>;
    using OutBool = out_param<bool>;

    static inline const swig_lua_method methods[] = {
        {"get", B::template Fn<&GetOutParamValue<bool>>},
        {"set", B::template Fn<&SetOutParamValue<bool>>},
        {nullptr, nullptr},
    };
    static inline const swig_lua_attribute attributes[] = {
        {"value", B::template Fn<&GetOutParamValue<bool>>, B::template Fn<&SetOutParamValue<bool>>},
        {nullptr, nullptr, nullptr},
    };
    static inline swig_lua_class* bases[] = {nullptr};
    static inline const char* const baseNames[] = {nullptr};
    static inline swig_lua_class cls = {
        "out_param_bool",
        B::template Slot<OutBool>,
        nullptr,
        B::template Delete<OutBool>,
        methods,
        attributes,
        bases,
        baseNames,
        &OutBool::s_pvSwigType,
    };

    // The module's type entry of out_param<bool>, with the class.
    static TypeEntry Entry() {
        return B::template Entry<OutBool>("_p_out_paramT_bool_t", "out_param<bool > *", &cls);
    }
};

}  // namespace nuvex::swig
