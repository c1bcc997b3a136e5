/*
 * Compiles script bytes from device files and puts loadfile, dofile and the script searcher of
 * require on that path. Each of the three reads its file and passes the bytes to LoadScriptBuffer,
 * which recognises the encoding and gives Lua either a binary chunk or UTF-8 text. Failures travel
 * as a Lua status with one message on the stack, until an entry point returns or raises it.
 * PrecompileScript produces the binary form that LoadScriptBuffer accepts. InstallDeviceLoaders
 * needs the package library opened first if require is to be covered.
 */
#include <cstring>
#include <string_view>

#include "platform/device.h"
#include "platform/lua_runtime.h"
#include "platform/utf.h"

namespace platform {

const char* const kDefaultPackagePath = "\\Windows\\?.lua;\\Windows\\?.luac";

namespace {

constexpr std::string_view kUtf16Mark("\xFF\xFE", 2);
constexpr std::string_view kUtf16BigEndianMark("\xFE\xFF", 2);
constexpr std::string_view kUtf8Mark("\xEF\xBB\xBF", 3);
constexpr char kEscape = '\x1b';

bool StartsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

std::string TextOfUtf16Le(std::string_view bytes) {
    // One UTF-16 unit yields at most three UTF-8 bytes, and a surrogate pair four for its two
    // units, so three per unit is enough before the cut to the real length.
    std::string text(bytes.size() / 2 * 3, '\0');
    text.resize(Utf16LeToUtf8(bytes.data(), bytes.size() / 2, text.data(), ZeroUnit::Converted));
    return text;
}

// The name Lua shows in messages: chunk names of files begin with '@'.
std::string DisplayName(const char* chunkName) {
    if (!chunkName) return "?";
    if (chunkName[0] == '@' || chunkName[0] == '=') return chunkName + 1;
    return chunkName;
}

// Leaves the stack and status as a failed luaL_loadbuffer would, so callers need not tell the two
// apart.
int Refuse(lua_State* L, const char* chunkName, const char* why) {
    lua_pushfstring(L, "%s: %s", DisplayName(chunkName).c_str(), why);
    return LUA_ERRSYNTAX;
}

// Reads a device file and compiles it; on failure pushes the message.
int LoadDeviceScript(lua_State* L, const char* devicePath) {
    std::string bytes;
    if (!ReadDeviceFile(Utf8ToUtf16(devicePath), bytes)) {
        lua_pushfstring(L, "cannot open %s", devicePath);
        return LUA_ERRFILE;
    }
    // The '@' marks the name as a file, so compile errors show the path and line, not the source
    // text.
    const std::string chunkName = std::string("@") + devicePath;
    return LoadScriptBuffer(L, bytes, chunkName.c_str());
}

int DeviceLoadFile(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    if (LoadDeviceScript(L, path) == 0) return 1;
    lua_pushnil(L);
    // Moves nil beneath the message, giving the script the usual pair nil, message.
    lua_insert(L, -2);
    return 2;
}

int DeviceDoFile(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    // The call consumes the function, so whatever lies above base afterwards is a result: with one
    // argument and two results the top is 3 and 2 is returned.
    const int base = lua_gettop(L);
    if (LoadDeviceScript(L, path) != 0) return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - base;
}

// The script searcher of require: tries each pattern of package.path (the
// package table is upvalue 1), '?' replaced by the module name with its dots
// turned into device separators.
int DeviceSearcher(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    const char* path = lua_tostring(L, -1);
    if (!path) return luaL_error(L, "'package.path' must be a string");

    std::string moduleName(name);
    for (char& c : moduleName) {
        if (c == '.') c = '\\';
    }
    std::string notFound;
    std::string_view patterns(path);
    while (!patterns.empty()) {
        // Without a further ';' end is npos: substr takes the whole rest and patterns becomes
        // empty, which ends the loop.
        const size_t end = patterns.find(';');
        const std::string_view pattern = patterns.substr(0, end);
        patterns = end == std::string_view::npos ? std::string_view() : patterns.substr(end + 1);
        if (pattern.empty()) continue;

        std::string file;
        // For 'missing.part' the pattern \Windows\?.lua becomes \Windows\missing\part.lua.
        for (char c : pattern) {
            if (c == '?')
                file += moduleName;
            else
                file += c;
        }
        std::string bytes;
        if (!ReadDeviceFile(Utf8ToUtf16(file), bytes)) {
            notFound += "\n\tno file '" + file + "'";
            continue;
        }
        const std::string chunkName = "@" + file;
        // A file that exists but does not compile ends the search with an error; later patterns
        // are not tried.
        if (LoadScriptBuffer(L, bytes, chunkName.c_str()) != 0) {
            return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file.c_str(),
                              lua_tostring(L, -1));
        }
        return 1;
    }
    // A string instead of a function tells require that nothing was found; it adds the text to its
    // own error message.
    lua_pushlstring(L, notFound.data(), notFound.size());
    return 1;
}

int DumpWriter(lua_State*, const void* data, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    // Zero tells lua_dump to go on writing.
    return 0;
}

}  // namespace

int LoadScriptBuffer(lua_State* L, const std::string& bytes, const char* chunkName) {
    const std::string_view all(bytes);
    const std::string_view signature(kPrecompiledSignature, sizeof(kPrecompiledSignature));
    if (StartsWith(all, signature)) {
        const std::string_view chunk = all.substr(signature.size());
        if (!StartsWith(chunk, LUA_SIGNATURE))
            return Refuse(L, chunkName, "no precompiled chunk after the signature");
        return luaL_loadbuffer(L, chunk.data(), chunk.size(), chunkName);
    }
    // Lua itself takes a leading escape byte for a binary chunk, so such input must be stopped
    // before luaL_loadbuffer sees it.
    if (StartsWith(all, std::string_view(&kEscape, 1)))
        return Refuse(L, chunkName, "precompiled chunk without the wide signature");

    std::string text;
    if (StartsWith(all, kUtf16Mark)) {
        // The mark is two bytes long, so the parity of the whole input is also that of the text.
        if (all.size() % 2 != 0) return Refuse(L, chunkName, "truncated UTF-16 text");
        text = TextOfUtf16Le(all.substr(kUtf16Mark.size()));
    } else if (StartsWith(all, kUtf16BigEndianMark)) {
        return Refuse(L, chunkName, "big-endian UTF-16 text is not supported");
    } else if (all.find('\0') != std::string_view::npos) {
        // A zero byte without a mark is read as UTF-16, where an ASCII letter carries one: 'r' is
        // 72 00. Half a unit at the end rules that out.
        if (all.size() % 2 != 0) return Refuse(L, chunkName, "not a script file");
        text = TextOfUtf16Le(all);
    } else {
        // The mark is cut off because the Lua parser would take its bytes for source text.
        const std::string_view utf8 = StartsWith(all, kUtf8Mark) ? all.substr(kUtf8Mark.size()) : all;
        if (!IsWellFormedUtf8(utf8)) return Refuse(L, chunkName, "not a script file");
        text.assign(utf8);
    }
    // The first check sees raw bytes only; UTF-16 input such as FF FE 1B 00 shows its escape after
    // conversion.
    if (!text.empty() && text[0] == kEscape)
        return Refuse(L, chunkName, "precompiled chunk without the wide signature");
    return luaL_loadbuffer(L, text.data(), text.size(), chunkName);
}

std::string PrecompileScript(lua_State* L, int idx) {
    // C functions have no bytecode to dump, so they give an empty string, as do values that are
    // not functions.
    if (!lua_isfunction(L, idx) || lua_iscfunction(L, idx)) return std::string();
    std::string out(kPrecompiledSignature, sizeof(kPrecompiledSignature));
    // lua_dump takes the function on top of the stack, hence the copy, popped again below.
    lua_pushvalue(L, idx);
    const int status = lua_dump(L, DumpWriter, &out);
    lua_pop(L, 1);
    return status == 0 ? out : std::string();
}

void InstallDeviceLoaders(lua_State* L) {
    lua_pushcfunction(L, DeviceLoadFile);
    lua_setglobal(L, "loadfile");
    lua_pushcfunction(L, DeviceDoFile);
    lua_setglobal(L, "dofile");

    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    const int package = lua_gettop(L);
    lua_pushnil(L);
    lua_setfield(L, package, "loadlib");
    lua_pushstring(L, kDefaultPackagePath);
    lua_setfield(L, package, "path");

    lua_getfield(L, package, "loaders");
    if (lua_istable(L, -1)) {
        const int loaders = lua_gettop(L);
        // The searcher holds the table rather than the path, so a script's change to package.path
        // counts from the next require.
        lua_pushvalue(L, package);
        lua_pushcclosure(L, DeviceSearcher, 1);
        // Slot 2 is the stock searcher for Lua files; the preload searcher in slot 1 stays.
        lua_rawseti(L, loaders, 2);
        // Entries 3 and 4 are the C-module searchers; later ones move down so
        // that require still meets no hole. A second call finds them gone.
        const int count = static_cast<int>(lua_objlen(L, loaders));
        // With five entries, the fifth moves to 3 and then 4 and 5 are cleared, leaving three.
        if (count >= 4) {
            for (int i = 5; i <= count; ++i) {
                lua_rawgeti(L, loaders, i);
                lua_rawseti(L, loaders, i - 2);
            }
            for (int i = count - 1; i <= count; ++i) {
                lua_pushnil(L);
                lua_rawseti(L, loaders, i);
            }
        }
    }
    lua_settop(L, package - 1);
}

}  // namespace platform
