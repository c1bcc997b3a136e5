/*
 * Checks the URLs that pages get from their place in the tree, the stored ".hidden" values that
 * govern their visibility, and their ordering. ReadTree passes the fixture's store to the
 * deserializer, and each page then follows the value named after its own URL. A changed value
 * reaches the pages only once DeliverChanges has waited for the registry and run the dispatcher's
 * queue, so assertions come after it. The receiver's deliveries own the tree, and clearing them
 * ends every page.
 */
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/broker.h"
#include "platform/testing/RegistryPeer.h"
#include "support/ConfigFixture.h"
#include "veltra/Navigation.h"
#include "veltra/PageGroup.h"

namespace {

using Bstrlib::BString;
using Veltra::Page;
using Veltra::PageGroup;
using Veltra::Services::MachineStatus::Lifetime;
using Veltra::Services::MachineStatus::Store;

std::string Text(corvane::URL url) {
    // The named string keeps the characters alive while v refers to them.
    const BString text = url.GetString();
    const std::u16string_view v = text.View();
    return std::string(v.begin(), v.end());
}

// P.page occurs under both A and B, so one page name gives two URLs and two separate stored
// values.
constexpr char16_t kTree[] =
    uR"(<Veltra NuvexPath='r.nuvex'><Navigation><PageGroup Name='top'>
    <PageGroup Name='A'>
      <Page Name='P.page' Order='1' PackageName='p' Visibility='false'/>
      <PageGroup Name='C'><Page Name='Q.page' Order='1' PackageName='q'/></PageGroup>
    </PageGroup>
    <PageGroup Name='B'><Page Name='P.page' Order='1' PackageName='p'/></PageGroup>
    <Page Name='Home' Order='1' PackageName='h'/>
  </PageGroup></Navigation></Veltra>)";

// Counts a page's visibility events and the page each one carried.
struct VisibilityLog {
    void OnChanged(Page* page) { pages.push_back(page); }
    std::vector<Page*> pages;
};

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override { CThreadDispatcher::RegisterMain(&m_ui); }
    void TearDown() override {
        // Ends the tree while the dispatcher is still registered; left to the fixture's
        // destructor, it would go only after UnregisterMain.
        m_root.deliveries.clear();
        CThreadDispatcher::UnregisterMain();
    }

    // The tree read with the store; its top-level group.
    PageGroup* ReadTree(const char16_t* text = kTree) {
        test::Read(text, m_root, m_store.get());
        auto* navigation = m_root.Get<Veltra::Navigation>(0);
        EXPECT_NE(navigation, nullptr);
        return navigation ? navigation->GetTopLevelPageGroup() : nullptr;
    }

    static PageGroup* Group(PageGroup* group, const char16_t* name) {
        return group->GetGroups().at(BString(name)).get();
    }
    static Page* PageOf(PageGroup* group, const char16_t* name) {
        return group->GetPages().at(BString(name)).get();
    }

    void SetHidden(const char16_t* pageURL, int value) {
        m_store->SetIntValue(Lifetime::Permanent, BString(pageURL) + u".hidden", value);
        DeliverChanges();
    }
    // The order matters: the wait lets the notifications arrive, and RunAll then runs what they
    // queued. Run first, the queue could still be empty and the change would go unseen.
    void DeliverChanges() {
        ASSERT_TRUE(platform::WaitForRegistryNotifications());
        m_ui.RunAll();
    }

    // Members are destroyed in reverse order, so the receiver and the store go before the
    // dispatcher and the device root.
    platform::ScopedDeviceRoot m_device;
    CThreadDispatcher m_ui;
    boost::intrusive_ptr<Store> m_store{new Store};
    test::Receiver m_root;
};

TEST_F(PagesTest, URLsJoinTheGroupNamesBelowTheTopLevelGroup) {
    PageGroup* top = ReadTree();
    ASSERT_NE(top, nullptr);
    PageGroup* a = Group(top, u"A");
    PageGroup* c = Group(a, u"C");
    struct Row {
        Page* page;
        std::string url;
    };
    const Row rows[] = {
        {PageOf(a, u"P.page"), "Veltra://A\\P.page"},
        {PageOf(Group(top, u"B"), u"P.page"), "Veltra://B\\P.page"},
        {PageOf(c, u"Q.page"), "Veltra://A\\C\\Q.page"},
        {PageOf(top, u"Home"), "Veltra://Home"},
    };
    for (const Row& row : rows) EXPECT_EQ(Text(row.page->GetPath()), row.url);
    // The top-level group's own name "top" is left out: its path is the bare scheme. Levels count
    // from it, so C inside A has level 2.
    EXPECT_EQ(Text(top->GetPath()), "Veltra://");
    EXPECT_EQ(Text(a->GetPath()), "Veltra://A");
    EXPECT_EQ((std::vector<int>{top->GetLevel(), a->GetLevel(), c->GetLevel()}), (std::vector<int>{0, 1, 2}));
}

TEST_F(PagesTest, TheStoredHiddenValueDecidesVisibility) {
    // Stored before the tree is read: B's page starts hidden.
    SetHidden(u"Veltra://B\\P.page", 1);
    PageGroup* top = ReadTree();
    ASSERT_NE(top, nullptr);
    Page* page = PageOf(Group(top, u"A"), u"P.page");
    Page* other = PageOf(Group(top, u"B"), u"P.page");
    // "Visibility" false in the file gives way to the absent value.
    EXPECT_TRUE(page->GetVisibility());
    EXPECT_FALSE(other->GetVisibility());

    VisibilityLog log;
    VisibilityLog otherLog;
    page->OnVisibilityChanged.Connect(&log, &VisibilityLog::OnChanged);
    other->OnVisibilityChanged.Connect(&otherLog, &VisibilityLog::OnChanged);
    struct Step {
        int value;
        bool visible;
        size_t events;
    };
    // Of these values only 1 hides the page; 2, 3 and 0 show it. An event is raised only when
    // visibility really changes: the second 1 adds none, and neither do 3 and 0 after 2, so the
    // count runs 1, 1, 2, 2, 2, 3.
    const Step steps[] = {{1, false, 1}, {1, false, 1}, {2, true, 2},
                          {3, true, 2},  {0, true, 2},  {1, false, 3}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value);
        SetHidden(u"Veltra://A\\P.page", step.value);
        EXPECT_EQ(page->GetVisibility(), step.visible);
        EXPECT_EQ(log.pages.size(), step.events);
    }
    EXPECT_EQ(log.pages, std::vector<Page*>(3, page));
    // The page of the same name under B follows its own value and hears nothing of these steps.
    EXPECT_TRUE(otherLog.pages.empty());

    // Another process shows B's page.
    ASSERT_EQ(platform::testing::RunRegistryPeer(
                  {"dword", "HKCU", "Software\\NTQ\\Veltra", "Veltra://B\\P.page.hidden", "2"}),
              0);
    // A write by another process arrives as a registry notification too, so it needs the same
    // delivery step.
    DeliverChanges();
    EXPECT_TRUE(other->GetVisibility());
    EXPECT_EQ(otherLog.pages, std::vector<Page*>{other});
}

TEST_F(PagesTest, APageStopsListeningWhenMovedOrGone) {
    PageGroup* top = ReadTree();
    ASSERT_NE(top, nullptr);
    Page* page = PageOf(Group(top, u"A"), u"P.page");
    VisibilityLog log;
    page->OnVisibilityChanged.Connect(&log, &VisibilityLog::OnChanged);

    // Renames the whole tree and moves each page's listening to the value under its new URL. The
    // old value set next therefore changes nothing, while the new one hides the page.
    top->AssignURLs(corvane::URL(u"Other://"), 0, m_store.get());
    EXPECT_EQ(Text(page->GetPath()), "Other://A\\P.page");
    SetHidden(u"Veltra://A\\P.page", 1);
    EXPECT_TRUE(page->GetVisibility());
    SetHidden(u"Other://A\\P.page", 1);
    EXPECT_FALSE(page->GetVisibility());
    EXPECT_EQ(log.pages.size(), 1u);

    // The tree goes; later changes of the values reach nothing.
    m_root.deliveries.clear();
    // From here on page and top point to destroyed objects; only the log, which lives outside the
    // tree, may still be read.
    SetHidden(u"Other://A\\P.page", 2);
    SetHidden(u"Other://B\\P.page", 1);
    EXPECT_EQ(log.pages.size(), 1u);
}

TEST_F(PagesTest, OrderedPagesAscendBySignedOrder) {
    // Read without a store: the pages keep the file's visibility.
    test::Receiver root;
    test::Read(
        uR"(<Veltra NuvexPath='r.nuvex'><Navigation><PageGroup>
        <Page Name='three.page' Order='3' PackageName='p'/>
        <Page Name='one.page' Order='1' PackageName='p' Visibility='false'/>
        <Page Name='minus.page' Order='-1' PackageName='p'/>
        <Page Name='two.page' Order='2' PackageName='p'/>
        <Page Name='again.page' Order='2' PackageName='p'/>
      </PageGroup></Navigation></Veltra>)",
        root);
    auto* navigation = root.Get<Veltra::Navigation>(0);
    ASSERT_NE(navigation, nullptr);
    PageGroup* top = navigation->GetTopLevelPageGroup();
    std::vector<std::pair<int, std::string>> ordered;
    for (const auto& [order, page] : top->GetOrderedPages()) {
        // Pages get their URLs even when the tree is read without a store.
        ordered.emplace_back(order, Text(page->GetPath()));
    }
    // An equal Order: the later page takes the place; both stay pages.
    EXPECT_EQ(ordered, (std::vector<std::pair<int, std::string>>{{-1, "Veltra://minus.page"},
                                                                 {1, "Veltra://one.page"},
                                                                 {2, "Veltra://again.page"},
                                                                 {3, "Veltra://three.page"}}));
    EXPECT_EQ(top->GetPages().size(), 5u);
    EXPECT_FALSE(PageOf(top, u"one.page")->GetVisibility());

    // The cursor over them: the same order, then before the first again.
    corvane::ILUAMapIterator<int, Page>* it = top->CreateOrderedPageIterator();
    // Takes the test's own reference, which keeps the iterator alive after the tree has gone and
    // is given back by the Release at the end.
    it->AddRef();
    std::vector<int> keys;
    while (it->Next()) keys.push_back(it->GetKey());
    EXPECT_EQ(keys, (std::vector<int>{-1, 1, 2, 3}));
    // The Next that returned false left the cursor before the first entry, where there is no value
    // to return.
    EXPECT_THROW(it->GetValue(), std::out_of_range);
    // It holds nothing of the tree: once the tree has gone it refuses.
    root.deliveries.clear();
    EXPECT_THROW(it->GetCount(), std::logic_error);
    EXPECT_THROW(it->Next(), std::logic_error);
    // Zero means this was the last reference, so the pointer must not be used afterwards.
    EXPECT_EQ(it->Release(), 0);
}

}  // namespace
