/*
 * Converts values between Lua and the platform, and keeps two per-state slots in the Lua registry.
 * Numbers pass as 16.16 fixed-point words and strings as UTF-16 outside, UTF-8 inside. The slots
 * hold a user pointer and a long-lived thread; coroutines share the registry, so they see the same
 * values as their state.
 */
#include <cmath>
#include <string_view>

#include "platform/lua_runtime.h"
#include "platform/utf.h"

namespace platform {

namespace {

constexpr double kWordRange = 4294967296.0;

// The addresses are registry keys; their values are never read.
const char kAwesomeDataKey = 0;
const char kMainThreadKey = 0;

}  // namespace

int32_t DoubleToFixedWord(double value) {
    if (!std::isfinite(value)) return 0;
    // Scaling by a power of two is exact; a product that overflows stands for a
    // multiple of 2^32 and so reads as 0 like any other huge number.
    const double scaled = std::floor(value * 65536.0);
    if (!std::isfinite(scaled)) return 0;
    // fmod keeps the sign of its dividend, so negatives are shifted into range: -1.0 scales to
    // -65536, becomes 4294901760 and reads back as the word -65536.
    double reduced = std::fmod(scaled, kWordRange);
    if (reduced < 0) reduced += kWordRange;
    return static_cast<int32_t>(static_cast<uint32_t>(reduced));
}

double FixedWordToDouble(int32_t word) {
    return word / 65536.0;
}

}  // namespace platform

void lua_pushfixed(lua_State* L, int32_t word) {
    lua_pushnumber(L, platform::FixedWordToDouble(word));
}

int32_t lua_tofixed(lua_State* L, int idx) {
    return platform::DoubleToFixedWord(lua_tonumber(L, idx));
}

int32_t lua_checkfixed(lua_State* L, int idx) {
    return platform::DoubleToFixedWord(luaL_checknumber(L, idx));
}

// The default is a word, not a number: 7 stands for 7/65536.
int32_t lua_optfixed(lua_State* L, int idx, int32_t def) {
    return lua_isnoneornil(L, idx) ? def : lua_checkfixed(L, idx);
}

void lua_pushwstring(lua_State* L, const char16_t* s) {
    if (!s) {
        lua_pushnil(L);
        return;
    }
    lua_pushwlstring(L, s, platform::U16Length(s));
}

void lua_pushwlstring(lua_State* L, const char16_t* s, size_t len) {
    // A null pointer gives an empty string here, whereas lua_pushwstring pushes nil.
    const std::string utf8 = s ? platform::Utf16ToUtf8(std::u16string_view(s, len)) : std::string();
    lua_pushlstring(L, utf8.data(), utf8.size());
}

std::u16string lua_towstring(lua_State* L, int idx) {
    size_t len = 0;
    // lua_tolstring turns a number on the stack into a string in place.
    const char* s = lua_tolstring(L, idx, &len);
    if (!s) return std::u16string();
    return platform::Utf8ToUtf16(std::string_view(s, len));
}

void* lua_getawesomedata(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&platform::kAwesomeDataKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    void* data = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return data;
}

void lua_setawesomedata(lua_State* L, void* data) {
    lua_pushlightuserdata(L, const_cast<char*>(&platform::kAwesomeDataKey));
    if (data)
        lua_pushlightuserdata(L, data);
    else
        lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// The first answer is stored, so later calls from any thread of the state get the same one.
lua_State* lua_getmainthread(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&platform::kMainThreadKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_State* main = lua_tothread(L, -1);
    lua_pop(L, 1);
    if (main) return main;
    lua_pushlightuserdata(L, const_cast<char*>(&platform::kMainThreadKey));
    if (lua_pushthread(L)) {
        main = L;
    } else {
        // Lua 5.1 names no main thread to a coroutine.
        lua_pop(L, 1);
        // The registry entry made below keeps this thread from being collected.
        main = lua_newthread(L);
    }
    lua_rawset(L, LUA_REGISTRYINDEX);
    return main;
}
