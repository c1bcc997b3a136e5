// The download catalogue and the photo state over the operator's libraries,
// as the edition's scripts use them. The binder's slots live as long as the
// process, so the first test is the one that sees the libraries missing.
#include <gtest/gtest.h>

#include <string>

#include "platform/loader.h"
#include "support/StatusScriptTest.h"
#include "veltra/ScriptModules.h"
#include "veltra/operators/citrel/CitrelDownloads.h"
#include "veltra/operators/citrel/citrelluabindings.h"

// The test base leaves this constant for each test program to define. test_status.cpp defines it
// as well, so the two files can't be linked into one program.
const bool test::CoreScriptTest::kEngineFirst = true;

namespace {

// Gives each test a script state with citrel_svc loaded and typed helpers for the fixture
// libraries' test exports. SetUp installs no library; a test that needs them calls Install itself,
// which lets the first test start without them.
class Downloads : public status_script::StatusScriptTest {
protected:
    void SetUp() override {
        StatusScriptTest::SetUp();
        // The base SetUp has to run first, because it provides the state L. The opener must be in
        // place before the require below looks for it.
        Veltra::AddPackagePreload(L, "citrel_svc", luaopen_citrel_svc);
        Ok("require 'citrel_svc'");
    }

    // The libraries on the device, with the catalogue's fed state cleared.
    void Install() {
        // A failed ASSERT leaves Install, not the test that called it, so the Reset further down
        // is skipped as well.
        ASSERT_TRUE(platform::InstallLibrary(u"\\Windows\\CitrelDownloads.DLL", CITRELDOWNLOADS_FIXTURE));
        ASSERT_TRUE(platform::InstallLibrary(u"\\Windows\\nbCitrelPhotoAPI.DLL", NBCITRELPHOTOAPI_FIXTURE));
        // The library stays loaded from one test to the next, and so would its categories, answers
        // and call counts. The reset lets a test compare counts with plain numbers such as 1.
        Export<void (*)()>(u"CitrelDownloads.DLL", u"CitrelTest_Reset")();
    }

    // The test side of a library, reached through the loader like any export.
    template <class F>
    F Export(const char16_t* library, const char16_t* name) {
        // Asks for the loaded module before loading it, and never frees it, so the helpers talk to
        // the same instance the bindings use and the returned function pointers stay valid.
        HMODULE module = GetModuleHandle(library);
        if (!module) module = LoadLibrary(library);
        return reinterpret_cast<F>(GetProcAddress(module, name));
    }

    // How often the library's member of that name has been called since the last reset.
    int Calls(const char* member) {
        return Export<int (*)(const char*)>(u"CitrelDownloads.DLL", u"CitrelTest_Calls")(member);
    }
    void AddCategory(const char16_t* icon, const char16_t* name, int id) {
        Export<void (*)(const char16_t*, const char16_t*, int)>(u"CitrelDownloads.DLL",
                                                                u"CitrelTest_AddCategory")(icon, name, id);
    }
    void SetThumbnail(int id, const char16_t* icon, const char16_t* title, const char16_t* copyright,
                      bool isNew) {
        Export<void (*)(int, const char16_t*, const char16_t*, const char16_t*, bool)>(
            u"CitrelDownloads.DLL", u"CitrelTest_SetThumbnail")(id, icon, title, copyright, isNew);
    }
    // The first flag is what the library says about new content, the second what calls such as
    // LaunchCategory return.
    void SetAnswers(bool newContent, bool answers) {
        Export<void (*)(bool, bool)>(u"CitrelDownloads.DLL", u"CitrelTest_SetAnswers")(newContent, answers);
    }
    // Sets the photo library's return value and the status it writes to the record, separately, so
    // a test can pair a failed result with a filled-in status.
    void FeedPhoto(int result, int32_t status) {
        Export<void (*)(int, int32_t)>(u"nbCitrelPhotoAPI.DLL", u"PhotoTest_Feed")(result, status);
    }
};

// Must stay the first test, and its steps must keep their order: the missing library first, then a
// wrapper that spans the installation, then a fresh wrapper with everything in place.
TEST_F(Downloads, MissingLibrariesAnswerNothingUntilTheyAreInstalled) {
    Ok("w = CitrelDownloadsWrapper()");
    const struct {
        const char* expression;
        const char* expected;
    } kMissing[] = {
        {"w:NewContentAvailable()", "false"},
        {"w:UpdateNow()", "false"},
        {"w:LaunchSettings()", "false"},
        {"w:LaunchAbout()", "false"},
        {"w:GetCategoryCount()", "0"},
        {"w:GetCategories():GetCount()", "0"},
        {"swig_type(w:GetCategories())",
         "Veltra::SimpleCollection< Veltra::Operators::Citrel::CitrelCategory > *"},
        {"CitrelPhotos_GetStatus('\\\\My Documents\\\\a.jpg')", "-1"},
    };
    for (const auto& c : kMissing) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
    // Drops the wrapper before the libraries appear, so that "early" is the one wrapper left from
    // the time without them.
    Ok("w = nil");
    Collect();

    // A wrapper made while the library was missing goes without the library
    // destroying what it never built.
    Ok("early = CitrelDownloadsWrapper()");
    Install();
    Ok("early = nil");
    Collect();
    // Both ways of destruction are counted, since a call to either would run on an object the
    // library never constructed.
    EXPECT_EQ(Calls("destruct"), 0);
    EXPECT_EQ(Calls("deletingDestructor"), 0);
    AddCategory(u"games.png", u"Games", 4);
    FeedPhoto(1, 2);
    Ok("w = CitrelDownloadsWrapper()");
    // Exactly one: the early wrapper was never constructed by the library. A failed lookup isn't
    // remembered either, or this would still be 0.
    EXPECT_EQ(Calls("construct"), 1);
    EXPECT_EQ(Eval("w:GetCategoryCount()"), "1");
    EXPECT_EQ(Eval("CitrelPhotos_GetStatus('\\\\My Documents\\\\a.jpg')"), "2");
    Ok("w = nil");
    Collect();
    // The wrapper's memory and the library's object go together: collecting the script object runs
    // the library's deleting destructor once.
    EXPECT_EQ(Calls("deletingDestructor"), 1);
}

TEST_F(Downloads, CategoriesComeInDeliveryOrderAsASnapshot) {
    Install();
    AddCategory(u"games.png", u"Games", 4);
    AddCategory(u"tones.png", u"Ringtones", 9);
    // A null icon stands for a category delivered without one; scripts must get an empty string
    // for it, not nil.
    AddCategory(nullptr, u"Themes", 2);
    Ok("w = CitrelDownloadsWrapper() list = w:GetCategories()");
    EXPECT_EQ(Eval("list:GetCount()"), "3");
    EXPECT_EQ(Eval("list:GetItem(0):GetCategoryName() .. list:GetItem(1):GetCategoryName() .. "
                   "list:GetItem(2):GetCategoryName()"),
              "GamesRingtonesThemes");
    EXPECT_EQ(Eval("list:GetItem(1):GetCategoryIcon() .. list:GetItem(1):GetCategoryId()"), "tones.png9");
    EXPECT_EQ(Eval("list:GetItem(2):GetCategoryIcon() == ''"), "true");
    EXPECT_EQ(Eval("list:GetItem(0):GetThumbnailTitle() == '' and list:GetItem(0):GetThubmnailIsNew()"),
              "false");
    // With three categories the valid indexes are 0 to 2. 3 is one past the end, -1 lies before
    // the start, and 2.5 + 1 makes 3.5, whose whole part is again 3. Each gives nil, not an error.
    for (const char* index : {"3", "-1", "2.5 + 1"})
        EXPECT_EQ(Eval(std::string("list:GetItem(") + index + ")"), "nil") << index;

    // Counting restarts the enumeration the listing ran to its end.
    const int resets = Calls("resetCategories");
    EXPECT_EQ(Eval("w:GetCategoryCount()"), "3");
    EXPECT_EQ(Calls("resetCategories"), resets + 1);

    // A kept category keeps its collection.
    Ok("kept = list:GetItem(1) list = nil");
    // Setting list to nil removes the last script name for the collection, so after the collection
    // cycle only the kept category can hold it.
    Collect();
    EXPECT_EQ(Eval("kept:GetCategoryName()"), "Ringtones");

    // An enumeration that never ends is cut.
    Export<void (*)(bool)>(u"CitrelDownloads.DLL", u"CitrelTest_SetEndless")(true);
    // The fixture now goes on delivering for ever, so the count must be exactly the wrapper's
    // limit, kMostCategories.
    EXPECT_EQ(Eval("w:GetCategories():GetCount()"),
              std::to_string(Veltra::Operators::Citrel::CitrelDownloadsWrapper::kMostCategories));
}

TEST_F(Downloads, NewContentIsAcknowledgedOnlyWhenThereIsSome) {
    Install();
    Ok("w = CitrelDownloadsWrapper()");
    EXPECT_EQ(Eval("w:NewContentAvailable()"), "false");
    // Asking must not acknowledge by itself: while the answer is false the library's
    // acceptNewContent isn't called, and after a true answer it has been called once.
    EXPECT_EQ(Calls("acceptNewContent"), 0);
    SetAnswers(true, true);
    EXPECT_EQ(Eval("w:NewContentAvailable()"), "true");
    EXPECT_EQ(Calls("acceptNewContent"), 1);
}

TEST_F(Downloads, ThumbnailsAndLaunchesGoByTheCategorysId) {
    Install();
    AddCategory(u"games.png", u"Games", 4);
    AddCategory(u"tones.png", u"Ringtones", 9);
    // Category 9 gets no thumbnail, which makes it the one that answers false further down.
    SetThumbnail(4, u"pong.png", u"Pong", u"(c) Games Inc", true);
    Ok("w = CitrelDownloadsWrapper() list = w:GetCategories() games = list:GetItem(0) tones = "
       "list:GetItem(1)");
    EXPECT_EQ(Eval("w:GetNextThumbnail(games)"), "true");
    EXPECT_EQ(Eval("games:GetThumbnailIcon() .. games:GetThumbnailTitle() .. games:GetThumbnailCopyright()"),
              "pong.pngPong(c) Games Inc");
    EXPECT_EQ(Eval("games:GetThubmnailIsNew()"), "true");
    // The record in the collection is the one that changed.
    EXPECT_EQ(Eval("list:GetItem(0):GetThumbnailTitle()"), "Pong");

    // A false answer leaves what the category had.
    Ok("assert(w:GetNextThumbnail(games))");
    // games was filled just before, so anything left over from its thumbnail would show up in
    // tones here.
    EXPECT_EQ(Eval("w:GetNextThumbnail(tones)"), "false");
    EXPECT_EQ(Eval("tones:GetThumbnailTitle() == '' and tones:GetThubmnailIsNew()"), "false");

    const auto lastId = Export<int (*)()>(u"CitrelDownloads.DLL", u"CitrelTest_LastId");
    // Three methods share one shape: they pass the category's id on and return the library's
    // answer. For tones the id seen by the library must be 9.
    for (const char* launch : {"LaunchCategory", "SetNextThumbnail", "LaunchCurrentThumbnail"}) {
        EXPECT_EQ(Eval(std::string("w:") + launch + "(tones)"), "true") << launch;
        EXPECT_EQ(lastId(), 9) << launch;
    }
    // With false answers the call still reaches the library, as the id 4 shows; the false is the
    // library's own and not a call that was skipped.
    SetAnswers(false, false);
    EXPECT_EQ(Eval("w:LaunchCategory(games)"), "false");
    EXPECT_EQ(lastId(), 4);
    // The wrapper is argument 1, so the category is argument 2. nil and an object of another class
    // are refused alike.
    EXPECT_EQ(Run("w:LaunchCategory(nil)"), "Invalid argument 2");
    EXPECT_EQ(Run("w:LaunchCategory(w)"), "Invalid argument 2");
}

TEST_F(Downloads, ScriptsFillTheirOwnCollections) {
    Install();
    AddCategory(u"games.png", u"Games", 4);
    // The category comes out of a temporary collection that no variable keeps, and still has to be
    // readable through mine.
    Ok("w = CitrelDownloadsWrapper() mine = SimpleCollectionCitrelCategory() "
       "mine:AddItem(w:GetCategories():GetItem(0))");
    EXPECT_EQ(Eval("mine:GetCount() .. mine:GetItem(0):GetCategoryName()"), "1Games");
    EXPECT_EQ(Eval("mine:GetItem(1)"), "nil");
}

TEST_F(Downloads, ThePhotoStatusIsTheRecordsFirstWordOnlyOnANonzeroAnswer) {
    Install();
    const struct {
        int result;
        int32_t status;
        const char* expected;
    } kCases[] = {{1, 2, "2"}, {0, 2, "-1"}, {1, -7, "-7"}};
    for (const auto& c : kCases) {
        FeedPhoto(c.result, c.status);
        EXPECT_EQ(Eval("CitrelPhotos_GetStatus('\\\\My Documents\\\\b.jpg')"), c.expected) << c.result;
    }
    const auto lastPath = Export<const char16_t* (*)()>(u"nbCitrelPhotoAPI.DLL", u"PhotoTest_LastPath");
    // Four backslashes in the C++ text are two in the script and one in the path. The library must
    // receive that path as UTF-16.
    EXPECT_EQ(std::u16string(lastPath()), u"\\My Documents\\b.jpg");
}

}  // namespace
