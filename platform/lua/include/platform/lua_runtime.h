// The script runtime's extras over stock Lua 5.1: the 16.16 number rule,
// UTF-16 strings at the boundary, one user pointer per state, tracked states
// for heap compaction, and script loading through the device file layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <lua.hpp>
#include <string>
#include <type_traits>

#include "platform/fast_alloc.h"

// A script number n stands for the 16.16 word floor(n * 65536) reduced modulo
// 2^32; a word w reaches scripts as exactly w / 65536.
void lua_pushfixed(lua_State* L, int32_t word);
// Non-numbers read as 0, as lua_tonumber reads them.
int32_t lua_tofixed(lua_State* L, int idx);
// Raise the standard argument errors for a missing or non-number argument.
int32_t lua_checkfixed(lua_State* L, int idx);
int32_t lua_optfixed(lua_State* L, int idx, int32_t def);

namespace platform {

// The word of the script number that stands for a whole number: the number
// shifted by 16. A script number holds 16 integer bits, so a whole number
// beyond them (a count of 50,000 mails) reaches scripts as the nearest one
// that fits, 32767 or -32768, rather than wrapped to a negative or unrelated
// count.
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) constexpr int32_t WholeToFixedWord(T value) {
    constexpr int32_t kLargest = 32767;
    constexpr int32_t kSmallest = -32768;
    if constexpr (std::is_signed_v<T>) {
        const int64_t whole = value;
        if (whole > kLargest) return kLargest * 65536;
        if (whole < kSmallest) return kSmallest * 65536;
        return static_cast<int32_t>(whole) * 65536;
    } else {
        const uint64_t whole = value;
        if (whole > static_cast<uint64_t>(kLargest)) return kLargest * 65536;
        return static_cast<int32_t>(whole) * 65536;
    }
}

}  // namespace platform

// Pushes a whole number as the script number that stands for it (see
// platform::WholeToFixedWord). Raw 16.16 words go through lua_pushfixed.
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) void lua_pushwhole(lua_State* L, T value) {
    lua_pushfixed(L, platform::WholeToFixedWord(value));
}

// Strings are UTF-8 inside Lua and UTF-16 outside. A null string pushes nil.
void lua_pushwstring(lua_State* L, const char16_t* s);
void lua_pushwlstring(lua_State* L, const char16_t* s, size_t len);
// The string (or number, converted in place as lua_tolstring does) at idx;
// empty for any other value.
std::u16string lua_towstring(lua_State* L, int idx);

// One pointer of user data per state, shared by all of its threads.
void* lua_getawesomedata(lua_State* L);
void lua_setawesomedata(lua_State* L, void* data);

// The thread that native code keeps for L's state, whichever of its threads
// L is: a coroutine can be collected while native code still holds values of
// its state, the main thread lives as long as the state. The main thread is
// learnt from states the runtime made or tracks and from any call made on it;
// a state first seen from a coroutine gets a thread of its own instead, kept
// in its registry, which serves from then on in the main thread's place.
lua_State* lua_getmainthread(lua_State* L);

namespace platform {

int32_t DoubleToFixedWord(double value);
double FixedWordToDouble(int32_t word);

// A state on the process allocator with the standard libraries opened (print
// routed to the debug output), the device loaders installed and tracked for
// fast_compact. Null when out of memory.
lua_State* NewScriptState();
// Makes the state's print write its line (each argument through tostring,
// separated by tabs, a line feed at the end) to the debug output, as a
// device without a console shows it: standard output carries only what the
// program itself says to its user.
void RoutePrintToDebugOutput(lua_State* L);
// Closing with lua_close directly is equally safe: a tracked state leaves the
// live list while it closes.
void CloseScriptState(lua_State* L);
// Adds a state made elsewhere (L as lua_newstate gave it, its main thread) to
// the live states that fast_compact collects; calling it again for the same
// state does nothing.
void TrackScriptState(lua_State* L);

// The device path patterns that package.path holds in a new state.
extern const char* const kDefaultPackagePath;

// Makes require, loadfile and dofile read device paths through the device file
// layer, sets package.path to the device patterns and removes package.loadlib
// and the C-module searchers.
void InstallDeviceLoaders(lua_State* L);

// The 8 bytes that open a precompiled script: "\033Lua" in UTF-16LE.
constexpr char kPrecompiledSignature[8] = {'\x1b', '\0', 'L', '\0', 'u', '\0', 'a', '\0'};

// Compiles a script file's bytes, with the result codes of luaL_loadbuffer
// (on failure the message is pushed instead of the function). Accepted:
//  - the precompiled signature followed by a chunk as lua_dump writes it;
//  - UTF-16LE text after the byte-order mark FF FE;
//  - UTF-16LE text without a mark: a file that holds a zero byte (source text
//    in UTF-16 always does, UTF-8 source never does) and has an even length;
//  - UTF-8 text (with or without the mark EF BB BF) that holds no zero byte
//    and is well-formed.
// Refused: a chunk without the wide signature, big-endian text, anything else
// binary, and text that would begin with the escape character (which Lua would
// take for a chunk).
int LoadScriptBuffer(lua_State* L, const std::string& bytes, const char* chunkName);

// The precompiled form of the Lua function at idx: the signature followed by
// its lua_dump. Empty when the value is not a Lua function.
std::string PrecompileScript(lua_State* L, int idx);

}  // namespace platform
