// The template binder over the runtime: makes the wrappers of a module's
// methods, attributes, constructors and overloads from native signatures, so
// that a module is declarative tables plus the few wrappers it writes by hand.
//
// Every wrapper has the same shape: object arguments are converted by position
// ("Invalid argument %d" when one does not convert; nil gives null), other
// arguments are read without checks, the native call runs inside the one error
// funnel, and results are pushed. Numbers follow the 16.16 rule: integers and
// enumerations are shifted by 16 (one beyond 16 integer bits reaches the
// script as the nearest number that fits, never wrapped), corvane::fixed
// passes as its raw word, floats go through the engine's float-to-fixed
// conversion.
//
// A module names itself with a tag type M and writes Binder<M>::Fn<&Foo::Bar>,
// Binder<M>::Ctor<Foo, int>, Binder<M>::Entry<Foo, To<Base>>(...) and so on.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/fixed.h"
#include "nuvex/LuaBind.h"
#include "nuvex/swig/Runtime.h"
#include "platform/lua_runtime.h"

namespace nuvex::swig {

// The type record variables of native type T in module M: the record the
// module declares, and the record its wrappers use once the types are merged.
template <class M, class T>
struct Type {
    static inline swig_type_info initial{};
    static inline swig_type_info* record = nullptr;
};

// Result markers: how a returned pointer is handed to the script.
template <class T>
struct Owned {  // the script owns the object and destroys it when collected
    T* ptr;
};
template <class T>
struct Dependent {  // a part of the object in argument 1, which it keeps alive
    T* ptr;
};
template <class T>
struct Counted {  // a counted object: the script holds one reference of its own
    T* ptr;
};
// Argument marker: the script's object passes to native code, which destroys it.
template <class T>
struct Disowned {
    T* ptr;
};

// Cast markers of a type entry: pointers of the declared type convert to Base
// (To adjusts the pointer to the base part; ToSame declares the same address).
template <class Base>
struct To {};
template <class Base>
struct ToSame {};

// A wrapper name for overload messages, given as a template argument.
template <size_t N>
struct FixedString {
    char text[N];
    constexpr FixedString(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

namespace detail {

template <class T>
struct IsMarker : std::false_type {};
template <class T>
struct IsMarker<Owned<T>> : std::true_type {};
template <class T>
struct IsMarker<Dependent<T>> : std::true_type {};
template <class T>
struct IsMarker<Counted<T>> : std::true_type {};
template <class T>
struct IsMarker<Disowned<T>> : std::true_type {};

// Class types that cross as values of their own rather than as objects.
template <class T>
constexpr bool kIsValueClass = std::is_same_v<T, Bstrlib::BString> || std::is_same_v<T, corvane::fixed> ||
                               std::is_same_v<T, corvane::LuaObjectRef> ||
                               std::is_same_v<T, corvane::SwigScriptObject> || IsMarker<T>::value;

template <class T>
concept BoundClass = std::is_class_v<std::remove_cv_t<T>> && !kIsValueClass<std::remove_cv_t<T>> &&
                     !std::is_same_v<std::remove_cv_t<T>, lua_State>;

template <class T>
concept WholeNumber = (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>;

// An enumeration a script number is read into holds any value of its
// underlying type only when that type is fixed: the number may lie outside
// the enumeration's values, and converting it to one without a fixed type is
// undefined.
template <class T>
concept FixedEnumeration = std::is_enum_v<T> && requires(std::underlying_type_t<T> value) {
    T{value};
};

template <WholeNumber T>
constexpr int32_t WholeToWord(T value) {
    if constexpr (std::is_enum_v<T>) {
        return platform::WholeToFixedWord(static_cast<std::underlying_type_t<T>>(value));
    } else {
        return platform::WholeToFixedWord(value);
    }
}

inline Bstrlib::BString ToBString(lua_State* L, int pos) {
    const std::u16string text = lua_towstring(L, pos);
    return Bstrlib::BString(std::u16string_view(text));
}

// Lua values held from native code: the registries of L and of the value's
// state must be the same (a coroutine shares its main state's).
inline void PushLuaValue(lua_State* L, const corvane::LuaObjectRef& ref) {
    lua_State* owner = ref.GetState();
    if (!owner) {
        lua_pushnil(L);
        return;
    }
    lua_pushvalue(owner, LUA_REGISTRYINDEX);
    const void* registry = lua_topointer(owner, -1);
    lua_pop(owner, 1);
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    const bool same = lua_topointer(L, -1) == registry;
    lua_pop(L, 1);
    if (same) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref.GetAnchor()->registryRef);
    } else {
        lua_pushnil(L);
    }
}

template <class M, class T>
T* ConvertObject(lua_State* L, int pos, int flags) {
    void* ptr = nullptr;
    if (SWIG_Lua_ConvertPtr(L, pos, &ptr, Type<M, std::remove_cv_t<T>>::record, flags) != 0) {
        RaiseArgumentError(L, pos);
    }
    return static_cast<T*>(ptr);
}

// Conversion inside a wrapper: a failure records the first failing position
// (raised once the wrapper's frames are gone); later arguments are not read.
// Without a place to record it, a failure raises at once.
template <class M, class T>
T* TryConvert(lua_State* L, int pos, int* failed) {
    if (!failed) return ConvertObject<M, T>(L, pos, 0);
    void* ptr = nullptr;
    if (*failed) return nullptr;
    if (SWIG_Lua_ConvertPtr(L, pos, &ptr, Type<M, std::remove_cv_t<T>>::record, 0) != 0) *failed = pos;
    return static_cast<T*>(ptr);
}

// Marks a null object where one is needed as failed (raises without a place).
inline void RequireObject(lua_State* L, const void* object, int pos, int* failed) {
    if (object) return;
    if (!failed) RaiseArgumentError(L, pos);
    if (!*failed) *failed = pos;
}

template <class M, class T>
bool Converts(lua_State* L, int pos) {
    void* ptr = nullptr;
    return ToUserdata(L, pos) &&
           SWIG_Lua_ConvertPtr(L, pos, &ptr, Type<M, std::remove_cv_t<T>>::record, 0) == 0;
}

template <class D, class B>
void* Upcast(void* ptr) {
    return static_cast<B*>(static_cast<D*>(ptr));
}

template <class T>
void DeleteObject(void* ptr) {
    delete static_cast<T*>(ptr);
}

// Types whose objects carry a lifeline: those that scripts may outlive.
template <class T>
concept HasLifeline = requires(T& object) {
    { object.GetScriptLifeline() } -> std::same_as<corvane::ScriptLifeline*>;
};

template <class T>
constexpr swig_lifeline_func LifelineOf() {
    if constexpr (HasLifeline<T>) {
        return
            [](void* ptr) -> corvane::ScriptLifeline* { return static_cast<T*>(ptr)->GetScriptLifeline(); };
    } else {
        return nullptr;
    }
}

inline void ReleaseCounted(void* ptr) {
    corvane::ReleaseScriptOwnedObject(static_cast<corvane::ScriptOwnedObject*>(ptr));
}

}  // namespace detail

// The handle at index, when it has no lifeline of its own, shares that of the
// handle at source: a part of an object goes with the object.
void InheritLifeline(lua_State* L, int index, int source);

// The one error funnel around a whole wrapper, argument conversions included
// (nuvex::GuardedCall): an argument that did not convert raises "Invalid
// argument %d", a native exception raises its text.
template <class Body>
int Guarded(lua_State* L, Body&& body) {
    return GuardedCall(L, std::forward<Body>(body));
}

// How an argument of native type A is read from the script. Members: Stored
// (what the wrapper keeps while the call runs), width (stack slots taken),
// Read (an object that does not convert is recorded in *failed by position,
// or raises "Invalid argument %d" at once when failed is null), Get (the value
// handed to the native call) and Matches (the check that tells overloads
// apart).
template <class M, class A, class = void>
struct Arg;

template <class M, detail::WholeNumber A>
struct Arg<M, A> {
    static_assert(!std::is_enum_v<A> || detail::FixedEnumeration<A>,
                  "an enumeration read from scripts needs a fixed underlying type");
    using Stored = A;
    static constexpr int width = 1;
    static A Read(lua_State* L, int pos, int* = nullptr) { return static_cast<A>(lua_tofixed(L, pos) >> 16); }
    static A Get(Stored s) { return s; }
    static bool Matches(lua_State* L, int pos) { return lua_isnumber(L, pos); }
};

template <class M>
struct Arg<M, bool> {
    using Stored = bool;
    static constexpr int width = 1;
    static bool Read(lua_State* L, int pos, int* = nullptr) { return lua_toboolean(L, pos) != 0; }
    static bool Get(Stored s) { return s; }
    static bool Matches(lua_State* L, int pos) { return lua_isboolean(L, pos); }
};

template <class M, class A>
requires std::is_floating_point_v<A>
struct Arg<M, A> {
    using Stored = A;
    static constexpr int width = 1;
    static A Read(lua_State* L, int pos, int* = nullptr) {
        return static_cast<A>(static_cast<float>(lua_tofixed(L, pos)) * (1.0f / 65536.0f));
    }
    static A Get(Stored s) { return s; }
    static bool Matches(lua_State* L, int pos) { return lua_isnumber(L, pos); }
};

template <class M>
struct Arg<M, corvane::fixed> {
    using Stored = corvane::fixed;
    static constexpr int width = 1;
    static corvane::fixed Read(lua_State* L, int pos, int* = nullptr) {
        return corvane::fixed::FromRaw(lua_tofixed(L, pos));
    }
    static corvane::fixed Get(Stored s) { return s; }
    static bool Matches(lua_State* L, int pos) { return lua_isnumber(L, pos); }
};

template <class M, class A>
requires std::is_same_v<std::remove_cvref_t<A>, Bstrlib::BString>
struct Arg<M, A> {
    using Stored = Bstrlib::BString;
    static constexpr int width = 1;
    static Stored Read(lua_State* L, int pos, int* = nullptr) { return detail::ToBString(L, pos); }
    static const Stored& Get(const Stored& s) { return s; }
    static bool Matches(lua_State* L, int pos) { return lua_isstring(L, pos); }
};

template <class M>
struct Arg<M, const char16_t*> {
    using Stored = Bstrlib::BString;
    static constexpr int width = 1;
    static Stored Read(lua_State* L, int pos, int* = nullptr) { return detail::ToBString(L, pos); }
    static const char16_t* Get(const Stored& s) { return s; }
    static bool Matches(lua_State* L, int pos) { return lua_isstring(L, pos); }
};

template <class M, class A>
requires std::is_same_v<std::remove_cvref_t<A>, corvane::LuaObjectRef>
struct Arg<M, A> {
    using Stored = corvane::LuaObjectRef;
    static constexpr int width = 1;
    static Stored Read(lua_State* L, int pos, int* = nullptr) {
        return corvane::LuaObjectRef(corvane::LuaObjectTable::GetAnchor(L, pos));
    }
    static const Stored& Get(const Stored& s) { return s; }
    static bool Matches(lua_State*, int) { return true; }
};

template <class M>
struct Arg<M, lua_State*> {
    using Stored = lua_State*;
    static constexpr int width = 0;
    static lua_State* Read(lua_State* L, int, int* = nullptr) { return L; }
    static lua_State* Get(Stored s) { return s; }
    static bool Matches(lua_State*, int) { return true; }
};

// An object pointer: nil gives null.
template <class M, detail::BoundClass T>
struct Arg<M, T*> {
    using Stored = T*;
    static constexpr int width = 1;
    static T* Read(lua_State* L, int pos, int* failed = nullptr) {
        return detail::TryConvert<M, T>(L, pos, failed);
    }
    static T* Get(Stored s) { return s; }
    static bool Matches(lua_State* L, int pos) { return lua_isnil(L, pos) || detail::Converts<M, T>(L, pos); }
};

// An object by reference or by value: nil does not convert.
template <class M, class A>
requires detail::BoundClass<std::remove_reference_t<A>>
struct Arg<M, A> {
    using T = std::remove_reference_t<A>;
    using Stored = T*;
    static constexpr int width = 1;
    static T* Read(lua_State* L, int pos, int* failed = nullptr) {
        T* object = detail::TryConvert<M, T>(L, pos, failed);
        detail::RequireObject(L, object, pos, failed);
        return object;
    }
    static T& Get(Stored s) { return *s; }
    static bool Matches(lua_State* L, int pos) { return detail::Converts<M, T>(L, pos); }
};

// Ownership passes to native code, but only when the call is made: after every
// argument converted, so that a failed call leaves the object to the script.
template <class M, class T>
struct Arg<M, Disowned<T>> {
    struct Stored {
        T* ptr;
        lua_State* L;
        int pos;
    };
    static constexpr int width = 1;
    static Stored Read(lua_State* L, int pos, int* failed = nullptr) {
        return {detail::TryConvert<M, T>(L, pos, failed), L, pos};
    }
    static Disowned<T> Get(const Stored& s) {
        if (s.ptr) Disown(ToUserdata(s.L, s.pos));
        return {s.ptr};
    }
    static bool Matches(lua_State* L, int pos) { return lua_isnil(L, pos) || detail::Converts<M, T>(L, pos); }
};

// How a result of native type R is pushed; Push returns the number of results.
template <class M, class R, class = void>
struct Result;

template <class M, detail::WholeNumber R>
struct Result<M, R> {
    static int Push(lua_State* L, R value) {
        lua_pushfixed(L, detail::WholeToWord(value));
        return 1;
    }
};

template <class M>
struct Result<M, bool> {
    static int Push(lua_State* L, bool value) {
        lua_pushboolean(L, value);
        return 1;
    }
};

template <class M, class R>
requires std::is_floating_point_v<R>
struct Result<M, R> {
    static int Push(lua_State* L, R value) {
        lua_pushfixed(L, corvane::FixedFromFloat(static_cast<float>(value)).Raw());
        return 1;
    }
};

template <class M>
struct Result<M, corvane::fixed> {
    static int Push(lua_State* L, corvane::fixed value) {
        lua_pushfixed(L, value.Raw());
        return 1;
    }
};

template <class M>
struct Result<M, Bstrlib::BString> {
    static int Push(lua_State* L, const Bstrlib::BString& value) {
        const std::u16string_view text = value.View();
        lua_pushwlstring(L, text.data(), text.size());
        return 1;
    }
};

template <class M>
struct Result<M, const char16_t*> {
    static int Push(lua_State* L, const char16_t* value) {
        lua_pushwstring(L, value);
        return 1;
    }
};

template <class M>
struct Result<M, corvane::LuaObjectRef> {
    static int Push(lua_State* L, const corvane::LuaObjectRef& value) {
        detail::PushLuaValue(L, value);
        return 1;
    }
};

// An object with its most-derived script type, as native code hands it over.
template <class M>
struct Result<M, corvane::SwigScriptObject> {
    static int Push(lua_State* L, const corvane::SwigScriptObject& value) {
        auto* type = static_cast<swig_type_info*>(value.type);
        if (value.type && value.life.Get()) {
            PushKeptObject(L, value.object, type, value.life.Get());
        } else if (value.type) {
            SWIG_Lua_NewPointerObj(L, value.object, type, value.own);
        } else {
            lua_pushnil(L);
        }
        return 1;
    }
};

// A pointer or reference to an object that lives elsewhere: borrowed.
template <class M, detail::BoundClass T>
struct Result<M, T*> {
    static int Push(lua_State* L, T* value) {
        SWIG_Lua_NewPointerObj(L, const_cast<std::remove_cv_t<T>*>(value),
                               Type<M, std::remove_cv_t<T>>::record, 0);
        return 1;
    }
};

template <class M, detail::BoundClass T>
struct Result<M, T&> {
    static int Push(lua_State* L, T& value) { return Result<M, T*>::Push(L, &value); }
};

// An object returned by value: the script owns a copy on the heap.
template <class M, detail::BoundClass T>
struct Result<M, T> {
    static int Push(lua_State* L, T&& value) {
        auto copy = std::make_unique<T>(std::move(value));
        SWIG_Lua_NewPointerObj(L, copy.get(), Type<M, T>::record, 1);
        copy.release();
        return 1;
    }
    static int Push(lua_State* L, const T& value) { return Push(L, T(value)); }
};

template <class M, class T>
struct Result<M, Owned<T>> {
    static int Push(lua_State* L, Owned<T> value) {
        std::unique_ptr<T> object(value.ptr);
        SWIG_Lua_NewPointerObj(L, object.get(), Type<M, T>::record, 1);
        object.release();
        return 1;
    }
};

template <class M, class T>
struct Result<M, Dependent<T>> {
    static int Push(lua_State* L, Dependent<T> value) {
        SWIG_Lua_NewDepPointerObj(L, value.ptr, Type<M, T>::record);
        return 1;
    }
};

template <class M, class T>
struct Result<M, Counted<T>> {
    static int Push(lua_State* L, Counted<T> value) {
        if (!value.ptr) {
            lua_pushnil(L);
            return 1;
        }
        corvane::ScriptOwnedObject* counted = value.ptr;
        counted->AddRef();
        SWIG_Lua_NewPointerObj(L, value.ptr, Type<M, T>::record, 1, detail::ReleaseCounted, counted);
        return 1;
    }
};

// A counted object handed over with a reference of its own (a new query
// result): the script takes its reference while the pointer still holds one.
template <class M, class T>
struct Result<M, boost::intrusive_ptr<T>> {
    static int Push(lua_State* L, const boost::intrusive_ptr<T>& value) {
        return Result<M, Counted<T>>::Push(L, {value.get()});
    }
};

namespace detail {

template <class F>
struct Signature;

template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Result = R;
    using Self = void;
    using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...)> {
    using Result = R;
    using Self = C;
    using Args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) const> {
    using Result = R;
    using Self = const C;
    using Args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (C::*)(A...) const> {};

template <class M, class Tuple>
struct ArgList;

template <class M, class... A>
struct ArgList<M, std::tuple<A...>> {
    static constexpr int kWidths[] = {Arg<M, std::remove_const_t<A>>::width..., 0};
    static constexpr int count = (0 + ... + Arg<M, std::remove_const_t<A>>::width);
    using Stored = std::tuple<typename Arg<M, std::remove_const_t<A>>::Stored...>;
    using Indices = std::index_sequence_for<A...>;

    static constexpr int Offset(size_t index) {
        int offset = 0;
        for (size_t i = 0; i < index; ++i) offset += kWidths[i];
        return offset;
    }

    // Braced initialisation reads the arguments from left to right.
    template <size_t... I>
    static Stored Read([[maybe_unused]] lua_State* L, [[maybe_unused]] int first,
                       [[maybe_unused]] int& failed, std::index_sequence<I...>) {
        return Stored{Arg<M, std::remove_const_t<A>>::Read(L, first + Offset(I), &failed)...};
    }

    template <size_t... I>
    static bool Matches([[maybe_unused]] lua_State* L, [[maybe_unused]] int first,
                        std::index_sequence<I...>) {
        return (true && ... && Arg<M, std::remove_const_t<A>>::Matches(L, first + Offset(I)));
    }

    template <class F, class... Front, size_t... I>
    static decltype(auto) Apply(F&& f, Stored& stored, std::index_sequence<I...>, Front&&... front) {
        return std::invoke(std::forward<F>(f), std::forward<Front>(front)...,
                           Arg<M, std::remove_const_t<A>>::Get(std::get<I>(stored))...);
    }
};

// A result that borrows an object: a pointer or reference to a bound class.
template <class R>
constexpr bool kBorrowsObject = (std::is_pointer_v<R> && BoundClass<std::remove_pointer_t<R>>) ||
                                (std::is_reference_v<R> && BoundClass<std::remove_reference_t<R>>);

// The first argument of a function is the object it works on.
template <class Tuple>
constexpr bool kTakesObjectFirst = false;
template <class A, class... Rest>
constexpr bool kTakesObjectFirst<std::tuple<A, Rest...>> = kBorrowsObject<A>;

template <class M, class R, class Call>
int PushResultOf(lua_State* L, Call&& call) {
    int results = 0;
    if constexpr (std::is_void_v<R>) {
        call();
    } else if constexpr (std::is_reference_v<R> && BoundClass<std::remove_reference_t<R>>) {
        results = Result<M, R>::Push(L, call());
    } else {
        results = Result<M, std::remove_cvref_t<R>>::Push(L, call());
    }
    return results;
}

template <class M, class Self>
Self* ReadSelf(lua_State* L, int& failed) {
    Self* self = TryConvert<M, Self>(L, 1, &failed);
    RequireObject(L, self, 1, &failed);
    return self;
}

}  // namespace detail

// The wrapper of a function pointer (arguments from position 1) or a member
// function pointer (the object at position 1, arguments from 2).
template <class M, auto F>
struct Call {
    using Sig = detail::Signature<decltype(F)>;
    using Args = detail::ArgList<M, typename Sig::Args>;
    static constexpr bool kMember = !std::is_void_v<typename Sig::Self>;
    static constexpr int first = kMember ? 2 : 1;
    static constexpr int count = (kMember ? 1 : 0) + Args::count;

    // An object borrowed from the object a method works on, of a class whose
    // objects carry no lifeline of their own, goes with that object.
    static constexpr bool kResultIsPart = detail::kBorrowsObject<typename Sig::Result> &&
                                          (kMember || detail::kTakesObjectFirst<typename Sig::Args>);

    static int Wrapper(lua_State* L) {
        return Guarded(L, [L](int& failed) {
            int results = 0;
            if constexpr (kMember) {
                auto* self = detail::ReadSelf<M, typename Sig::Self>(L, failed);
                auto stored = Args::Read(L, first, failed, typename Args::Indices{});
                if (failed) return 0;
                results = detail::PushResultOf<M, typename Sig::Result>(L, [&]() -> decltype(auto) {
                    return Args::Apply(F, stored, typename Args::Indices{}, self);
                });
            } else {
                auto stored = Args::Read(L, first, failed, typename Args::Indices{});
                if (failed) return 0;
                results = detail::PushResultOf<M, typename Sig::Result>(
                    L, [&]() -> decltype(auto) { return Args::Apply(F, stored, typename Args::Indices{}); });
            }
            if constexpr (kResultIsPart) {
                if (results == 1) InheritLifeline(L, -1, 1);
            }
            return results;
        });
    }

    static bool Matches(lua_State* L) {
        if constexpr (kMember) {
            if (!detail::Converts<M, typename Sig::Self>(L, 1)) return false;
        }
        return Args::Matches(L, first, typename Args::Indices{});
    }
};

// The constructor wrapper "new_<class>": the script owns the new object.
template <class M, class T, class... A>
struct New {
    using Args = detail::ArgList<M, std::tuple<A...>>;
    static constexpr int count = Args::count;

    static int Wrapper(lua_State* L) {
        return Guarded(L, [L](int& failed) {
            auto stored = Args::Read(L, 1, failed, typename Args::Indices{});
            if (failed) return 0;
            std::unique_ptr<T> object(
                Args::Apply([](auto&&... a) { return new T(std::forward<decltype(a)>(a)...); }, stored,
                            typename Args::Indices{}));
            SWIG_Lua_NewPointerObj(L, object.get(), Type<M, T>::record, 1);
            object.release();
            return 1;
        });
    }

    static bool Matches(lua_State* L) { return Args::Matches(L, 1, typename Args::Indices{}); }
};

// A hand-written wrapper taking count arguments, as an overload case.
template <int N, lua_CFunction W, bool (*Check)(lua_State*) = nullptr>
struct Raw {
    static constexpr int count = N;
    static int Wrapper(lua_State* L) { return W(L); }
    static bool Matches(lua_State* L) { return Check ? Check(L) : true; }
};

// Overload dispatch: by argument count first; several overloads of one count
// are tried in order by their argument checks, the last without checks.
template <FixedString Name, class... Cases>
int Dispatch(lua_State* L) {
    struct Case {
        int count;
        bool (*matches)(lua_State*);
        lua_CFunction call;
    };
    static constexpr Case kCases[] = {{Cases::count, &Cases::Matches, &Cases::Wrapper}...};
    const int argc = lua_gettop(L);
    int candidates = 0;
    size_t last = 0;
    for (size_t i = 0; i < std::size(kCases); ++i) {
        if (kCases[i].count == argc) {
            ++candidates;
            last = i;
        }
    }
    if (candidates == 0) RaiseOverloadError(L, Name.text);
    if (candidates > 1) {
        for (size_t i = 0; i < last; ++i) {
            if (kCases[i].count == argc && kCases[i].matches(L)) return kCases[i].call(L);
        }
    }
    return kCases[last].call(L);
}

namespace detail {

template <class P>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using Class = C;
    using Value = T;
};

template <class M, class T, class Cast>
struct Edge;
template <class M, class T, class Base>
struct Edge<M, T, To<Base>> {
    static constexpr CastEdge value{&Type<M, Base>::initial, &Upcast<T, Base>};
};
template <class M, class T, class Base>
struct Edge<M, T, ToSame<Base>> {
    static constexpr CastEdge value{&Type<M, Base>::initial, nullptr};
};

template <class M, class T, class... Casts>
struct Edges {
    static constexpr CastEdge kData[] = {Edge<M, T, Casts>::value..., CastEdge{nullptr, nullptr}};
};

}  // namespace detail

// Attribute getter of a data member; an object member is handed out as a
// dependent part of its owner.
template <class M, auto P>
int GetMember(lua_State* L) {
    using Class = typename detail::MemberOf<decltype(P)>::Class;
    using Value = typename detail::MemberOf<decltype(P)>::Value;
    return Guarded(L, [L](int& failed) {
        Class* self = detail::ReadSelf<M, Class>(L, failed);
        if (failed) return 0;
        if constexpr (detail::BoundClass<Value>) {
            SWIG_Lua_NewDepPointerObj(L, &(self->*P), Type<M, Value>::record);
            return 1;
        } else {
            return Result<M, Value>::Push(L, self->*P);
        }
    });
}

// Attribute setter of a data member (object, value).
template <class M, auto P>
int SetMember(lua_State* L) {
    using Class = typename detail::MemberOf<decltype(P)>::Class;
    using Value = typename detail::MemberOf<decltype(P)>::Value;
    using In = std::conditional_t<detail::BoundClass<Value>, const Value&, Value>;
    return Guarded(L, [L](int& failed) {
        Class* self = detail::ReadSelf<M, Class>(L, failed);
        auto stored = Arg<M, In>::Read(L, 2, &failed);
        if (failed) return 0;
        self->*P = Arg<M, In>::Get(stored);
        return 0;
    });
}

// The names a module writes its tables with.
template <class M>
struct Binder {
    template <class T>
    static constexpr swig_type_info** Slot = &Type<M, T>::record;

    template <auto F>
    static constexpr lua_CFunction Fn = &Call<M, F>::Wrapper;
    template <auto F>
    using Case = Call<M, F>;

    template <class T, class... A>
    static constexpr lua_CFunction Ctor = &New<M, T, A...>::Wrapper;
    template <class T, class... A>
    using CtorCase = New<M, T, A...>;

    template <auto P>
    static constexpr lua_CFunction Get = &GetMember<M, P>;
    template <auto P>
    static constexpr lua_CFunction Set = &SetMember<M, P>;

    template <FixedString Name, class... Cases>
    static constexpr lua_CFunction Overload = &Dispatch<Name, Cases...>;

    template <class T>
    static constexpr swig_destructor_func Delete = &detail::DeleteObject<T>;

    // A type of the module; Casts (To<Base> or ToSame<Base>) name the module's
    // types to which its pointers convert, every ancestor that scripts use.
    template <class T, class... Casts>
    static constexpr TypeEntry Entry(const char* mangled, const char* readable, swig_lua_class* cls) {
        return {mangled,
                readable,
                cls,
                &Type<M, T>::initial,
                &Type<M, T>::record,
                detail::Edges<M, T, Casts...>::kData,
                sizeof...(Casts),
                detail::LifelineOf<T>()};
    }

    template <class T>
    static swig_type_info* TypeOf() {
        return Type<M, T>::record;
    }

    // Converts the value at pos to T ("Invalid argument pos" when it does not
    // convert; nil gives null).
    template <class T>
    static T* ToObject(lua_State* L, int pos) {
        return detail::ConvertObject<M, T>(L, pos, 0);
    }

    template <class R>
    static int Push(lua_State* L, R&& value) {
        return Result<M, std::remove_cvref_t<R>>::Push(L, std::forward<R>(value));
    }
};

}  // namespace nuvex::swig
