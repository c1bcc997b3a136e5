/*
 * Tests script loading end to end, on states from NewScriptState and files written below a device
 * root owned by the fixture. Most tests write module bytes in some encoding, run a short Lua
 * source through Run and compare its first result or error text. LoadError goes straight to
 * LoadScriptBuffer for input that must be turned down. Backslashes in Lua sources are escaped
 * twice, once for C++ and once for Lua.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/device.h"
#include "platform/lua_runtime.h"
#include "platform/utf.h"

namespace {

// Puts the low byte first whatever the host's byte order: U+4F60 becomes 60 4F.
std::string Utf16Le(std::u16string_view text, bool mark) {
    std::string bytes = mark ? std::string("\xFF\xFE", 2) : std::string();
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

class ScriptLoader : public ::testing::Test {
protected:
    void SetUp() override {
        L = platform::NewScriptState();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override { lua_close(L); }

    void Write(std::u16string_view path, const std::string& bytes) {
        ASSERT_TRUE(platform::WriteDeviceFile(path, bytes));
    }

    // Runs a chunk of UTF-8 source and returns its one result as text, or
    // the error message prefixed by "error: ".
    std::string Run(const char* source) {
        // Results are counted from the old top, and both exits restore it, so calls within one
        // test do not disturb each other.
        const int top = lua_gettop(L);
        if (luaL_dostring(L, source) != 0) {
            std::string message = std::string("error: ") + lua_tostring(L, -1);
            lua_settop(L, top);
            return message;
        }
        // Sources must return a string, a number or nil, because lua_tostring gives null for a
        // boolean or a table.
        std::string result = lua_isnil(L, top + 1) ? "nil" : lua_tostring(L, top + 1);
        lua_settop(L, top);
        return result;
    }

    // Expects the load to fail, and names any status but LUA_ERRSYNTAX by a fixed text that
    // matches no expected message.
    std::string LoadError(const std::string& bytes) {
        const int status = platform::LoadScriptBuffer(L, bytes, "@\\Windows\\bad.lua");
        std::string message = lua_tostring(L, -1);
        lua_pop(L, 1);
        return status == LUA_ERRSYNTAX ? message : "unexpected status";
    }

    platform::ScopedDeviceRoot m_root;
    lua_State* L = nullptr;
};

TEST_F(ScriptLoader, RequireFindsUtf16ModulesThroughDevicePatterns) {
    // The file name has capitals while the test asks for lower case, so lookup must ignore case.
    // Inside the module '...' is the name that require passes, here ui.names.
    Write(u"\\Windows\\Scripts\\UI\\Names.lua",
          Utf16Le(u"return { greeting = '\u4F60\u597D', name = ... }", true));
    Write(u"\\Windows\\plain.lua", Utf16Le(u"return 'no mark'", false));
    Write(u"\\Windows\\narrow.lua", "return 'utf-8 \xE4\xB8\xAD'");
    Write(u"\\Windows\\marked.lua", "\xEF\xBB\xBFreturn 'utf-8 with mark'");

    EXPECT_EQ(Run("package.path = '\\\\windows\\\\scripts\\\\?.lua;' .. package.path "
                  "local m = require 'ui.names' return m.greeting .. ' ' .. m.name"),
              "\xE4\xBD\xA0\xE5\xA5\xBD ui.names");
    // The second require must answer with the table kept in package.loaded instead of running the
    // file again.
    EXPECT_EQ(Run("return require('ui.names') == package.loaded['ui.names'] and 'same' or 'other'"), "same");
    // With no mark, the zero bytes of its ASCII letters are what identify this file as UTF-16.
    EXPECT_EQ(Run("return require 'plain'"), "no mark");
    EXPECT_EQ(Run("return require 'narrow'"), "utf-8 \xE4\xB8\xAD");
    EXPECT_EQ(Run("return require 'marked'"), "utf-8 with mark");
}

TEST_F(ScriptLoader, RequireReportsTheDevicePathsItTried) {
    // Both default patterns must be listed, with the dot turned into a separator; a .so entry
    // would show that a C-module searcher is still installed.
    const std::string message = Run("require 'missing.part'");
    EXPECT_NE(message.find("no file '\\Windows\\missing\\part.lua'"), std::string::npos) << message;
    EXPECT_NE(message.find("no file '\\Windows\\missing\\part.luac'"), std::string::npos) << message;
    EXPECT_EQ(message.find(".so'"), std::string::npos) << message;

    Write(u"\\Windows\\broken.lua", Utf16Le(u"\nreturn (", true));
    const std::string broken = Run("require 'broken'");
    EXPECT_NE(broken.find("error loading module 'broken' from file '\\Windows\\broken.lua'"),
              std::string::npos)
        << broken;
    EXPECT_NE(broken.find("\\Windows\\broken.lua:2:"), std::string::npos) << broken;
}

TEST_F(ScriptLoader, PrecompiledChunksNeedTheWideSignature) {
    ASSERT_EQ(luaL_loadstring(L, "local a, b = ... return 'compiled ' .. (a + b)"), 0);
    const std::string precompiled = platform::PrecompileScript(L, -1);
    lua_pop(L, 1);
    ASSERT_GT(precompiled.size(), 8u);
    // Eight bytes of signature come before the chunk that Lua dumped.
    EXPECT_EQ(precompiled.compare(0, 8, std::string(platform::kPrecompiledSignature, 8)), 0);

    ASSERT_EQ(platform::LoadScriptBuffer(L, precompiled, "=chunk"), 0);
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    ASSERT_EQ(lua_pcall(L, 2, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "compiled 3");
    lua_pop(L, 1);

    ASSERT_EQ(luaL_loadstring(L, "return 'from luac'"), 0);
    // No fast.lua exists, so require gets here through the second default pattern.
    Write(u"\\Windows\\fast.luac", platform::PrecompileScript(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(Run("return require 'fast'"), "from luac");
    EXPECT_EQ(Run("return dofile '\\\\Windows\\\\FAST.LUAC'"), "from luac");

    // Cutting the signature off leaves a plain Lua chunk starting with the escape byte; the next
    // case keeps the signature but follows it with source text.
    EXPECT_EQ(LoadError(precompiled.substr(8)),
              "\\Windows\\bad.lua: precompiled chunk without the wide signature");
    EXPECT_EQ(LoadError(std::string(platform::kPrecompiledSignature, 8) + "return 1"),
              "\\Windows\\bad.lua: no precompiled chunk after the signature");
    // loadfile returns nil and the message; select picks the second, and the parentheses keep it
    // to one value.
    EXPECT_EQ(Run("return (select(2, loadfile 'none'))"), "cannot open none");

    // Neither a C function nor a number can be dumped, and both must give an empty string without
    // touching the stack, so two values remain to pop.
    lua_pushcfunction(L, [](lua_State*) { return 0; });
    EXPECT_EQ(platform::PrecompileScript(L, -1), "");
    lua_pushnumber(L, 1);
    EXPECT_EQ(platform::PrecompileScript(L, -1), "");
    lua_pop(L, 2);
}

TEST_F(ScriptLoader, OtherBinaryAndNarrowEncodingsAreRefused) {
    struct Case {
        std::string bytes;
        const char* why;
    };
    // The cases stop at different checks. FF FE followed by three bytes ends in half a unit, the
    // nine-byte one has zeros but an odd length, and the UTF-16 escape is noticed only after
    // conversion. The literal after \x7F is split because E would otherwise count as a hex digit.
    const Case cases[] = {
        {"return '\xE9t\xE9'", "not a script file"},  // Latin-1
        {std::string("\xFE\xFF\0r", 4), "big-endian UTF-16 text is not supported"},
        {std::string("\xFF\xFEr\0e", 5), "truncated UTF-16 text"},
        {std::string("\x7F"
                     "ELF\x02\x01\x01\0\0",
                     9),
         "not a script file"},  // odd length, zero bytes
        {Utf16Le(u"\x1bLua", true), "precompiled chunk without the wide signature"},
        {"\x1b"
         "Lua junk",
         "precompiled chunk without the wide signature"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoadError(c.bytes), std::string("\\Windows\\bad.lua: ") + c.why);
    }
    // LoadError pops its message each time, so anything left here was leaked by the loader.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ScriptLoader, LoadfileAndDofileReadDevicePaths) {
    // In the middle of a list '...' is cut to one value: f('one') returns 'one', 'two', and
    // dofile, which passes no arguments, returns nil, 'two'.
    Write(u"\\Windows\\Pages\\Main.lua", Utf16Le(u"return ..., 'two'", true));
    // Level 0 keeps Lua from putting a position before the message, so the text can be compared
    // exactly.
    Write(u"\\Windows\\fails.lua", Utf16Le(u"error('from file', 0)", true));
    EXPECT_EQ(Run("local f = assert(loadfile '\\\\windows\\\\pages\\\\main.lua') return (f('one'))"), "one");
    // Forward slashes must work as separators too.
    EXPECT_EQ(Run("return select(2, dofile '/Windows/Pages/Main.lua')"), "two");
    EXPECT_EQ(Run("return dofile '\\\\Windows\\\\fails.lua'"), "error: from file");
    EXPECT_EQ(Run("return dofile '\\\\Windows\\\\absent.lua'"), "error: cannot open \\Windows\\absent.lua");
    EXPECT_EQ(Run("local f, message = loadfile '\\\\Windows\\\\absent.lua' return message"),
              "cannot open \\Windows\\absent.lua");
    // A missing argument is an error raised by luaL_checkstring, not a nil result.
    EXPECT_EQ(Run("return tostring(pcall(loadfile))"), "false");
}

TEST_F(ScriptLoader, NativeModulesCannotBeLoaded) {
    EXPECT_EQ(Run("return type(package.loadlib)"), "nil");
    // The preload searcher and the device searcher remain.
    EXPECT_EQ(Run("return #package.loaders"), "2");
    EXPECT_EQ(Run("return package.path"), platform::kDefaultPackagePath);

    lua_State* stock = luaL_newstate();
    luaL_openlibs(stock);
    platform::InstallDeviceLoaders(stock);
    // The second call must find two searchers and remove nothing more.
    platform::InstallDeviceLoaders(stock);
    ASSERT_EQ(luaL_dostring(stock, "return #package.loaders .. type(package.loadlib) .. package.path"), 0);
    EXPECT_EQ(std::string(lua_tostring(stock, -1)), std::string("2nil") + platform::kDefaultPackagePath);
    lua_close(stock);
}

}  // namespace
