// String tables from scripts: Language_Create, the shared_ptrLanguage forms,
// and a locale's lookups through the tables a script links into it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nuvex/Debug.h"
#include "nuvex/Locale.h"
#include "nuvex/swig/EngineModule.h"
#include "platform/utf.h"
#include "support/ScriptTest.h"

namespace test {
namespace {

// Writes an XLIFF table as UTF-16 with a byte-order mark at a device path
// (given with '/' separators).
void WriteTable(const std::string& devicePath, const std::string& units) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<xliff version=\"1.2\"><file><body>" + units +
        "</body></file></xliff>\n";
    const std::filesystem::path path = std::filesystem::path(std::getenv("VELTRA_DEVICE_ROOT")) / devicePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::u16string wide = u"\xFEFF" + platform::Utf8ToUtf16(text);
    for (char16_t unit : wide) {
        out.put(static_cast<char>(unit & 0xFF));
        out.put(static_cast<char>(unit >> 8));
    }
}

std::vector<std::u16string> g_traces;
void RecordTrace(const char16_t* text) {
    g_traces.emplace_back(text);
}

std::string Unit(const std::string& id, const std::string& text) {
    return "<trans-unit id=\"" + id + "\"><source>" + text + "</source></trans-unit>";
}

class LocaleBindingsTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        luaopen_nuvex(L);
        WriteTable("strings/extra.xml", Unit("hello", "Hallo") + Unit("bye", "Tschüss"));
        WriteTable("strings/more.xml", Unit("hello", "Servus") + Unit("more", "mehr"));
        SwigPushNewObject_nuvex(L, &m_locale, nuvex::Locale::s_pvSwigType, 0);
        lua_setglobal(L, "loc");
    }

    nuvex::Locale m_locale;
};

TEST_F(LocaleBindingsTest, ScriptLinkedTablesAnswerInLinkOrderWhileTheScriptKeepsThem) {
    EXPECT_EQ(Eval("swig_type(loc)"), "nuvex::Locale *");
    Ok("extra = Language_Create('\\\\strings\\\\extra.xml')\n"
       "more = Language_Create('\\\\strings\\\\more.xml')");
    EXPECT_EQ(Eval("swig_type(extra)"), "boost::shared_ptr<nuvex::Language > *");
    EXPECT_EQ(Eval("loc:GetString('hello')"), "hello");

    EXPECT_EQ(Eval("loc:Link(extra)"), "true");
    EXPECT_EQ(Eval("loc:Link(extra)"), "true");
    EXPECT_EQ(m_locale.GetLinkCount(), 1u);
    EXPECT_EQ(Eval("loc:Link(more)"), "true");
    EXPECT_EQ(Eval("loc:GetString('hello')"), "Hallo");
    EXPECT_EQ(Eval("loc:GetString('bye')"), "Tschüss");
    EXPECT_EQ(Eval("loc:GetString('more')"), "mehr");
    EXPECT_EQ(Eval("loc:GetString('nowhere')"), "nowhere");

    // The locale holds its links weakly.
    Ok("extra = nil");
    Collect();
    EXPECT_EQ(Eval("loc:GetString('hello')"), "Servus");
    EXPECT_EQ(Eval("loc:GetString('bye')"), "bye");
}

TEST_F(LocaleBindingsTest, CreateWithoutAPathOrAReadableFile) {
    g_traces.clear();
    nuvex::Debug::OnTrace.Connect(&RecordTrace);
    Ok("none = Language_Create(nil)");
    nuvex::Debug::OnTrace.Disconnect(&RecordTrace);
    ASSERT_EQ(g_traces.size(), 1u);
    EXPECT_NE(g_traces[0].find(u"wszPath"), std::u16string::npos);
    EXPECT_EQ(Eval("swig_type(none)"), "boost::shared_ptr<nuvex::Language > *");
    EXPECT_EQ(Eval("none:__deref__()"), "nil");

    Ok("missing = Language_Create('\\\\strings\\\\missing.xml')");
    EXPECT_EQ(Eval("swig_type(missing:__deref__())"), "nuvex::Language *");
    EXPECT_EQ(Eval("loc:Link(missing)"), "true");
    EXPECT_EQ(Eval("loc:GetString('hello')"), "hello");

    // The method form only checks the object it is called on.
    Ok("viaMethod = missing:Create('\\\\strings\\\\extra.xml')");
    EXPECT_EQ(Eval("loc:Link(viaMethod) and loc:GetString('hello')"), "Hallo");
    EXPECT_EQ(Run("missing.Create(Key(), 'x')"), "Invalid argument 1");
}

TEST_F(LocaleBindingsTest, HolderConstructorForms) {
    Ok("extra = Language_Create('\\\\strings\\\\extra.xml')");
    EXPECT_EQ(Eval("shared_ptrLanguage():__deref__()"), "nil");
    EXPECT_EQ(Eval("shared_ptrLanguage(nil):__deref__()"), "nil");
    EXPECT_EQ(Eval("swig_equals(shared_ptrLanguage(extra):__deref__(), extra:__deref__())"), "true");
    EXPECT_EQ(Run("shared_ptrLanguage(extra, extra)"),
              "No matching function for overloaded 'new_shared_ptrLanguage'");
    EXPECT_EQ(Run("shared_ptrLanguage(Key())"), "Invalid argument 1");
    EXPECT_EQ(Run("shared_ptrLanguage(42)"), "Invalid argument 1");
    EXPECT_EQ(Run("loc:Link(Key())"), "Invalid argument 2");
    EXPECT_EQ(Run("loc.Link(Key(), extra)"), "Invalid argument 1");
}

// A language taken from a holder and wrapped in a new holder shares the first
// holder's ownership: dropping either holder keeps the table for the other,
// and the table is deleted once, when both are gone.
TEST_F(LocaleBindingsTest, AHolderMadeFromADereferencedLanguageSharesItsOwnership) {
    Ok("first = Language_Create('\\\\strings\\\\extra.xml')\n"
       "second = shared_ptrLanguage(first:__deref__())\n"
       "loc:Link(second)");
    Ok("first = nil");
    Collect();
    EXPECT_EQ(Eval("loc:GetString('hello')"), "Hallo");
    Ok("second = nil");
    Collect();
    EXPECT_EQ(Eval("loc:GetString('hello')"), "hello");

    // A dereferenced language keeps its holder alive.
    Ok("view = Language_Create('\\\\strings\\\\extra.xml'):__deref__()");
    Collect();
    Ok("loc:Link(shared_ptrLanguage(view))");
    EXPECT_EQ(Eval("loc:GetString('bye')"), "Tschüss");
}

}  // namespace
}  // namespace test
