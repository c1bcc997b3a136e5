/*
 * Feeds small XML configurations through the deserializer and checks which objects come out, in
 * what order and with which values. Most tests hand their text to Read, which writes it as the
 * configuration file, parses it and lets a Receiver collect the objects found directly under the
 * root. Assertions then use Receiver::Get, whose index counts deliveries, not places in the text.
 * Delivered objects own what lies below them, so a pointer taken from a tree holds only while its
 * Receiver keeps the deliveries. The last test reads no file and builds its items directly.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/ConfigFixture.h"
#include "veltra/Dialog.h"
#include "veltra/DialogManager.h"
#include "veltra/Navigation.h"
#include "veltra/PageGroup.h"
#include "veltra/PreloadImage.h"

namespace {

using Bstrlib::BString;
using test::Read;
using test::Receiver;
using Veltra::ComponentReference;
using Veltra::Page;
using Veltra::PageGroup;

// Cuts each UTF-16 unit down to one char, so the result is faithful for ASCII text only; expected
// values in these tests must stay within ASCII.
std::string Text(const BString& s) {
    const std::u16string_view v = s.View();
    return std::string(v.begin(), v.end());
}

std::string Text(corvane::URL url) {
    return Text(url.GetString());
}

// The one page that a root holding a single "Page" element delivers.
Page* ReadPage(Receiver& receiver, const std::u16string& attributes) {
    // The element already carries Name and PackageName, so the attributes passed in must not
    // repeat them. They must include a usable Order, since a page without one makes Read throw.
    Read(u"<Veltra NuvexPath='Veltra.nuvex'><Page Name='p.page' PackageName='p' " + attributes +
             u"/></Veltra>",
         receiver);
    // Null when nothing was delivered or the first delivery is not a Page, so callers check it
    // before use.
    return receiver.Get<Page>(0);
}

constexpr ConfigurationElementKind kPage = ConfigurationElementKind_Page;
constexpr ConfigurationElementKind kGroup = ConfigurationElementKind_PageGroup;

// Deliveries are grouped by kind: pages, page groups, navigation, dialog managers, then images.
// Document order counts only within a kind, so p2 arrives before g1 although g1 stands earlier in
// the text.
TEST(ConfigurationTest, ChildrenArriveByKindThenDocumentOrderEachComplete) {
    Receiver root;
    // Each group must already hold what lies below it when it arrives.
    std::vector<size_t> groupSizes;
    // The receiver calls this before it moves the element into its list, so the sizes are those at
    // the moment of handover. Elements that are not page groups fail the cast and add no entry.
    root.OnDelivery = [&](ConfigurationElementKind kind, IConfigurationElement* element) {
        if (auto* group = dynamic_cast<PageGroup*>(element)) {
            groupSizes.push_back(group->GetPages().size() + group->GetGroups().size());
        }
    };
    Read(
        uR"(<Veltra NuvexPath='Veltra.nuvex'>
        <PreloadImage Name='i1' Path='a.png'/>
        <PageGroup Name='g1'><PageGroup Name='inner'/><Page Name='x.page' Order='1' PackageName='x'/></PageGroup>
        <Page Name='p1' Order='1' PackageName='p'/>
        <DialogManager Name='d'/>
        <PageGroup Name='g2'/>
        <Application Name='ignored'/>
        <Page Name='p2' Order='2' PackageName='p'/>
        <Navigation Name='n'/>
        <PreloadImage Name='i2' Path='b.png'/>
      </Veltra>)",
        root);
    // Eight deliveries for nine child elements: the nested Application element yields none and
    // raises no error.
    EXPECT_EQ(root.Kinds(), (std::vector<ConfigurationElementKind>{
                                kPage, kPage, kGroup, kGroup, ConfigurationElementKind_Navigation,
                                ConfigurationElementKind_DialogManager, ConfigurationElementKind_PreloadImage,
                                ConfigurationElementKind_PreloadImage}));
    std::vector<std::string> names;
    for (const auto& d : root.deliveries) names.push_back(Text(d.name));
    EXPECT_EQ(names, (std::vector<std::string>{"p1", "p2", "g1", "g2", "n", "d", "i1", "i2"}));
    // g1 holds one group and one page, which gives 2, and g2 is empty, which gives 0. The group
    // "inner" adds no entry because it is handed to g1, not to the root.
    EXPECT_EQ(groupSizes, (std::vector<size_t>{2, 0}));
    // The root's own path is kept as written; it is not joined to the program folder as the paths
    // of component references are.
    EXPECT_EQ(Text(root.rootPath), "Veltra.nuvex");
}

// The root element may have any name, as "anything" shows, but element names below it and
// attribute names are case-sensitive.
TEST(ConfigurationTest, NamesAreMatchedExactly) {
    Receiver root;
    Read(
        uR"(<anything NuvexPath='\Windows\r.nuvex'>
        <page Name='lower' Order='1' PackageName='p'/>
        <PAGE Name='upper' Order='1' PackageName='p'/>
        <Page name='unnamed' Order='1' PackageName='p'/>
        <navigation/>
      </anything>)",
        root);
    // Only "Page" matches. The elements "page", "PAGE" and "navigation" are passed over without an
    // error.
    ASSERT_EQ(root.deliveries.size(), 1u);
    EXPECT_EQ(root.deliveries[0].kind, kPage);
    // "name" is not "Name": the element is read and arrives without a name.
    EXPECT_EQ(Text(root.deliveries[0].name), "");
}

TEST(ConfigurationTest, PageAttributes) {
    struct Case {
        std::u16string attributes;
        int order;
        bool isDefault;
        bool visibility;
        std::string title;
    };
    // Order is read as a leading integer: blanks and a sign may come first, trailing text is
    // dropped ("12abc" gives 12), and a value too large stops at 2147483647. Case does not matter
    // in "TRUE", but "yes" counts as false for both flags. When absent, Default is false and
    // Visibility is true, so the second row's "yes" hides its page while the first row's page
    // stays visible.
    const Case cases[] = {
        {u"Order='3'", 3, false, true, ""},
        {u"Order='12abc' Default='TRUE' Visibility='yes'", 12, true, false, ""},
        {u"Order='-5' Default='yes' Visibility='TRUE' Title=''", -5, false, true, ""},
        {u"Order=' +7' Visibility='false' Title='[[title]]'", 7, false, false, "[[title]]"},
        {u"Order='99999999999'", 2147483647, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(BString(c.attributes.c_str())));
        Receiver root;
        Page* page = ReadPage(root, c.attributes);
        // Leaves the whole test, not just this row, because the getters below need a page.
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetOrder(), c.order);
        EXPECT_EQ(page->GetDefault(), c.isDefault);
        EXPECT_EQ(page->GetVisibility(), c.visibility);
        EXPECT_EQ(Text(page->GetTitleText()), c.title);
        EXPECT_EQ(Text(page->GetPackageName()), "p");
        // An absent script path stays empty; joining it to the program folder would turn it into
        // the folder itself.
        EXPECT_EQ(page->GetExternalScriptPath().GetString().length(), 0);
    }
}

TEST(ConfigurationTest, MissingOrMalformedRequiredValuesStopTheWalk) {
    // Raised when a path that must be relative already starts at the root, such as
    // "\Windows\a.nuvex". The last two rows reach it through a component reference and through a
    // page's script path.
    const std::u16string makeAbsolute =
        u"URL::MakeAbsolute was passed an absolute URL as the 'relative' parameter.";
    struct Case {
        std::u16string body;
        std::u16string error;
    };
    const std::u16string page = u"<Page Order='1' PackageName='p'/>";
    const std::u16string dialogs = u"<DialogManager/>";
    // A required value fails when it is absent, when it is empty (Order, NuvexPath, Path) or when
    // it holds no number (Order='abc'). The nested rows show that an error several levels down,
    // such as a Dialog without attributes, ends the entire read and not just its own branch.
    const Case cases[] = {
        {u"<Page PackageName='p'/>" + page, u"deserialization error"},
        {u"<Page Order='abc' PackageName='p'/>" + page, u"deserialization error"},
        {u"<Page Order='' PackageName='p'/>" + page, u"deserialization error"},
        {u"<Page Order='1'/>" + page, u"deserialization error"},
        {u"<Page Order='1' PackageName='p'><ComponentReference NuvexPath='' Component='c'/></Page>" + page,
         u"deserialization error"},
        {u"<Page Order='1' PackageName='p'><ComponentReference NuvexPath='a.nuvex'/></Page>" + page,
         u"deserialization error"},
        {u"<Page Order='1' PackageName='p'><ComponentReference Component='c'/></Page>" + page,
         u"deserialization error"},
        {u"<PreloadImage/><PreloadImage Path='a.png'/>", u"deserialization error"},
        {u"<PreloadImage Path=''/><PreloadImage Path='a.png'/>", u"deserialization error"},
        {u"<DialogManager><DialogGroup><Dialog/></DialogGroup></DialogManager>" + dialogs,
         u"deserialization error"},
        {u"<DialogManager><DialogGroup><SimpleDialog/></DialogGroup></DialogManager>" + dialogs,
         u"deserialization error"},
        {u"<Page Order='1' PackageName='p'><ComponentReference NuvexPath='\\Windows\\a.nuvex' Component='c'/>"
         u"</Page>" +
             page,
         makeAbsolute},
        {u"<Page Order='1' PackageName='p' ExternalScriptPath='\\Windows\\s.lua'/>" + page, makeAbsolute},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(BString(c.body.c_str())));
        Receiver root;
        // The walk stops at the failure: the valid element of the same kind
        // after it never arrives.
        try {
            Read(u"<Veltra NuvexPath='r.nuvex'>" + c.body + u"</Veltra>", root);
            // Reached only when Read returns normally. It records the failure without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // Comparing the message separates the two causes, since both arrive as
            // std::runtime_error.
            EXPECT_EQ(std::string(e.what()), Text(BString(c.error.c_str())));
        }
        // This also holds for the nested rows: a holder is handed over only after everything below
        // it has been read, so a failing child keeps its parent from arriving.
        EXPECT_TRUE(root.deliveries.empty());
    }
    Receiver root;
    EXPECT_THROW(Read(u"<Veltra/>", root), std::runtime_error) << "the root's own NuvexPath is required";
}

// Relative paths are joined to the folder of test::kProgram: "Pages\p.nuvex" becomes
// "\Windows\Pages\p.nuvex". A PreloadImage also accepts a rooted path or a full http URL and keeps
// it as written, whereas a page's script path and a component reference refuse a rooted one.
TEST(ConfigurationTest, PathsResolveInTheProgramFolder) {
    Receiver root;
    Read(
        uR"(<Veltra NuvexPath='Veltra.nuvex'>
        <Page Name='p' Order='1' PackageName='p' ExternalScriptPath='Scripts\p.lua?x=1'>
          <ComponentReference Name='page' NuvexPath='Pages\p.nuvex' Component='Root' SmartComponent='True'/>
          <ComponentReference Name='extra' NuvexPath='e.nuvex' Component=''/>
        </Page>
        <PreloadImage Path='Images\a.png'/>
        <PreloadImage Path='\Storage\b.png'/>
        <PreloadImage Path='http://host/c.png'/>
      </Veltra>)",
        root);
    Page* page = root.Get<Page>(0);
    ASSERT_NE(page, nullptr);
    // The query "?x=1" survives the join unchanged.
    EXPECT_EQ(Text(page->GetExternalScriptPath()), "\\Windows\\Scripts\\p.lua?x=1");
    const auto& references = page->GetComponentReferences();
    ASSERT_EQ(references.size(), 2u);
    const ComponentReference* main = references.at(BString(u"page")).get();
    EXPECT_EQ(Text(main->GetNuvexPath()), "\\Windows\\Pages\\p.nuvex");
    EXPECT_EQ(Text(main->GetComponent()), "Root");
    EXPECT_TRUE(main->GetSmartComponent());
    // Reading the configuration only records where a component is; none is attached yet.
    EXPECT_EQ(main->GetAttachedComponent(), nullptr);
    const ComponentReference* extra = references.at(BString(u"extra")).get();
    EXPECT_FALSE(extra->GetSmartComponent());
    // Component must be present but may be empty, unlike NuvexPath, where an empty value is an
    // error.
    EXPECT_EQ(Text(extra->GetComponent()), "");

    std::vector<std::string> images;
    // Starts at 1 because the page is delivery 0; the three images follow in document order.
    for (size_t n = 1; n < root.deliveries.size(); ++n) {
        images.push_back(Text(root.Get<Veltra::PreloadImage>(n)->GetPath()));
    }
    EXPECT_EQ(images, (std::vector<std::string>{"\\Windows\\Images\\a.png", "\\Storage\\b.png",
                                                "http://host/c.png"}));
}

// Component references, pages and page groups are each held by name. A later object whose name is
// already taken is dropped without an error, and the first one stays unchanged.
TEST(ConfigurationTest, TheFirstObjectOfANameIsKept) {
    Receiver root;
    Read(
        uR"(<Veltra NuvexPath='r.nuvex'><Navigation><PageGroup>
        <Page Name='a.page' Order='1' PackageName='first'>
          <ComponentReference Name='page' NuvexPath='one.nuvex' Component='c'/>
          <ComponentReference Name='page' NuvexPath='two.nuvex' Component='c'/>
        </Page>
        <Page Name='a.page' Order='2' PackageName='second'/>
        <PageGroup Name='g'><Page Name='in.page' Order='1' PackageName='p'/></PageGroup>
        <PageGroup Name='g'/>
      </PageGroup></Navigation></Veltra>)",
        root);
    auto* navigation = root.Get<Veltra::Navigation>(0);
    ASSERT_NE(navigation, nullptr);
    PageGroup* top = navigation->GetTopLevelPageGroup();
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->GetPages().size(), 1u);
    Page* page = top->GetPages().begin()->second.get();
    EXPECT_EQ(Text(page->GetPackageName()), "first");
    EXPECT_EQ(Text(page->GetComponentReferences().at(BString(u"page"))->GetNuvexPath()),
              "\\Windows\\one.nuvex");
    // The deleted page left no trace among the ordered pages.
    ASSERT_EQ(top->GetOrderedPages().size(), 1u);
    EXPECT_EQ(top->GetOrderedPages().begin()->second, page);
    ASSERT_EQ(top->GetGroups().size(), 1u);
    // Tells which "g" was kept: the first holds in.page, while the later one is empty and would
    // give 0.
    EXPECT_EQ(top->GetGroups().begin()->second->GetPages().size(), 1u);
}

// A Navigation keeps a PageGroup and a DialogManager keeps a DialogGroup. A child of another kind
// causes no error, and the holder is delivered even when it ends up with nothing, so its getter
// can return null.
TEST(ConfigurationTest, HoldersKeepOnlyWhatTheyHold) {
    Receiver root;
    // Objects of other kinds under a holder are let go, whatever their kind.
    Read(
        uR"(<Veltra NuvexPath='r.nuvex'>
        <Navigation><Page Name='stray.page' Order='1' PackageName='p'/><PageGroup Name='top'/></Navigation>
        <Navigation><ComponentReference NuvexPath='a.nuvex' Component='c'/></Navigation>
        <DialogManager><Dialog PackageName='stray'/><DialogGroup/></DialogManager>
        <DialogManager/>
      </Veltra>)",
        root);
    ASSERT_EQ(root.deliveries.size(), 4u);
    EXPECT_NE(root.Get<Veltra::Navigation>(0)->GetTopLevelPageGroup(), nullptr);
    EXPECT_EQ(root.Get<Veltra::Navigation>(1)->GetTopLevelPageGroup(), nullptr);
    EXPECT_NE(root.Get<Veltra::DialogManager>(2)->GetRootDialogGroup(), nullptr);
    // What the Application checks before using them.
    EXPECT_EQ(root.Get<Veltra::DialogManager>(3)->GetRootDialogGroup(), nullptr);
}

// A dialog's path joins the names of the groups above it with backslashes and ends in its own
// name. The outermost group adds nothing, so its Name "ignored" appears in no path.
TEST(ConfigurationTest, DialogTree) {
    Receiver root;
    Read(
        uR"(<Veltra NuvexPath='r.nuvex'><DialogManager><DialogGroup Name='ignored'>
        <Dialog Name='About' PackageName='about'>
          <ComponentReference Name='dialogItem' NuvexPath='About.nuvex?mode=1' Component='About'/>
        </Dialog>
        <DialogGroup Name='Menus'>
          <DialogGroup Name='Deep'><Dialog Name='Inner' PackageName='i'/></DialogGroup>
          <SimpleDialog Name='Pick' PackageName='pick'>
            <DialogItem Name='root' Title='[[menu]]'>
              <DialogItem Name='one' Title='One'><DialogItem Name='leaf'/></DialogItem>
              <DialogItem Name='two' Title=''/>
            </DialogItem>
          </SimpleDialog>
        </DialogGroup>
      </DialogGroup></DialogManager></Veltra>)",
        root);
    auto* manager = root.Get<Veltra::DialogManager>(0);
    ASSERT_NE(manager, nullptr);
    Veltra::DialogGroup* top = manager->GetRootDialogGroup();
    ASSERT_NE(top, nullptr);
    // The empty path of the top group is what lets About be plain "About" and not "ignored\About".
    EXPECT_EQ(top->GetPath().GetString().length(), 0);
    Veltra::Dialog* about = top->GetDialogs().at(BString(u"About")).get();
    EXPECT_EQ(Text(about->GetPath()), "About");
    EXPECT_EQ(about->GetType(), Veltra::DialogType_Custom);
    EXPECT_EQ(Text(about->GetPackageName()), "about");
    EXPECT_EQ(about->GetComponentReferences().count(BString(u"dialogItem")), 1u);

    Veltra::DialogGroup* menus = top->GetGroups().at(BString(u"Menus")).get();
    Veltra::DialogGroup* deep = menus->GetGroups().at(BString(u"Deep")).get();
    // Built from the leaves up, yet named from the root down.
    EXPECT_EQ(Text(deep->GetDialogs().at(BString(u"Inner"))->GetPath()), "Menus\\Deep\\Inner");
    // Dialog and SimpleDialog elements share one map, so the cast, or GetType, tells them apart.
    auto* pick = dynamic_cast<Veltra::SimpleDialog*>(menus->GetDialogs().at(BString(u"Pick")).get());
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(Text(pick->GetPath()), "Menus\\Pick");
    EXPECT_EQ(pick->GetType(), Veltra::DialogType_Simple);

    Veltra::DialogItem* item = pick->GetRootItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Text(item->GetName()), "root");
    EXPECT_EQ(Text(item->GetTitleText()), "[[menu]]");
    ASSERT_TRUE(item->HasChildren());
    auto* children = item->GetChildren();
    ASSERT_EQ(children->GetCount(), 2);
    EXPECT_EQ(Text(children->GetItem(0)->GetName()), "one");
    EXPECT_EQ(Text(children->GetItem(1)->GetName()), "two");
    // An index outside 0 to GetCount() - 1 gives null, for negative values too, and does not
    // throw.
    EXPECT_EQ(children->GetItem(2), nullptr);
    EXPECT_EQ(children->GetItem(-1), nullptr);
    EXPECT_TRUE(children->GetItem(0)->HasChildren());
    EXPECT_FALSE(children->GetItem(1)->HasChildren());
    // An item without children has no collection at all, not an empty one, so callers must test
    // HasChildren or the pointer before using it.
    EXPECT_EQ(children->GetItem(1)->GetChildren(), nullptr);
}

// The collection is reference-counted apart from its item. When the item dies, a collection still
// held elsewhere loses its children and raises CollectionReset, so its holder sees an empty list
// and no stale items.
TEST(ConfigurationTest, AKeptChildCollectionEmptiesWithItsItem) {
    auto item = std::make_unique<Veltra::DialogItem>();
    item->AddChild(BString(u"a"));
    item->AddChild(BString(u"b"));
    ASSERT_EQ(item->GetChildren()->GetCount(), 2);
    EXPECT_EQ(Text(item->GetChildren()->GetItem(1)->GetName()), "b");
    // Gives the first child a collection of its own. The counter below is connected to the outer
    // collection alone, so one reset is expected although two collections lose their item.
    item->GetChildren()->GetItem(0)->AddChild(BString(u"grandchild"));
    // A script keeps the collection past the item's end.
    boost::intrusive_ptr<Veltra::DialogItem::Children> kept(item->GetChildren());
    int resets = 0;
    // A local struct cannot use the function's local variables, so it reaches resets through a
    // pointer.
    struct Counter {
        int* count;
        void OnReset() { ++*count; }
    } counter{&resets};
    kept->CollectionReset.Connect(&counter, &Counter::OnReset);
    // Ends the item while kept still holds its reference, so the calls below reach a live
    // collection.
    item.reset();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(kept->GetCount(), 0);
    EXPECT_EQ(kept->GetItem(0), nullptr);
}

}  // namespace
