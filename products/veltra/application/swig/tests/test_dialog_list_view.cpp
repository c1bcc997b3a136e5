/*
 * Checks dialog items as data for a list, from Lua and from C++. The fixture builds a small item
 * tree owned by a dialog and hands the script plain handles to it. The tests read the tree through
 * a list generator, destroy the dialog while the script still holds handles, and finally let the
 * generator fill the engine's list host, counting the items hosted.
 */
#include <gtest/gtest.h>

#include <lua.hpp>
#include <memory>
#include <string>

#include "support/ListHost.h"
#include "support/ShellStates.h"
#include "veltra/Dialog.h"
#include "veltra/DialogItemEventArg.h"

namespace {

using Veltra::DialogItem;
using Veltra::swig::CoreBinder;
using Generator = nuvex::LibraryGenerator<DialogItem>;

// The engine's list world with the core module open in the scene's state,
// a simple dialog whose root item "menu" holds "one", "two" (with a child
// "leaf") and "three", and the globals movie, dialog and menu.
class DialogListView : public nuvex::testing::ListWorld {
protected:
    // The base class comes first because it provides the state L that the modules are opened in.
    void SetUp() override {
        ListWorld::SetUp();
        test::OpenModulesInScene(L);

        auto menu = std::make_unique<DialogItem>();
        for (const char16_t* name : {u"one", u"two", u"three"}) menu->AddChild(Bstrlib::BString(name));
        // Index 1 is "two", the only one of the three that gets a child.
        menu->GetChildren()->GetItem(1)->AddChild(Bstrlib::BString(u"leaf"));
        m_dialog = std::make_unique<Veltra::SimpleDialog>();
        // The name "menu" is given here, and ownership of the whole tree passes to the dialog.
        // From now on the items are reached through m_dialog.
        m_dialog->AddConfiguredElement(ConfigurationElementKind_DialogItem, Bstrlib::BString(u"menu"),
                                       std::move(menu));
        SetGlobal("movie", GetMovie());
        // Pushed as the base class, so the script sees a Dialog and not the derived type.
        SetGlobal("dialog", static_cast<Veltra::Dialog*>(m_dialog.get()));
        SetGlobal("menu", m_dialog->GetRootItem());
    }

    template <class T>
    void SetGlobal(const char* name, T* object) {
        CoreBinder::Push(L, object);
        lua_setglobal(L, name);
    }

    // Sole owner of the item tree. Resetting it destroys the items that the globals "dialog" and
    // "menu" refer to.
    std::unique_ptr<Veltra::SimpleDialog> m_dialog;
};

TEST_F(DialogListView, ItemTreeReadsAsNamesAndChildren) {
    // The result ends after "true" because no title was set and GetTitle adds an empty string.
    EXPECT_EQ(Eval("menu.Name .. tostring(menu.HasChildren) .. menu:GetTitle()"), "menutrue");
    EXPECT_EQ(Eval("swig_type(menu:GetChildren())"), "Veltra::DialogItemCollection *");
    Ok("gen = LibraryGeneratorDialogItem(menu:GetChildren(), movie, 'lists', 1)");
    EXPECT_EQ(Eval("gen:GetData(0).Name .. gen.Collection:GetItem(2):GetName()"), "onethree");
    // An item without children has none.
    Ok("one = gen:GetData(0)");
    EXPECT_EQ(Eval("tostring(one:GetHasChildren()) .. tostring(one:GetChildren())"), "falsenil");
    EXPECT_EQ(Eval("gen:GetData(1):GetChildren() ~= nil"), "true");
    // With three items the valid indexes are 0 to 2, so this tries one past the end and one before
    // the start.
    for (const char* call : {"gen:GetData(3)", "gen.Collection:GetItem(-1)", "gen.Collection:GetItem(3)"})
        EXPECT_EQ(Run(call), "index out of range") << call;
    for (const char* assignment : {"menu.Name = 'x'", "menu.HasChildren = false", "dialog.URL = 'x'"})
        EXPECT_NE(Run(assignment).find("Attempt to set immutable variable"), std::string::npos) << assignment;
    // Wrong objects in the first two places of the constructor.
    EXPECT_EQ(Run("LibraryGeneratorDialogItem(movie, movie, 'lists', 1)"), "Invalid argument 1");
    EXPECT_EQ(Run("LibraryGeneratorDialogItem(menu:GetChildren(), menu, 'lists', 1)"), "Invalid argument 2");
    // The digits are the five constants in order: Custom 0 and Simple 1, then OK 0, Cancel 1 and
    // Other 2.
    EXPECT_EQ(Eval("DialogType_Custom .. DialogType_Simple .. DialogExitType_OK .. DialogExitType_Cancel .. "
                   "DialogExitType_Other"),
              "01012");
}

TEST_F(DialogListView, HandlesGoStaleWithTheTreeAndAKeptCollectionEmpties) {
    Ok("kids = menu:GetChildren() gen = LibraryGeneratorDialogItem(kids, movie, 'lists', 1) "
       "two = gen:GetData(1) leafs = two:GetChildren()");
    // Destroys the items while Lua still has handles to them, to the collections and to the
    // generator.
    m_dialog.reset();
    for (const char* call : {"menu:GetName()", "x = two.Title", "dialog:GetPath()"})
        EXPECT_EQ(Run(call), "Invalid argument 1") << call;
    // The generator and the collection handles stay usable, with nothing in them.
    EXPECT_EQ(Run("gen:GetData(0)"), "index out of range");
    EXPECT_EQ(Run("gen.Collection:GetItem(0)"), "index out of range");
    // Drops the handles that kept the collections usable and collects, so that their release after
    // the tree is exercised too.
    Ok("kids = nil leafs = nil gen = nil");
    Collect();
}

TEST_F(DialogListView, SimpleDialogTreeShowsOneListItemPerChild) {
    DialogItem* menu = m_dialog->GetRootItem();
    auto generator = Start(new Generator(menu->GetChildren(), GetMovie(), nuvex::testing::kListLibrary,
                                         nuvex::testing::kItemCharacter));
    // The script sees each item's dialog item as it is made.
    Ok("seen = {} function created(item) seen[#seen + 1] = item.Name end");
    // The function is anchored from the top of the Lua stack and then popped, which leaves the
    // stack as it was. Connecting has to come before RealizeRange, because the event fires while
    // the items are made.
    lua_getglobal(L, "created");
    generator->ItemCreated.connect(corvane::LuaObjectRef(corvane::LuaObjectTable::GetAnchor(L, -1)));
    lua_pop(L, 1);
    generator->RealizeRange(0, generator->GetCount());
    EXPECT_EQ(m_host->HostedCount(), 3u);
    EXPECT_EQ(Eval("table.concat(seen, ',')"), "one,two,three");

    // A leaf's empty list shows nothing.
    DialogItem* leaf = menu->GetChildren()->GetItem(1)->GetChildren()->GetItem(0);
    EXPECT_FALSE(leaf->HasChildren());
    // The same generator gets the leaf's children in place of the menu's. Realizing again must
    // also remove the three items hosted before.
    generator->SetCollection(leaf->GetChildren());
    generator->RealizeRange(0, generator->GetCount());
    EXPECT_EQ(m_host->HostedCount(), 0u);
}

}  // namespace
