/*
 * Builds two page packages, a shell movie and a UTF-16 page configuration on the device, then has
 * VeltraManager read them into launch items. The fixture writes the packages first, loads the root
 * movie and hands it to the host, and writes the configuration last; the tests then read the list,
 * which looks up titles and loads preview libraries into the root movie's library manager. They
 * follow a preview into the shell's scene, count the references two reads leave on a package, and
 * break the configuration in several ways to see the list come back empty.
 */
#include "nuvex/Library.h"
#include "platform/debug_output.h"
#include "platform/utf.h"
#include "support/ComponentPackages.h"
#include "support/LauncherTest.h"
#include "veltra/services/launcher/Managers.h"

namespace {

using namespace Veltra::Services::Launcher;
using namespace nuvex::testing;
using namespace launcher_test;
using Bstrlib::BString;

// The preview scripts record which service modules they can load.
constexpr char kProbe[] =
    "launcher = tostring((pcall(require, 'launcher_svc')))\n"
    "io = tostring((pcall(require, 'io_svc')))\n"
    "status = tostring((pcall(require, 'machine_status_svc')))\n";

// Stores the configuration as little-endian UTF-16 with a byte order mark, whatever the host's own
// byte order: 0xFEFF becomes the bytes FF FE, and '<' (0x003C) becomes 3C 00. The pages text is
// placed unescaped inside the one PageGroup.
void WriteConfiguration(const std::string& pages) {
    const std::u16string text = u"\xFEFF" + platform::Utf8ToUtf16(
                                                "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"
                                                "<Veltra><Navigation><PageGroup Name=\"Home\">" +
                                                pages + "</PageGroup></Navigation></Veltra>\n");
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Veltra.xml", bytes));
}

// The first reference, named "icon", points to a package the fixture never writes. The items must
// therefore take their package and component from "icon_selected", although it comes second.
std::string Page(const char* name, const char* title, const char* package, const char* component) {
    return std::string("<Page Name=\"") + name + "\" Title=\"" + title +
           "\"><ComponentReference Name=\"icon\" NuvexPath=\"ui\\Other.nx\" Component=\"X\"/>"
           "<ComponentReference Name=\"icon_selected\" NuvexPath=\"" +
           package + "\" Component=\"" + component + "\"/></Page>";
}

// Two preview packages, a root movie whose scene has a node "host", and a
// configuration of three pages, two of them sharing a package.
class Pages : public LauncherTest {
protected:
    void SetUp() override {
        InstallScriptTypes();
        PackageWriter a;
        MovieParts pa = AddMovie(a);
        AddLocaleDirectory(*pa.movie);
        AddScript(
            AddObject(AddCharacter(*pa.library, 1, u"HomePreview").Child(u"Children"), u"Group", u"homeNode"),
            kProbe);
        AddObject(AddCharacter(*pa.library, 2, u"MailPreview").Child(u"Children"), u"Group", u"mailNode");
        WritePackage(a, u"\\Windows\\ui\\PageA", false);
        // The string table that turns the title "[[home_title]]" into "Home sweet home". PageB
        // gets no table.
        WriteStrings(u"\\Windows\\ui\\.\\locales\\en-us\\PageA.en-us.xml",
                     {{"home_title", "Home sweet home"}});
        PackageWriter b;
        AddObject(AddCharacter(*AddMovie(b).library, 1, u"MusicPreview").Child(u"Children"), u"Group",
                  u"musicNode");
        WritePackage(b, u"\\Windows\\ui\\PageB", false);

        PackageWriter shell;
        MovieParts s = AddMovie(shell);
        AddObject(AddScene(*s.movie, u"main"), u"Group", u"host");
        const std::u16string rootPath = WritePackage(shell, u"\\Windows\\Root", false);
        ASSERT_TRUE(rootMovie.Load(rootPath.c_str(), u"en-us", false));
        host.rootMovie = &rootMovie;

        // The third title lacks its last bracket on purpose. Of the eight units in "[[music]", two
        // are taken off at each end, which leaves "musi"; no string has that key, so the key
        // itself becomes the item's name.
        WriteConfiguration(Page("Home", "[[home_title]]", "ui\\PageA.nx", "HomePreview") +
                           Page("Mail", "Mail", "ui\\PageA.nx", "MailPreview") +
                           Page("Music", "[[music]", "ui\\PageB.nx", "MusicPreview"));
    }
    // The movie is a member of this class and is destroyed before the base class's host, so the
    // host must stop pointing to it first.
    void TearDown() override { host.rootMovie = nullptr; }

    nuvex::Node* HostNode() { return rootMovie.GetActiveScene()->GetChildNodes().front(); }

    nuvex::Movie rootMovie;
};

TEST_F(Pages, EachPageShowsItsTitleAndPreview) {
    auto items = VeltraManager::Instance()->GetLaunchItems();
    ASSERT_EQ(items->GetCount(), 3);
    struct Expected {
        const char16_t *name, *page, *component, *library;
    };
    const Expected expected[] = {
        {u"Home sweet home", u"Home", u"HomePreview", u"pagea"},
        {u"Mail", u"Mail", u"MailPreview", u"pagea"},
        // Whatever the last two units are, they close the key.
        {u"musi", u"Music", u"MusicPreview", u"pageb"},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        VeltraItem* item = items->GetItem(i);
        EXPECT_EQ(item->GetName(), BString(expected[i].name));
        EXPECT_EQ(item->GetPageName(), BString(expected[i].page));
        EXPECT_EQ(item->GetComponentName(), BString(expected[i].component));
        EXPECT_EQ(item->GetLibraryName(), BString(expected[i].library));
        EXPECT_EQ(item->GetIndex(), i);
        EXPECT_EQ(item->GetIcon(), nullptr);
    }

    // The preview shows under a node of the shell's scene, and its scripts
    // reach the machine-status module and no other service module of the shell.
    nuvex::Node* node = HostNode();
    ASSERT_TRUE(items->GetItem(0)->Attach(node));
    // Attach puts the preview last among the node's children, so the back one is the component
    // just added.
    auto* component = dynamic_cast<nuvex::Component*>(node->GetChildren()->back());
    ASSERT_NE(component, nullptr);
    EXPECT_TRUE(component->GetSmartComponent());
    EXPECT_TRUE(component->GetIndependentNamespace());
    nuvex::Node* shown = FirstNode(component->GetComponentClip());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetInstanceName(), BString(u"homeNode"));
    nuvex::UpdateContext context;
    rootMovie.GetActiveScene()->Update(context);
    lua_State* L = component->GetComponentClip()->GetLuaState();
    ASSERT_NE(L, nullptr);
    // The probe keeps just pcall's first result, so a global reads "false" when require raised an
    // error and "true" when the module loaded.
    EXPECT_EQ(GlobalText(L, "launcher"), "false");
    EXPECT_EQ(GlobalText(L, "io"), "false");
    EXPECT_EQ(GlobalText(L, "status"), "true");

    VeltraItem unknown(*items->GetItem(1));
    unknown.SetComponentName(u"NoSuchPreview");
    EXPECT_FALSE(unknown.Attach(node));
    EXPECT_FALSE(unknown.Attach(nullptr));
}

TEST_F(Pages, ReadsReuseEachPackageAndGiveTheSameItems) {
    nuvex::LibraryManager* libraries = rootMovie.GetLibraryManager();
    auto first = VeltraManager::Instance()->GetLaunchItems();
    ASSERT_EQ(first->GetCount(), 3);
    // Taken before the second read so that the checks below can show the pointer still reads the
    // same item afterwards.
    VeltraItem* held = first->GetItem(2);
    nuvex::Library* pageA = libraries->GetLibrary(u"pagea", false);
    ASSERT_NE(pageA, nullptr);
    ASSERT_TRUE(first->GetItem(1)->Attach(HostNode()));

    auto second = VeltraManager::Instance()->GetLaunchItems();
    ASSERT_EQ(second->GetCount(), 3);
    EXPECT_EQ(second->GetItem(2)->GetName(), held->GetName());
    EXPECT_EQ(held->GetPageName(), BString(u"Music"));
    // One package loaded once, and referenced once, over two reads and two pages.
    EXPECT_EQ(libraries->GetLibrary(u"pagea", false), pageA);
    // A single removal must be enough to make the library disappear. Had the second read, the Mail
    // page or the Attach above left a reference of its own, the lookup that follows would still
    // find it.
    EXPECT_TRUE(libraries->RemoveReferencedLibrary(BString(u"\\Windows\\ui\\PageA.nx")));
    EXPECT_EQ(libraries->GetLibrary(u"pagea", false), nullptr);
    EXPECT_TRUE(libraries->RemoveReferencedLibrary(BString(u"\\Windows\\ui\\PageB.nx")));
    EXPECT_EQ(libraries->GetLibrary(u"pageb", false), nullptr);
}

TEST_F(Pages, AnUnreadableConfigurationGivesNoPages) {
    struct Case {
        const char* what;
        std::string pages;
        bool file;
    };
    // The first case holds one good page beside the bare one: a single bad page costs the whole
    // list, not just its own entry.
    const Case cases[] = {
        {"a page without a preview",
         Page("Home", "Home", "ui\\PageA.nx", "HomePreview") + "<Page Name=\"Bare\" Title=\"Bare\"/>", true},
        {"a package that does not load", Page("Home", "Home", "ui\\Missing.nx", "HomePreview"), true},
        {"no configuration file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file) {
            WriteConfiguration(c.pages);
        } else {
            // The file written by SetUp and by the earlier cases is still there, so it has to be
            // removed.
            DeleteFile(u"\\Windows\\Veltra.xml");
        }
        // Both captures are made anew for each case, so a message from an earlier case cannot
        // satisfy the checks.
        TraceLog trace;
        platform::DebugCapture debug;
        EXPECT_EQ(VeltraManager::Instance()->GetLaunchItems()->GetCount(), 0);
        EXPECT_TRUE(trace.Contains(
            u"ASSERT FAIL! [DISABLE ASSERTS BEFORE SHIP] - false in VeltraBuilder at line 33"));
        // This text is expected in all three cases, also where the XML is well formed and the
        // fault lies in a page or its package.
        EXPECT_NE(debug.Text().find("VeltraReader:operator(): xmlDoc.Parse failed"), std::string::npos);
    }
    // A group without pages is a valid configuration that gives an empty list as well, so a count
    // of zero alone does not tell failure from emptiness.
    WriteConfiguration("");
    EXPECT_EQ(VeltraManager::Instance()->GetLaunchItems()->GetCount(), 0);
}

}  // namespace
