#include <gtest/gtest.h>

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

    SequentialListView* m_view = nullptr;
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

}  // namespace
