// How a city reaches a script function native code calls (a forecast
// callback, a generator's ItemCreated over cities): as a copy the script owns
// and may keep; nil before the weather script module gave cities their class.
// Include it wherever such a call is made.
#pragma once

#include "nuvex/swig/OwnedCopyArg.h"
#include "veltra/services/weather/CitiesDatabase.h"

template <>
struct corvane::LuaEventArg<const Veltra::Services::Weather::CitiesDatabase::City*>
    : nuvex::swig::OwnedCopyArg<Veltra::Services::Weather::CitiesDatabase::City> {};
