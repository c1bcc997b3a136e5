/*
 * Checks what LuaLoadFile accepts, refuses and caches, by writing script files to device storage
 * and loading them into a fresh script state for each test. Seed stores the bytes, Run loads and
 * runs the file and returns its result as text, and a TraceCapture holds the reasons for refusals.
 * The file cache outlives the script states and is shared by the tests of one process, so each
 * test uses paths of its own; a reused path could give the bytes of an earlier test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nuvex/LuaBind.h"
#include "platform/device.h"
#include "platform/lua_runtime.h"
#include "platform/utf.h"
#include "trace_capture.h"

namespace {

// Script files with the byte-order mark, as the system stores them.
std::string Utf16Source(std::u16string_view text) {
    std::string bytes("\xFF\xFE", 2);
    for (const char16_t unit : text) {
        // Low byte first, as the mark FF FE announces: U+4E2D is stored as 2D 4E.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// The file stores chunks the way lua_dump writes them: stock Lua 5.1 bytes.
std::string StockChunk(lua_State* L, const char* source) {
    EXPECT_EQ(luaL_loadstring(L, source), 0);
    std::string bytes;
    lua_dump(
        L,
        [](lua_State*, const void* p, size_t size, void* out) {
            // lua_dump hands the chunk over in pieces, so each is appended; returning 0 tells it
            // to go on.
            static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
            return 0;
        },
        &bytes);
    lua_pop(L, 1);
    return bytes;
}

class LuaLoadFile : public ::testing::Test {
protected:
    void SetUp() override {
        L = platform::NewScriptState();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override { platform::CloseScriptState(L); }

    // ASSERT_TRUE leaves only this helper: after a failed write the test itself runs on.
    void Seed(const char16_t* path, const std::string& bytes) {
        ASSERT_TRUE(platform::WriteDeviceFile(path, bytes));
    }

    // Loads and runs the file; its one result as UTF-8, or "(not loaded)".
    std::string Run(const char16_t* path) {
        const int top = lua_gettop(L);
        if (!nuvex::LuaLoadFile(L, path)) {
            EXPECT_EQ(lua_gettop(L), top);
            return "(not loaded)";
        }
        EXPECT_EQ(lua_gettop(L), top + 1);
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
        std::string result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(nil)";
        lua_settop(L, top);
        return result;
    }

    lua_State* L = nullptr;
};

// Times 33 plus the unit, wrapping at 32 bits, with the top bit dropped. It serves only to prove
// that the two paths in the collision test share a hash.
uint32_t Djb2(std::u16string_view text) {
    uint32_t h = 5381;
    for (const char16_t unit : text) h = h * 33 + unit;
    return h & 0x7FFFFFFF;
}

}  // namespace

TEST_F(LuaLoadFile, LaterLoadsInAnyLetterCaseUseTheBytesReadFirst) {
    Seed(u"\\Scripts\\Cached.lua", Utf16Source(u"return 'first'"));
    EXPECT_EQ(Run(u"\\scripts\\cached.lua"), "first");
    Seed(u"\\Scripts\\Cached.lua", Utf16Source(u"return 'second'"));
    EXPECT_EQ(Run(u"\\SCRIPTS\\CACHED.LUA"), "first");
    // Even emptying the file changes nothing, as the cached bytes are used.
    EXPECT_TRUE(platform::WriteDeviceFile(u"\\Scripts\\Cached.lua", ""));
    EXPECT_EQ(Run(u"\\Scripts\\Cached.lua"), "first");
}

TEST_F(LuaLoadFile, PathsWhoseHashesCollideKeepTheirOwnCode) {
    const std::u16string first = u"\\scripts\\x1a.lua";
    const std::u16string second = u"\\scripts\\x2@.lua";
    // The paths differ only in 1a and 2@, which add the same amount: 49 * 33 + 97 = 1714 and 50 *
    // 33 + 64 = 1714. Equal prefixes and endings keep the hashes equal, so a cache that compared
    // hashes alone would return 'one' twice.
    ASSERT_EQ(Djb2(first), Djb2(second));
    Seed(first.c_str(), Utf16Source(u"return 'one'"));
    Seed(second.c_str(), Utf16Source(u"return 'two'"));
    EXPECT_EQ(Run(first.c_str()), "one");
    EXPECT_EQ(Run(second.c_str()), "two");
}

TEST_F(LuaLoadFile, AcceptsUtf16SourceAndWidePrecompiledChunks) {
    Seed(u"\\Scripts\\Wide.lua", Utf16Source(u"local s = '\u4E2D\u6587' return s .. '!'"));
    EXPECT_EQ(Run(u"\\Scripts\\Wide.lua"), "\xE4\xB8\xAD\xE6\x96\x87!");

    ASSERT_EQ(luaL_loadstring(L, "return 6 * 7"), 0);
    const std::string precompiled = platform::PrecompileScript(L, -1);
    lua_pop(L, 1);
    // The length 8 is given because the signature contains zero bytes, at which a plain literal
    // would end.
    ASSERT_EQ(precompiled.compare(0, 8, std::string("\x1B\0L\0u\0a\0", 8)), 0);
    Seed(u"\\Scripts\\Compiled.luac", precompiled);
    EXPECT_EQ(Run(u"\\Scripts\\Compiled.luac"), "42");
}

TEST_F(LuaLoadFile, RefusesEveryOtherFileWithItsTrace) {
    struct Case {
        const char16_t* path;
        std::string bytes;
    };
    // In order: UTF-8 without a mark, a single-byte encoding, the UTF-8 mark, a chunk with the
    // narrow signature, big-endian UTF-16, and a file that ends after half the mark.
    const Case cases[] = {
        {u"\\Scripts\\Utf8.lua", "return 'caf\xC3\xA9'"},
        {u"\\Scripts\\Ansi.lua", "return 'caf\xE9'"},
        {u"\\Scripts\\Utf8Mark.lua", "\xEF\xBB\xBFreturn 1"},
        {u"\\Scripts\\Narrow.luac", StockChunk(L, "return 1")},
        {u"\\Scripts\\BigEndian.lua", std::string("\xFE\xFF\0r\0e\0t", 8)},
        {u"\\Scripts\\One.lua", "\xFF"},
    };
    for (const Case& c : cases) {
        Seed(c.path, c.bytes);
        TraceCapture traces;
        EXPECT_EQ(Run(c.path), "(not loaded)");
        EXPECT_EQ(traces.Texts(),
                  std::vector<std::u16string>{u"External Lua file \"" + std::u16string(c.path) +
                                              u"\" is not a valid unicode file type\n"});
    }
}

TEST_F(LuaLoadFile, MissingEmptyAndBrokenFiles) {
    TraceCapture traces;
    EXPECT_EQ(Run(u"\\Scripts\\Nowhere.lua"), "(not loaded)");
    EXPECT_EQ(traces.Texts(),
              std::vector<std::u16string>{u"External Lua file \"\\Scripts\\Nowhere.lua\" not found\n"});

    traces.Clear();
    Seed(u"\\Scripts\\Empty.lua", "");
    EXPECT_EQ(Run(u"\\Scripts\\Empty.lua"), "(not loaded)");
    // Unlike a missing file, an empty one is refused without a trace.
    EXPECT_TRUE(traces.Texts().empty());
    // An empty file is not kept: once it has text, it loads.
    Seed(u"\\Scripts\\Empty.lua", Utf16Source(u"return 'filled'"));
    EXPECT_EQ(Run(u"\\Scripts\\Empty.lua"), "filled");

    struct Broken {
        const char16_t* path;
        std::string bytes;
    };
    // Both pass the check of the first bytes and fail only in the compiler: one is UTF-16 text
    // with a syntax error, the other the 8-byte wide signature followed by 7 bytes that are no
    // chunk.
    const Broken broken[] = {
        {u"\\Scripts\\Syntax.lua", Utf16Source(u"return +")},
        {u"\\Scripts\\Garbage.luac", std::string("\x1B\0L\0u\0a\0garbage", 15)},
    };
    for (const Broken& b : broken) {
        Seed(b.path, b.bytes);
        traces.Clear();
        EXPECT_EQ(Run(b.path), "(not loaded)");
        const std::vector<std::u16string> texts = traces.Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(texts[0].starts_with(u"Lua Compile Error: ")) << platform::Utf16ToUtf8(texts[0]);
        EXPECT_TRUE(texts[0].ends_with(u"\n"));
    }
}

TEST_F(LuaLoadFile, CompileErrorsNameTheFile) {
    Seed(u"\\Scripts\\Named.lua", Utf16Source(u"\nlocal = 1"));
    TraceCapture traces;
    EXPECT_EQ(Run(u"\\Scripts\\Named.lua"), "(not loaded)");
    const std::vector<std::u16string> texts = traces.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(u"\\Scripts\\Named.lua"), std::u16string::npos)
        << platform::Utf16ToUtf8(texts[0]);
    EXPECT_NE(texts[0].find(u":2:"), std::u16string::npos) << platform::Utf16ToUtf8(texts[0]);
}
