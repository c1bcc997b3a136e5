#include <malloc.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/lua_runtime.h"

namespace platform {

namespace {

struct LiveState {
    lua_State* L;
    std::thread::id thread;
};

// Left to the process at exit: states may still close from static destructors.
std::recursive_mutex& LiveStatesLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

std::vector<LiveState>& LiveStates() {
    static auto* states = new std::vector<LiveState>;
    return *states;
}

// Registry key of the tracking sentinel: a userdata whose collector runs when
// the state closes, however it is closed, and takes it off the live list.
const char kTrackerKey = 0;

int Untrack(lua_State* L) {
    lua_State* const tracked = *static_cast<lua_State**>(lua_touserdata(L, 1));
    std::lock_guard<std::recursive_mutex> guard(LiveStatesLock());
    auto& states = LiveStates();
    for (auto it = states.begin(); it != states.end(); ++it) {
        if (it->L == tracked) {
            states.erase(it);
            break;
        }
    }
    return 0;
}

void* Allocate(void*, void* block, size_t, size_t size) {
    if (size == 0) {
        fast_free(block);
        return nullptr;
    }
    return fast_realloc(block, size);
}

int Panic(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message ? message : "?");
    return 0;
}

int PrintToDebugOutput(lua_State* L) {
    const int count = lua_gettop(L);
    lua_getglobal(L, "tostring");
    std::string line;
    for (int i = 1; i <= count; ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        if (!text) return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
        if (i > 1) line += '\t';
        line.append(text, length);
        lua_pop(L, 1);
    }
    line += '\n';
    OutputDebugStringA(line.c_str());
    return 0;
}

int CollectGarbage(lua_State* L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

}  // namespace

void TrackScriptState(lua_State* L) {
    lua_getmainthread(L);
    lua_pushlightuserdata(L, const_cast<char*>(&kTrackerKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool tracked = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (tracked) return;

    lua_pushlightuserdata(L, const_cast<char*>(&kTrackerKey));
    *static_cast<lua_State**>(lua_newuserdata(L, sizeof(lua_State*))) = L;
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, Untrack);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);

    std::lock_guard<std::recursive_mutex> guard(LiveStatesLock());
    LiveStates().push_back({L, std::this_thread::get_id()});
}

lua_State* NewScriptState() {
    lua_State* L = lua_newstate(Allocate, nullptr);
    if (!L) return nullptr;
    lua_atpanic(L, Panic);
    luaL_openlibs(L);
    RoutePrintToDebugOutput(L);
    InstallDeviceLoaders(L);
    TrackScriptState(L);
    return L;
}

void RoutePrintToDebugOutput(lua_State* L) {
    lua_pushcfunction(L, PrintToDebugOutput);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");
}

void CloseScriptState(lua_State* L) {
    if (L) lua_close(L);
}

}  // namespace platform

extern "C" void fast_compact() {
    {
        // Only the calling thread's states: a state is used by one thread, and
        // collecting it from another would race with its scripts. The list is
        // read afresh at every step because a collector may close states.
        std::lock_guard<std::recursive_mutex> guard(platform::LiveStatesLock());
        auto& states = platform::LiveStates();
        const auto self = std::this_thread::get_id();
        for (size_t i = 0; i < states.size(); ++i) {
            if (states[i].thread != self) continue;
            lua_State* L = states[i].L;
            if (lua_cpcall(L, platform::CollectGarbage, nullptr) != 0) lua_pop(L, 1);
        }
    }
    malloc_trim(0);
}
