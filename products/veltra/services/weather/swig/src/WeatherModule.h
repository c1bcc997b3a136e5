// What the source files of the weather script module share: the module's tag
// and binder, each file's table of types, and the result form of the counted
// objects the service hands out.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "nuvex/swig/Binder.h"
#include "veltra/services/weather/WeatherScriptModule.h"

namespace Veltra::Services::Weather::swig {

// The module's tag: its type records are nuvex::swig::Type<WeatherModule, T>.
struct WeatherModule;
using B = nuvex::swig::Binder<WeatherModule>;
using nuvex::swig::TypeEntry;
using nuvex::swig::TypeTable;

extern const TypeTable kAccuWeatherTypes;
extern const TypeTable kCityTypes;
extern const TypeTable kForecastTypes;

extern const swig_lua_method kNoMethods[];
extern const swig_lua_attribute kNoAttributes[];
extern const char* const kNoBaseNames[];

// A counted object the service returns by intrusive pointer: the script
// holds a reference of its own; null reaches it as nil. The pointer is held
// until the script's reference is taken.
template <class T>
struct Held {
    boost::intrusive_ptr<T> ptr;
};

// The record of a class that only names a type, an enumeration whose values
// are the module's constants.
template <class T>
struct EnumerationClass {
    static inline swig_lua_class* bases[] = {nullptr};
    static swig_lua_class Make(const char* name) {
        return {name, B::Slot<T>, nullptr, nullptr, kNoMethods, kNoAttributes, bases, kNoBaseNames, nullptr};
    }
};

}  // namespace Veltra::Services::Weather::swig

template <class T>
struct nuvex::swig::Result<Veltra::Services::Weather::swig::WeatherModule,
                           Veltra::Services::Weather::swig::Held<T>> {
    static int Push(lua_State* L, const Veltra::Services::Weather::swig::Held<T>& value) {
        return Result<Veltra::Services::Weather::swig::WeatherModule, Counted<T>>::Push(L, {value.ptr.get()});
    }
};
