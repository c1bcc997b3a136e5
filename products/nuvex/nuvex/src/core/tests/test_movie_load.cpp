/*
 * Writes packages with PackageWriter, loads them into a Movie and checks what the movie and its
 * scenes' Lua states then hold. The MovieLoad tests run twice, once on the XML form and once on
 * the binary form of the same tree, chosen by the bool parameter. MakeFixture gives the tree they
 * share, and AddProperty and AddObject build its nodes. The script types have to be installed
 * before a load that makes scenes, since objects are pushed to Lua under them. Files must likewise
 * be written first, as a load without its file returns false.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "nuvex/Library.h"
#include "nuvex/Locale.h"
#include "nuvex/Platform.h"
#include "nuvex/Stage.h"
#include "nuvex/testing/LuaChunks.h"
#include "nuvex/testing/PackageWriter.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/utf.h"
#include "support/SceneFixture.h"

namespace {

using namespace nuvex;
using Bstrlib::BString;
using nuvex::testing::PackageNode;
using nuvex::testing::PackageWriter;
using nuvex::testing::RunChunk;

void AddProperty(PackageNode& owner, const char16_t* name, const char16_t* value) {
    owner.Child(u"Property").Value(u"Name", name).Value(u"Value", value);
}

// The name goes in as the Instance Name property, under which tests look for the object as a Lua
// global. The node is returned so that a caller can hang children of its own below it.
PackageNode& AddObject(PackageNode& children, const char16_t* type, const char16_t* name) {
    PackageNode& object = children.Child(u"Object").Value(u"Type", type);
    AddProperty(object, u"Instance Name", name);
    return object;
}

// Two scenes, told apart by the first letter of their names: first gets a Group called title,
// second a Behavior called helper. Each also holds an object of an unknown type and a misplaced
// group, which a load has to pass over without failing. The returned Movie node belongs to the
// writer, so the writer must outlive its use.
PackageNode& MakeFixture(PackageWriter& writer) {
    PackageNode& movie = writer.Child(u"Movie");
    AddProperty(movie, u"Platform", u"GLESPlatform");
    movie.Child(u"LibraryManager").Child(u"Library");
    for (const char16_t* name : {u"first", u"second"}) {
        PackageNode& scene = movie.Child(u"Scene");
        AddProperty(scene, u"Instance Name", name);
        // The script sets the global sceneName, which lets a test tell whether the scene's script
        // has run.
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
    return movie;
}

// A string table as the locale directory holds it: UTF-16 XLIFF after a
// byte-order mark.
void WriteStrings(std::u16string_view path, const std::vector<std::pair<std::string, std::string>>& units) {
    // The ids and values go in unescaped, so they must not hold XML markup characters.
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<xliff version=\"1.2\"><file><body>\n";
    for (const auto& [id, value] : units)
        text += "<trans-unit id=\"" + id + "\"><source>" + value + "</source></trans-unit>\n";
    text += "</body></file></xliff>\n";
    const std::u16string wide = u"\xFEFF" + platform::Utf8ToUtf16(text);
    std::string bytes;
    // Low byte first, whatever the machine: the mark U+FEFF is written as FF FE, which tells a
    // reader the byte order.
    for (char16_t unit : wide) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    ASSERT_TRUE(platform::WriteDeviceFile(path, bytes));
}

std::string GlobalText(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    // A number counts as a string for lua_isstring, so it comes back as text; other types give
    // nil. The text is copied before the pop, because Lua may free the string once it has left the
    // stack.
    const std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "nil";
    lua_pop(L, 1);
    return text;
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

// A global, because the state hook below is a plain function and can carry no data; the test sets
// it to 0 before it loads.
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
    // Connected before Load, since the states are made during it; two scenes give two calls.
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

    // The group title is the one child node: the unknown type is skipped, and the behaviour is not
    // kept among the nodes.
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
    // Both Main.nuvex and Main.nx reduce to the library name main.
    EXPECT_EQ(movie.GetLibraryManager()->GetLibrary(u"main", false), movie.GetLibrary());
    EXPECT_NE(movie.GetLibrary(), nullptr);
}

// The package names its locale directory; the table of the code the movie is
// loaded with comes from there, and texts expand identifiers from it.
// A movie plays one package: a second load is refused and changes nothing.
// A load that fails part-way (here after its platform was made) leaves the
// movie as it was, and a later load succeeds.
TEST_P(MovieLoad, ASecondLoadIsRefusedAndAFailedOneChangesNothing) {
    nuvex::testing::InstallTestScriptTypes();
    PackageWriter writer;
    MakeFixture(writer);
    // This package lacks a LibraryManager but names a valid platform, so the load gets past the
    // platform and fails later.
    PackageWriter noManager;
    PackageNode& bare = noManager.Child(u"Movie");
    AddProperty(bare, u"Platform", u"GLESPlatform");
    bare.Child(u"Scene");
    const bool binary = GetParam();
    const char16_t* path = binary ? u"\\ui\\Main.nuvex" : u"\\ui\\Main.nx";
    const char16_t* barePath = binary ? u"\\ui\\Bare.nuvex" : u"\\ui\\Bare.nx";
    ASSERT_TRUE(binary ? writer.WriteBinary(path) : writer.WriteXml(path));
    ASSERT_TRUE(binary ? noManager.WriteBinary(barePath) : noManager.WriteXml(barePath));

    Movie movie;
    EXPECT_FALSE(movie.Load(barePath, u"en-us", false));
    EXPECT_EQ(movie.GetPlatform(), nullptr);
    EXPECT_EQ(movie.GetScenes().GetSize(), 0);
    EXPECT_EQ(movie.GetActiveScene(), nullptr);
    EXPECT_EQ(movie.GetPath(), BString());
    EXPECT_EQ(movie.GetLocale()->GetCode(), BString());
    EXPECT_NE(movie.GetLibraryManager(), nullptr);

    ASSERT_TRUE(movie.Load(path, u"en-us", false));
    Platform* const platform = movie.GetPlatform();
    ASSERT_NE(platform, nullptr);
    Scene* const active = movie.GetActiveScene();
    ASSERT_EQ(movie.GetScenes().GetSize(), 2);

    // Both values of the last argument are refused, and the pointers taken above show that the
    // first load's objects are still in place.
    EXPECT_FALSE(movie.Load(path, u"en-us", false));
    EXPECT_FALSE(movie.Load(path, u"en-us", true));
    EXPECT_EQ(movie.GetPlatform(), platform);
    EXPECT_EQ(movie.GetActiveScene(), active);
    EXPECT_EQ(movie.GetScenes().GetSize(), 2);
    EXPECT_EQ(movie.GetPath(), BString(path));
}

TEST_P(MovieLoad, StringTablesComeFromTheLocaleDirectory) {
    nuvex::testing::InstallTestScriptTypes();
    PackageWriter writer;
    MakeFixture(writer).Child(u"Locale").Child(u"Directory").Value(u"Value", u".\\locales\\");
    const bool binary = GetParam();
    const char16_t* path = binary ? u"\\ui\\Main.nuvex" : u"\\ui\\Main.nx";
    ASSERT_TRUE(binary ? writer.WriteBinary(path) : writer.WriteXml(path));
    // The path is put together from the package's folder, the directory as written in the package,
    // the locale code, and the package's base name with the code again.
    WriteStrings(u"\\ui\\.\\locales\\de-de\\Main.de-de.xml",
                 {{"greeting", "Hallo [[name]]"}, {"name", "Anna"}});
    WriteStrings(u"\\ui\\.\\locales\\en-us\\Main.en-us.xml", {{"name", "Ann"}});

    Movie movie;
    ASSERT_TRUE(movie.Load(path, u"de-de", false));
    Locale* locale = movie.GetLocale();
    EXPECT_EQ(locale->GetCode(), BString(u"de-de"));
    EXPECT_EQ(locale->GetDirectory(), BString(u".\\locales\\"));
    EXPECT_EQ(locale->GetString(u"name"), BString(u"Anna"));
    // Expansion is nested: the text of greeting holds [[name]], which is replaced in turn. An
    // identifier without an entry, here missing, stands for itself.
    EXPECT_EQ(locale->ProcessString(u"[[greeting]], [[missing]]!"), BString(u"Hallo Anna, missing!"));

    // Scripts of every scene read the same table.
    for (int i = 0; i < movie.GetScenes().GetSize(); ++i) {
        lua_State* L = movie.GetScenes()[i]->GetLuaState();
        // GetString returns the stored text as it is, with [[name]] unexpanded; ProcessString does
        // the replacing.
        EXPECT_EQ(RunChunk(L, "text = Locale:GetString('greeting')"), "");
        EXPECT_EQ(GlobalText(L, "text"), "Hallo [[name]]");
    }

    // Another code reads its own file; a code without one shows identifiers.
    Movie english;
    ASSERT_TRUE(english.Load(path, u"en-us", false));
    EXPECT_EQ(english.GetLocale()->ProcessString(u"[[greeting]] [[name]]"), BString(u"greeting Ann"));
    Movie french;
    ASSERT_TRUE(french.Load(path, u"fr-fr", false));
    EXPECT_EQ(french.GetLocale()->GetString(u"name"), BString(u"name"));
}

// Every scene searches the movie's folders first: its scripts, its own folder,
// then the program's shared scripts, compiled chunks before sources.
TEST_P(MovieLoad, ScenesRequireScriptsFromTheMoviesFolders) {
    nuvex::testing::InstallTestScriptTypes();
    PackageWriter writer;
    MakeFixture(writer);
    const bool binary = GetParam();
    const char16_t* path = binary ? u"\\pkg\\Main.nuvex" : u"\\pkg\\Main.nx";
    ASSERT_TRUE(binary ? writer.WriteBinary(path) : writer.WriteXml(path));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\pkg\\Scripts\\helper.lua", "return 'from the package'"));

    Movie movie;
    ASSERT_TRUE(movie.Load(path, u"en-us", false));
    ASSERT_EQ(movie.GetScenes().GetSize(), 2);
    // Three folders with .luac, then the same three with .lua. In the literals a doubled backslash
    // stands for one.
    const std::string expected =
        "\\pkg\\Scripts\\?.luac;\\pkg\\?.luac;\\Windows\\NTQ\\Scripts\\?.luac;"
        "\\pkg\\Scripts\\?.lua;\\pkg\\?.lua;\\Windows\\NTQ\\Scripts\\?.lua;";
    for (int i = 0; i < movie.GetScenes().GetSize(); ++i) {
        lua_State* L = movie.GetScenes()[i]->GetLuaState();
        EXPECT_EQ(RunChunk(L, "searched = package.path"), "");
        // Compares the front of the path alone, so whatever follows these folders is left open.
        EXPECT_EQ(GlobalText(L, "searched").substr(0, expected.size()), expected) << "scene " << i;
        // The test writes no helper.luac, so the fourth entry, the package's Scripts folder with
        // .lua, is the one that matches. Each scene has its own state and loads the module for
        // itself.
        EXPECT_EQ(RunChunk(L, "found = require('helper')"), "");
        EXPECT_EQ(GlobalText(L, "found"), "from the package");
    }
}

INSTANTIATE_TEST_SUITE_P(BothForms, MovieLoad, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Makes the test names end in Xml or Binary instead of 0 or 1.
                             return info.param ? "Binary" : "Xml";
                         });

TEST(MovieLoadFailures, PathsAndPlatformsThatCannotBePlayed) {
    // Has a library manager and a scene, so that the platform's name is the one thing wrong with
    // it.
    PackageWriter unknownPlatform;
    PackageNode& root = unknownPlatform.Child(u"Movie");
    AddProperty(root, u"Platform", u"NoSuchPlatform");
    root.Child(u"LibraryManager");
    root.Child(u"Scene");
    ASSERT_TRUE(unknownPlatform.WriteXml(u"\\ui\\Odd.nx"));
    // Without a library manager there is nothing to make content from.
    PackageWriter noManager;
    PackageNode& bare = noManager.Child(u"Movie");
    AddProperty(bare, u"Platform", u"GLESPlatform");
    bare.Child(u"Scene");
    ASSERT_TRUE(noManager.WriteXml(u"\\ui\\Bare.nx"));
    ASSERT_TRUE(noManager.WriteBinary(u"\\ui\\Bare.nuvex"));

    struct Row {
        const char16_t* path;
        const char16_t* locale;
    };
    const Row rows[] = {
        {u"\\ui\\Odd.nx", u"en-us"},      // no platform of that name
        {u"\\ui\\Bare.nx", u"en-us"},     // no library manager
        {u"\\ui\\Bare.nuvex", u"en-us"},  //
        {u".nuvex", u"en-us"},            // the extension alone
        {u"\\ui\\Odd.txt", u"en-us"},     // neither form
        {u"\\ui\\Missing.nx", u"en-us"},  // no file
        {nullptr, u"en-us"},
        {u"\\ui\\Odd.nx", nullptr},
    };
    for (const Row& row : rows) {
        // A new movie per row, so that a refusal comes from the row itself and not from an earlier
        // load.
        Movie movie;
        EXPECT_FALSE(movie.Load(row.path, row.locale, false));
        EXPECT_EQ(movie.GetScenes().GetSize(), 0);
    }
}

}  // namespace
