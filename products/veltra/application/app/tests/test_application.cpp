// The Application: making movies with the locale and the binary-form retry,
// drawing only when asked, the trace outputs and the singleton's end.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "corvane/RegistryKey.h"
#include "nuvex/Movie.h"
#include "platform/device.h"
#include "platform/locale.h"
#include "platform/registry.h"
#include "support/AppFixture.h"
#include "veltra/ShellState.h"

namespace Veltra::testing {
namespace {

// Stores the bytes under the registry type the caller names, so that a test can write the override
// as a number or as text. A failed assertion here leaves only this helper, not the test that
// called it.
void SetLocaleOverride(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(key, u"LocaleOverride", 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

void ClearLocaleOverride() {
    HKEY key = nullptr;
    // With no such key there is no override to remove.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValue(key, u"LocaleOverride");
    RegCloseKey(key);
}

using ApplicationTest = AppTest;

TEST_F(ApplicationTest, AMovieLoadedAtOnceAsksForAFrame) {
    ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
    int states = 0;
    Application::SetScriptStateHook([&states](lua_State*) { ++states; });
    std::shared_ptr<nuvex::Movie> movie;
    // Relative to the program's folder.
    ASSERT_TRUE(App().CreateMovie(corvane::URL(u"ui\\Root.nx"), false, movie));
    EXPECT_EQ(movie->GetLocale()->GetCode(), BString(u"en-us"));
    // Making the movie has to have run the hook for at least one script state.
    EXPECT_GT(states, 0);
    EXPECT_EQ(TakeMessages(m_hWnd, kFrameRequest), 1);
}

TEST_F(ApplicationTest, AFailedXmlPackageIsRetriedInBinaryFormWithoutAFrameRequest) {
    // Only the ".nuvex" form is on the device while the URL names "Root.NX", so the first load
    // fails and the second form is tried. The capitals show that the extension is matched whatever
    // its case.
    ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nuvex"));
    const DWORD german = 1031;
    SetLocaleOverride(REG_DWORD, &german, sizeof german);
    std::shared_ptr<nuvex::Movie> movie;
    ASSERT_TRUE(App().CreateMovie(corvane::URL(u"\\Windows\\ui\\Root.NX"), false, movie));
    // The override asks for German, yet a movie made by the retry keeps en-us.
    EXPECT_EQ(movie->GetLocale()->GetCode(), BString(u"en-us"));
    // Unlike a movie that loads at the first attempt, a retried one posts no frame request.
    EXPECT_EQ(TakeMessages(m_hWnd, kFrameRequest), 0);

    // Neither form there: false.
    EXPECT_FALSE(App().CreateMovie(corvane::URL(u"\\Windows\\ui\\Missing.nx"), false, movie));
    ClearLocaleOverride();
}

TEST_F(ApplicationTest, LocaleOverrideCountsOnlyAsANumber) {
    ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
    struct Case {
        DWORD type;
        std::u16string text;
        DWORD number;
        const char16_t* code;
    };
    // The user-interface language is 1031 for both cases. The numeric override 1036 wins over it
    // and gives fr-fr; the override stored as text leaves the language to decide, which gives
    // de-de.
    const Case cases[] = {{REG_DWORD, u"", 1036, u"fr-fr"}, {REG_SZ, u"1031", 0, u"de-de"}};
    // Without a number the user-interface language counts.
    RegistryKey language(HKEY_CURRENT_USER, platform::kUILanguageKey);
    ASSERT_TRUE(language.WriteDWORD(platform::kUILanguageValue, 1031));
    for (const Case& c : cases) {
        // The size is in bytes and takes in the terminator: "1031" is (4 + 1) * 2 = 10 bytes.
        if (c.type == REG_DWORD)
            SetLocaleOverride(REG_DWORD, &c.number, sizeof c.number);
        else
            SetLocaleOverride(REG_SZ, c.text.c_str(), static_cast<DWORD>((c.text.size() + 1) * 2));
        std::shared_ptr<nuvex::Movie> movie;
        ASSERT_TRUE(App().CreateMovie(corvane::URL(u"\\Windows\\ui\\Root.nx"), false, movie));
        EXPECT_EQ(movie->GetLocale()->GetCode(), BString(c.code));
    }
    ClearLocaleOverride();
}

TEST_F(ApplicationTest, NothingIsDrawnWhileHiddenUnlessForced) {
    Application& app = App();
    EXPECT_FALSE(app.UpdateAndRender(true));  // no movie yet
    EXPECT_FALSE(app.GetVisibility());
    int changes = 0;
    struct Counter {
        int* n;
        void Count() { ++*n; }
    } counter{&changes};
    // The event tells of changes, not of calls: of the three calls below the second sets what is
    // already set, so the count is 2.
    app.OnVisibilityChanged.Connect(&counter, &Counter::Count);
    app.SetVisibility(true);
    app.SetVisibility(true);
    app.SetVisibility(false);
    EXPECT_EQ(changes, 2);
    // Hidden again and not forced, so nothing is drawn.
    EXPECT_FALSE(app.UpdateAndRender(false));
    // The counter is a local, so it must be disconnected before the test body ends while the
    // application lives on.
    app.OnVisibilityChanged.Disconnect(&counter, &Counter::Count);
}

TEST_F(ApplicationTest, TraceFileNamesAndListenersAddedOnce) {
    Application& app = App();
    struct Case {
        const char16_t* name;
        const char16_t* path;
    };
    // A name that begins with a backslash is taken as a full device path; any other is put under
    // "\Windows", its subfolders kept, as "logs\a.txt" becomes "\Windows\logs\a.txt".
    for (const Case& c :
         {Case{u"trace.txt", u"\\Windows\\trace.txt"}, Case{u"\\Temp\\t.txt", u"\\Temp\\t.txt"},
          Case{u"logs\\a.txt", u"\\Windows\\logs\\a.txt"}}) {
        app.SetTraceFile(c.name);
        EXPECT_EQ(app.GetTraceFilePath(), BString(c.path));
    }
    platform::WriteDeviceFile(u"\\Temp\\keep", "");
    app.SetTraceFile(u"\\Temp\\t.txt");
    app.EnableTrace(true);
    // Enabling twice must not add the file listener twice, or each line would be written twice.
    app.EnableTrace(true);
    // The message ends with this statement, and the file is read straight after it, so the line
    // has to be in the file by then.
    app.GetScopedLog(u"application")->BeginMessage(1)->Stream() << "hello";
    std::string bytes;
    ASSERT_TRUE(platform::ReadDeviceFile(u"\\Temp\\t.txt", bytes));
    // "application - hello" is 19 characters, 38 bytes in UTF-16 with the low byte first. The
    // length is given because the string would otherwise end at its first zero byte.
    const std::string line("a\0p\0p\0l\0i\0c\0a\0t\0i\0o\0n\0 \0-\0 \0h\0e\0l\0l\0o\0", 38);
    // Found at byte 0, so nothing comes before the first line, not even a byte-order mark; the
    // search from byte 1 would find a second copy.
    EXPECT_EQ(bytes.find(line), 0u);
    EXPECT_EQ(bytes.find(line, 1), std::string::npos);
    app.EnableTrace(false);
    app.GetScopedLog(u"application")->BeginMessage(1)->Stream() << "quiet";
    ASSERT_TRUE(platform::ReadDeviceFile(u"\\Temp\\t.txt", bytes));
    // Nine bytes: five letters and the four zero bytes between them.
    EXPECT_EQ(bytes.find(std::string("q\0u\0i\0e\0t", 9)), std::string::npos);
}

TEST_F(ApplicationTest, OnceClosingTheSingletonIsNotMadeAgain) {
    ASSERT_NE(Application::Instance(), nullptr);
    Application::DestroyInstance();
    // Instance() makes the application when there is none, except while the shell is closing. The
    // flag is therefore set before the next call, which must answer null and leave no instance
    // behind.
    GetShellState().closing = true;
    EXPECT_EQ(Application::Instance(), nullptr);
    EXPECT_FALSE(Application::HasInstance());
}

}  // namespace
}  // namespace Veltra::testing
