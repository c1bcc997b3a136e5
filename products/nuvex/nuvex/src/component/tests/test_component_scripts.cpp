#include <gtest/gtest.h>

#include <string>

#include "nuvex/Component.h"
#include "support/ComponentPackages.h"

namespace {

using namespace nuvex;
using namespace nuvex::testing;
using Bstrlib::BString;

// Run in a state, these make a value whose collection traces when the state
// closes, then let go of the clip whose state it is.
constexpr char kKeeper[] =
    "keeper = newproxy(true)\n"
    "getmetatable(keeper).__gc = function() trace('old state closed') end\n";
constexpr char kSwap[] = "owner:SetComponentClipCharacter('Blue')\nafter = 'done'";
constexpr char kDetach[] = "owner:GetParent():Detach(owner)\nafter = 'done'";

// "Main" has Red (1), Blue (2) and Swapper (3) and refers to "Other", which has Green;
// its scene holds the component "slot" showing Red.
class ComponentScripts : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        InstallScriptTypes();
        const bool binary = GetParam();
        PackageWriter other;
        AddObject(AddCharacter(*AddMovie(other).library, 1, u"Green").Child(u"Children"), u"Group",
                  u"greenChild");
        WritePackage(other, u"\\ui\\Other", binary);

        PackageWriter main;
        MovieParts m = AddMovie(main);
        AddLibraryReference(*m.manager, binary ? u"Other.nuvex" : u"Other.nx");
        AddObject(AddCharacter(*m.library, 1, u"Red").Child(u"Children"), u"Group", u"redChild");
        AddObject(AddCharacter(*m.library, 2, u"Blue").Child(u"Children"), u"Group", u"blueChild");
        // Swaps the character of the component that shows it as it loads.
        AddScript(AddCharacter(*m.library, 3, u"Swapper"), std::string(kKeeper) + kSwap);
        AddComponent(AddScene(*m.movie, u"main"), u"slot", u"main", 1);
        const std::u16string path = WritePackage(main, u"\\ui\\Main", binary);
        ASSERT_TRUE(movie.Load(path.c_str(), u"en-us", false));
        slot = FindComponent(movie.GetActiveScene(), u"slot");
        ASSERT_NE(slot, nullptr);
        L = movie.GetActiveScene()->GetLuaState();
    }

    std::string Shows() {
        MovieClip* clip = slot->GetComponentClip();
        Node* node = FirstNode(clip);
        return node ? node->GetInstanceName().ToUtf8() : "<no clip>";
    }

    Movie movie;
    Component* slot = nullptr;
    lua_State* L = nullptr;
};

TEST_P(ComponentScripts, ScriptsSwapTheCharacterByOneOrTwoNames) {
    EXPECT_EQ(RunChunk(L, "assert(swig_type(slot) == 'nuvex::Component *')"), "");
    EXPECT_EQ(RunChunk(L, "assert(slot:SetComponentClipCharacter('Blue') == true)"), "");
    EXPECT_EQ(Shows(), "blueChild");
    EXPECT_EQ(RunChunk(L, "assert(slot:SetComponentClipCharacter('other', 'Green') == true)"), "");
    EXPECT_EQ(Shows(), "greenChild");
    EXPECT_EQ(RunChunk(L, "slot:SetComponentClipCharacter('main', 'Red')"), "");
    EXPECT_EQ(Shows(), "redChild");

    const std::string overload = "No matching function for overloaded 'Component_SetComponentClipCharacter'";
    EXPECT_NE(RunChunk(L, "slot:SetComponentClipCharacter()").find(overload), std::string::npos);
    EXPECT_NE(RunChunk(L, "slot:SetComponentClipCharacter('a', 'b', 'c')").find(overload), std::string::npos);
    EXPECT_NE(RunChunk(L, "slot.SetComponentClipCharacter(1, 'Blue')").find("Invalid argument 1"),
              std::string::npos);
    EXPECT_EQ(Shows(), "redChild");
}

TEST_P(ComponentScripts, ScriptsControlTheClip) {
    MovieClip* clip = slot->GetComponentClip();
    EXPECT_EQ(RunChunk(L,
                       "a = slot:GetComponentClip(); b = slot:GetComponentClip()\n"
                       "assert(swig_equals(a, b))\n"
                       "assert(swig_type(a) == 'nuvex::ComponentClip *')\n"
                       "assert(slot:stop() == true)"),
              "");
    EXPECT_FALSE(clip->GetPlaying());
    EXPECT_EQ(RunChunk(L, "assert(slot:play() == true)"), "");
    EXPECT_TRUE(clip->GetPlaying());

    // Node's members reach the component through its virtual base, and its
    // timeline operations reach the clip.
    EXPECT_EQ(RunChunk(L, "slot.Focusable = true\nslot:StopAll()"), "");
    EXPECT_TRUE(slot->GetFocusable());
    EXPECT_FALSE(clip->GetPlaying());
}

TEST_P(ComponentScripts, AMissingCharacterLeavesNoClip) {
    TraceLog log;
    EXPECT_EQ(RunChunk(L,
                       "assert(slot:SetComponentClipCharacter('Nobody') == true)\n"
                       "assert(slot:GetComponentClip() == nil)\n"
                       "assert(slot:play() == false)\n"
                       "assert(slot:stop() == false)\n"
                       "assert(slot:SetComponentClipCharacter('nowhere', 'Red') == true)\n"
                       "assert(slot:GetComponentClip() == nil)"),
              "");
    EXPECT_TRUE(log.Contains(u"m_ComponentClip.IsInitialized()"));
    EXPECT_EQ(Shows(), "<no clip>");
    EXPECT_EQ(RunChunk(L, "assert(slot:SetComponentClipCharacter('Blue'))"), "");
    EXPECT_EQ(Shows(), "blueChild");
}

TEST_P(ComponentScripts, ScriptsCreateFreeStandingObjects) {
    EXPECT_EQ(RunChunk(L,
                       "local c = Component()\n"
                       "assert(swig_type(c) == 'nuvex::Component *')\n"
                       "assert(c:SetComponentClipCharacter('Blue'))\n"
                       "assert(c:GetComponentClip() == nil)\n"
                       "assert(c:play() == false)\n"
                       "local clip = ComponentClip()\n"
                       "assert(swig_type(clip) == 'nuvex::ComponentClip *')"),
              "");
    lua_gc(L, LUA_GCCOLLECT, 0);
}

// A smart component's own script may swap the component's character or
// detach it: the clip's Lua state, and the clip whose code may be running
// below the script, stay until the call has returned and go with the update.
TEST_P(ComponentScripts, ASmartClipsScriptLetsGoOfItsOwnClip) {
    struct Row {
        const char* what;
        const char16_t* character;
        const char* call;  // run in the clip's state; null when the clip's script runs as it loads
        const char* shows;
    };
    const Row rows[] = {
        {"a call swaps the character", u"Red", kSwap, "blueChild"},
        {"a call detaches the component", u"Red", kDetach, "redChild"},
        {"the clip's load script swaps the character", u"Swapper", nullptr, "blueChild"},
    };
    for (const Row& row : rows) {
        slot->SetSmartComponent(true);
        ASSERT_TRUE(slot->SetComponentClipCharacter(BString(u"main"), BString(row.character)));
        lua_State* own = slot->GetComponentClip()->GetLuaState();
        ASSERT_NE(own, nullptr) << row.what;
        ASSERT_NE(own, L) << row.what;
        slot->GetScriptObject().SetGlobal(own, u"owner");

        TraceLog log;
        if (row.call) {
            EXPECT_EQ(RunChunk(own, std::string(kKeeper) + row.call), "") << row.what;
            // The call ran to its end in its state, which is still open.
            EXPECT_EQ(GlobalText(own, "after"), "done") << row.what;
            EXPECT_FALSE(log.Contains(u"old state closed")) << row.what;
        }
        movie.UpdateReset();
        movie.UpdateAndRender(nullptr, nullptr);
        EXPECT_TRUE(log.Contains(u"old state closed")) << row.what;
        EXPECT_EQ(Shows(), row.shows) << row.what;

        if (!slot->GetParent()) {
            // Detached by its script: the scene gets a fresh component.
            delete slot;
            slot = new Component;
            slot->SetInstanceName(u"slot");
            ASSERT_TRUE(movie.GetActiveScene()->Attach(slot));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothForms, ComponentScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Binary" : "Xml";
                         });

}  // namespace
