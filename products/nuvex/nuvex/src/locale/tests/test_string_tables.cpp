/*
 * Exercises the string tables from the file upwards: Language reads UTF-16 XLIFF files, and Locale
 * works out which file to read from the package path, its directory and the language code. A
 * lookup tries the locale's own table, then the linked ones in order, and otherwise gives back the
 * id. A file has to be written before Set or Load names it, so the fixture stores a German and an
 * English table first and the tests add their own. The last tests take the directory from a
 * package that is written and read back in binary and in XML form.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/NameHash.h"
#include "corvane/XmlNesting.h"
#include "nuvex/Binary.h"
#include "nuvex/Debug.h"
#include "nuvex/Language.h"
#include "nuvex/Locale.h"
#include "nuvex/XmlDeserializer.h"
#include "nuvex/localeid.h"
#include "nuvex/testing/PackageWriter.h"
#include "support/XliffFiles.h"

using Bstrlib::BString;
using nuvex::Language;
using nuvex::Locale;
using nuvex::testing::ByteOrder;
using nuvex::testing::WriteDeviceFile;
using nuvex::testing::WriteUtf16File;
using nuvex::testing::XliffDocument;

namespace {

// The two table paths below follow from this one: its folder, the default directory .\locales\,
// the code as a folder, then the base name "home" with the code and .xml.
constexpr char16_t kPackage[] = u"\\Windows\\App\\home.nx";
constexpr char16_t kGermanFile[] = u"\\Windows\\App\\.\\locales\\de-de\\home.de-de.xml";
constexpr char16_t kEnglishFile[] = u"\\Windows\\App\\.\\locales\\en-us\\home.en-us.xml";

std::string Utf8(const BString& s) {
    return s.ToUtf8();
}

// A locale of the package kPackage with the default directory.
// Elements opened and never closed, as a hostile table would hold them.
std::string OpenElements(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "<g>";
    return text;
}

class StringTables : public ::testing::Test {
protected:
    void SetUp() override {
        WriteUtf16File(kGermanFile, XliffDocument({{"hello", "Hallo"}, {"bye", "Tschüss"}}));
        // The id only-en is missing from the German table, so a lookup of it shows whether a
        // fallback took place.
        WriteUtf16File(kEnglishFile,
                       XliffDocument({{"hello", "Hello"}, {"bye", "Bye"}, {"only-en", "English"}}));
    }

    // Stores the package path without a package: a package that names no
    // locale directory still leaves its path behind.
    void UsePackage(Locale& locale) { EXPECT_FALSE(locale.Load(nullptr, u"", kPackage)); }
};

}  // namespace

TEST_F(StringTables, LanguagePathIsBuiltFromPackageDirectoryAndCode) {
    Locale locale;
    const struct {
        const char16_t* code;
        const char16_t* path;
        const char16_t* directory;
        const char16_t* expected;
    } cases[] = {
        {u"de-de", kPackage, u".\\locales\\", kGermanFile},
        {u"en-us", u"C:\\Apps\\ui.nuvex", u".\\locales\\", u"C:\\Apps\\.\\locales\\en-us\\ui.en-us.xml"},
        {u"ja-jp", u"home.nx", u"strings\\", u"strings\\ja-jp\\home.ja-jp.xml"},
        {u"es-es_tradnl", u"\\a.b\\c", u"", u"\\a.b\\es-es_tradnl\\c.es-es_tradnl.xml"},
    };
    for (const auto& c : cases) {
        locale.SetDirectory(c.directory);
        BString out;
        ASSERT_TRUE(locale.GetLanguagePath(c.code, c.path, out));
        EXPECT_EQ(out, BString(c.expected));
    }

    // A refused call leaves the output as it was, which the check after the loop confirms for all
    // the failing calls together.
    BString untouched(u"kept");
    EXPECT_FALSE(locale.GetLanguagePath(nullptr, kPackage, untouched));
    EXPECT_FALSE(locale.GetLanguagePath(u"de-de", nullptr, untouched));
    // A code is a folder name, never a way out of the locale directory.
    for (const char16_t* code : {u"..\\..\\Windows", u"../x", u"C:x", u"de\\de"}) {
        EXPECT_FALSE(locale.GetLanguagePath(code, kPackage, untouched)) << BString(code);
    }
    EXPECT_EQ(untouched, BString(u"kept"));
}

TEST_F(StringTables, NamedTablePathUsesCurrentCodeAndPackage) {
    Locale locale;
    EXPECT_EQ(locale.GetLanguagePath(u"common"), BString()) << "no package yet";

    UsePackage(locale);
    ASSERT_TRUE(locale.Set(u"de-de"));
    // A null name stands for the package's own base name, here "home"; a given name takes its
    // place in the same folder.
    EXPECT_EQ(locale.GetLanguagePath(nullptr), BString(kGermanFile));
    EXPECT_EQ(locale.GetLanguagePath(u"common"),
              BString(u"\\Windows\\App\\.\\locales\\de-de\\common.de-de.xml"));
}

TEST_F(StringTables, SetLoadsTheTableOfTheCodeInPlaceOfTheOldOne) {
    Locale locale;
    UsePackage(locale);

    ASSERT_TRUE(locale.Set(u"de-de"));
    EXPECT_EQ(locale.GetCode(), BString(u"de-de"));
    EXPECT_EQ(Utf8(locale.GetString(u"hello")), "Hallo");
    EXPECT_EQ(Utf8(locale.GetString(u"bye")), "Tschüss");
    // No table is linked, so an id that only the English file knows comes back as itself.
    EXPECT_EQ(Utf8(locale.GetString(u"only-en")), "only-en");

    ASSERT_TRUE(locale.Set(u"en-us"));
    EXPECT_EQ(Utf8(locale.GetString(u"hello")), "Hello");
    EXPECT_EQ(Utf8(locale.GetString(u"only-en")), "English");

    // No file for French: the old strings are gone and ids show as themselves.
    EXPECT_FALSE(locale.Set(u"fr-fr"));
    EXPECT_EQ(locale.GetCode(), BString(u"fr-fr"));
    EXPECT_EQ(Utf8(locale.GetString(u"hello")), "hello");

    // A null code is refused before anything is stored, whereas a code without a file is kept
    // although Set fails: fr-fr is still the code after both calls.
    EXPECT_FALSE(locale.Set(nullptr));
    EXPECT_EQ(locale.GetCode(), BString(u"fr-fr"));
}

TEST_F(StringTables, SystemLanguageWithoutTableRowFallsBackToEnglishStrings) {
    Locale locale;
    UsePackage(locale);
    // French (Canada) has no row: the shell ends up with the English table.
    ASSERT_TRUE(locale.Set(nuvex::LocaleID::GetLocaleIDByLCID(0x0C0C).GetCode()));
    EXPECT_EQ(Utf8(locale.GetString(u"hello")), "Hello");
}

TEST_F(StringTables, XliffFilesAreReadOnlyInTheirOwnForm) {
    // The writers below capture this text by reference; they run inside this test, while it is
    // still alive.
    const std::string valid = XliffDocument({{"k", "v"}});
    // The result and the count are separate expectations, because a body without units loads with
    // success and still gives 0 strings.
    const struct {
        const char* name;
        std::function<void(const char16_t*)> write;
        bool loads;
        size_t count;
    } cases[] = {
        {"little-endian with mark", [&](const char16_t* p) { WriteUtf16File(p, valid); }, true, 1},
        {"big-endian with mark", [&](const char16_t* p) { WriteUtf16File(p, valid, ByteOrder::Big); }, true,
         1},
        {"no byte-order mark", [&](const char16_t* p) { WriteUtf16File(p, valid, ByteOrder::NoMark); }, false,
         0},
        {"UTF-8", [&](const char16_t* p) { WriteDeviceFile(p, "\xEF\xBB\xBF" + valid); }, false, 0},
        {"empty file", [&](const char16_t* p) { WriteDeviceFile(p, ""); }, false, 0},
        {"mark alone", [&](const char16_t* p) { WriteUtf16File(p, ""); }, false, 0},
        {"not well formed", [&](const char16_t* p) { WriteUtf16File(p, "<xliff><file><body></file>"); },
         false, 0},
        {"nested too deeply",
         [&](const char16_t* p) {
             // Well formed, with the unit beside a chain one level too deep.
             const size_t chain = corvane::kMaxXmlNesting - 2;
             // The elements xliff, file and body take three levels, so with a limit of N the last
             // g lies at 3 + (N - 2) = N + 1. The unit comes before the chain: a reader that kept
             // what it had met so far would report one string instead of none.
             std::string deep = "<xliff><file><body><trans-unit id='k'><source>v</source></trans-unit>";
             for (size_t i = 0; i < chain; ++i) deep += "<g>";
             for (size_t i = 0; i < chain; ++i) deep += "</g>";
             WriteUtf16File(p, deep + "</body></file></xliff>");
         },
         false, 0},
        {"quote in an element name before 60,000 open elements",
         [&](const char16_t* p) { WriteUtf16File(p, "<e><\"><C/></></>" + OpenElements(60000)); }, false, 0},
        {"quote in a declaration before 60,000 open elements",
         [&](const char16_t* p) { WriteUtf16File(p, "<!DOCTYPE a \"x>" + OpenElements(60000)); }, false, 0},
        {"no body", [&](const char16_t* p) { WriteUtf16File(p, "<xliff><file/></xliff>"); }, false, 0},
        {"file outside xliff", [&](const char16_t* p) { WriteUtf16File(p, "<file><body/></file>"); }, false,
         0},
        {"no trans-units",
         [&](const char16_t* p) { WriteUtf16File(p, "<xliff><file><body/></file></xliff>"); }, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char16_t* path = u"\\strings\\table.xml";
        c.write(path);
        Language table;
        // The entry put in beforehand shows that Load replaces the contents. A good file must give
        // 1 string and not 2, and a failed load must leave 0 and not the old 1.
        table.Set(u"stale", u"gone after any load");
        EXPECT_EQ(table.Load(path), c.loads);
        EXPECT_EQ(table.GetCount(), c.count);
    }

    Language table;
    // A path without a file and a null path are both ordinary failures, reported by the result.
    EXPECT_FALSE(table.Load(u"\\strings\\missing.xml"));
    EXPECT_FALSE(table.Load(nullptr));
}

TEST_F(StringTables, TransUnitsGiveTheirIdTheFirstSourceText) {
    WriteUtf16File(
        u"\\strings\\units.xml",
        "<xliff><file><body>"
        "<trans-unit id=\"a\"><source>first</source><source>second</source></trans-unit>"
        "<trans-unit id=\"empty\"><source/></trans-unit>"
        "<trans-unit id=\"no-source\"><target>x</target></trans-unit>"
        "<trans-unit><source>no id</source></trans-unit>"
        "<trans-unit id=\"\"><source>empty id</source></trans-unit>"
        "<group><trans-unit id=\"nested\"><source>not a child of body</source></trans-unit></group>"
        "<trans-unit id=\"dup\"><source>old</source></trans-unit>"
        "<trans-unit id=\"dup\"><source>new</source></trans-unit>"
        "<trans-unit id=\"Dup\"><source>other case</source></trans-unit>"
        "<trans-unit id=\"entities\"><source>a &amp; b &lt;c&gt; &#x4E2D;</source></trans-unit>"
        "<trans-unit id=\"spaces\"><source>  two  spaces  </source></trans-unit>"
        "</body></file>"
        "<file><body><trans-unit id=\"second-file\"><source>x</source></trans-unit></body></file>"
        "</xliff>");
    Language table;
    ASSERT_TRUE(table.Load(u"\\strings\\units.xml"));

    // The column text counts only where found is true. An empty source element is a string of its
    // own, found with an empty text, while a unit without a source gives no string at all.
    const struct {
        const char16_t* id;
        bool found;
        const char* text;
    } cases[] = {
        {u"a", true, "first"},
        {u"empty", true, ""},
        {u"no-source", false, ""},
        {u"", false, ""},
        {u"nested", false, ""},
        {u"dup", true, "new"},
        {u"Dup", true, "other case"},
        {u"entities", true, "a & b <c> 中"},
        {u"spaces", true, "  two  spaces  "},
        {u"second-file", false, ""},
    };
    for (const auto& c : cases) {
        BString text;
        EXPECT_EQ(table.Find(c.id, text), c.found) << BString(c.id);
        if (c.found) {
            EXPECT_EQ(Utf8(text), c.text);
        }
    }
    // The six are a, empty, dup, Dup, entities and spaces. The second dup replaced the first
    // instead of adding an entry, and ids are told apart by case.
    EXPECT_EQ(table.GetCount(), 6u);
}

// Narrowed to 16 bits, the difference is -32768 in both directions: 0x0078 - 0x8078 and 0x8078 -
// 0x0078 both end as 0x8000. An order built on that would place each id before the other, and a
// lookup could miss or merge them.
TEST_F(StringTables, IdsWhoseUnitsDifferBy32768AreTwoStrings) {
    // U+0078 against U+8078: a difference of -32768.
    WriteUtf16File(u"\\strings\\apart.xml", XliffDocument({{"x", "one"}, {"\u8078", "two"}}));
    Language table;
    ASSERT_TRUE(table.Load(u"\\strings\\apart.xml"));
    EXPECT_EQ(table.GetCount(), 2u);
    BString text;
    ASSERT_TRUE(table.Find(u"x", text));
    EXPECT_EQ(Utf8(text), "one");
    ASSERT_TRUE(table.Find(u"\u8078", text));
    EXPECT_EQ(Utf8(text), "two");
}

TEST_F(StringTables, TextsOutsideLatin1SurviveTheTable) {
    const std::vector<std::pair<std::string, std::string>> units = {
        {"zh", "设置"},           {"ja", "設定を開く"},   {"ko", "설정"},
        {"名前", "名前は[[zh]]"}, {"astral", "𠮷野家 😀"}, {"mixed", "Ünïcödé ελληνικά русский עברית"},
    };
    WriteUtf16File(u"\\strings\\cjk.xml", XliffDocument(units));
    Language table;
    ASSERT_TRUE(table.Load(u"\\strings\\cjk.xml"));
    // The ids are all different, so a smaller count would mean that two of them had been taken for
    // one.
    ASSERT_EQ(table.GetCount(), units.size());
    for (const auto& [id, text] : units) {
        BString found;
        ASSERT_TRUE(table.Find(BString::__UTF8ToBString(id.c_str()), found)) << id;
        // Find gives the stored text as it is: the marker [[zh]] in the Japanese entry is not
        // expanded at this level.
        EXPECT_EQ(Utf8(found), text);
    }
    // "𠮷" is one surrogate pair: two units.
    BString astral;
    table.Find(u"astral", astral);
    // U+20BB7 less 0x10000 is 0x10BB7. Its upper ten bits, 0x42, give 0xD842, and its lower ten
    // bits, 0x3B7, give 0xDFB7.
    EXPECT_EQ(astral.character(0), 0xD842);
    EXPECT_EQ(astral.character(1), 0xDFB7);
}

TEST_F(StringTables, LinkedTablesAreFallBacksInLinkOrder) {
    Locale german;
    UsePackage(german);
    ASSERT_TRUE(german.Set(u"de-de"));

    Locale english;
    UsePackage(english);
    ASSERT_TRUE(english.Set(u"en-us"));

    Locale extra;
    // This id is in the English table too, so the text found for it tells which of the two links
    // is asked first.
    extra.AddString(u"only-en", u"from the extra table");
    extra.AddString(u"only-extra", u"extra");

    ASSERT_TRUE(german.Link(&english));
    ASSERT_TRUE(german.Link(&extra));
    EXPECT_EQ(Utf8(german.GetString(u"hello")), "Hallo");       // own first
    EXPECT_EQ(Utf8(german.GetString(u"only-en")), "English");   // then in link order
    EXPECT_EQ(Utf8(german.GetString(u"only-extra")), "extra");  // down the list
    EXPECT_EQ(Utf8(german.GetString(u"nowhere")), "nowhere");   // else the id
    // Both null forms are refused, and the count of 2 checked further down shows that neither left
    // a link behind.
    EXPECT_FALSE(german.Link(static_cast<const Locale*>(nullptr)));
    EXPECT_FALSE(german.Link(boost::shared_ptr<Language>()));

    // A second link to the same table adds nothing.
    EXPECT_TRUE(german.Link(&english));
    EXPECT_EQ(german.GetLinkCount(), 2u);

    // Links follow the other table's later changes.
    extra.AddString(u"late", u"added later");
    // The entry was added after the link was made, so a link has to refer to the live table and
    // not to a snapshot of it.
    EXPECT_EQ(Utf8(german.GetString(u"late")), "added later");

    // Clear drops the locale's own strings and its links together. Were the English link still
    // there, "hello" would be found as "Hello".
    german.Clear();
    EXPECT_EQ(german.GetLinkCount(), 0u);
    EXPECT_EQ(Utf8(german.GetString(u"hello")), "hello");
}

TEST_F(StringTables, LinkToDestroyedLocaleIsSkippedThenDropped) {
    Locale locale;
    locale.AddString(u"own", u"mine");
    {
        Locale shortLived;
        shortLived.AddString(u"gone", u"was here");
        ASSERT_TRUE(locale.Link(&shortLived));
        EXPECT_EQ(Utf8(locale.GetString(u"gone")), "was here");
    }
    // The lookup passes over the dead link without removing it, which is why the count is still 1
    // afterwards.
    EXPECT_EQ(Utf8(locale.GetString(u"gone")), "gone");
    EXPECT_EQ(locale.GetLinkCount(), 1u);

    Locale other;
    ASSERT_TRUE(locale.Link(&other));
    // Linking is the moment when dead links are dropped: one dead link goes and one new link
    // comes, so the count is 1 and not 2.
    EXPECT_EQ(locale.GetLinkCount(), 1u);
}

TEST_F(StringTables, TableFromAnyFileCanBeLinked) {
    WriteUtf16File(u"\\Storage\\extra.xml", XliffDocument({{"weather", "Wetter"}}));
    Locale locale;
    boost::shared_ptr<Language> table = Language::Create(u"\\Storage\\extra.xml");
    ASSERT_TRUE(table);
    ASSERT_TRUE(locale.Link(table));
    EXPECT_EQ(Utf8(locale.GetString(u"weather")), "Wetter");

    // A file that does not load still makes a (empty) table.
    boost::shared_ptr<Language> empty = Language::Create(u"\\Storage\\missing.xml");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetCount(), 0u);

    // The link does not keep the table alive. Once the caller gives up its last pointer the text
    // is gone, so whoever links a table has to hold on to it.
    table.reset();
    EXPECT_EQ(Utf8(locale.GetString(u"weather")), "weather");
}

TEST_F(StringTables, CreateWithoutPathRaisesTheAssertion) {
    // The handler is connected as a plain function pointer, so the lambda cannot capture and needs
    // a static list. The list outlives the test body, hence the clear before use.
    static std::vector<std::u16string> traces;
    traces.clear();
    auto record = +[](const char16_t* text) { traces.emplace_back(text); };
    ASSERT_TRUE(nuvex::Debug::OnTrace.Connect(record));
    EXPECT_FALSE(Language::Create(nullptr));
    // Disconnecting comes before the assertions, since an ASSERT that fails leaves the test at
    // once and the handler would stay connected for the tests after it.
    nuvex::Debug::OnTrace.Disconnect(record);

    // The index in the next check is valid only if exactly one trace arrived, so this has to be an
    // ASSERT.
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find(u"wszPath in .\\src\\Language at line 21"), std::u16string::npos)
        << BString(traces[0].c_str());
}

TEST_F(StringTables, AddStringWritesTheOwnTableSharedByCopies) {
    Locale locale;
    // An empty id is refused, while an id that exists already is accepted and takes the new text.
    EXPECT_FALSE(locale.AddString(u"", u"x"));
    EXPECT_TRUE(locale.AddString(u"name", u"Anna"));
    EXPECT_TRUE(locale.AddString(u"name", u"Berta"));
    EXPECT_EQ(Utf8(locale.GetString(u"name")), "Berta");

    Locale copy(locale);
    copy.AddString(u"shared", u"seen by both");
    EXPECT_EQ(Utf8(locale.GetString(u"shared")), "seen by both");
    // Copies share the strings but not the settings: the original keeps its default directory when
    // the copy gets another.
    copy.SetDirectory(u"other\\");
    EXPECT_EQ(locale.GetDirectory(), BString(u".\\locales\\"));
}

namespace {

// Reads the package written by write through the reader made by make and
// loads the locale from its "Movie" node.
struct PackageForm {
    const char* name;
    const char16_t* path;
    // A pointer to a member function, so that the same writer object can be stored in either form.
    bool (nuvex::testing::PackageWriter::*write)(std::u16string_view) const;
    // Makes a new reader for each load, so that nothing is carried over between packages.
    std::function<std::unique_ptr<nuvex::IDeserializer>()> make;
};

// Both paths have the same folder and the base name "home", so the two forms lead to the same
// language files although their extensions differ.
const PackageForm kForms[] = {
    {"binary", u"\\Windows\\App\\home.nuvex", &nuvex::testing::PackageWriter::WriteBinary,
     [] { return std::make_unique<nuvex::BinaryDeserializer>(); }},
    {"xml", kPackage, &nuvex::testing::PackageWriter::WriteXml,
     [] { return std::make_unique<nuvex::XmlDeserializer>(); }},
};

// The reader is destroyed on return, so the node has to stand without it; a binary node does so by
// holding a reference to the package bytes. The checks are EXPECT because ASSERT cannot be used in
// a function that returns a value. If a step fails, the node may be null.
boost::intrusive_ptr<nuvex::IDeserializerNode> LoadMovie(const PackageForm& form,
                                                         const nuvex::testing::PackageWriter& writer) {
    EXPECT_TRUE((writer.*form.write)(form.path));
    std::unique_ptr<nuvex::IDeserializer> reader = form.make();
    EXPECT_TRUE(reader->Load(form.path));
    boost::intrusive_ptr<nuvex::IDeserializerNode> movie;
    EXPECT_TRUE(reader->GetNode(NameHash(u"Movie"), movie));
    return movie;
}

}  // namespace

TEST_F(StringTables, LoadTakesTheLocaleDirectoryFromThePackage) {
    // The text differs from the "Hallo" of the fixture's German file, so finding it proves that
    // the directory came from the package.
    WriteUtf16File(u"\\Windows\\App\\strings\\de-de\\home.de-de.xml", XliffDocument({{"hello", "Servus"}}));
    for (const PackageForm& form : kForms) {
        SCOPED_TRACE(form.name);
        nuvex::testing::PackageWriter writer;
        // The directory is the value named Value under the path Movie, Locale, Directory.
        writer.Child(u"Movie").Child(u"Locale").Child(u"Directory").Value(u"Value", u"strings\\");

        Locale locale;
        ASSERT_TRUE(locale.Load(LoadMovie(form, writer), u"de-de", form.path));
        EXPECT_EQ(locale.GetDirectory(), BString(u"strings\\"));
        EXPECT_EQ(locale.GetCode(), BString(u"de-de"));
        EXPECT_EQ(Utf8(locale.GetString(u"hello")), "Servus");
        // The node is a good one in both calls, so the null code and the null path are each a
        // reason to fail by themselves.
        EXPECT_FALSE(locale.Load(LoadMovie(form, writer), nullptr, form.path));
        EXPECT_FALSE(locale.Load(LoadMovie(form, writer), u"de-de", nullptr));
    }
}

TEST_F(StringTables, LoadWithoutLocaleDirectoryFailsButKeepsCodeAndPath) {
    for (const PackageForm& form : kForms) {
        SCOPED_TRACE(form.name);
        // One package has no Locale node at all; the other has the whole path of nodes but no
        // value named Value at its end. Both must count as a package without a directory.
        nuvex::testing::PackageWriter plain;
        plain.Child(u"Movie").Value(u"Name", u"no locale here");
        nuvex::testing::PackageWriter noValue;
        noValue.Child(u"Movie").Child(u"Locale").Child(u"Directory").Value(u"Other", u"x\\");

        for (const nuvex::testing::PackageWriter* writer : {&plain, &noValue}) {
            Locale locale;
            EXPECT_FALSE(locale.Load(LoadMovie(form, *writer), u"de-de", kPackage));
            EXPECT_EQ(locale.GetCode(), BString(u"de-de"));
            EXPECT_EQ(locale.GetDirectory(), BString(u".\\locales\\"));
            // The stored path lets the shell set the code afterwards.
            ASSERT_TRUE(locale.Set(u"de-de"));
            EXPECT_EQ(Utf8(locale.GetString(u"hello")), "Hallo");
        }
    }
}
