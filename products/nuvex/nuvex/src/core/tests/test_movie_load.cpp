#include <gtest/gtest.h>

#include "nuvex/Library.h"
#include "nuvex/Platform.h"
#include "nuvex/Stage.h"
#include "nuvex/testing/PackageWriter.h"
#include "platform/clock.h"
#include "support/SceneFixture.h"

namespace {

using namespace nuvex;
using nuvex::testing::PackageNode;
using nuvex::testing::PackageWriter;

void AddProperty(PackageNode& owner, const char16_t* name, const char16_t* value) {
    owner.Child(u"Property").Value(u"Name", name).Value(u"Value", value);
}

PackageNode& AddObject(PackageNode& children, const char16_t* type, const char16_t* name) {
    PackageNode& object = children.Child(u"Object").Value(u"Type", type);
    AddProperty(object, u"Instance Name", name);
    return object;
}

void MakeFixture(PackageWriter& writer) {
    PackageNode& movie = writer.Child(u"Movie");
    AddProperty(movie, u"Platform", u"GLESPlatform");
    movie.Child(u"LibraryManager").Child(u"Library");
    for (const char16_t* name : {u"first", u"second"}) {
        PackageNode& scene = movie.Child(u"Scene");
        AddProperty(scene, u"Instance Name", name);
        scene.Child(u"Property")
            .Value(u"Name", u"Script")
            .Script(u"Value", std::string("sceneName = '") + (name[0] == u'f' ? "first" : "second") + "'");
        PackageNode& children = scene.Child(u"Children");
        AddObject(children, name[0] == u'f' ? u"Group" : u"Behavior", name[0] == u'f' ? u"title" : u"helper");
        AddObject(children, u"NoSuchType", u"skipped");
        // A group under a behaviour fits none of its lists.
        PackageNode& behavior = AddObject(children, u"Behavior", u"misplaced");
        AddObject(behavior.Child(u"Children"), u"Group", u"orphan");
    }
}

bool GlobalIsSet(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    const bool set = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return set;
}

class RecordingStage : public Stage {
public:
    bool BeginScene(RenderContext*) override { return true; }
};

class MovieLoad : public ::testing::TestWithParam<bool> {};

int g_NewStates = 0;
void CountState(lua_State*) {
    ++g_NewStates;
}

TEST_P(MovieLoad, APackageLoadsWithItsScenesEachInItsOwnLuaState) {
    nuvex::testing::InstallTestScriptTypes();
    PackageWriter writer;
    MakeFixture(writer);
    const bool binary = GetParam();
    const char16_t* path = binary ? u"\\ui\\Main.nuvex" : u"\\ui\\Main.nx";
    ASSERT_TRUE(binary ? writer.WriteBinary(path) : writer.WriteXml(path));

    g_NewStates = 0;
    Movie movie;
    movie.OnConnectExternalLuaBindings.Connect(&CountState);
    ASSERT_TRUE(movie.Load(path, u"en-us", false));
    ASSERT_NE(movie.GetPlatform(), nullptr);
    ASSERT_EQ(movie.GetScenes().GetSize(), 2);
    EXPECT_EQ(g_NewStates, 2);
    Scene* first = movie.GetScenes()[0];
    Scene* second = movie.GetScenes()[1];
    EXPECT_EQ(movie.GetActiveScene(), first);
    ASSERT_NE(first->GetLuaState(), nullptr);
    ASSERT_NE(second->GetLuaState(), nullptr);
    EXPECT_NE(first->GetLuaState(), second->GetLuaState());
    EXPECT_NE(first->GetNamespace(), second->GetNamespace());

    EXPECT_EQ(first->GetChildNodes().size(), 1u);
    EXPECT_TRUE(GlobalIsSet(first->GetLuaState(), "title"));
    EXPECT_FALSE(GlobalIsSet(second->GetLuaState(), "title"));
    EXPECT_TRUE(GlobalIsSet(second->GetLuaState(), "helper"));
    EXPECT_TRUE(GlobalIsSet(first->GetLuaState(), "_root"));
    EXPECT_FALSE(GlobalIsSet(first->GetLuaState(), "skipped"));

    lua_State* L = first->GetLuaState();
    lua_getglobal(L, "_nuvex_environment");
    EXPECT_STREQ(lua_tostring(L, -1), "player");
    lua_pop(L, 1);

    // Only the active scene updates, and its script runs on its first frame.
    platform::TestClock clock;
    RecordingStage stage;
    RenderContext context;
    movie.UpdateReset();
    EXPECT_TRUE(movie.UpdateAndRender(&stage, &context));
    EXPECT_TRUE(GlobalIsSet(first->GetLuaState(), "sceneName"));
    EXPECT_FALSE(GlobalIsSet(second->GetLuaState(), "sceneName"));
    EXPECT_EQ(movie.GetLibraryManager()->GetLibrary(u"main", false), movie.GetLibrary());
    EXPECT_NE(movie.GetLibrary(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothForms, MovieLoad, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Binary" : "Xml";
                         });

TEST(MovieLoadFailures, PathsAndPlatformsThatCannotBePlayed) {
    PackageWriter unknownPlatform;
    PackageNode& root = unknownPlatform.Child(u"Movie");
    AddProperty(root, u"Platform", u"NoSuchPlatform");
    root.Child(u"LibraryManager");
    root.Child(u"Scene");
    ASSERT_TRUE(unknownPlatform.WriteXml(u"\\ui\\Odd.nx"));

    struct Row {
        const char16_t* path;
        const char16_t* locale;
    };
    const Row rows[] = {
        {u"\\ui\\Odd.nx", u"en-us"},      // no platform of that name
        {u".nuvex", u"en-us"},            // the extension alone
        {u"\\ui\\Odd.txt", u"en-us"},     // neither form
        {u"\\ui\\Missing.nx", u"en-us"},  // no file
        {nullptr, u"en-us"},
        {u"\\ui\\Odd.nx", nullptr},
    };
    for (const Row& row : rows) {
        Movie movie;
        EXPECT_FALSE(movie.Load(row.path, row.locale, false));
        EXPECT_EQ(movie.GetScenes().GetSize(), 0);
    }
}

}  // namespace
