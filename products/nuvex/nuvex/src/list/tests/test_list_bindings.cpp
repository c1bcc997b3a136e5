/*
 * Runs Lua snippets against observable collections and item generators, and checks from both Lua
 * and C++ what each call returned, changed or refused. Scripts reach C++ objects as globals: some
 * are published by the fixtures, others are built in Lua and read back as raw pointers. Events and
 * call-outs run Lua handlers, which leave their findings in globals for a later Eval. Handlers
 * therefore have to be connected before the C++ call that fires them, and garbage is collected by
 * hand wherever a test depends on who owns an object.
 */
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <initializer_list>

#include "nuvex/ListSequentialGenerator.h"
#include "nuvex/swig/Runtime.h"
#include "support/ListHost.h"

namespace {

using namespace nuvex;
using namespace nuvex::testing;

class ListBindings : public ListWorld {
protected:
    // The base set-up comes first because L, the movie and the container are used right after it.
    // Both globals then exist before a test body runs, so scripts can pass movie to generator
    // constructors.
    void SetUp() override {
        ListWorld::SetUp();
        corvane::SwigScriptObject{Movie::s_pvSwigType, GetMovie(), 0}.SetGlobal(L, u"movie");
        corvane::SwigScriptObject{Node::s_pvSwigType, GetContainer(), 0}.SetGlobal(L, u"container");
    }

    void Publish(corvane::SwigScriptObject object, const char16_t* name) { object.SetGlobal(L, name); }
};

TEST_F(ListBindings, VectorCollectionsAnnounceEveryChangeAndRefuseBadPositions) {
    // The handlers read GetCount themselves, so the third number in each entry shows that the
    // event fires after the change. For example, remove(1) on 3,5,7 logs "r1,1,2": position 1, one
    // element, two left.
    Ok(R"(
        v = VectorNotifyint()
        log = ""
        v.ItemsAdded:connect(function(i, n) log = log .. " a" .. i .. "," .. n .. "," .. v:GetCount() end)
        v.ItemsRemoved:connect(function(i, n) log = log .. " r" .. i .. "," .. n .. "," .. v:GetCount() end)
        v:push_back(5) v:push_back(7) v:insert(0, 3) v:remove(1) v:pop_back() v:push_back(2.75)
    )");
    EXPECT_EQ(Eval("log"), " a0,1,1 a1,1,2 a0,1,3 r1,1,2 r1,1,1 a1,1,2");
    // GetItem hands the script a typed pointer to the element, not a Lua number.
    EXPECT_EQ(Eval("swig_type(v:GetItem(0))"), "int *");
    // The vector holds two elements here, so 2 is the first bad position for remove and GetItem,
    // while insert is tried at 3, beyond the end. The last case pops from a new, empty vector.
    for (const char* bad : {"v:insert(3, 1)", "v:insert(-1, 1)", "v:remove(2)", "v:remove(-1)",
                            "v:GetItem(2)", "VectorNotifyint():pop_back()"}) {
        EXPECT_NE(Run(bad), "") << bad;
    }
    EXPECT_EQ(Eval("v:GetCount()"), "2");
    // The log is compared again because a refused call must not announce a change either.
    EXPECT_EQ(Eval("log"), " a0,1,1 a1,1,2 a0,1,3 r1,1,2 r1,1,1 a1,1,2");

    Ok(R"(
        s = VectorNotifystring() s:push_back("one") s:insert(0, "zero")
        t = VectorNotifyLuaObject() t:push_back({ name = "kept" })
    )");
    EXPECT_EQ(Eval("s:GetCount()"), "2");
    Collect();
    // The stored table lives as long as its element.
    auto* vector = static_cast<VectorNotify<corvane::LuaObjectRef>*>(nullptr);
    lua_getglobal(L, "t");
    // The cast from the userdata's raw pointer is unchecked, so its type has to match the
    // constructor that made t. The pointer outlasts the pop because the global t still refers to
    // the object.
    vector = static_cast<VectorNotify<corvane::LuaObjectRef>*>(nuvex::swig::ToUserdata(L, -1)->ptr);
    lua_pop(L, 1);
    EXPECT_TRUE(vector->GetItem(0)->IsValid());
    EXPECT_EQ(vector->GetItem(0)->GetType(), LUA_TTABLE);
}

TEST_F(ListBindings, ACollectionBoundToAGeneratorOutlivesItsScriptObject) {
    Ok(R"(
        v = VectorNotifyint() v:push_back(1) v:push_back(2)
        g = LibraryGeneratorint(v, movie, "lists", 1)
        v = nil
    )");
    Collect();
    EXPECT_EQ(Eval("g.Collection:GetCount()"), "2");
    // The handle read back offers GetCount but not push_back, although the object behind it was
    // made as a VectorNotifyint.
    EXPECT_EQ(Eval("g.Collection.push_back"), "nil");
    EXPECT_EQ(Eval("swig_equals(g.Collection, g:GetCollectionSwig())"), "true");
    Ok("g.Collection = nil");
    EXPECT_EQ(Eval("g.Collection"), "nil");
    // The element type is checked on assignment: a generator of ints refuses a collection of
    // strings.
    Ok("w = VectorNotifystring() ok = pcall(function() g.Collection = w end)");
    EXPECT_EQ(Eval("ok"), "false");
    Ok("g = nil");
    Collect();
}

TEST_F(ListBindings, ItemGeneratorsReachScripts) {
    boost::intrusive_ptr<VectorNotify<int>> data(new VectorNotify<int>());
    for (int value : {7, 8, 9}) data->push_back(value);
    auto generator = Start(new LibraryGenerator<int>(data.get(), GetMovie(), kListLibrary, kItemCharacter));
    Publish(generator->GetScriptObject(), u"gen");
    Ok(R"(
        gen.ItemCreated:connect(function(data, item) got = data kind = swig_type(item) end)
        gen.SelectedIndexChanged:connect(function(from, to) moved = from .. ">" .. to end)
    )");
    // Realizing the item fires ItemCreated, so the handlers above had to be connected first. The
    // handler receives the value 8 itself, whereas GetData below returns an int pointer.
    IListItem* item = generator->RealizeItem(1, nullptr);
    EXPECT_EQ(Eval("got"), "8");
    EXPECT_EQ(Eval("kind"), "nuvex::IListItem *");
    EXPECT_EQ(Eval("gen:GetCount()"), "3");
    // Realizing an index that already has an item returns that same item instead of making a
    // second one.
    EXPECT_EQ(Eval("swig_equals(gen:GetItem(1), gen:RealizeItem(1, nil))"), "true");
    Ok("gen.SelectedIndex = 1");
    // The -1 is the index reported for the state before anything was selected.
    EXPECT_EQ(Eval("moved"), "-1>1");
    EXPECT_TRUE(item->GetSelected());
    EXPECT_EQ(Eval("gen:GetItem(1).Selected"), "true");
    EXPECT_EQ(Eval("swig_type(gen:GetData(2))"), "int *");

    // An object that belongs to no item is a script error, not an exception
    // through Lua.
    EXPECT_NE(Run("gen:GetIndexForItem(container)"), "");
    EXPECT_NE(Run("gen:GetDataForItem(container)"), "");
    EXPECT_NE(Run("gen:GetData(7)"), "");
    // Unlike the two lookups above, SelectObject accepts an object that belongs to no item and
    // returns true.
    Ok("ok = gen:SelectObject(container)");
    EXPECT_EQ(Eval("ok"), "true");

    Ok("gen.RecycleItems = true gen.CleanupIdleDelay = 250");
    EXPECT_TRUE(generator->GetRecycleItems());
    EXPECT_EQ(generator->GetCleanupIdleDelay(), 250);
    Ok("gen:SetHeadItemComponent(movie, 'lists', 2)");
    // The head item is counted along with the data, so three values give 4 until the next call
    // takes it out again.
    EXPECT_EQ(Eval("gen:GetCount()"), "4");
    Ok("gen:SetHeadItemComponent(movie, '', 2)");
    EXPECT_EQ(Eval("gen:GetCount()"), "3");
}

TEST_F(ListBindings, SequentialLibraryGeneratorsFromScripts) {
    Ok(R"(
        v = VectorNotifyint() v:push_back(1) v:push_back(1) v:push_back(2)
        gen = SequentialLibraryGeneratorint(v, movie, "lists", 1)
        gen.GroupFunction:connect(function(a, b) if a ~= b then return 1 end return 0 end)
        noHeader = SequentialLibraryGeneratorint(v, movie, "lists", 1)
        noHeader.GroupFunction:connect(function(a, b) return 1 end)
        t = VectorNotifyLuaObject() kept = { name = "kept" } t:push_back(kept)
        values = SequentialLibraryGeneratorLuaObject(t, movie, "lists", 1)
    )");
    EXPECT_NE(Run("gen:SetHeaderComponent(movie, 'lists')"), "");
    // The component may be given by name or by number; the call with only two arguments was
    // refused above.
    Ok("gen:SetHeaderComponent(movie, 'lists', 'Header') noHeader:SetHeaderComponent(movie, 'nowhere', 4)");
    lua_getglobal(L, "gen");
    auto* generator = static_cast<SequentialLibraryGenerator<int>*>(nuvex::swig::ToUserdata(L, -1)->ptr);
    lua_getglobal(L, "noHeader");
    auto* plain = static_cast<SequentialLibraryGenerator<int>*>(nuvex::swig::ToUserdata(L, -1)->ptr);
    lua_getglobal(L, "values");
    auto* values =
        static_cast<SequentialLibraryGenerator<corvane::LuaObjectRef>*>(nuvex::swig::ToUserdata(L, -1)->ptr);
    lua_pop(L, 3);
    // No view drives these generators, so they are given their host here, before Window moves
    // through them.
    for (ISequentialItemGenerator* g :
         std::initializer_list<ISequentialItemGenerator*>{generator, plain, values})
        g->Initialize(m_host.get(), GetMovie()->GetPlatform(), GetMovie()->GetLibrary());
    Ok(R"(
        function Window(g)
            g:SetStartIndex(0)
            while g:MoveNextTail() do end
            local text = ""
            for i = 0, g:GetRealizedItemCount() - 1 do
                if g:IsRealizedItemAHeader(i) then text = text .. "H" end
                text = text .. g:GetDataByRealizedIndex(i) .. " "
            end
            return text
        end
    )");
    // The values 1, 1, 2 form two groups. Each header takes a realized position of its own and
    // reports the data of the first element in its group, hence "H1 1 1 H2 2".
    EXPECT_EQ(Eval("Window(gen)"), "H1 1 1 H2 2 ");
    // The group function answers 1 for every pair, yet no header appears, because the header
    // component names the library 'nowhere'.
    EXPECT_EQ(Eval("Window(noHeader)"), "1 1 2 ");
    Ok("values:SetStartIndex(0)");
    // The script gets back the very table it stored, not a copy.
    EXPECT_EQ(Eval("rawequal(values:GetDataByRealizedIndex(0), kept)"), "true");
    // Collecting the script's generators finalises them.
    Ok("gen = nil noHeader = nil values = nil");
    Collect();
    EXPECT_EQ(m_host->HostedCount(), 0u);
}

// Fixture for a generator that gets its nodes, headers and header capability from Lua call-outs. A
// handler writes its result to an out-parameter's value and sets handled.value to make it count.
// No group function is connected here; tests add their own.
class ScriptedSequence : public ListBindings {
protected:
    void SetUp() override {
        ListBindings::SetUp();
        m_data.reset(new VectorNotify<int>());
        for (int value : {1, 2, 3}) m_data->push_back(value);
        m_generator = Start(new LUASequentialGenerator<int>(m_data.get()));
        Publish(m_generator->GetScriptObject(), u"gen");
        Ok(R"(
            gen.ExtendInternalCreateNode:connect(function(data, node, handled)
                node.value = gen:CreateComponentFromLibrary(movie, "lists", 1)
                handled.value = true
            end)
            gen.ExtendInternalCreateHeader:connect(function(data, node, handled)
                node.value = gen:CreateComponentFromLibrary(movie, "lists", 4)
                handled.value = true
            end)
            gen.ExtendCanCreateHeaders:connect(function(handled) handled.value = true return true end)
        )");
    }

    void TearDown() override {
        // Without this reset the shared pointer would keep the generator until the fixture is
        // destroyed, which is after the base tear-down.
        m_generator.reset();
        ListBindings::TearDown();
    }

    // Whether a header precedes element 1 once the window starts there.
    bool HeaderBeforeSecond() {
        // Moving the start makes the generator ask the group function again, so newly connected
        // handlers take effect. Realized position 0 is then either the header or element 1 itself.
        m_generator->SetStartIndex(1);
        return m_generator->IsRealizedItemAHeader(0);
    }

    boost::intrusive_ptr<VectorNotify<int>> m_data;
    std::shared_ptr<LUASequentialGenerator<int>> m_generator;
};

TEST_F(ScriptedSequence, TheGroupAnswerCountsByItsWholePart) {
    struct Row {
        const char* answer;
        bool header;
    };
    // A nonzero whole part starts a new group. 0.5 counts as 0, while -0.5 yields a header, so it
    // is rounded down to -1 and not towards zero. A boolean or an error gives no header.
    for (const Row& row : {Row{"1.5", true}, Row{"0.5", false}, Row{"-0.5", true}, Row{"true", false},
                           Row{"error('no')", false}}) {
        Ok(std::string("gen.GroupFunction:connect(function(a, b) return ") + row.answer + " end)");
        EXPECT_EQ(HeaderBeforeSecond(), row.header) << row.answer;
        // Handlers add up instead of replacing each other, so each row removes its own before the
        // next connects.
        m_generator->ScriptGroupFunction.DeleteHandlers();
    }
    // Both run; the last one's answer counts.
    Ok(R"(
        calls = 0
        gen.GroupFunction:connect(function(a, b) calls = calls + 1 return 1 end)
        gen.GroupFunction:connect(function(a, b) calls = calls + 1 seen = a .. "," .. b return 0 end)
    )");
    EXPECT_FALSE(HeaderBeforeSecond());
    EXPECT_EQ(Eval("calls"), "2");
    EXPECT_EQ(Eval("seen"), "2,1");
}

TEST_F(ScriptedSequence, HeadersNodesAndSizesCountOnlyWhenHandled) {
    Ok("gen.GroupFunction:connect(function(a, b) return a - b end)");
    m_generator->SetStartIndex(0);
    ASSERT_TRUE(m_generator->IsRealizedItemAHeader(0));
    IListItem* header = m_generator->GetItem(0);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(dynamic_cast<ComponentListItem*>(header)->GetCharacter()->GetName(),
              Bstrlib::BString(u"Header"));

    // Without a size handler: the sizes passed.
    const Vector3F viewport(480.0f, 536.0f, 0.0f);
    const Vector3F itemSize(480.0f, 40.0f, 0.0f);
    const Vector3F headerSize(480.0f, 20.0f, 0.0f);
    EXPECT_EQ(m_generator->GetRealizedItemSize(0, viewport, itemSize, headerSize), headerSize);
    Ok(R"(
        gen.ExtendInternalGetItemSize:connect(function(vp, item, head, position, size, handled)
            args = vp.x .. "," .. item.y .. "," .. head.y .. "," .. position
            size.value.y = 7
            handled.value = true
            keptSize = size
            keptHandled = handled
        end)
        gen.ExtendInternalGetHeaderSize:connect(function(vp, item, head, position, size, handled)
            size.value.y = 99
        end)
    )");
    ASSERT_TRUE(m_generator->MoveNextTail());
    // The handler sets only y and the result has x 0, so the size slot starts from zeros, not from
    // the item size passed in. The position it receives is 1, counted within the window, where the
    // header holds 0.
    EXPECT_EQ(m_generator->GetRealizedItemSize(1, viewport, itemSize, headerSize),
              Vector3F(0.0f, 7.0f, 0.0f));
    EXPECT_EQ(Eval("args"), "480,40,20,1");
    // The header's size was already asked for before the handlers existed. Invalidating it makes
    // the generator ask again, and the handler's 99 is dropped because it never sets handled.
    m_generator->InvalidateRealizedItemSize(0);
    EXPECT_EQ(m_generator->GetRealizedItemSize(0, viewport, itemSize, headerSize), headerSize);

    // Kept out-parameters are stale once their call-out returned.
    EXPECT_NE(Run("keptHandled.value = true"), "");
    EXPECT_NE(Run("local v = keptSize.value"), "");

    // A header capability answered true but not handled: no headers.
    m_generator->ExtendCanCreateHeaders.DeleteHandlers();
    Ok("gen.ExtendCanCreateHeaders:connect(function(handled) return true end)");
    // Restarting the window makes the generator ask about headers again with the new handler.
    m_generator->SetStartIndex(0);
    EXPECT_FALSE(m_generator->IsRealizedItemAHeader(0));

    // A node set but not handled: no node (the made node is the generator's
    // and goes with it).
    m_generator->ExtendInternalCreateNode.DeleteHandlers();
    Ok(R"(
        gen.ExtendInternalCreateNode:connect(function(data, node, handled)
            node.value = gen:CreateComponentFromLibrary(movie, "lists", 1)
        end)
    )");
    // Nodes are made when GetItem asks for them, not when the window starts: the handler connected
    // after SetStartIndex is the one that decides here.
    EXPECT_EQ(m_generator->GetItem(0), nullptr);

    // A node the script owns passes to the generator.
    m_generator->ExtendInternalCreateNode.DeleteHandlers();
    Ok(R"(
        gen.ExtendInternalCreateNode:connect(function(data, node, handled)
            node.value = ComponentListItem()
            handled.value = true
        end)
    )");
    m_generator->SetStartIndex(1);
    EXPECT_NE(m_generator->GetItem(0), nullptr);
    // A collection while the generator still holds the node checks that the script's side no
    // longer owns it.
    Collect();
}

TEST_F(ScriptedSequence, PositionsOutsideTheWindowAreScriptErrors) {
    // The window now holds two of the three elements, so position 2 is refused even though the
    // collection has an element there. Without a group function there are no headers, and realized
    // and collection indices agree.
    Ok("gen:SetStartIndex(0) gen:MoveNextTail()");
    for (const char* bad : {"gen:GetItem(2)", "gen:RealizedIndexToCollectionIndex(-1)",
                            "gen:IsRealizedItemAHeader(5)", "gen:GetDataByRealizedIndex(2)"}) {
        EXPECT_NE(Run(bad), "") << bad;
    }
    EXPECT_EQ(Eval("gen:GetRealizedItemCount()"), "2");
    EXPECT_EQ(Eval("gen:GetDataByRealizedIndex(1)"), "2");
    EXPECT_EQ(Eval("gen:RealizedIndexToCollectionIndex(1)"), "1");

    // A generator without a host makes no node.
    AssertLog log;
    // The missing host shows up as an assertion in the log and a nil result, not as a script
    // error, so the snippet runs to its end.
    Ok("other = LUASequentialGeneratorint(VectorNotifyint()) made = other:CreateComponentFromLibrary(movie, "
       "'lists', 1)");
    EXPECT_EQ(Eval("made"), "nil");
    EXPECT_TRUE(log.Contains(u"m_pHost != NULL"));
    Ok("other = nil");
    Collect();
}

}  // namespace
