#include <gtest/gtest.h>

#include "corvane/fixed.h"
#include "nuvex/ListTileLayout.h"
#include "nuvex/ListView.h"
#include "nuvex/Platform.h"
#include "support/ListHost.h"

namespace {

using namespace nuvex;
using namespace nuvex::testing;

class LayoutBindings : public ListWorld {
protected:
    void SetUp() override {
        ListWorld::SetUp();
        corvane::SwigScriptObject{Movie::s_pvSwigType, GetMovie(), 0}.SetGlobal(L, u"movie");
    }

    void TearDown() override {
        DropGrid();
        if (m_view) {
            GetContainer()->Detach(m_view);
            delete m_view;
        }
        ListWorld::TearDown();
    }

    // An attached view made by the platform, published as "view".
    void MakeView() { MakeView(m_view, u"view"); }
    void MakeView(SequentialListView*& view, const char16_t* name) {
        Asset* asset = nullptr;
        ASSERT_TRUE(GetMovie()->GetPlatform()->CreateAsset(Bstrlib::BString(u"SequentialListView"), &asset));
        view = dynamic_cast<SequentialListView*>(asset);
        ASSERT_NE(view, nullptr);
        GetContainer()->Attach(view);
        view->GetScriptObject().SetGlobal(L, name);
    }

    // An attached random-access view published as "grid".
    void MakeGrid() {
        Asset* asset = nullptr;
        ASSERT_TRUE(GetMovie()->GetPlatform()->CreateAsset(Bstrlib::BString(u"ListView"), &asset));
        m_grid = dynamic_cast<ListView*>(asset);
        ASSERT_NE(m_grid, nullptr);
        GetContainer()->Attach(m_grid);
        m_grid->GetScriptObject().SetGlobal(L, u"grid");
    }

    void DropGrid() {
        if (!m_grid) return;
        GetContainer()->Detach(m_grid);
        delete m_grid;
        m_grid = nullptr;
    }

    SequentialListView* m_view = nullptr;
    ListView* m_grid = nullptr;
};

TEST_F(LayoutBindings, SequentialLayoutTuningAndSizes) {
    Ok("lay = SequentialLayout()");
    EXPECT_EQ(Eval("lay.DragValue"), "90");
    Ok("lay.DragValue = 45");
    EXPECT_EQ(Eval("lay:GetDragValue()"), "45");
    Ok("lay:SetDragValue(0.5)");
    EXPECT_EQ(Eval("lay.DragValue"), "0.5");
    EXPECT_EQ(Eval("lay.Elasticity .. ' ' .. lay.MaxElasticity .. ' ' .. lay.DampenFactor .. ' ' .. "
                   "lay.DampenDistance"),
              "30 50 35 100");
    EXPECT_EQ(Eval("tostring(lay.BringSelectedIntoView) .. ' ' .. tostring(lay.DisableScrollClamping)"),
              "true false");

    Ok("lay:SetItemSize(100, 50, 0) a = lay:GetItemSize() lay.ItemSize = Vector3F(100, 50, 0) b = "
       "lay.ItemSize");
    EXPECT_EQ(Eval("a.x .. ',' .. a.y .. ',' .. a.z .. ' ' .. b.x .. ',' .. b.y"), "100,50,0 100,50");
    Ok("b.y = 7");
    EXPECT_EQ(Eval("lay:GetItemSize().y"), "50");
    EXPECT_NE(Run("lay:SetItemSize(1, 2)")
                  .find("No matching function for overloaded 'SequentialLayout_SetItemSize'"),
              std::string::npos);
    Ok("lay:SetHeaderSize(Vector3F(0, 20, 0))");
    EXPECT_EQ(Eval("lay.HeaderSize.y"), "20");
    EXPECT_EQ(Eval("lay:SupportsAbsoluteScrolling()"), "false");
}

// A script builds a list, hands generator and layout to a view that takes
// them over, and finds rows by point; a wrong kind of layout stays the
// script's.
TEST_F(LayoutBindings, ViewsTakeOverWhatScriptsHandThem) {
    MakeView();
    Ok(R"(
        data = VectorNotifyint()
        for i = 1, 10000 do data:push_back(i) end
        view.Viewport = Vector3F(480, 300, 0)
        view:SetGenerator(SequentialLibraryGeneratorint(data, movie, "lists", 1))
        lay = SequentialLayout()
        lay.ItemSize = Vector3F(0, 40, 0)
        view:SetLayout(lay)
        lay = nil
        collectgarbage()
        view:ForceLayout()
    )");
    EXPECT_EQ(Eval("view:HasGenerator() and view:HasLayout()"), "true");
    EXPECT_EQ(Eval("swig_type(view:GetLayout())"), "nuvex::SequentialLayout *");
    EXPECT_EQ(Eval("view:GetLayout().DragValue"), "90");
    EXPECT_EQ(Eval("view:GetGenerator():GetRealizedItemCount()"), "8");
    EXPECT_EQ(Eval("view:GetIndexAtPoint(10, -45)"), "1");
    EXPECT_EQ(Eval("view.Viewport.y"), "300");

    // The absolute offsets belong to other layouts: 0 after the trace.
    EXPECT_EQ(Eval("view.VerticalScroll"), "0");
    Ok("view:ApplyScrollDelta(Vector3F(0, 80, 0)) view:ForceLayout()");
    EXPECT_EQ(Eval("view:GetIndexAtPoint(10, -5)"), "2");

    // A generator is no layout: the call fails and the script keeps it.
    Ok("other = SequentialLibraryGeneratorint(data, movie, 'lists', 1)");
    EXPECT_NE(Run("view:SetLayout(other)").find("Invalid argument 2"), std::string::npos);
    EXPECT_EQ(Eval("swig_type(view:GetLayout())"), "nuvex::SequentialLayout *");
    Ok("other = nil collectgarbage()");
    EXPECT_EQ(Eval("view.ComponentLibraryName == '' and view.ComponentLibraryID == 0"), "true");

    // The view's property takes another property's value; a Vector3 is neither.
    Ok("view.Viewport = Vector3Property(Vector3(480, 200, 0))");
    EXPECT_EQ(Eval("view.Viewport.y"), "200");
    EXPECT_NE(Run("view.Viewport = Vector3(1, 2, 3)").find("Invalid argument 2"), std::string::npos);
    EXPECT_EQ(Eval("view.Viewport.y"), "200");
}

// A script keeps its own handles to the layout and the generator it handed
// to a view, and to parts of them; once the view deletes them, by replacing
// them or by going itself, every such handle is refused and none reaches the
// freed objects.
TEST_F(LayoutBindings, KeptHandlesGoStaleWhenTheViewDeletesTheObjects) {
    struct Case {
        const char* name;
        bool destroyView;
    };
    for (const Case& c : {Case{"replaced", false}, Case{"view destroyed", true}}) {
        SCOPED_TRACE(c.name);
        MakeView();
        Ok(R"(
            data = VectorNotifyint()
            for i = 1, 50 do data:push_back(i) end
            view.Viewport = Vector3F(480, 300, 0)
            gen = SequentialLibraryGeneratorint(data, movie, "lists", 1)
            lay = SequentialLayout()
            lay.ItemSize = Vector3F(0, 40, 0)
            view:SetGenerator(gen)
            view:SetLayout(lay)
            view:ForceLayout()
            created = gen.ItemCreated
            shown = view:GetGenerator()
        )");
        EXPECT_EQ(Eval("gen:GetRealizedItemCount() .. ' ' .. lay:GetDragValue()"), "8 90");
        if (c.destroyView) {
            GetContainer()->Detach(m_view);
            delete m_view;
            m_view = nullptr;
        } else {
            Ok(R"(
                local next = SequentialLayout()
                next.ItemSize = Vector3F(0, 40, 0)
                view:SetLayout(next)
                view:SetGenerator(SequentialLibraryGeneratorint(data, movie, "lists", 1))
                view:ForceLayout()
            )");
        }
        for (const char* use : {"return lay:GetDragValue()", "lay.DragValue = 3",
                                "return gen:GetRealizedItemCount()", "return gen.RecycleItems",
                                "return shown:GetSelectedIndex()", "created:connect(function() end)"}) {
            SCOPED_TRACE(use);
            EXPECT_EQ(Eval(std::string("select(2, pcall(function() ") + use + " end)) or 'ran'")
                          .find("Invalid argument"),
                      0u);
        }
        if (!c.destroyView) {
            // Handing a stale object back is refused too; the view keeps its own.
            EXPECT_NE(Run("view:SetLayout(lay)").find("Invalid argument 2"), std::string::npos);
            EXPECT_NE(Run("view:SetGenerator(gen)").find("Invalid argument 2"), std::string::npos);
            EXPECT_EQ(Eval("view:GetGenerator():GetRealizedItemCount() .. ' ' .. view:GetLayout().DragValue"),
                      "8 90");
            GetContainer()->Detach(m_view);
            delete m_view;
            m_view = nullptr;
        }
        Ok("gen, lay, created, shown, data = nil collectgarbage()");
    }
}

// What one view owns, another cannot take as well: the call fails and the
// first view keeps the object.
TEST_F(LayoutBindings, AViewRefusesWhatAnotherViewOwns) {
    MakeView();
    SequentialListView* other = nullptr;
    MakeView(other, u"other");
    Ok(R"(
        data = VectorNotifyint()
        for i = 1, 50 do data:push_back(i) end
        gen = SequentialLibraryGeneratorint(data, movie, "lists", 1)
        lay = SequentialLayout()
        view:SetGenerator(gen)
        view:SetLayout(lay)
    )");
    EXPECT_NE(Run("other:SetLayout(lay)").find("already belongs to a list view"), std::string::npos);
    EXPECT_NE(Run("other:SetGenerator(gen)").find("already belongs to a list view"), std::string::npos);
    EXPECT_EQ(Eval("other:HasLayout() or other:HasGenerator()"), "false");
    Ok("view:SetLayout(lay) view:SetGenerator(gen)");
    EXPECT_EQ(Eval("lay:GetDragValue()"), "90");
    GetContainer()->Detach(other);
    delete other;
}

TEST_F(LayoutBindings, TileLayoutMembersAndEvents) {
    Ok("lay = TileLayout()");
    EXPECT_EQ(Eval("lay.DragValue .. ' ' .. lay:GetElasticity() .. ' ' .. lay.MaxElasticity .. ' ' .. "
                   "lay.DampenFactor .. ' ' .. lay.DampenDistance .. ' ' .. lay.ScrollBehavior"),
              "90 30 50 35 100 0");
    EXPECT_EQ(Eval("tostring(lay.RenderSelectionFirst) .. tostring(lay.SelectionNode)"), "truenil");
    Ok("lay.ScrollBehavior = ScrollBehavior_Snake lay:SetItemSize(160, 120, 0) lay.DragValue = 0.5");
    EXPECT_EQ(Eval("lay:GetScrollBehavior() .. ' ' .. lay.ItemSize.x .. ' ' .. lay.DragValue"), "1 160 0.5");
    EXPECT_NE(
        Run("lay:SetItemSize(1, 2)").find("No matching function for overloaded 'TileLayout_SetItemSize'"),
        std::string::npos);
    EXPECT_NE(Run("lay.SelectionNode = VectorNotifyint()").find("Invalid argument 2"), std::string::npos);
    // A selection node set before the layout has a host reads back, and the
    // hide call-out that setting it fires gets it too.
    Ok("sel = Node() lay.ExtendHideSelector:connect(function(node, handled) hidden = node handled.value = "
       "true end) "
       "lay.SelectionNode = sel");
    EXPECT_EQ(Eval("swig_equals(lay.SelectionNode, sel) and swig_equals(lay:GetSelectionNode(), sel) and "
                   "swig_equals(hidden, sel)"),
              "true");
    EXPECT_EQ(Eval("swig_type(lay.SelectionNode) .. ' ' .. tostring(sel:GetVisible())"),
              "nuvex::Node * true");
    Ok("lay.SelectionNode = nil sel = nil hidden = nil collectgarbage()");
    EXPECT_EQ(Eval("tostring(lay.SelectionNode)"), "nil");
    EXPECT_NE(Run("lay.onMomentumFinish = function() end")
                  .find("Attempt to set immutable variable: onMomentumFinish"),
              std::string::npos);

    // A path layout is a tile layout and a list layout.
    Ok("path = PathLayout()");
    EXPECT_EQ(
        Eval("tostring(path.UsePositionPath) .. ' ' .. path.OpacitySmoothFactor .. ' ' .. path.DragValue"),
        "false 12 90");
    Ok("path.UseOpacityPath = true path.ScaleSmoothFactor = 3 path:SetDragValue(20)");
    EXPECT_EQ(
        Eval("tostring(path.UseOpacityPath) .. ' ' .. path.ScaleSmoothFactor .. ' ' .. path.DragValue .. "
             "' ' .. tostring(path:IsInitialized())"),
        "true 3 20 false");
    EXPECT_NE(Run("path.OnItemArranged = 1").find("Attempt to set immutable variable: OnItemArranged"),
              std::string::npos);
}

// A script lays a grid out along its own path: answers count only when
// marked handled, the float slot reads and writes 16.16 numbers, a kept slot
// goes stale after its call-out, and the list comes to rest.
TEST_F(LayoutBindings, PathCalloutsFromAScript) {
    MakeGrid();
    Ok(R"(
        data = VectorNotifyint()
        for i = 1, 10000 do data:push_back(i) end
        grid.Viewport = Vector3F(480, 300, 0)
        grid:SetGenerator(LibraryGeneratorint(data, movie, "lists", 1))
        path = PathLayout()
        path.ItemSize = Vector3F(160, 120, 0)
        path.UsePositionPath = true
        path.UseOpacityPath = true
        arranged, finished, selectors = 0, 0, 0
        path.ExtendGetPositionAtPoint:connect(function(index, cell, point, result, handled)
            result.value = Vector3F(cell.x, cell.y - 10, 0)
            if index ~= 4 then handled.value = true end
        end)
        path.ExtendGetOpacityAtPoint:connect(function(index, cell, point, result, handled)
            kept = result
            result.value = 50.5
            handled.value = result:get() == 50.5
        end)
        path.OnItemArranged:connect(function(index, node, cell, point)
            arranged = arranged + 1
            if index == 4 then seen = point.x .. ',' .. point.y end
        end)
        path.onMomentumFinish:connect(function() finished = finished + 1 end)
        path.ExtendShowSelector:connect(function() selectors = selectors + 1 end)
        path.ExtendHideSelector:connect(function() selectors = selectors + 1 end)
        grid:SetLayout(path)
        grid:ForceLayout()
        item4 = grid:GetGenerator():GetItem(4)
        item5 = grid:GetGenerator():GetItem(5)
    )");
    EXPECT_EQ(Eval("item5.Position.y .. ' ' .. item4.Position.y"), "-130 -120");
    IItemGenerator* generator = m_grid->GetGeneratorObject();
    EXPECT_EQ(corvane::FixedToFloat(generator->GetItem(5)->GetOpacity().Get()), 50.5f);
    EXPECT_EQ(Eval("seen"), "0.33332824707031,0.39999389648438");
    EXPECT_EQ(Eval("arranged .. ' ' .. finished .. ' ' .. selectors"), "18 1 0");
    EXPECT_NE(Run("kept.value = 1").find("Invalid argument 1"), std::string::npos);
    EXPECT_EQ(Eval("grid:GetIndexAtPoint(170, -135)"), "4");
    Ok("grid:ApplyMomentum(Vector3F(0, 30, 0)) for i = 1, 300 do grid:ForceLayout() end");
    EXPECT_EQ(Eval("grid:IsScrolling()"), "false");
    EXPECT_EQ(Eval("grid.VerticalScroll .. ' ' .. finished"), "299.89999389648 2");
    auto* layout = dynamic_cast<PathLayout*>(m_grid->GetLayoutObject());
    ASSERT_NE(layout, nullptr);
    EXPECT_FALSE(layout->NeedsLayout());
    Ok("path:NotifyPathChanged()");
    EXPECT_TRUE(layout->NeedsLayout());
    DropGrid();
    Ok("path, kept, item4, item5, data = nil collectgarbage()");
}

// Handlers that run inside a pass cannot pull the layout or the generator
// from under it: replacing either, or finalising the layout, is refused with
// a script error, and the pass goes on.
TEST_F(LayoutBindings, HandlersCannotReplaceWhatThePassUses) {
    MakeGrid();
    Ok(R"(
        data = VectorNotifyint()
        for i = 1, 100 do data:push_back(i) end
        grid.Viewport = Vector3F(480, 300, 0)
        grid:SetGenerator(LibraryGeneratorint(data, movie, "lists", 1))
        path = PathLayout()
        path.ItemSize = Vector3F(160, 120, 0)
        path.UsePositionPath = true
        errors = {}
        local tries = {
            function() grid:SetLayout(TileLayout()) end,
            function() grid:SetGenerator(LibraryGeneratorint(data, movie, "lists", 1)) end,
            function() path:Finalize() end,
        }
        path.ExtendGetPositionAtPoint:connect(function(index)
            if index < #tries then
                local ok, message = pcall(tries[index + 1])
                errors[#errors + 1] = tostring(message)
            end
        end)
        grid:SetLayout(path)
        grid:ForceLayout()
    )");
    // Each of the first items is placed as it is made and again by the pass.
    EXPECT_EQ(Eval("#errors"), "6");
    EXPECT_NE(Eval("errors[1]").find("laying out"), std::string::npos);
    EXPECT_NE(Eval("errors[2]").find("laying out"), std::string::npos);
    EXPECT_NE(Eval("errors[3]").find("belongs to a list view"), std::string::npos);
    EXPECT_EQ(Eval("swig_type(grid:GetLayout()) .. ' ' .. tostring(path:IsInitialized())"),
              "nuvex::PathLayout * true");
    EXPECT_EQ(Eval("grid:GetGenerator():GetItem(8).Position.y"), "-240");
    DropGrid();
    Ok("path, data, errors = nil collectgarbage()");
}

}  // namespace
