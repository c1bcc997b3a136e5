// The XML reader on hand-written documents: the file requirements, the text
// formats of each value type and base64 blobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PackageTestSupport.h"
#include "corvane/XmlNesting.h"
#include "nuvex/XmlDeserializer.h"
#include "platform/crt.h"
#include "platform/device.h"
#include "platform/utf.h"

namespace {

using namespace package_test;
using nuvex::DeserializerNodeList;
using nuvex::DeserializerNodePtr;

// Elements and attributes are both looked up by the hash of their name, so the tests pass and
// compare keys like this one instead of text.
const uint32_t kMovie = NameHash(u"Movie");

// The first top-level "Movie" of a document.
DeserializerNodePtr MovieOf(const std::u16string& text) {
    // The reader goes out of scope on return, so the node handed back has to keep the parsed
    // document alive by itself. The checks are EXPECT because ASSERT cannot leave a function that
    // returns a value; after a failure the result may be null, so a caller that dereferences it
    // should assert it first.
    bool loaded = false;
    auto reader = LoadXml(XmlFile(text), &loaded);
    EXPECT_TRUE(loaded);
    DeserializerNodePtr movie;
    EXPECT_TRUE(reader->GetNode(kMovie, movie));
    return movie;
}

TEST(XmlReader, FileNeedsAByteOrderMarkAndWellFormedXml) {
    platform::ScopedDeviceRoot root;
    const std::u16string text = u"<Movie Name=\"Main\"/>";
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\ui\\marked.nx", XmlFile(text)));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\ui\\plain.nx", Utf16(text)));
    // The text bytes are the same as in plain.nx and only the mark in front is added, so the text
    // itself is not byte-swapped to match the mark.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\ui\\swapped.nx", "\xfe\xff" + Utf16(text)));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\ui\\empty.nx", ""));
    // Scene is never closed and the last tag lacks its '>'. The file is built by XmlFile like
    // marked.nx, so it is the markup that makes this load fail.
    ASSERT_TRUE(
        platform::WriteDeviceFile(u"\\ui\\broken.nx", XmlFile(u"<Movie Name=\"Main\"><Scene></Movie")));

    nuvex::XmlDeserializer reader;
    EXPECT_TRUE(reader.Load(u"\\ui\\marked.nx"));
    DeserializerNodePtr movie;
    // This node comes from the first load and is held across all the later ones, which is what the
    // last check of the test relies on.
    EXPECT_TRUE(reader.GetNode(kMovie, movie));
    EXPECT_EQ(movie->GetDirectory(), nuvex::BString(u"\\ui\\"));
    EXPECT_TRUE(reader.Load(u"\\ui\\swapped.nx")) << "either mark is accepted";
    EXPECT_FALSE(reader.Load(u"\\ui\\plain.nx"));
    EXPECT_FALSE(reader.Load(u"\\ui\\empty.nx"));
    EXPECT_FALSE(reader.Load(u"\\ui\\missing.nx"));
    EXPECT_FALSE(reader.Load(nullptr));
    EXPECT_FALSE(reader.Load(u"\\ui\\broken.nx")) << "a parse error fails the load";
    // The last load that succeeded, swapped.nx, did contain a Movie. Finding none here shows that
    // a failed load does not leave the earlier document readable.
    DeserializerNodePtr none;
    EXPECT_FALSE(reader.GetNode(kMovie, none));

    // Nodes keep their document after the reader moved on.
    nuvex::BString name;
    EXPECT_TRUE(movie->GetString(NameHash(u"Name"), name));
    EXPECT_EQ(name, nuvex::BString(u"Main"));
}

// A package nested past the readers' limit is refused,
// however deep, instead of exhausting the stack, from memory as from a file.
TEST(XmlReader, PackagesNestedTooDeeplyAreRefused) {
    platform::ScopedDeviceRoot root;
    // Loads one text from memory and again from a file with the same bytes, and checks that both
    // agree. The result returned is the one from memory, so a single expectation at the call
    // covers both routes.
    auto loads = [](const std::u16string& text) {
        bool loaded = false;
        LoadXml(XmlFile(text), &loaded);
        EXPECT_TRUE(platform::WriteDeviceFile(u"\\ui\\nested.nx", XmlFile(text)));
        EXPECT_EQ(nuvex::XmlDeserializer().Load(u"\\ui\\nested.nx"), loaded);
        return loaded;
    };
    // Names beyond ASCII are converted apart from the rest of the text and
    // their '<' counted there.
    for (const std::u16string name : {u"Scene", u"Sc\u00e8ne", u"\U0001F600"}) {
        // Movie is the first level, so both loops start at 1 and add depth - 1 elements: depth 3
        // gives Movie, Scene, Scene and then the closing tags in reverse.
        auto nested = [&](size_t depth) {
            std::u16string text = u"<Movie>";
            for (size_t i = 1; i < depth; ++i) text += u"<" + name + u">";
            for (size_t i = 1; i < depth; ++i) text += u"</" + name + u">";
            return text + u"</Movie>";
        };
        // The limit is inclusive: exactly kMaxXmlNesting levels load and one more is refused. The
        // depth of 100000 checks that refusal still comes as an ordinary false when the input is
        // far beyond the limit.
        EXPECT_TRUE(loads(nested(corvane::kMaxXmlNesting)));
        for (const size_t depth : {corvane::kMaxXmlNesting + 1, size_t(100000)})
            EXPECT_FALSE(loads(nested(depth))) << depth;
    }
    // Markup the parser reads otherwise than a plain scan, before 60,000
    // elements left open.
    std::u16string open;
    for (int i = 0; i < 60000; ++i) open += u"<Scene>";
    // Both heads hold a single unpaired quote. A scan that took it for the start of a string would
    // run over the open elements without counting them. These texts are malformed as well as deep,
    // so what matters besides the false result is that the load returns at all.
    for (const std::u16string head : {u"<e><\"><C/></></>", u"<!DOCTYPE a \"x>"})
        EXPECT_FALSE(loads(head + u"<Movie>" + open));
}

// Files are read a block at a time: a pair of surrogates split between two
// blocks, and a 0 unit far into the file, read as they do from memory.
TEST(XmlReader, LargeFilesReadAsTheirText) {
    platform::ScopedDeviceRoot root;
    // Each character is a surrogate pair, so the value is 600,000 units long. The x in the second
    // text shifts every pair by one unit: a block boundary at an even byte offset that falls
    // between two pairs in one text falls inside a pair in the other.
    std::u16string value;
    for (int i = 0; i < 300000; ++i) value += u"\U0001F600";
    for (const std::u16string& text :
         {u"<Movie Name=\"" + value + u"\"/>", u"<Movie Name=\"x" + value + u"\"/>"}) {
        for (const bool endsAtZero : {false, true}) {
            std::string file = XmlFile(text);
            // The two zero bytes form one 0 unit. What follows would add a second Movie and stray
            // text, so the single top-level node counted below shows that reading ends at the
            // zero.
            if (endsAtZero) file += std::string("\0\0", 2) + Utf16(u"<Movie/>junk");
            ASSERT_TRUE(platform::WriteDeviceFile(u"\\ui\\large.nx", file));
            nuvex::XmlDeserializer reader;
            ASSERT_TRUE(reader.Load(u"\\ui\\large.nx")) << endsAtZero;
            DeserializerNodePtr movie;
            ASSERT_TRUE(reader.GetNode(kMovie, movie));
            nuvex::BString name;
            ASSERT_TRUE(movie->GetString(NameHash(u"Name"), name));
            // The opening up to and including the first quote takes 13 units and the closing quote
            // with "/>" takes 3, so dropping 16 units in all leaves just the value.
            EXPECT_EQ(name, nuvex::BString(text.substr(13, text.size() - 16)));
            DeserializerNodeList all;
            EXPECT_TRUE(reader.GetAllNodes(all));
            EXPECT_EQ(all.size(), 1u);
        }
    }
}

// Names are hashed once per distinct spelling; names that share their first
// bytes, or differ only in length, keep their own keys.
TEST(XmlReader, EveryNameKeepsItsOwnKey) {
    std::u16string text = u"<Movie>";
    std::vector<std::u16string> names;
    // The stems have 1, 8, 16 and 20 characters and each begins the next one; with four tails they
    // give sixteen names. Abcdefghx and Abcdefghy, for example, part only at the ninth character.
    for (const std::u16string stem : {u"A", u"Abcdefgh", u"Abcdefghijklmnop", u"Abcdefghijklmnopqrst"})
        for (const std::u16string tail : {u"", u"x", u"y", u"xy"}) names.push_back(stem + tail);
    // Each name serves as an element and as its attribute, so the same key is tried in both kinds
    // of lookup.
    for (const auto& name : names) text += u"<" + name + u" " + name + u"=\"1\"/>";
    text += u"</Movie>";
    const DeserializerNodePtr movie = MovieOf(text);
    ASSERT_TRUE(movie);
    for (const auto& name : names) {
        DeserializerNodeList found;
        EXPECT_TRUE(movie->GetNodes(NameHash(name.c_str()), found));
        // Two names sharing a key would put two nodes in this list, and a wrong key would leave it
        // empty. The names are plain ASCII, so narrowing them for the message loses nothing.
        ASSERT_EQ(found.size(), 1u) << std::string(name.begin(), name.end());
        nuvex::BString value;
        EXPECT_TRUE(found[0]->GetString(NameHash(name.c_str()), value));
    }
}

TEST(XmlReader, DocumentAndElements) {
    bool loaded = false;
    // Standard XML allows one top-level element; this reader takes several, here one Library and
    // two Movie elements.
    auto reader = LoadXml(XmlFile(u"<?xml version=\"1.0\"?><Library A=\"1\"/><!-- note --><Movie>"
                                  u"<Scene/><Property/><Scene/></Movie><Movie/>"),
                          &loaded);
    ASSERT_TRUE(loaded);
    DeserializerNodePtr movie;
    ASSERT_TRUE(reader->GetNode(kMovie, movie)) << "found when it is not the first element";
    EXPECT_EQ(movie->GetFormat(), 1);
    EXPECT_EQ(movie->GetKey(), kMovie);
    DeserializerNodeList movies, all, scenes;
    EXPECT_TRUE(reader->GetNodes(kMovie, movies));
    EXPECT_EQ(movies.size(), 2u);
    // The count covers Library and both Movies; the XML declaration and the comment between them
    // yield no nodes.
    EXPECT_TRUE(reader->GetAllNodes(all));
    EXPECT_EQ(all.size(), 3u);
    EXPECT_TRUE(movie->GetNodes(NameHash(u"Scene"), scenes));
    EXPECT_EQ(scenes.size(), 2u);

    // The root is a node above the top-level elements and not one of them: its key is 0, and its
    // children are the same three elements in document order.
    DeserializerNodePtr root;
    ASSERT_TRUE(reader->GetRootNode(root));
    EXPECT_EQ(root->GetKey(), 0u);
    DeserializerNodeList top;
    EXPECT_TRUE(root->GetAllNodes(top));
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0]->GetKey(), NameHash(u"Library"));
}

TEST(XmlReader, TextOutsideLatin1) {
    const std::u16string name = u"\u5c4f\u5e55";  // an element name in Chinese
    DeserializerNodePtr movie = MovieOf(
        u"<Movie \u540d\u524d=\"\u3053\u3093\u306b\u3061\u306f\" Title=\""
        u"\ud55c\uad6d\uc5b4 \U0001F600\"><" +
        name + u" Value=\"\u0100\u4e00\"/></Movie>");
    nuvex::BString text;
    EXPECT_TRUE(movie->GetString(NameHash(u"\u540d\u524d"), text));
    EXPECT_EQ(text, nuvex::BString(u"\u3053\u3093\u306b\u3061\u306f"));
    const char16_t* title = nullptr;
    // The title ends in a surrogate pair, so GetText is also checked on a character that takes two
    // units.
    ASSERT_TRUE(movie->GetText(NameHash(u"Title"), title));
    EXPECT_EQ(std::u16string(title), u"\ud55c\uad6d\uc5b4 \U0001F600");
    DeserializerNodePtr child;
    ASSERT_TRUE(movie->GetNode(NameHash(name), child));
    EXPECT_EQ(child->GetKey(), NameHash(name));
    EXPECT_TRUE(child->GetString(NameHash(u"Value"), text));
    EXPECT_EQ(text, nuvex::BString(u"\u0100\u4e00"));
}

// Text beyond ASCII read wherever it falls among the ASCII around it: lone
// surrogates become U+FFFD and a pair after one stays whole, as the kernel's
// conversion reads them.
TEST(XmlReader, SurrogatesReadAlikeAtEveryPlace) {
    for (const std::u16string tail :
         {u"\xD83D\xD83D\xDE00", u"\xD83D\xD83D\xD83D\xDE00x", u"\xDE00\xD83D", u"\xD83D"}) {
        // Moving the tail through 40 positions makes it start at each offset of any group of up to
        // 40 units that a faster path for ASCII might take at once.
        for (size_t pad = 0; pad < 40; ++pad) {
            const std::u16string value = std::u16string(pad, u'a') + tail + u"b";
            const DeserializerNodePtr movie = MovieOf(u"<Movie Name=\"" + value + u"\"/>");
            ASSERT_TRUE(movie);
            nuvex::BString text;
            EXPECT_TRUE(movie->GetString(NameHash(u"Name"), text));
            // A round trip through UTF-8 supplies the expected text: with no padding, a lone D83D
            // before the b comes back as U+FFFD and b.
            EXPECT_EQ(text, nuvex::BString(platform::Utf8ToUtf16(platform::Utf16ToUtf8(value)))) << pad;
        }
    }
}

TEST(XmlReader, BooleansAndFirstAttribute) {
    DeserializerNodePtr movie =
        MovieOf(u"<Movie A=\"True\" B=\"true\" C=\"1\" D=\"\" A=\"False\" N=\"12px\" M=\" -7\" X=\"x\"/>");
    struct Case {
        const char16_t* name;
        bool expected;
    };
    // The comparison is exact: "True" is true, while "true", "1" and the empty text are false but
    // still count as found. A occurs twice in the element, and the expected true shows that the
    // first one wins over the later "False".
    for (const Case& c : {Case{u"A", true}, Case{u"B", false}, Case{u"C", false}, Case{u"D", false}}) {
        // The flag starts as the opposite of the expected value, so a call that returned true
        // without writing it would be noticed.
        bool flag = !c.expected;
        EXPECT_TRUE(movie->GetBool(NameHash(c.name), flag));
        EXPECT_EQ(flag, c.expected) << std::u16string(c.name).size();
    }
    bool flag = true;
    EXPECT_FALSE(movie->GetBool(NameHash(u"Missing"), flag));
    EXPECT_TRUE(flag);

    int number = 0;
    EXPECT_TRUE(movie->GetInt(NameHash(u"N"), number));
    EXPECT_EQ(number, 12) << "text after the number is ignored";
    EXPECT_TRUE(movie->GetInt(NameHash(u"M"), number));
    EXPECT_EQ(number, -7);
    // X holds no digits, so the call fails and the -7 of the previous read must survive.
    EXPECT_FALSE(movie->GetInt(NameHash(u"X"), number));
    EXPECT_EQ(number, -7);

    const char16_t* text = nullptr;
    // An empty attribute is present: it gives an empty string and not a failure.
    ASSERT_TRUE(movie->GetText(NameHash(u"D"), text));
    EXPECT_EQ(std::u16string(text), u"");
}

TEST(XmlReader, NumbersScanFieldByField) {
    DeserializerNodePtr movie = MovieOf(
        u"<Movie Position=\"0, 65536\" Rect=\"1, 2, 3, 4\" Tint=\"255, 128, 0, 256\" Short=\"1, 2, 3\" "
        u"Size=\"10,20\"/>");
    nuvex::Vector3 position(9, 9, 9);
    // Two of the three fields convert, so the call fails with x and y already overwritten and z
    // still at its initial 9. Callers that need the old value after a failure must keep a copy.
    EXPECT_FALSE(movie->GetVector3(NameHash(u"Position"), position));
    EXPECT_EQ(position, nuvex::Vector3(0, 65536, 9)) << "converted fields stay changed";

    nuvex::Rect rect;
    EXPECT_TRUE(movie->GetRect(NameHash(u"Rect"), rect));
    EXPECT_EQ(rect, nuvex::Rect(1, 2, 3, 4));
    nuvex::RectF rectF;
    EXPECT_TRUE(movie->GetRectF(NameHash(u"Rect"), rectF));
    // The text 4 comes back as the raw word 4, so reading a RectF applies no scaling to its
    // fields.
    EXPECT_EQ(rectF.height.Raw(), 4);
    nuvex::Size size;
    // The blank after the comma is optional: "10,20" reads as well as the spaced lists above.
    EXPECT_TRUE(movie->GetSize(NameHash(u"Size"), size));
    EXPECT_EQ(size.height.Raw(), 20);

    nuvex::Color color;
    EXPECT_TRUE(movie->GetColor(NameHash(u"Tint"), color));
    // The 256 in the last field does not fail the read; it wraps to 0 when stored in a byte.
    EXPECT_EQ(color, nuvex::Color(255, 128, 0, 0));
    color = nuvex::Color(1, 2, 3, 4);
    EXPECT_FALSE(movie->GetColor(NameHash(u"Short"), color));
    EXPECT_EQ(color, nuvex::Color(1, 2, 3, 4)) << "a colour is written only when complete";
}

// Plainly written numbers are read without the scanner; whatever the text,
// the words are the scanner's.
TEST(XmlReader, NumbersReadAsTheScannerReadsThem) {
    const std::u16string texts[] = {u"-5, 0, 123456789",
                                    u"-0, 007, -123456789",
                                    u"1234567890, 1, 2",
                                    u"+1, 2, 3",
                                    u" 1, 2, 3",
                                    u"1,2,3",
                                    u"1,  2, 3",
                                    u"1, 2, 3 ",
                                    u"1, 2, 3, 4",
                                    u"1, 2",
                                    u"1, -, 3",
                                    u"-2147483648, 2147483647, 0",
                                    u"",
                                    u"1, 2, x"};
    for (const std::u16string& text : texts) {
        DeserializerNodePtr movie = MovieOf(u"<Movie Value=\"" + text + u"\"/>");
        // Both sides start from 7, 8, 9, so fields that are never reached compare equal: "1, 2"
        // must leave 1, 2, 9 and report failure in both.
        int32_t expected[3] = {7, 8, 9};
        const bool scanned =
            u16sscanf(text.c_str(), u"%d, %d, %d", &expected[0], &expected[1], &expected[2]) == 3;
        nuvex::Vector3 value(7, 8, 9);
        EXPECT_EQ(movie->GetVector3(NameHash(u"Value"), value), scanned) << platform::Utf16ToUtf8(text);
        EXPECT_EQ(value, nuvex::Vector3(expected[0], expected[1], expected[2]))
            << platform::Utf16ToUtf8(text);
        int number = 5;
        int first = 5;
        // One field can succeed where three fail: "1, 2, x" yields 1 here.
        const bool one = u16sscanf(text.c_str(), u"%d", &first) == 1;
        EXPECT_EQ(movie->GetInt(NameHash(u"Value"), number), one) << platform::Utf16ToUtf8(text);
        EXPECT_EQ(number, first) << platform::Utf16ToUtf8(text);
    }
}

TEST(XmlReader, Base64Blobs) {
    // XML turns a literal line break in an attribute into a blank, so the breaks in Spaced are
    // written as character references to reach the decoder as line feeds.
    DeserializerNodePtr movie = MovieOf(
        u"<Movie Three=\"QUJD\" Two=\"QUI=\" One=\"QQ==\" Empty=\"\" Short=\"QUJ\" Bad=\"!!!!\" "
        u"Padded=\"QUJDQUJD=\" Spaced=\"QUJD&#10;&#10;&#10;&#10;\"/>");
    struct Case {
        const char16_t* name;
        bool found;
        std::string bytes;
    };
    // Four characters carry three bytes and each '=' takes one away, so QUI= gives two and QQ==
    // one. Text that yields no bytes, the empty one included, is reported as not found.
    const Case cases[] = {
        {u"Three", true, "ABC"},
        {u"Two", true, "AB"},
        {u"One", true, "A"},
        {u"Empty", false, ""},
        {u"Short", false, ""},
        {u"Bad", false, ""},
        // Nine units size the blob for five bytes; the decoder must stop there
        // rather than write the sixth.
        {u"Padded", true, "ABCAB"},
        // Line breaks are skipped: the blob is trimmed to what was decoded.
        {u"Spaced", true, "ABC"},
    };
    for (const Case& c : cases) {
        nuvex::Blob blob;
        EXPECT_EQ(movie->GetBlob(NameHash(c.name), blob), c.found) << std::u16string(c.name).size();
        // For the failing cases the expected bytes are empty, so this also checks that the blob
        // was left with size 0.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize()), c.bytes);
    }
}

TEST(XmlReader, NodeWithoutElementAnswersNothing) {
    // With a null element, lookups fail and leave their output alone, and the key is 0 as it is
    // for the document root.
    nuvex::XmlDeserializerNode node(nuvex::BString(u"\\"), nullptr, 0);
    int number = 3;
    EXPECT_FALSE(node.GetInt(NameHash(u"A"), number));
    EXPECT_EQ(number, 3);
    DeserializerNodeList all;
    EXPECT_FALSE(node.GetAllNodes(all));
    EXPECT_EQ(node.GetKey(), 0u);
}

}  // namespace
