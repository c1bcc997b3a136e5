/*
 * Checks a property list as a registry that finds properties by name hash, passes updates on to
 * them and loads them from a package node. The properties belong to the tests, and the list holds
 * pointers to them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/NameHash.h"
#include "nuvex/Property.h"
#include "nuvex/testing/PackageWriter.h"

namespace {

using corvane::fixed;

fixed Whole(int n) {
    return corvane::FixedFromInt(n);
}

// A property that notes its updates in a shared log.
class RecordingProperty : public nuvex::IntProperty {
public:
    RecordingProperty(std::vector<std::string>* log, std::string name)
        : m_log(log), m_name(std::move(name)) {}
    // The base update still has to run, or the interpolation would not advance.
    void Update(nuvex::UpdateContext& context, int frame) override {
        m_log->push_back(m_name + "@" + std::to_string(frame));
        IntProperty::Update(context, frame);
    }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

TEST(PropertyListTest, FindsPropertiesByKeyOrName) {
    nuvex::PropertyList list;
    nuvex::FixedProperty opacity;
    nuvex::BoolProperty visible;
    EXPECT_TRUE(list.Add(NameHash(u"Opacity"), &opacity));
    EXPECT_TRUE(list.Add(NameHash(u"Visible"), &visible));
    EXPECT_FALSE(list.Add(NameHash(u"Nothing"), nullptr));

    EXPECT_EQ(list.GetProperty(NameHash(u"Opacity")), &opacity);
    EXPECT_EQ(list.GetProperty(u"Visible"), &visible);
    EXPECT_EQ(list.GetProperty(u"visible"), nullptr);  // names are case-sensitive
    EXPECT_EQ(list.GetProperty(u"Nothing"), nullptr);
    // A null name finds nothing, like an unknown one.
    EXPECT_EQ(list.GetProperty(nullptr), nullptr);

    nuvex::FixedProperty replacement;
    // Adding under a key already in use succeeds and replaces the earlier pointer.
    EXPECT_TRUE(list.Add(NameHash(u"Opacity"), &replacement));
    EXPECT_EQ(list.GetProperty(u"Opacity"), &replacement);
}

TEST(PropertyListTest, UpdatesInKeyOrderOnlyWhileSomethingAnimates) {
    std::vector<std::string> log;
    RecordingProperty low(&log, "low");
    RecordingProperty high(&log, "high");
    nuvex::PropertyList list;
    // Added against key order, so that "low" coming first in the log proves the order is by key.
    list.Add(2, &high);
    list.Add(1, &low);
    nuvex::UpdateContext context;

    // Nothing is counted as animated, so the update visits neither property.
    list.Update(context, 4);
    EXPECT_TRUE(log.empty());

    high.Interpolate(0, 10, 1, 0, 0);
    EXPECT_EQ(list.GetAnimatedCount(), 1);
    list.Update(context, 5);
    // One running property is enough for the list to visit both, including "low", which has no
    // run.
    EXPECT_EQ(log, (std::vector<std::string>{"low@5", "high@5"}));
}

TEST(PropertyListTest, LoadNeedsANodeAndSkipsUnnamedEntries) {
    nuvex::PropertyList list;
    EXPECT_FALSE(list.Load(nullptr));

    nuvex::testing::PackageWriter writer;
    auto& asset = writer.Child(u"Asset");
    // This entry has no "Name"; it is skipped without failing the load, and the 2 of the next
    // entry arrives.
    asset.Child(u"Property").Value(u"Value", Whole(1));
    asset.Child(u"Property").Value(u"Name", u"Opacity").Value(u"Value", Whole(2));
    const std::string bytes = writer.Binary();
    nuvex::BinaryDeserializer reader;
    ASSERT_TRUE(reader.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), u"\\"));
    nuvex::DeserializerNodePtr node;
    ASSERT_TRUE(reader.GetNode(NameHash(u"Asset"), node));

    nuvex::FixedProperty opacity;
    list.Add(NameHash(u"Opacity"), &opacity);
    EXPECT_TRUE(list.Load(node));
    EXPECT_EQ(opacity.Get(), Whole(2));

    // A node without "Property" children loads nothing and succeeds.
    nuvex::DeserializerNodePtr empty;
    // The node found here is itself a "Property" entry, so it has no such children of its own.
    ASSERT_TRUE(node->GetNode(NameHash(u"Property"), empty));
    EXPECT_TRUE(list.Load(empty));
}

}  // namespace
