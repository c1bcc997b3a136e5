/*
 * Loads properties from packages built in memory and checks the values, key frames, scripts and
 * file paths they end up with. The fixture tests run once on the binary form and once on the XML
 * form, and with few exceptions expect the same result from both. A test first describes its nodes
 * through Property; Load then writes the whole package and parses it, so nodes added afterwards
 * are not in the result. The node goes to the list, which matches entries by name, or PropertyNode
 * picks one entry for a single property. The last tests cover script properties without a package.
 */
#include <gtest/gtest.h>

#include <lua.hpp>
#include <memory>
#include <string>
#include <vector>

#include "corvane/NameHash.h"
#include "nuvex/Debug.h"
#include "nuvex/Property.h"
#include "nuvex/XmlDeserializer.h"
#include "nuvex/testing/PackageWriter.h"

namespace {

using Bstrlib::BString;
using corvane::fixed;
using nuvex::testing::PackageNode;
using nuvex::testing::PackageWriter;

fixed Whole(int n) {
    return corvane::FixedFromInt(n);
}

enum class Form { Binary, Xml };

// GoogleTest appends this to the test names, so it must be unique for each form and made of
// letters, digits or underscores.
std::string FormName(const testing::TestParamInfo<Form>& info) {
    return info.param == Form::Binary ? "Binary" : "Xml";
}

// Global because the trace handler is a plain function with no object to write to; a test clears
// it before connecting.
std::vector<std::u16string> g_traces;
void CaptureTrace(const char16_t* text) {
    g_traces.emplace_back(text);
}

// An owner's properties, registered as an asset registers them, and a
// package with one "Asset" node of "Property" children to load them from.
class PropertyLoadTest : public testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        // Opacity and Position alone may follow key frames. Layer is left out on purpose: one test
        // relies on its key frames being ignored.
        m_opacity.SetAnimatable(true);
        m_position.SetAnimatable(true);
        m_list.Add(NameHash(u"Opacity"), &m_opacity);
        m_list.Add(NameHash(u"Position"), &m_position);
        m_list.Add(NameHash(u"Layer"), &m_layer);
        m_list.Add(NameHash(u"Visible"), &m_visible);
        m_list.Add(NameHash(u"Title"), &m_title);
        m_list.Add(NameHash(u"Offset"), &m_offset);
        m_list.Add(NameHash(u"Size"), &m_size);
        m_list.Add(NameHash(u"UV"), &m_uv);
        m_list.Add(NameHash(u"Scissor"), &m_scissor);
        m_list.Add(NameHash(u"Tint"), &m_tint);
        m_list.Add(NameHash(u"Play State"), &m_playState);
        m_list.Add(NameHash(u"Script"), &m_script);
        m_list.Add(NameHash(u"Script File"), &m_scriptFile);
        m_opacity.GetChangeEvent().Connect(this, &PropertyLoadTest::OnOpacity);
    }

    // Appends an entry and returns it, so that a test can chain its value, flags or key frames.
    PackageNode& Property(const char16_t* name) { return m_asset.Child(u"Property").Value(u"Name", name); }

    // The "Asset" node of the package as the current form writes it.
    nuvex::DeserializerNodePtr Load() {
        // Relative file paths in the package are resolved against this directory.
        const BString directory(u"\\ui\\pkg\\");
        // The bytes and the reader are kept in members and so outlast this call. Another Load
        // replaces both.
        m_bytes = GetParam() == Form::Binary ? m_writer.Binary() : m_writer.Xml();
        if (GetParam() == Form::Binary) {
            auto reader = std::make_unique<nuvex::BinaryDeserializer>();
            EXPECT_TRUE(
                reader->LoadFromMemory(m_bytes.data(), static_cast<uint32_t>(m_bytes.size()), directory));
            m_document = std::move(reader);
        } else {
            auto reader = std::make_unique<nuvex::XmlDeserializer>();
            EXPECT_TRUE(
                reader->LoadFromMemory(m_bytes.data(), static_cast<uint32_t>(m_bytes.size()), directory));
            m_document = std::move(reader);
        }
        nuvex::DeserializerNodePtr node;
        EXPECT_TRUE(m_document->GetNode(NameHash(u"Asset"), node));
        return node;
    }

    // The "Property" child named name.
    nuvex::DeserializerNodePtr PropertyNode(const char16_t* name) {
        nuvex::DeserializerNodeList entries;
        // Writes and parses the package anew, so entries added since an earlier Load are found as
        // well.
        Load()->GetNodes(NameHash(u"Property"), entries);
        for (const auto& entry : entries) {
            BString text;
            if (entry->GetString(NameHash(u"Name"), text) && text == name) return entry;
        }
        // The test is marked as failed but goes on, with a null node.
        ADD_FAILURE() << "no property node";
        return nullptr;
    }

    // The frame is the position at which key frames are evaluated; an interpolation advances by
    // one update whatever the frame.
    void Step(int frame) {
        m_context.m_bUpdateRequested = false;
        m_list.Update(m_context, frame);
    }

    // Keeps the whole part of the value, so 50.0 is noted as 50.
    void OnOpacity(fixed value) { m_opacityChanges.push_back(value.Raw() >> 16); }

    PackageWriter m_writer;
    // Refers to a node inside the writer, which must therefore be declared first.
    PackageNode& m_asset = m_writer.Child(u"Asset");
    std::string m_bytes;
    std::unique_ptr<nuvex::IDeserializer> m_document;
    nuvex::UpdateContext m_context;
    nuvex::PropertyList m_list;
    nuvex::FixedProperty m_opacity;
    nuvex::Vector3Property m_position;
    // This and some members below start from values other than zero or empty, so that a test can
    // tell a value left alone from a loaded one.
    nuvex::IntProperty m_layer{3};
    nuvex::BoolProperty m_visible{true};
    nuvex::StringProperty m_title{u"untitled"};
    nuvex::Vector2Property m_offset;
    nuvex::SizeProperty m_size;
    nuvex::RectFProperty m_uv;
    nuvex::RectProperty m_scissor;
    nuvex::ColorProperty m_tint;
    // Must precede the enum property, which is given its address.
    nuvex::EnumValueNames m_playStates{{0, u"Stop"}, {1, u"Play"}};
    nuvex::EnumProperty m_playState{&m_playStates, 1};
    nuvex::ScriptProperty m_script;
    nuvex::FilepathProperty m_scriptFile;
    std::vector<int> m_opacityChanges;
};

TEST_P(PropertyLoadTest, EveryKindReadsItsValue) {
    Property(u"Opacity").Value(u"Value", Whole(40));
    Property(u"Position").Value(u"Value", nuvex::Vector3(Whole(1), Whole(-2), Whole(3)));
    Property(u"Layer").Value(u"Value", 12);
    Property(u"Visible").Value(u"Value", false);
    // The raw value 0x8000 is 0.5, which shows that fractions survive both forms.
    Property(u"Offset").Value(u"Value", nuvex::Vector2(Whole(5), fixed::FromRaw(0x8000)));
    Property(u"Size").Value(u"Value", nuvex::Size(Whole(480), Whole(640)));
    Property(u"UV").Value(u"Value", nuvex::RectF(fixed(), fixed(), Whole(1), Whole(-1)));
    Property(u"Scissor").Value(u"Value", nuvex::Rect(1, 2, 30, 40));
    Property(u"Tint").Value(u"Value", nuvex::Color(10, 20, 30, 40));
    Property(u"Play State").Value(u"Value", 0);
    // No property is registered under this name: the entry is ignored and the load still succeeds.
    Property(u"Unknown").Value(u"Value", 99);

    EXPECT_TRUE(m_list.Load(Load()));
    EXPECT_EQ(m_opacity.Get(), Whole(40));
    EXPECT_EQ(m_position.Get(), nuvex::Vector3(Whole(1), Whole(-2), Whole(3)));
    EXPECT_EQ(m_layer.Get(), 12);
    EXPECT_FALSE(m_visible.Get());
    EXPECT_EQ(m_offset.Get(), nuvex::Vector2(Whole(5), fixed::FromRaw(0x8000)));
    EXPECT_EQ(m_size.Get(), nuvex::Size(Whole(480), Whole(640)));
    EXPECT_EQ(m_uv.Get(), nuvex::RectF(fixed(), fixed(), Whole(1), Whole(-1)));
    EXPECT_EQ(m_scissor.Get(), nuvex::Rect(1, 2, 30, 40));
    EXPECT_EQ(m_tint.Get(), nuvex::Color(10, 20, 30, 40));
    EXPECT_EQ(m_playState.Get(), 0);
    EXPECT_TRUE(m_title.Get() == u"untitled");  // not in the package
    // Loading announces the value exactly once.
    EXPECT_EQ(m_opacityChanges, (std::vector<int>{40}));
    EXPECT_EQ(m_list.GetAnimatedCount(), 0);
}

TEST_P(PropertyLoadTest, MissingValueFailsThatPropertyOnly) {
    Property(u"Layer");
    Property(u"Opacity").Value(u"Value", Whole(7));
    // The list reports success although Layer has no value to read. The failure shows when a
    // property is loaded on its own, as below.
    EXPECT_TRUE(m_list.Load(Load()));
    EXPECT_EQ(m_layer.Get(), 3);
    EXPECT_EQ(m_opacity.Get(), Whole(7));

    nuvex::IntProperty lone(5);
    EXPECT_FALSE(lone.Load(PropertyNode(u"Layer")));
    EXPECT_EQ(lone.Get(), 5);
}

TEST_P(PropertyLoadTest, KeyFramesAreSortedCountedAndFollowedEveryUpdate) {
    PackageNode& keys = Property(u"Opacity").Value(u"Animated", true).Child(u"Keyframes");
    // Written in the wrong order, so that the checks below prove the sorting.
    keys.Child(u"Keyframe").Value(u"Frame", 20).Value(u"Value", Whole(100));
    keys.Child(u"Keyframe").Value(u"Frame", 10).Value(u"Value", Whole(0));
    ASSERT_TRUE(m_list.Load(Load()));
    EXPECT_TRUE(m_opacity.IsAnimated());
    EXPECT_EQ(m_list.GetAnimatedCount(), 1);
    ASSERT_EQ(m_opacity.GetKeyframes().GetSize(), 2);
    EXPECT_EQ(m_opacity.GetKeyframes()[0]->frame, 10);
    EXPECT_EQ(m_opacity.GetKeyframes()[1]->frame, 20);

    m_opacityChanges.clear();
    // Before the first key and after the last the nearest key's value holds, and frame 15 lies
    // halfway between 0 and 100. Each update announces its value even when it has not changed,
    // hence the repeated 100.
    for (int frame : {5, 10, 15, 20, 30, 30}) Step(frame);
    EXPECT_EQ(m_opacityChanges, (std::vector<int>{0, 0, 50, 100, 100, 100}));
    // Key frames need no update request, unlike a running interpolation.
    EXPECT_FALSE(m_context.IsUpdateRequested());

    // A run overrides the keys while it lasts; then they take over again.
    m_opacity.Interpolate(Whole(0), Whole(8), 1, 0, 0);
    // The property now counts twice, once for its keys and once for the run.
    EXPECT_EQ(m_list.GetAnimatedCount(), 2);
    m_opacityChanges.clear();
    for (int update = 0; update < 4; ++update) Step(15);
    // The run shows 0 and 8 and announces 8 again as it ends; the fourth update is back on the
    // keys, at 50 for frame 15.
    EXPECT_EQ(m_opacityChanges, (std::vector<int>{0, 8, 8, 50}));
    EXPECT_EQ(m_list.GetAnimatedCount(), 1);
}

// For a property that is not animatable the "Animated" flag has no effect, and the plain value is
// read instead.
TEST_P(PropertyLoadTest, KeyFramesNeedAnAnimatableProperty) {
    Property(u"Layer").Value(u"Animated", true).Value(u"Value", 5).Child(u"Keyframes");
    ASSERT_TRUE(m_list.Load(Load()));
    EXPECT_FALSE(m_layer.IsAnimated());
    EXPECT_EQ(m_layer.Get(), 5);
    EXPECT_EQ(m_list.GetAnimatedCount(), 0);
}

// The flag promises key frames that are not there. The load fails without falling back on the 9,
// so the earlier value stays and nothing is announced.
TEST_P(PropertyLoadTest, AnimatedWithoutKeyFramesKeepsTheDefault) {
    Property(u"Opacity").Value(u"Animated", true).Value(u"Value", Whole(9));
    m_opacity.Set(Whole(100));
    m_opacityChanges.clear();
    EXPECT_FALSE(m_opacity.Load(PropertyNode(u"Opacity")));
    EXPECT_EQ(m_opacity.Get(), Whole(100));
    EXPECT_EQ(m_list.GetAnimatedCount(), 0);
    EXPECT_TRUE(m_opacityChanges.empty());
}

TEST_P(PropertyLoadTest, KeyWithoutValueStopsTheLoadAndKeepsEarlierKeys) {
    PackageNode& keys = Property(u"Position").Value(u"Animated", true).Child(u"Keyframes");
    keys.Child(u"Keyframe").Value(u"Value", nuvex::Vector3(Whole(1), Whole(1), Whole(1)));
    keys.Child(u"Keyframe").Value(u"Frame", 8);
    // This key is complete. That it is missing afterwards shows that the load stops at the bad key
    // and does not just skip it.
    keys.Child(u"Keyframe").Value(u"Frame", 9).Value(u"Value", nuvex::Vector3());
    EXPECT_FALSE(m_position.Load(PropertyNode(u"Position")));
    ASSERT_EQ(m_position.GetKeyframes().GetSize(), 1);
    EXPECT_EQ(m_position.GetKeyframes()[0]->frame, 0);  // no "Frame": frame 0
    // A failed load leaves the property uncounted, even though it kept one key.
    EXPECT_EQ(m_list.GetAnimatedCount(), 0);
}

TEST_P(PropertyLoadTest, ScriptChunkLoadsAndCompilesInEitherForm) {
    Property(u"Script").Script(u"Value", "return 6 * 7");
    ASSERT_TRUE(m_list.Load(Load()));
    ASSERT_TRUE(m_script.HasChunk());
    // The binary form delivers the chunk as a blob, the XML form as text; Compile accepts either.
    if (GetParam() == Form::Binary) {
        EXPECT_GT(m_script.GetBlob().GetSize(), 0u);
    } else {
        EXPECT_TRUE(m_script.Get() == u"return 6 * 7");
    }
    EXPECT_FALSE(m_script.IsAnimated());

    // No libraries are opened, as the chunk does nothing but arithmetic.
    lua_State* L = luaL_newstate();
    ASSERT_TRUE(m_script.Compile(L));
    // Compile left the chunk as a function on top of the stack, ready to be called.
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_close(L);
}

// Listeners receive the relative path from the package, while Get returns it joined to the package
// directory.
TEST_P(PropertyLoadTest, FilePathIsAnnouncedAsWrittenAndHeldResolved) {
    Property(u"Script File").Value(u"Value", u"scripts\\main.lua");
    std::vector<BString> announced;
    struct Listener {
        std::vector<BString>* seen;
        void On(BString value) { seen->push_back(value); }
    } listener{&announced};
    m_scriptFile.GetChangeEvent().Connect(&listener, &Listener::On);
    ASSERT_TRUE(m_list.Load(Load()));
    EXPECT_TRUE(m_scriptFile.Get() == u"\\ui\\pkg\\scripts\\main.lua");
    EXPECT_TRUE(m_scriptFile.GetRelativePath() == u"scripts\\main.lua");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_TRUE(announced[0] == u"scripts\\main.lua");
}

INSTANTIATE_TEST_SUITE_P(BothForms, PropertyLoadTest, testing::Values(Form::Binary, Form::Xml), FormName);

TEST(ScriptPropertyTest, CompileErrorIsTracedAndLeavesTheStack) {
    g_traces.clear();
    nuvex::Debug::OnTrace.Connect(&CaptureTrace);
    nuvex::ScriptProperty script;
    // The operand after the plus is missing, so this cannot compile.
    script.Set(u"return +");
    lua_State* L = luaL_newstate();
    EXPECT_FALSE(script.Compile(L));
    EXPECT_EQ(lua_gettop(L), 0);
    lua_close(L);
    // Disconnected before the assertion, which would leave the test on failure with the handler
    // still connected for later tests.
    nuvex::Debug::OnTrace.Disconnect(&CaptureTrace);
    ASSERT_EQ(g_traces.size(), 1u);
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test.
    EXPECT_EQ(g_traces[0].rfind(u"Lua Compile Error: ", 0), 0u);
    EXPECT_EQ(g_traces[0].back(), u'\n');
}

TEST(ScriptPropertyTest, EmptyScriptHasNoChunk) {
    nuvex::ScriptProperty script;
    EXPECT_FALSE(script.HasChunk());
    script.Set(u"x = 1");
    EXPECT_TRUE(script.HasChunk());
}

}  // namespace
