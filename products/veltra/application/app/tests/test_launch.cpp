// Launch from "veltra.xml": the texts of a start that cannot go on, the
// preloaded images, the packages of the configured pages, and texts looked up
// in the root movie's locale.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "corvane/PackageTrailerKey.h"
#include "corvane/PathUtils.h"
#include "corvane/sqlite3x.h"
#include "nuvex/Library.h"
#include "nuvex/ResourceCache.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/utf.h"
#include "support/AppFixture.h"
#include "veltra/Navigation.h"
#include "veltra/PageGroup.h"
#include "veltra/ShellState.h"
#include "veltra/services/contacts/PoomDatabase.h"
#include "veltra/services/weather/CitiesDatabase.h"

namespace Veltra::testing {
namespace {

// Gives the message of the failure, or an empty text when the launch succeeds, so an unexpected
// success fails the comparison too. It takes the instance directly and not through App(), which
// would supply a window.
std::string LaunchError() {
    try {
        Application::Instance()->Launch();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Puts both packages on the device but no configuration: each test writes its own before it
// launches.
class LaunchTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Pages.nx"));
    }

    // Paths in the configuration are relative: "ui\\Root.nx" stands for the package SetUp wrote
    // under \\Windows. The extra text is further XML for the same file, such as images to preload.
    void Configure(std::string_view root, std::string_view extra = "") {
        ASSERT_TRUE(WriteUtf16File(u"\\Windows\\veltra.xml", ConfigurationText(root, "ui\\Pages.nx", extra)));
    }
};

TEST_F(LaunchTest, AStartThatCannotGoOnSaysWhy) {
    struct Case {
        const char* name;
        std::string configuration;  // empty: no file
        bool window;
        const char* text;
    };
    const std::string good = ConfigurationText("ui\\Root.nx", "ui\\Pages.nx");
    // Cuts the first occurrence out of a copy. The part has to be present: otherwise find gives
    // npos and erase throws, so a changed configuration text cannot go unnoticed.
    auto without = [&good](const std::string& part) {
        std::string text = good;
        text.erase(text.find(part), part.size());
        return text;
    };
    std::string noNavigation = good;
    // Both tags are renamed to the same length, 12 and 13 characters, so the XML stays well formed
    // and only the element is missing.
    noNavigation.replace(noNavigation.find("<Navigation>"), 12, "<Navigatio_>");
    noNavigation.replace(noNavigation.find("</Navigation>"), 13, "</Navigatio_>");
    std::string noPackageName = good;
    // The 20 characters include the leading space. Only the first match goes, so a single page
    // without the attribute is enough to stop the start.
    noPackageName.erase(noPackageName.find(" PackageName=\"pages\""), 20);
    const Case cases[] = {
        {"no file", "", true, "Application::Launch could not load the configuration file."},
        {"no window", good, false, "Application::Launch HWND is null, SetHWND must be called first"},
        {"no navigation", noNavigation, true,
         "Application::Launch the configuration has no Navigation element"},
        {"no dialogs", without("<DialogManager/>"), true,
         "Application::Launch the configuration has no DialogManager element"},
        {"no root package", ConfigurationText("ui\\Missing.nx", "ui\\Pages.nx"), true,
         "Application::Launch could not create Veltra.nx movie"},
        {"bad attribute", noPackageName, true, "deserialization error"},
        {"unsealed binary root", ConfigurationText("ui\\Plain.nuvex", "ui\\Pages.nx"), true,
         "Application::Launch the root package failed its trailer test"},
    };
    // This package must exist, so that its case gets as far as the trailer test and does not end
    // like the missing package.
    ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Plain.nuvex"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wipes the configuration of the case before, which a case without one would otherwise
        // launch from.
        platform::WriteDeviceFile(u"\\Windows\\veltra.xml", "");
        if (!c.configuration.empty()) ASSERT_TRUE(WriteUtf16File(u"\\Windows\\veltra.xml", c.configuration));
        // App() gives the Application its window. Without the call LaunchError makes an instance
        // that has none.
        if (c.window) App();
        EXPECT_EQ(LaunchError(), c.text);
        // The next case needs a new instance, or it would inherit this one's window.
        Application::DestroyInstance();
    }
}

TEST_F(LaunchTest, LaunchPlaysTheRootPackageAndLoadsThePagesPackagesOnce) {
    Configure("ui\\Root.nx");
    App().Launch();
    nuvex::Movie* root = App().GetMovie();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->GetActiveScene(), nullptr);
    // Both pages name the same package: it is loaded once, and every
    // reference counts (two references, two removals).
    nuvex::LibraryManager* manager = root->GetLibraryManager();
    nuvex::Library* pages = manager->GetLibrary(u"pages", false);
    ASSERT_NE(pages, nullptr);
    // The first removal leaves one reference, so the library is still found; the second takes the
    // last one and the library goes.
    EXPECT_TRUE(manager->RemoveReferencedLibrary(BString(u"pages")));
    EXPECT_NE(manager->GetLibrary(u"pages", false), nullptr);
    EXPECT_TRUE(manager->RemoveReferencedLibrary(BString(u"pages")));
    EXPECT_EQ(manager->GetLibrary(u"pages", false), nullptr);
    EXPECT_EQ(nuvex::ResourceCache::Instance().GetPersistentCount(), 0u);
}

TEST_F(LaunchTest, LaunchMakesTheContactDatabaseAndShutDownDestroysIt) {
    using Services::Contacts::PoomDatabase;
    Configure("ui\\Root.nx");
    App().Launch();
    PoomDatabase* database = PoomDatabase::Existing();
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(IsWindow(PoomDatabase::GetNotificationWindow()));
    // A weak pointer does not keep the database alive, so it can tell whether shut-down really
    // destroyed it.
    corvane::ScriptWeakPtr<PoomDatabase> kept(database);
    // The favourites were selected at launch; a holder may keep them past
    // shut-down.
    auto favorites = database->GetFavorite();
    // Asking twice gives the same list, not a new selection.
    EXPECT_EQ(database->GetFavorite(), favorites);
    Application::DestroyInstance();
    EXPECT_EQ(PoomDatabase::Existing(), nullptr);
    EXPECT_TRUE(kept.Expired());
    EXPECT_EQ(FindWindow(PoomDatabase::kWindowClass, nullptr), nullptr);
    // The list is still held here after its database is gone: it must answer as empty and not
    // reach for the destroyed object.
    EXPECT_EQ(favorites->GetCount(), 0);
    favorites.reset();
}

TEST_F(LaunchTest, LaunchOpensTheCitiesCatalogueAndStartsWithoutOne) {
    constexpr char16_t kCatalogue[] = u"\\Windows\\ntq\\databases\\cities.db";
    Configure("ui\\Root.nx");
    platform::DebugCapture capture;
    // The messages reach the debug output only while tracing is on. It is switched on again below
    // because the second launch has a new instance.
    App().EnableTrace(true);
    App().Launch();
    EXPECT_NE(capture.Text().find("Application::Launch could not open the cities catalogue "
                                  "\\Windows\\ntq\\databases\\cities.db: unable to open database"),
              std::string::npos)
        << capture.Text();
    // SQLite can create a missing file when it opens one. The failed start must not leave an empty
    // catalogue behind, which a later start would open without finding its table.
    EXPECT_EQ(GetFileAttributes(kCatalogue), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Veltra::Services::Weather::CitiesDatabase().SearchCities(u"")->GetCount(), 0);
    Application::DestroyInstance();

    // Makes the folders above the file, since SQLite creates the database file but not its
    // folders.
    ASSERT_TRUE(CreateDirectoryRecursive(kCatalogue));
    {
        // The block closes this connection, and with it the finished file, before the launch opens
        // the catalogue.
        sqlite3x::connection catalogue(kCatalogue);
        catalogue.execute(
            u"CREATE TABLE cities (id INTEGER PRIMARY KEY, cityName TEXT, country TEXT, "
            u"accuweatherCode TEXT, state TEXT);"
            u"INSERT INTO cities VALUES (1, 'Lima', 'Peru', 'pe-lima', 'Lima');");
    }
    // Drops the output of the first launch, so the message below must come from the second.
    capture.Clear();
    App().EnableTrace(true);
    App().Launch();
    EXPECT_NE(capture.Text().find("Application::Launch opened the cities catalogue"), std::string::npos)
        << capture.Text();
    EXPECT_EQ(Veltra::Services::Weather::CitiesDatabase().GetCityFromCode(u"pe-lima").cityName,
              BString(u"Lima"));
}

TEST_F(LaunchTest, PreloadedImagesBecomePersistentTextures) {
    for (const char* name : {"ball.png", "card.png", "button.png"}) {
        // Binary mode keeps the image bytes as they are; a text mode could change line ends inside
        // them.
        std::ifstream in(std::filesystem::path(VELTRA_TEST_PICTURES) / name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        ASSERT_TRUE(
            platform::WriteDeviceFile(u"\\Windows\\pictures\\" + platform::Utf8ToUtf16(name), bytes.str()));
    }
    Configure("ui\\Root.nx",
              "<PreloadImage Path=\"pictures\\ball.png\"/><PreloadImage Path=\"pictures\\card.png\"/>"
              "<PreloadImage Path=\"pictures\\button.png\"/>");
    App().Launch();
    const std::vector<BString>& paths = App().GetPreloadImagePaths();
    ASSERT_EQ(paths.size(), 3u);
    // Only the end is compared, so the folder in front of the name does not matter. First and last
    // place show that the configured order is kept.
    EXPECT_TRUE(paths[0].View().ends_with(u"ball.png"));
    EXPECT_TRUE(paths[2].View().ends_with(u"button.png"));
    EXPECT_EQ(nuvex::ResourceCache::Instance().GetPersistentCount(), 3u);
}

TEST_F(LaunchTest, TextsInDoubleBracketsComeFromTheRootLocale) {
    Configure("ui\\Root.nx");
    // The file has a string for the text with its brackets and another for the bare word. "Clock"
    // and not "Uhr" therefore proves that the brackets belong to the identifier.
    ASSERT_TRUE(
        WriteUtf16File(u"\\Windows\\ui\\locales\\en-us\\Root.en-us.xml",
                       "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<xliff version=\"1.2\"><file><body>"
                       "<trans-unit id=\"[[clock]]\"><source>Clock</source></trans-unit>"
                       "<trans-unit id=\"clock\"><source>Uhr</source></trans-unit>"
                       "</body></file></xliff>\n"));
    // Without a root movie nothing is looked up.
    EXPECT_EQ(App().LocalizeText(u"[[clock]]"), BString(u"[[clock]]"));
    App().Launch();
    // The whole text is the identifier: markers inside it are not expanded,
    // and a text without a string is shown as it is written.
    struct Case {
        const char16_t* text;
        const char16_t* shown;
    };
    // Besides the hit and the missing string, the cases cover text after the brackets, a lone
    // bracket too short for a pair, a single opening bracket, plain text and the empty text; all
    // of these come back unchanged.
    for (const Case& c : {Case{u"[[clock]]", u"Clock"}, Case{u"[[NoSuchKey]]", u"[[NoSuchKey]]"},
                          Case{u"[[clock]] now", u"[[clock]] now"}, Case{u"[", u"["},
                          Case{u"[clock]]", u"[clock]]"}, Case{u"plain", u"plain"}, Case{u"", u""}}) {
        EXPECT_EQ(App().LocalizeText(c.text), BString(c.shown)) << platform::Utf16ToUtf8(c.text);
    }
}

}  // namespace
}  // namespace Veltra::testing
