// The script classes of out-parameters (out_param<T>), which the engine's
// module and every module that hands out or names an out-parameter register:
// one definition of their members, so that the class a type ends up with
// (from whichever module opened last) behaves the same. Each class has "get",
// "set" and the read-write attribute "value" over the same two wrappers, and
// no constructor. A kept object whose call has returned raises "Invalid
// argument 1".
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "nuvex/swig/Binder.h"
#include "nuvex/swig/OutParam.h"
#include "nuvex/swig/Temporary.h"

namespace nuvex {
class IListItem;
class Vector3;
class Vector3F;
}  // namespace nuvex

namespace nuvex::swig {

namespace detail {

// "<class>_set", the wrapper name of a pointer class's conversion error.
template <FixedString Name>
struct SetWrapperName {
    static constexpr auto text = [] {
        std::array<char, sizeof(Name.text) + 4> out{};
        size_t n = 0;
        for (; Name.text[n]; ++n) out[n] = Name.text[n];
        for (char c : std::string_view("_set")) out[n++] = c;
        return out;
    }();
};

// A wrapper's body over the slot of the out-parameter in argument 1 (one that
// does not convert, or whose call has returned, raises "Invalid argument 1").
template <class M, class Out, class Body>
int WithSlot(lua_State* L, Body body) {
    return Guarded(L, [L, &body](int& failed) {
        Out* param = TryConvert<M, Out>(L, 1, &failed);
        return failed ? 0 : body(ScriptSlot(param));
    });
}

// The parts every out-parameter class shares; Get and Set are the wrappers.
template <class M, class Out, FixedString Name, lua_CFunction Get, lua_CFunction Set>
struct OutParamRecord {
    static inline const swig_lua_method methods[] = {
        {"get", Get},
        {"set", Set},
        {nullptr, nullptr},
    };
    static inline const swig_lua_attribute attributes[] = {
        {"value", Get, Set},
        {nullptr, nullptr, nullptr},
    };
    static inline swig_lua_class* bases[] = {nullptr};
    static inline const char* const baseNames[] = {nullptr};
    static inline swig_lua_class cls = {
        Name.text,
        Binder<M>::template Slot<Out>,
        nullptr,
        Binder<M>::template Delete<Out>,
        methods,
        attributes,
        bases,
        baseNames,
        &Out::s_pvSwigType,
    };

    static TypeEntry Entry(const char* mangled, const char* readable) {
        return Binder<M>::template Entry<Out>(mangled, readable, &cls);
    }
};

}  // namespace detail

// A value held by value (a boolean, a float): get gives the value, set stores
// the script's value.
template <class M, class T, FixedString Name>
struct OutParamValueClass
    : detail::OutParamRecord<M, out_param<T>, Name, Binder<M>::template Fn<&GetOutParamValue<T>>,
                             Binder<M>::template Fn<&SetOutParamValue<T>>> {};

template <class M>
struct OutParamBoolClass : OutParamValueClass<M, bool, "out_param_bool"> {
    using Value = OutParamValueClass<M, bool, "out_param_bool">;
    // The module's type entry of out_param<bool>, with the class.
    static TypeEntry Entry() { return Value::Entry("_p_out_paramT_bool_t", "out_param<bool > *"); }
};

// An object held by value (a vector, a rectangle property): get gives the
// slot itself as a borrowed object, so that assigning a component writes the
// caller's result; set copies another object of the type into it (a property
// takes the other's value with its own assignment). The module needs a type
// entry of T.
template <class M, class T, FixedString Name>
struct OutParamObjectClass {
    using Out = out_param<T>;

    static int Get(lua_State* L) {
        return detail::WithSlot<M, Out>(L, [L](T& slot) {
            PushTemporaryObject(L, &slot, Binder<M>::template TypeOf<T>());
            return 1;
        });
    }
    static void Copy(Out* param, const T& value) {
        T& slot = ScriptSlot(param);
        if constexpr (requires { slot.Assign(value); })
            slot.Assign(value);
        else
            slot = value;
    }

    using Record = detail::OutParamRecord<M, Out, Name, &Get, Binder<M>::template Fn<&Copy>>;
    static TypeEntry Entry(const char* mangled, const char* readable) { return Record::Entry(mangled, readable); }
};

// How get answers for a pointer held by an out-parameter.
enum class OutPointerGet : unsigned char {
    Slot,    // a borrowed userdata of the pointer-to-pointer type, at the slot
    Object,  // the object the slot points at, borrowed, or nil
};

// A pointer to a scene object (a node, a list item): set stores the script's
// object (nil gives null) and the caller takes it over, so an object the
// script owned is disowned. The module needs type entries of T and, for
// OutPointerGet::Slot, of T*.
template <class M, class T, FixedString Name, OutPointerGet Answer>
struct OutParamPointerClass {
    using Out = out_param<T*>;

    static int Get(lua_State* L) {
        return detail::WithSlot<M, Out>(L, [L](T*& slot) {
            if constexpr (Answer == OutPointerGet::Slot) {
                PushTemporaryObject(L, &slot, Binder<M>::template TypeOf<T*>());
            } else if (slot) {
                PushTemporaryObject(L, slot, Binder<M>::template TypeOf<T>());
            } else {
                lua_pushnil(L);
            }
            return 1;
        });
    }
    static int Set(lua_State* L) {
        return detail::WithSlot<M, Out>(L, [L](T*& slot) {
            auto* object = static_cast<T*>(SWIG_Lua_MustGetPtr(L, Binder<M>::template TypeOf<T>(), 0,
                                                               detail::SetWrapperName<Name>::text.data()));
            if (object) Disown(ToUserdata(L, 2));
            slot = object;
            return 0;
        });
    }

    using Record = detail::OutParamRecord<M, Out, Name, &Get, &Set>;
    static TypeEntry Entry(const char* mangled, const char* readable) { return Record::Entry(mangled, readable); }
};

// The three out-parameters of the engine's list call-outs as the service
// modules that name them register them: the item, a Vector3 and a Vector3F.
// Their classes take the "_2" names; an item's get gives the item or nil. A
// module that registers them includes the list item's and the vectors' headers.
template <class M>
struct ListOutParamClasses {
    using Item = OutParamPointerClass<M, IListItem, "out_paramIListItemp_2", OutPointerGet::Object>;
    using Position = OutParamObjectClass<M, Vector3, "out_paramVector3_2">;
    using Size = OutParamObjectClass<M, Vector3F, "out_paramVector3F_2">;

    static TypeEntry ItemEntry() {
        return Item::Entry("_p_out_paramT_nuvex__IListItem_p_t", "out_param<nuvex::IListItem * > *");
    }
    static TypeEntry PositionEntry() {
        return Position::Entry("_p_out_paramT_nuvex__Vector3_t", "out_param<nuvex::Vector3 > *");
    }
    static TypeEntry SizeEntry() {
        return Size::Entry("_p_out_paramT_nuvex__Vector3F_t", "out_param<nuvex::Vector3F > *");
    }
};

}  // namespace nuvex::swig
