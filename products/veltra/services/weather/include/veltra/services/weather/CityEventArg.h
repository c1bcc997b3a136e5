// How a city reaches a script function native code calls (a forecast
// callback, a generator's ItemCreated over cities): as a copy the script owns
// and may keep; nil before the weather script module gave cities their class.
// Include it wherever such a call is made.
#pragma once

#include <memory>

#include "corvane/event.h"
#include "veltra/services/weather/CitiesDatabase.h"

template <>
struct corvane::LuaEventArg<const Veltra::Services::Weather::CitiesDatabase::City*> {
    static void Push(const LuaStateData& d, const Veltra::Services::Weather::CitiesDatabase::City* value) {
        if (!value) {
            lua_pushnil(d.L);
            return;
        }
        auto copy = std::make_unique<Veltra::Services::Weather::CitiesDatabase::City>(*value);
        if (SwigScriptObject(Veltra::Services::Weather::CitiesDatabase::City::s_pvSwigType, copy.get(), 1)
                .Push(d.L))
            copy.release();
    }
};
