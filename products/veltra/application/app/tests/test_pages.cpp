// Components that pages attach to the root movie: placement, the reference's
// record of its last component, reuse of a loaded package, the reference count
// that keeps a package loaded while any component of it is attached.
#include <gtest/gtest.h>

#include "nuvex/Component.h"
#include "nuvex/Library.h"
#include "nuvex/MovieClip.h"
#include "support/AppFixture.h"
#include "veltra/Navigation.h"
#include "veltra/Page.h"
#include "veltra/PageGroup.h"
#include "veltra/ShellComponent.h"

namespace Veltra::testing {
namespace {

class PagesTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Pages.nx"));
        ASSERT_TRUE(
            WriteUtf16File(u"\\Windows\\veltra.xml", ConfigurationText("ui\\Root.nx", "ui\\Pages.nx")));
        App().Launch();
        PageGroup* home = App().GetNavigation()->GetTopLevelPageGroup();
        m_Clock = home->GetPages().at(u"Clock.page").get();
        nuvex::Asset* dock = nullptr;
        ASSERT_TRUE(App().GetMovie()->GetActiveScene()->FindFirst(u"GizmoDock", dock));
        m_Dock = dynamic_cast<nuvex::Group*>(dock);
        ASSERT_NE(m_Dock, nullptr);
    }

    nuvex::Library* Pages() { return App().GetMovie()->GetLibraryManager()->GetLibrary(u"pages", false); }

    Page* m_Clock = nullptr;
    nuvex::Group* m_Dock = nullptr;
};

TEST_F(PagesTest, AttachPlacesAComponentOfTheLoadedPackageAndRecordsTheLastOne) {
    nuvex::Library* loaded = Pages();
    ASSERT_NE(loaded, nullptr);
    nuvex::Component* first = m_Clock->Attach(u"page", m_Dock);
    nuvex::Component* second = m_Clock->Attach(u"page", m_Dock);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(dynamic_cast<ShellComponent*>(first), nullptr);
    EXPECT_EQ(Pages(), loaded);  // the loaded package is reused
    ASSERT_NE(first->GetComponentClip(), nullptr);
    EXPECT_TRUE(first->GetIndependentNamespace());
    ASSERT_EQ(m_Dock->GetChildren()->size(), 2u);
    EXPECT_EQ(m_Dock->GetChildren()->back(), second);
    EXPECT_EQ(m_Clock->ComponentExists(u"page")->GetAttachedComponent(), second);

    EXPECT_TRUE(m_Clock->Detach(u"page", m_Dock));
    ASSERT_EQ(m_Dock->GetChildren()->size(), 1u);
    EXPECT_EQ(m_Dock->GetChildren()->front(), first);
    EXPECT_EQ(m_Clock->ComponentExists(u"page")->GetAttachedComponent(), nullptr);

    // Without append the component goes below the existing children.
    auto* below = new ShellComponent;
    Page::Attach(m_Clock->ComponentExists(u"page"), below, m_Dock, false, nullptr);
    EXPECT_EQ(m_Dock->GetChildren()->front(), below);
    Page::Detach(m_Clock->ComponentExists(u"page"), below, m_Dock, nullptr);
    delete below;
    Page::Detach(m_Clock->ComponentExists(u"page"), first, m_Dock, nullptr);
    delete first;
}

TEST_F(PagesTest, APackageStaysLoadedWhileAnyOfItsComponentsIsAttached) {
    // Launch took one reference for each of the two pages.
    ComponentReference* reference = m_Clock->ComponentExists(u"page");
    nuvex::Component* shown = m_Clock->Attach(u"page", m_Dock);
    for (int i = 0; i < 2; ++i) Page::Detach(reference, nullptr, m_Dock, nullptr);
    EXPECT_NE(Pages(), nullptr);
    ASSERT_NE(shown->GetComponentClip(), nullptr);
    EXPECT_TRUE(m_Clock->Detach(u"page", m_Dock));
    EXPECT_EQ(Pages(), nullptr);
}

TEST_F(PagesTest, UnknownNamesAndUnloadablePackagesAreRefused) {
    EXPECT_EQ(m_Clock->ComponentExists(u"nothing"), nullptr);
    EXPECT_EQ(m_Clock->Attach(u"nothing", m_Dock), nullptr);
    EXPECT_FALSE(m_Clock->Detach(u"nothing", m_Dock));

    // A reference whose package is gone: the package cannot be loaded.
    ASSERT_TRUE(WriteUtf16File(u"\\Windows\\veltra.xml", ConfigurationText("ui\\Root.nx", "ui\\Gone.nx")));
    Application::DestroyInstance();
    try {
        App().Launch();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Veltra::ComponentReference::Attach could not load it's referenced movie.");
    }
}

}  // namespace
}  // namespace Veltra::testing
