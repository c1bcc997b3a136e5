/*
 * Builds small Nuvex packages, loads them into a Movie and checks how a Component shows a
 * character from its own or a referenced package. The TEST_P cases run on both the XML and the
 * binary form, while the LoadedMovie cases share a single XML movie and build their components by
 * hand. In most cases the path is the same: fill a PackageWriter, write it to a path, load that
 * path, then look at the clip, namespace and script state behind each component. File-level
 * counters record script states as they are announced, so a test has to zero its counter before
 * connecting a handler. A component that a test creates with new is detached from the scene before
 * the test deletes it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nuvex/Component.h"
#include "nuvex/Library.h"
#include "nuvex/Platform.h"
#include "support/ComponentPackages.h"

namespace {

using namespace nuvex;
using namespace nuvex::testing;
using Bstrlib::BString;

constexpr char16_t kGreeting[] = u"greeting";

// "Main" refers to "Other"; its library holds Red (1) and Blue (2), its scene
// the components "own" (Red) and "foreign" (Other's Green). Other has the
// string "greeting".
struct TwoPackages {
    // Both packages are written here, so building the struct is enough to make mainPath loadable.
    // Other's strings go into a separate XML file in either form. The ids are local to a library:
    // Green and Red both have id 1, and the library name in the component's reference tells them
    // apart.
    explicit TwoPackages(bool binary) {
        PackageWriter other;
        MovieParts o = AddMovie(other);
        AddLocaleDirectory(*o.movie);
        AddObject(AddCharacter(*o.library, 1, u"Green").Child(u"Children"), u"Group", u"greenChild");
        otherPath = WritePackage(other, u"\\ui\\Other", binary);
        WriteStrings(u"\\ui\\.\\locales\\en-us\\Other.en-us.xml", {{"greeting", "Hello from Other"}});

        PackageWriter main;
        MovieParts m = AddMovie(main);
        // The reference carries the file extension of the form being written, so it has to follow
        // the binary flag just as WritePackage does for Other.
        AddLibraryReference(*m.manager, binary ? u"Other.nuvex" : u"Other.nx");
        AddObject(AddCharacter(*m.library, 1, u"Red").Child(u"Children"), u"Group", u"redChild");
        AddObject(AddCharacter(*m.library, 2, u"Blue").Child(u"Children"), u"Group", u"blueChild");
        PackageNode& scene = AddScene(*m.movie, u"main");
        AddComponent(scene, u"own", u"main", 1);
        AddComponent(scene, u"foreign", u"other", 1);
        mainPath = WritePackage(main, u"\\ui\\Main", binary);
    }

    std::u16string mainPath;
    std::u16string otherPath;
};

BString NameOfFirstNode(Component* component) {
    Node* node = FirstNode(component->GetComponentClip());
    return node ? node->GetInstanceName() : BString(u"<none>");
}

// Counters for announced script states, one per movie. They are globals because the handlers are
// plain functions with no context argument, and their values carry over from test to test until
// they are reset.
int g_MainStates = 0;
int g_OtherStates = 0;
void CountMainState(lua_State*) {
    ++g_MainStates;
}
void CountOtherState(lua_State*) {
    ++g_OtherStates;
}

// The bool parameter picks the package form: false writes XML, true writes binary.
class ComponentPackages : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { InstallScriptTypes(); }
};

// Follows one referenced package through its whole life: read for a component, used by a smart
// clip, counted by the library manager, and let go when the component shows something else. The
// steps build on each other, so their order matters.
TEST_P(ComponentPackages, CharactersOfTheOwnAndOfAReferencedPackage) {
    TwoPackages files(GetParam());
    g_MainStates = 0;
    Movie movie;
    // Connected before Load, because the state counted below is announced while the movie loads.
    movie.OnConnectExternalLuaBindings.Connect(&CountMainState);
    ASSERT_TRUE(movie.Load(files.mainPath.c_str(), u"en-us", false));
    Scene* scene = movie.GetActiveScene();
    Component* own = FindComponent(scene, u"own");
    Component* foreign = FindComponent(scene, u"foreign");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(foreign, nullptr);

    EXPECT_EQ(own->GetCharacter()->GetName(), BString(u"Red"));
    EXPECT_EQ(own->GetCharacter()->GetMovie(), &movie);
    ASSERT_NE(own->GetComponentClip(), nullptr);
    EXPECT_EQ(own->GetComponentClip()->GetParent(), static_cast<Asset*>(own));
    EXPECT_TRUE(own->GetComponentClip()->TypeOf(u"ComponentClip"));
    EXPECT_EQ(own->GetComponentClip()->GetLibrary(), movie.GetLibrary());
    EXPECT_EQ(NameOfFirstNode(own), BString(u"redChild"));

    // The referenced package was read, without its scenes, for the component.
    Library* other = movie.GetLibraryManager()->GetLibrary(u"other", false);
    ASSERT_NE(other, nullptr);
    Movie* otherMovie = other->GetMovie();
    ASSERT_NE(otherMovie, &movie);
    EXPECT_EQ(otherMovie->GetPath(), BString(files.otherPath.c_str()));
    EXPECT_EQ(otherMovie->GetScenes().GetSize(), 0);
    EXPECT_EQ(foreign->GetCharacter()->GetMovie(), otherMovie);
    EXPECT_EQ(foreign->GetComponentClip()->GetLibrary(), other);
    EXPECT_EQ(NameOfFirstNode(foreign), BString(u"greenChild"));
    // Its strings show through the hosting movie's locale.
    EXPECT_EQ(movie.GetLocale()->GetString(kGreeting), BString(u"Hello from Other"));

    // A smart clip of the other package is announced to that package's
    // script bindings, not to the hosting movie's.
    EXPECT_EQ(g_MainStates, 1);
    // Other was read during the load, before this handler was connected, so the counter sees only
    // states announced from here on. The component is made smart before its character is set
    // again, and the new clip then brings exactly one announcement.
    g_OtherStates = 0;
    otherMovie->OnConnectExternalLuaBindings.Connect(&CountOtherState);
    foreign->SetSmartComponent(true);
    EXPECT_TRUE(foreign->SetComponentClipCharacter(u"other", u"Green"));
    EXPECT_EQ(g_OtherStates, 1);
    EXPECT_EQ(g_MainStates, 1);
    // otherMovie is a raw pointer and the steps below let its package go, so the handler has to be
    // removed while the movie still exists.
    otherMovie->OnConnectExternalLuaBindings.Disconnect(&CountOtherState);

    // Each counted user keeps the library; at zero its entry goes.
    LibraryManager* manager = movie.GetLibraryManager();
    // Neither Main's reference to Other nor the component showing Green adds to this count. Two
    // adds followed by two removes bring it to zero: after the first remove the library is still
    // found, after the second it is not, and a third remove returns false.
    EXPECT_TRUE(manager->AddReferencedLibrary(BString(files.otherPath.c_str())));
    EXPECT_TRUE(manager->AddReferencedLibrary(BString(files.otherPath.c_str())));
    EXPECT_TRUE(manager->RemoveReferencedLibrary(BString(files.otherPath.c_str())));
    EXPECT_EQ(manager->GetLibrary(u"other", false), other);
    EXPECT_TRUE(manager->RemoveReferencedLibrary(BString(files.otherPath.c_str())));
    EXPECT_EQ(manager->GetLibrary(u"other", false), nullptr);
    EXPECT_FALSE(manager->RemoveReferencedLibrary(BString(files.otherPath.c_str())));

    // The component still shows the package, which goes when it lets go.
    EXPECT_EQ(NameOfFirstNode(foreign), BString(u"greenChild"));
    EXPECT_EQ(movie.GetLocale()->GetString(kGreeting), BString(u"Hello from Other"));
    EXPECT_TRUE(foreign->SetComponentClipCharacter(u"main", u"Blue"));
    EXPECT_EQ(NameOfFirstNode(foreign), BString(u"blueChild"));
    // With Other gone no string is found for the key, and GetString hands back the key itself,
    // "greeting".
    EXPECT_EQ(movie.GetLocale()->GetString(kGreeting), BString(kGreeting));
}

// Main refers to a package that does not exist yet when the movie loads. The load must still
// succeed, and the first GetLibrary call must find the file written in the meantime.
TEST_P(ComponentPackages, AReferencedPackageIsReadWhenFirstUsed) {
    PackageWriter main;
    MovieParts m = AddMovie(main);
    AddLibraryReference(*m.manager, u"Later.nx");
    AddScene(*m.movie, u"main");
    const std::u16string path = WritePackage(main, u"\\ui\\Main", GetParam());
    Movie movie;
    ASSERT_TRUE(movie.Load(path.c_str(), u"en-us", false));

    PackageWriter later;
    AddCharacter(*AddMovie(later).library, 7, u"Late");
    // Written as XML in both runs, because the reference above names the .nx form whatever form
    // Main has. Moving this write above the load would leave the test unable to tell a late read
    // from an early one.
    WritePackage(later, u"\\ui\\Later", false);
    Library* library = movie.GetLibraryManager()->GetLibrary(u"later", false);
    ASSERT_NE(library, nullptr);
    boost::intrusive_ptr<BaseCharacter> character;
    EXPECT_TRUE(library->GetCharacter(7, character));
}

// One character with a group "inner" whose script counts its runs, shown by a
// component sharing the scene's state and namespace, a smart one and an
// independent one; the scene has an "inner" of its own.
TEST_P(ComponentPackages, SmartAndIndependentComponents) {
    PackageWriter writer;
    MovieParts m = AddMovie(writer);
    PackageNode& inner =
        AddObject(AddCharacter(*m.library, 1, u"Counter").Child(u"Children"), u"Group", u"inner");
    // The script adds to a global, so the value of hits in a Lua state tells how many instances
    // ran in that state.
    AddScript(inner, "hits = (hits or 0) + 1");
    PackageNode& scene = AddScene(*m.movie, u"main");
    // This group has the same name as the one inside the character but no script, so it adds
    // nothing to hits. It is there to show which "inner" a namespace lookup returns.
    AddObject(scene, u"Group", u"inner");
    AddComponent(scene, u"plain", u"main", 1);
    AddProperty(AddComponent(scene, u"smart", u"main", 1), u"Smart Component", true);
    AddProperty(AddComponent(scene, u"independent", u"main", 1), u"Independent Namespace", true);
    const std::u16string path = WritePackage(writer, u"\\ui\\Main", GetParam());

    g_MainStates = 0;
    Movie movie;
    movie.OnConnectExternalLuaBindings.Connect(&CountMainState);
    ASSERT_TRUE(movie.Load(path.c_str(), u"en-us", false));
    Scene* root = movie.GetActiveScene();
    UpdateContext context;
    // An asset runs its script from OnLoad, which is reached on the first update and not while the
    // package is read, so hits is checked only after this call.
    root->Update(context);

    lua_State* L = root->GetLuaState();
    INamespace* names = root->GetNamespace();
    MovieClip* plain = FindComponent(root, u"plain")->GetComponentClip();
    MovieClip* smart = FindComponent(root, u"smart")->GetComponentClip();
    MovieClip* independent = FindComponent(root, u"independent")->GetComponentClip();
    ASSERT_TRUE(plain && smart && independent);
    // One state for the scene and one for the smart component. The plain and the independent
    // component bring none of their own.
    EXPECT_EQ(g_MainStates, 2);

    // The plain and the independent instance each ran the script once in the scene's state, giving
    // 2. The smart instance ran in its own state, where the count is 1.
    EXPECT_EQ(GlobalText(L, "hits"), "2");
    EXPECT_EQ(plain->GetLUAState(), L);
    EXPECT_EQ(plain->GetNamespace(), names);

    ASSERT_NE(smart->GetLuaState(), nullptr);
    EXPECT_NE(smart->GetLuaState(), L);
    EXPECT_EQ(GlobalText(smart->GetLuaState(), "hits"), "1");
    EXPECT_NE(smart->GetNamespace(), names);
    EXPECT_EQ(FindNamed(smart->GetNamespace(), u"inner"), FirstNode(smart));

    // GetLuaState gives the state a clip owns, which is null here, while GetLUAState gives the
    // state its scripts run in. An independent clip thus separates names but still shares globals
    // with the scene.
    EXPECT_EQ(independent->GetLuaState(), nullptr);
    EXPECT_EQ(independent->GetLUAState(), L);
    EXPECT_NE(independent->GetNamespace(), names);
    EXPECT_EQ(FindNamed(independent->GetNamespace(), u"inner"), FirstNode(independent));
    // The plain component's "inner" lives in this namespace as well, yet the lookup gives the
    // scene's own group, which comes first in the scene.
    EXPECT_EQ(FindNamed(names, u"inner"), root->GetChildNodes().front());
}

// A character whose content shows itself, directly or through another one,
// would be instantiated without end: the outermost instance shows it and the
// nested one that repeats it stays empty. The same character side by side is
// no repetition.
TEST_P(ComponentPackages, ACharacterThatContainsItselfIsShownOnce) {
    PackageWriter writer;
    MovieParts m = AddMovie(writer);
    PackageNode& loop = AddCharacter(*m.library, 1, u"Loop").Child(u"Children");
    AddObject(loop, u"Group", u"loopChild");
    AddComponent(loop, u"self", u"main", 1);
    // Ping shows Pong and Pong shows Ping, so the repetition appears only at the second step:
    // scene "ping" shows Ping, its "toPong" shows Pong, and "toPing" inside that would show Ping
    // again and stays empty.
    AddComponent(AddCharacter(*m.library, 2, u"Ping").Child(u"Children"), u"toPong", u"main", 3);
    AddComponent(AddCharacter(*m.library, 3, u"Pong").Child(u"Children"), u"toPing", u"main", 2);
    AddObject(AddCharacter(*m.library, 4, u"Leaf").Child(u"Children"), u"Group", u"leafChild");
    PackageNode& branch = AddCharacter(*m.library, 5, u"Branch").Child(u"Children");
    // Both components show Leaf within the same Branch. Neither sits inside the other, so a check
    // that merely asked whether Leaf is already shown somewhere would wrongly empty leafB.
    AddComponent(branch, u"leafA", u"main", 4);
    AddComponent(branch, u"leafB", u"main", 4);
    PackageNode& scene = AddScene(*m.movie, u"main");
    AddComponent(scene, u"loop", u"main", 1);
    AddComponent(scene, u"ping", u"main", 2);
    AddComponent(scene, u"branch", u"main", 5);
    const std::u16string path = WritePackage(writer, u"\\ui\\Main", GetParam());

    // Created before the load, because the message about "self" is issued while the content is
    // being instantiated.
    TraceLog log;
    Movie movie;
    ASSERT_TRUE(movie.Load(path.c_str(), u"en-us", false));
    Scene* root = movie.GetActiveScene();
    UpdateContext context;
    root->Update(context);
    INamespace* names = root->GetNamespace();
    // Finds nested components through the scene's namespace, which they share because none of them
    // is smart or independent. The result is null both when the name is missing and when it
    // belongs to something other than a component, so callers check it first.
    const auto component = [&](const char16_t* name) {
        return dynamic_cast<Component*>(FindNamed(names, name));
    };

    ASSERT_NE(FindComponent(root, u"loop")->GetComponentClip(), nullptr);
    EXPECT_NE(FindNamed(names, u"loopChild"), nullptr);
    ASSERT_NE(component(u"self"), nullptr);
    EXPECT_EQ(component(u"self")->GetComponentClip(), nullptr);
    EXPECT_TRUE(log.Contains(u"[Veltra][Error] Component \"self\" would show \"Loop\" inside itself"));

    ASSERT_NE(component(u"toPong"), nullptr);
    EXPECT_NE(component(u"toPong")->GetComponentClip(), nullptr);
    ASSERT_NE(component(u"toPing"), nullptr);
    EXPECT_EQ(component(u"toPing")->GetComponentClip(), nullptr);

    Component* leafA = component(u"leafA");
    ASSERT_NE(leafA, nullptr);
    EXPECT_EQ(NameOfFirstNode(leafA), BString(u"leafChild"));
    EXPECT_EQ(NameOfFirstNode(component(u"leafB")), BString(u"leafChild"));

    // A script's swap is held to the same rule, and undone by the next one.
    EXPECT_TRUE(leafA->SetComponentClipCharacter(u"main", u"Branch"));
    EXPECT_EQ(leafA->GetComponentClip(), nullptr);
    EXPECT_TRUE(leafA->SetComponentClipCharacter(u"main", u"Leaf"));
    EXPECT_EQ(NameOfFirstNode(leafA), BString(u"leafChild"));
    // No expectation follows: the update only has to get through the tree after the swaps.
    root->Update(context);
}

// Runs each ComponentPackages test twice and names the runs after the form, for example
// BothForms/ComponentPackages.SmartAndIndependentComponents/Xml.
INSTANTIATE_TEST_SUITE_P(BothForms, ComponentPackages, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Binary" : "Xml";
                         });

// Separates a reference that is incomplete from one that is complete but leads nowhere. An
// incomplete one makes the component fail to load, which ends the loading of its siblings:
// "before" stays and "after" is never read. A complete one with an unknown id loads normally, and
// the component is simply without a character. In both cases the movie itself loads.
TEST(ComponentLoad, AReferenceNeedsItsLibraryNameAndId) {
    InstallScriptTypes();
    struct Row {
        const char* what;
        // Receives the component's node and writes the reference, or part of one, into it.
        std::function<void(PackageNode&)> reference;
        // Instance names expected among the scene's children, in order.
        std::vector<const char16_t*> loaded;
    };
    const Row rows[] = {
        {"no reference", [](PackageNode&) {}, {u"before"}},
        {"no library name",
         [](PackageNode& c) { c.Child(u"CharacterReference").Value(u"Value", 1); },
         {u"before"}},
        {"no id",
         [](PackageNode& c) { c.Child(u"CharacterReference").Value(u"LibraryName", u"main"); },
         {u"before"}},
        {"no such character",
         [](PackageNode& c) {
             c.Child(u"CharacterReference").Value(u"LibraryName", u"main").Value(u"Value", 9);
         },
         {u"before", u"component", u"after"}},
    };
    for (const Row& row : rows) {
        PackageWriter writer;
        MovieParts m = AddMovie(writer);
        // Character 1 really exists, so the row without a library name fails for the missing name
        // and not for an unknown id. Id 9 in the last row has no character.
        AddCharacter(*m.library, 1, u"Empty");
        PackageNode& scene = AddScene(*m.movie, u"main");
        AddObject(scene, u"Group", u"before");
        row.reference(AddObject(scene, u"Component", u"component"));
        AddObject(scene, u"Group", u"after");
        const std::u16string path = WritePackage(writer, u"\\ui\\Main", false);

        Movie movie;
        ASSERT_TRUE(movie.Load(path.c_str(), u"en-us", false)) << row.what;
        std::vector<BString> names;
        for (Node* node : movie.GetActiveScene()->GetChildNodes()) names.push_back(node->GetInstanceName());
        EXPECT_EQ(names, std::vector<BString>(row.loaded.begin(), row.loaded.end())) << row.what;
        // Only the last row gets here, since the component is not in the scene in the others. The
        // log is opened after the load, so the message it finds comes from the GetCharacter call
        // below.
        if (Component* component = FindComponent(movie.GetActiveScene(), u"component")) {
            TraceLog log;
            EXPECT_EQ(component->GetCharacter(), nullptr);
            EXPECT_TRUE(log.Contains(u"IsInitialized() in include\\CharacterReference at line 106"));
        }
    }
}

// A movie whose library holds Red (1, content "redChild") and Menu (2, a
// clip whose default focus is its focusable group "button").
class LoadedMovie : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can use movie, scene and
    // red without checking them again.
    void SetUp() override {
        InstallScriptTypes();
        PackageWriter writer;
        MovieParts m = AddMovie(writer);
        AddObject(AddCharacter(*m.library, 1, u"Red").Child(u"Children"), u"Group", u"redChild");
        PackageNode& menu = AddCharacter(*m.library, 2, u"Menu");
        AddProperty(menu, u"Default Focus", u"button");
        AddProperty(AddObject(menu.Child(u"Children"), u"Group", u"button"), u"Focusable", true);
        AddScene(*m.movie, u"main");
        const std::u16string path = WritePackage(writer, u"\\ui\\Main", false);
        ASSERT_TRUE(movie.Load(path.c_str(), u"en-us", false));
        scene = movie.GetActiveScene();
        // The intrusive_ptr returned by Character is gone after this statement. The raw pointer
        // stays usable because the movie's library holds the character, so red must not be used
        // once movie is destroyed.
        red = dynamic_cast<ComponentClipCharacter*>(Character(1).get());
        ASSERT_NE(red, nullptr);
    }

    boost::intrusive_ptr<BaseCharacter> Character(int id) {
        boost::intrusive_ptr<BaseCharacter> character;
        movie.GetLibrary()->GetCharacter(id, character);
        return character;
    }

    Movie movie;
    Scene* scene = nullptr;
    ComponentClipCharacter* red = nullptr;
};

TEST_F(LoadedMovie, EachFormOfSettingTheCharacter) {
    auto* component = new Component;
    // The character is set before the component has a scene. Once attached, the content has the
    // component as its parent and its names are found in the scene's namespace.
    EXPECT_TRUE(component->SetComponentClipCharacter(red));
    ASSERT_TRUE(scene->Attach(component));
    MovieClip* clip = component->GetComponentClip();
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetParent(), static_cast<Asset*>(component));
    EXPECT_EQ(FindNamed(scene->GetNamespace(), u"redChild"), FirstNode(clip));

    struct Row {
        const char* what;
        // Applies one form of the setter. Its result is true in each row, including those that end
        // without a clip, so success has to be read from the clip.
        std::function<bool(Component*)> set;
        const char16_t* shows;  // the content's first node, null for no clip
    };
    const Row rows[] = {
        {"library and id", [](Component* c) { return c->SetComponentClipCharacter(u"main", 2); }, u"button"},
        {"library and name", [](Component* c) { return c->SetComponentClipCharacter(u"main", u"Red"); },
         u"redChild"},
        {"name in the clip's library", [](Component* c) { return c->SetComponentClipCharacter(u"Menu"); },
         u"button"},
        {"a library that does not exist",
         [](Component* c) { return c->SetComponentClipCharacter(u"none", 1); }, nullptr},
        {"a character that does not exist",
         [](Component* c) { return c->SetComponentClipCharacter(u"main", u"Nobody"); }, nullptr},
        {"an empty name", [](Component* c) { return c->SetComponentClipCharacter(u""); }, nullptr},
        {"a negative id", [](Component* c) { return c->SetComponentClipCharacter(u"main", -1); }, nullptr},
    };
    for (const Row& row : rows) {
        // Each row starts from Red. A null clip afterwards therefore proves that the old content
        // was removed, and the form that takes only a name has a current clip whose library it can
        // search.
        component->SetComponentClipCharacter(red);
        EXPECT_TRUE(row.set(component)) << row.what;
        // Opened after the setter has run, so an assertion found in it was raised by
        // GetComponentClip and not by the failed lookup.
        TraceLog log;
        MovieClip* shown = component->GetComponentClip();
        if (!row.shows) {
            EXPECT_EQ(shown, nullptr) << row.what;
            EXPECT_TRUE(log.Contains(u"m_ComponentClip.IsInitialized() in .\\src\\Component at line 53"))
                << row.what;
            // Nothing to play or stop: both say so.
            EXPECT_FALSE(component->Play()) << row.what;
            EXPECT_FALSE(component->Stop()) << row.what;
            continue;
        }
        ASSERT_NE(shown, nullptr) << row.what;
        EXPECT_EQ(shown->GetParent(), static_cast<Asset*>(component)) << row.what;
        EXPECT_EQ(FirstNode(shown)->GetInstanceName(), BString(row.shows)) << row.what;
        EXPECT_TRUE(component->Stop());
        EXPECT_FALSE(shown->GetPlaying());
        EXPECT_TRUE(component->Play());
        EXPECT_TRUE(shown->GetPlaying());
    }
    // Detaching does not destroy the component, so the test owns it again and deletes it.
    scene->Detach(component);
    delete component;
}

TEST_F(LoadedMovie, TheClipUpdatesInsideTheComponent) {
    auto* component = new Component;
    // Positions are shifted left by 16 bits, so 10 is held as 655360 and 20 as 1310720. The
    // content has no offset of its own, and the same two numbers must turn up in elements 3 and 7
    // of its world transform.
    component->GetPosition().Set(Vector3(10 << 16, 20 << 16, 0));
    component->SetComponentClipCharacter(red);
    ASSERT_TRUE(scene->Attach(component));
    UpdateContext context;
    scene->Update(context);

    MovieClip* clip = component->GetComponentClip();
    Node* inner = FirstNode(clip);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->GetWorldTransform()[3], 10 << 16);
    EXPECT_EQ(inner->GetWorldTransform()[7], 20 << 16);
    // The two display lists stay apart: the scene lists the component as a single entry, and the
    // clip lists its own node. Content is not merged into the scene's list.
    EXPECT_EQ(scene->GetDisplayList(), DisplayList{component});
    EXPECT_EQ(clip->GetDisplayList(), DisplayList{inner});

    component->StopAll();
    EXPECT_FALSE(clip->GetPlaying());
    component->PlayAll();
    EXPECT_TRUE(clip->GetPlaying());
    component->SetFrameAll(5);
    EXPECT_EQ(clip->GetCurrentFrame(), 5);

    // Tells the two overloads apart. A component must arrive as a Component and not also as an
    // Asset, although Asset::Visit would pass it on as one.
    struct Counter : IVisitor {
        void Visit(Component* c) override { component = c; }
        void Visit(Asset*) override { ++assets; }
        Component* component = nullptr;
        int assets = 0;
    } visitor;
    component->Visit(&visitor);
    EXPECT_EQ(visitor.component, component);
    EXPECT_EQ(visitor.assets, 0);

    // A node of the clip is detached through the component.
    ASSERT_TRUE(component->Detach(inner));
    EXPECT_TRUE(clip->GetChildNodes().empty());
    EXPECT_EQ(inner->GetParent(), nullptr);
    // The node has already left the clip's list, so a second detach reports false. Nothing owns
    // the node now, and the test deletes it.
    EXPECT_FALSE(component->Detach(inner));
    delete inner;

    scene->Detach(component);
    // The clip still exists, held by the component, but detaching the component has cleared its
    // parent. It can be read only until the component is deleted.
    EXPECT_EQ(clip->GetParent(), nullptr);
    delete component;
}

// A component that is not focusable passes focus on to the default focus of its clip, here
// "button", and does not count as focused itself. Once focusable, it takes the focus before its
// content does.
TEST_F(LoadedMovie, FocusGoesIntoTheClipUnlessTheComponentTakesIt) {
    auto* component = new Component;
    component->SetComponentClipCharacter(dynamic_cast<ComponentClipCharacter*>(Character(2).get()));
    ASSERT_TRUE(scene->Attach(component));
    Asset* button = FindNamed(scene->GetNamespace(), u"button");
    ASSERT_NE(button, nullptr);

    EXPECT_TRUE(component->AcceptsFocus());
    EXPECT_TRUE(component->Focus());
    EXPECT_EQ(static_cast<Asset*>(movie.GetSelection()->GetFocus()), button);
    EXPECT_FALSE(component->HasFocus());

    component->SetFocusable(true);
    EXPECT_TRUE(component->Focus());
    EXPECT_EQ(movie.GetSelection()->GetFocus(), component);
    EXPECT_TRUE(component->HasFocus());

    // A focus orphaned inside the clip is offered to the component first.
    ASSERT_TRUE(static_cast<SceneGraphObject*>(button)->Focus());
    ASSERT_TRUE(component->Detach(button));
    EXPECT_EQ(movie.GetSelection()->GetFocus(), component);

    // Without content there is nothing to focus.
    component->SetFocusable(false);
    component->SetComponentClipCharacter(nullptr);
    EXPECT_FALSE(component->AcceptsFocus());
    scene->Detach(component);
    delete component;
    // The button left the clip when it was detached above, so neither the clip nor the component
    // deletes it.
    delete button;
}

// Type names are matched by case: "component" creates nothing while "Component" does. An asset
// comes back as a raw pointer that the caller deletes, a character in a CharacterPtr that releases
// it.
TEST(ComponentPlugins, PackagesCreateComponentsAndTheirCharacters) {
    GLESPlatform platform;
    platform.Initialize();
    Asset* asset = nullptr;
    EXPECT_FALSE(platform.CreateAsset(u"component", &asset));
    ASSERT_TRUE(platform.CreateAsset(u"Component", &asset));
    EXPECT_TRUE(asset->TypeOf(u"Component"));
    EXPECT_TRUE(asset->TypeOf(u"Node"));
    EXPECT_NE(dynamic_cast<Component*>(asset), nullptr);
    delete asset;
    ASSERT_TRUE(platform.CreateAsset(u"Group", &asset));
    delete asset;

    CharacterPtr character;
    ASSERT_TRUE(platform.CreateCharacter(u"ComponentClipCharacter", character));
    EXPECT_TRUE(character->TypeOf(u"ComponentClipCharacter"));
    EXPECT_TRUE(character->TypeOf(u"BaseCharacter"));
    EXPECT_FALSE(platform.CreateCharacter(u"componentclipcharacter", character));
}

}  // namespace
