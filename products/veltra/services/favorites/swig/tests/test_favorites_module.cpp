// The favourites pages' script view of the browser's hotlist: "favorites_svc".
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "nuvex/swig/EngineModule.h"
#include "nuvex/testing/LuaChunks.h"
#include "platform/device.h"
#include "veltra/services/favorites/WebFavorites.h"
#include "veltra/services/favorites/favoritesluabindings.h"

namespace {

using Veltra::Services::Favorites::OperaFavoriteLoader;

class FavoritesModule : public nuvex::testing::LuaChunks<> {
protected:
    // The engine's module opens before favorites_svc, which refers to engine classes without
    // defining them. The hotlist holds Weather at the top level and Inside in the folder News, so
    // a full load gives two favourites and one that skips folders gives one.
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_nuvex(L);
        luaopen_favorites_svc(L);
        const std::string text = std::string(OperaFavoriteLoader::kHeader) +
                                 "\nOptions: encoding=utf8, version=3\n"
                                 "#URL\n\tID==7\n\tNAME==Weather\n\tURL==http://weather.example/\n"
                                 "#FOLDER\n\tID==8\n\tNAME==News\n"
                                 "#URL\n\tID==9\n\tNAME==Inside\n\tURL==http://inside.example/\n-\n";
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\hotlist.adr", text));
        // The path is escaped twice: four backslashes here are two in the Lua source and one in
        // the string the loader gets.
        Ok("loader = OperaFavoriteLoader('\\\\hotlist.adr')");
    }
    // The state closes while m_root still exists, since members are destroyed after TearDown.
    void TearDown() override { lua_close(L); }

    platform::ScopedDeviceRoot m_root;
};

TEST_F(FavoritesModule, LoadsWithEachArgumentCount) {
    Ok("c = loader:Load() f = c:GetItem(0)");
    EXPECT_EQ(Eval("c:GetCount()"), "2");
    EXPECT_EQ(Eval("f.Id .. ' ' .. f.Name .. ' ' .. f.Url"), "7 Weather http://weather.example/");
    EXPECT_EQ(Eval("c:GetItem(1).Name"), "Inside");
    // An index past either end gives nil and raises no error.
    EXPECT_EQ(Eval("c:GetItem(2)"), "nil");
    EXPECT_EQ(Eval("c:GetItem(-1)"), "nil");
    EXPECT_EQ(Eval("loader:Load(true):GetCount()"), "1");
    EXPECT_EQ(Eval("loader:Load(false, 1):GetCount()"), "1");
    EXPECT_EQ(Eval("loader:Load(false, -1):GetCount()"), "2");
    EXPECT_EQ(Eval("loader:IsDataStaleSinceLoad()"), "false");
    EXPECT_NE(
        Run("loader:Load(false, 1, 2)").find("No matching function for overloaded 'WebFavoriteLoader_Load'"),
        std::string::npos);
    // A missing file loads as nil, and it is not stale either, as there is nothing to read again.
    EXPECT_EQ(Eval("OperaFavoriteLoader('\\\\missing.adr'):Load()"), "nil");
    EXPECT_EQ(Eval("OperaFavoriteLoader('\\\\missing.adr'):IsDataStaleSinceLoad()"), "false");
}

TEST_F(FavoritesModule, FieldsAreWritableAndCreatedIsACopy) {
    // t is a copy, so its 5 does not show in f until t is assigned back; the later 6 stays in t as
    // well.
    Ok("f = loader:Load():GetItem(0) f.Id = 3 f.Name = 'Home' f.Url = 'http://home/'"
       " t = f.Created t.dwLowDateTime = 5");
    EXPECT_EQ(Eval("f.Id .. f.Name .. f.Url"), "3Homehttp://home/");
    EXPECT_EQ(Eval("f.Created.dwLowDateTime"), "0");
    Ok("f.Created = t t.dwLowDateTime = 6");
    EXPECT_EQ(Eval("f.Created.dwLowDateTime"), "5");
}

TEST_F(FavoritesModule, KeptFavoritesOutliveTheirCollectionAndItsGrowth) {
    Ok("kept = loader:Load():GetItem(1) loader = nil");
    // own is fetched while the collection holds one item, so the 200 adds that follow would leave
    // it dangling if it pointed into storage that moves. Changing the last item's Id shows that
    // AddItem stores copies.
    Ok("s = SimpleCollectionWebFavorite() s:AddItem(kept) own = s:GetItem(0)"
       " for i = 1, 200 do s:AddItem(kept) end s:GetItem(200).Id = 1");
    Collect();
    // The pieces are Inside, Inside, a count of 201 (1 + 200), the changed Id 1 and the untouched
    // Id 9.
    EXPECT_EQ(Eval("kept.Name .. own.Name .. s:GetCount() .. s:GetItem(200).Id .. own.Id"),
              "InsideInside20119");
    EXPECT_EQ(Eval("s:GetItem(201)"), "nil");
    Ok("s = nil");
    Collect();
    // The collection is gone by now, and the favourite taken from it still answers.
    EXPECT_EQ(Eval("own.Url"), "http://inside.example/");
}

}  // namespace
