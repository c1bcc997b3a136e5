/*
 * Shows XML nodes in a real list: a generator over a node collection makes one hosted item per
 * node and passes each node to a Lua handler. The test goes from an empty collection to one of
 * three nodes, and checks both the hosted items and what the script kept.
 */
#include <gtest/gtest.h>

#include <lua.hpp>
#include <memory>

#include "corvane/XmlDocument.h"
#include "platform/device.h"
#include "support/ListHost.h"
#include "support/ShellStates.h"
#include "veltra/XmlNodeEventArg.h"
#include "veltra/services/collections/SimpleCollection.h"

namespace {

using corvane::XmlNode;
using Generator = nuvex::LibraryGenerator<XmlNode>;
using Nodes = Veltra::Services::Collections::SimpleCollection<XmlNode>;

// The engine's list world (a loaded movie, a real item container) with the
// core module open in the scene's state.
class XmlListView : public nuvex::testing::ListWorld {
protected:
    void SetUp() override {
        ListWorld::SetUp();
        test::OpenModulesInScene(L);
        // Three UTF-16 items.
        std::u16string text = u"\xFEFF<list><item>a</item><skip/><item>b</item><item>c</item></list>";
        std::string bytes;
        // The text starts with its own mark, so the loop writes FF FE first, then each unit low
        // byte first.
        for (char16_t unit : text) {
            bytes.push_back(static_cast<char>(unit & 0xFF));
            bytes.push_back(static_cast<char>(unit >> 8));
        }
        platform::WriteDeviceFile(u"\\items.xml", bytes);
    }
};

TEST_F(XmlListView, EmptyCollectionShowsNothingAndAFilledOneAnItemPerNode) {
    boost::intrusive_ptr<Nodes> nodes(new Nodes);
    auto generator = Start(
        new Generator(nodes.get(), GetMovie(), nuvex::testing::kListLibrary, nuvex::testing::kItemCharacter));
    generator->RealizeRange(0, generator->GetCount());
    EXPECT_EQ(m_host->HostedCount(), 0u);

    // The document object is a temporary that ends with this initialiser, so the nodes must keep
    // the parsed data alive. Walking by name passes over skip and finds three items.
    for (XmlNode item = corvane::XmlDocument::Create(corvane::URL(u"\\items.xml")).GetChild(u"item");
         item.IsValid(); item = item.GetNextSibling(u"item"))
        nodes->AddItem(item);
    // The script sees each item's node as it is made, and may keep it.
    Ok("seen = {} function created(node) seen[#seen + 1] = node end");
    // The function must stay on the stack until its anchor is taken, and be connected before
    // RealizeRange makes the items.
    lua_getglobal(L, "created");
    generator->ItemCreated.connect(corvane::LuaObjectRef(corvane::LuaObjectTable::GetAnchor(L, -1)));
    lua_pop(L, 1);
    generator->SetCollection(nodes.get());
    generator->RealizeRange(0, generator->GetCount());
    EXPECT_EQ(m_host->HostedCount(), 3u);
    EXPECT_EQ(Eval("#seen .. seen[1].Value .. seen[3]:GetValue() .. swig_type(seen[2])"),
              "3accorvane::XmlNode *");
}

}  // namespace
