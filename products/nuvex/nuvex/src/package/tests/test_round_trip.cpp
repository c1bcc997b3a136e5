// One tree written as ".nuvex" and as ".nx" must read back the same through
// the node interface, whichever reader the loader picks.
#include <gtest/gtest.h>

#include <cstring>
#include <lua.hpp>
#include <memory>
#include <sstream>
#include <string>

#include "nuvex/Binary.h"
#include "nuvex/PackageTrailer.h"
#include "nuvex/XmlDeserializer.h"
#include "nuvex/testing/PackageWriter.h"
#include "platform/device.h"
#include "platform/lua_runtime.h"
#include "platform/utf.h"

namespace {

using corvane::fixed;
using nuvex::DeserializerNodeList;
using nuvex::DeserializerNodePtr;

// The last character lies outside the basic plane and takes two UTF-16 units, so a reader or
// writer that treats one unit as one character would damage it.
constexpr char16_t kCjkTitle[] = u"中文标题 日本語のタイトル 한국어 제목 \U0001F600";
// The first byte is 0, so this has to be handled with an explicit length; sizeof counts the
// literal's own terminator as well, which is why users take one off and get 5.
constexpr char kBlobBytes[] = "\x00\x01\x7f\x80\xff";
// Returns a number and a string, so running the loaded script shows that it arrived whole; called
// without arguments, a and b are simply nil.
constexpr char kScript[] = "local a, b = ... return 6 * 7, 'done'";

// Takes the raw 16.16 word, not a whole number: F(98304) is 98304 / 65536 = 1.5, and F(-1) is the
// smallest step below zero.
fixed F(int32_t word) {
    return fixed::FromRaw(word);
}

// Fills the writer with the tree that the tests below assert in detail: two top-level nodes, Movie
// and Library, with everything else under Movie. A change to a value, a count or the order here
// has to be carried into those assertions.
void BuildTree(nuvex::testing::PackageWriter& writer) {
    auto& movie = writer.Child(u"Movie");
    // Width is written twice, 480 first and 999 last, so a reader that let the last match win
    // would be caught. Markup holds the characters that XML has to escape, and Empty is present
    // with no text.
    movie.Value(u"Name", u"Main")
        .Value(u"Width", 480)
        .Value(u"Visible", true)
        .Value(u"Hidden", false)
        .Value(u"Scale", F(98304))
        .Value(u"Position", nuvex::Vector3(65536, -131072, 7))
        .Value(u"Offset", nuvex::Vector2(F(-1), F(0x7fffffff)))
        .Value(u"Bounds", nuvex::RectF(F(1), F(2), F(3), F(-4)))
        .Value(u"Scissor", nuvex::Rect(-5, 6, 70, 80))
        .Value(u"Size", nuvex::Size(F(100 << 16), F(50 << 16)))
        .Value(u"Tint", nuvex::Color(255, 128, 0, 64))
        .Blob(u"Data", std::string_view(kBlobBytes, sizeof(kBlobBytes) - 1))
        .Value(u"Title", kCjkTitle)
        .Value(u"Markup", u"a<b & \"c\" >\n\tend")
        .Value(u"Empty", u"")
        .Value(u"Width", 999);
    // A node that shares its key with a value.
    movie.Child(u"Width").Value(u"Kind", u"node");
    auto& scene = movie.Child(u"Scene");
    scene.Value(u"Name", u"Home");
    // The three Property nodes have the same key and the same values; only the frame number two
    // levels further down, 0, 1 or 2, tells them apart, which is what lets a test check their
    // order.
    for (int frame = 0; frame < 3; ++frame) {
        auto& property = scene.Child(u"Property");
        property.Value(u"Name", u"Position").Value(u"Animated", true);
        property.Child(u"Keyframes")
            .Child(u"Keyframe")
            .Value(u"Frame", frame)
            .Value(u"Value", nuvex::Vector3(frame << 16, 0, 0));
    }
    // Script and Tail follow the three properties, so they are children 3 and 4 of Scene. Tail has
    // neither values nor children and must still be listed.
    scene.Child(u"Script").Script(u"Value", kScript);
    scene.Child(u"Tail");
    writer.Child(u"Library").Value(u"Name", u"Shared");
}

// Everything the node interface tells about a tree, as text: equal texts mean
// the two readers agree on every value and on the order of every node.
void Describe(const nuvex::IDeserializerNode& node, std::ostringstream& out, int depth) {
    // Writes the node's own line first and its children after it, indented by two more spaces per
    // level, so both nesting and sibling order show up in the text. Names cannot be read back from
    // a node, so the key is printed as its number.
    out << std::string(size_t(depth) * 2, ' ') << node.GetKey() << " {";
    int number = 0;
    // A value is printed only when its getter answers true, so one that a single reader misses
    // makes the texts differ. The output variables can be reused between calls because a failed
    // getter leaves them alone and nothing is printed from them.
    if (node.GetInt(NameHash(u"Width"), number)) out << " Width=" << number;
    if (node.GetInt(NameHash(u"Frame"), number)) out << " Frame=" << number;
    if (node.GetInt(NameHash(u"Scale"), number)) out << " Scale=" << number;
    bool flag = false;
    for (const char16_t* name : {u"Visible", u"Hidden", u"Animated"}) {
        if (node.GetBool(NameHash(name), flag)) out << " " << platform::Utf16ToUtf8(name) << "=" << flag;
    }
    nuvex::BString text;
    // Quotes around the text keep an empty string, printed as Empty='', apart from a missing one,
    // which prints nothing. A script's "Value" is left out, since its content differs between the
    // two forms by design.
    for (const char16_t* name : {u"Name", u"Title", u"Markup", u"Empty", u"Kind"}) {
        if (node.GetString(NameHash(name), text))
            out << " " << platform::Utf16ToUtf8(name) << "='" << text.ToUtf8() << "'";
    }
    nuvex::Vector3 v3;
    if (node.GetVector3(NameHash(u"Position"), v3))
        out << " Position=" << v3.GetX().Raw() << "," << v3.GetY().Raw() << "," << v3.GetZ().Raw();
    // Only key frames hold a vector "Value"; a script's "Value" is a chunk.
    if (node.GetKey() == NameHash(u"Keyframe") && node.GetVector3(NameHash(u"Value"), v3))
        out << " Value=" << v3.GetX().Raw() << "," << v3.GetY().Raw() << "," << v3.GetZ().Raw();
    nuvex::Vector2 v2;
    if (node.GetVector2(NameHash(u"Offset"), v2)) out << " Offset=" << v2.x.Raw() << "," << v2.y.Raw();
    nuvex::RectF rf;
    if (node.GetRectF(NameHash(u"Bounds"), rf))
        out << " Bounds=" << rf.x.Raw() << "," << rf.y.Raw() << "," << rf.width.Raw() << ","
            << rf.height.Raw();
    nuvex::Rect r;
    if (node.GetRect(NameHash(u"Scissor"), r))
        out << " Scissor=" << r.x << "," << r.y << "," << r.width << "," << r.height;
    nuvex::Size size;
    if (node.GetSize(NameHash(u"Size"), size))
        out << " Size=" << size.width.Raw() << "," << size.height.Raw();
    nuvex::Color color;
    if (node.GetColor(NameHash(u"Tint"), color))
        out << " Tint=" << int(color.red) << "," << int(color.green) << "," << int(color.blue) << ","
            << int(color.alpha);
    nuvex::Blob blob;
    if (node.GetBlob(NameHash(u"Data"), blob)) {
        out << " Data=";
        // The cast prints each byte as a number instead of a character, so the fixture's blob
        // reads 0.1.127.128.255. in the text.
        for (uint32_t i = 0; i < blob.GetSize(); ++i) out << int(blob.GetData()[i]) << ".";
    }
    out << " }\n";
    DeserializerNodeList children;
    EXPECT_TRUE(node.GetAllNodes(children));
    for (const DeserializerNodePtr& child : children) Describe(*child, out, depth + 1);
}

// Starts from the top-level nodes rather than from a root node, because the binary reader has none
// to give.
std::string Describe(nuvex::IDeserializer& document) {
    std::ostringstream out;
    DeserializerNodeList top;
    EXPECT_TRUE(document.GetAllNodes(top));
    for (const DeserializerNodePtr& node : top) Describe(*node, out, 0);
    return out.str();
}

// One reader under test: the path to open, and the folder and format number its nodes must then
// report.
struct Form {
    const char* name;
    const char16_t* path;
    const char16_t* directory;
    int format;
};

// GoogleTest finds this overload by argument lookup and uses it to show the parameter in its
// messages, in place of a dump of the struct's bytes.
void PrintTo(const Form& form, std::ostream* out) {
    *out << form.name;
}

class RoundTripTest : public ::testing::TestWithParam<Form> {
protected:
    // Both files are written for each run although only one is opened, so the two forms start from
    // the same device contents. A failed assertion here also keeps the test body from running, so
    // the bodies can use the document and the movie node without checking them.
    void SetUp() override {
        BuildTree(m_writer);
        ASSERT_TRUE(m_writer.WriteBinary(u"\\ui\\Main.nuvex"));
        ASSERT_TRUE(m_writer.WriteXml(u"\\ui\\Main.nx"));
        m_document = Open(GetParam().path);
        ASSERT_TRUE(m_document);
        ASSERT_TRUE(m_document->GetNode(NameHash(u"Movie"), m_movie));
    }

    // Chooses the reader by a case-sensitive search for ".nuvex" in the path; every other path,
    // "main.NX" included, goes to the XML reader. Answers null when the load fails.
    static std::unique_ptr<nuvex::IDeserializer> Open(const char16_t* path) {
        std::unique_ptr<nuvex::IDeserializer> document;
        if (std::u16string_view(path).find(u".nuvex") != std::u16string_view::npos)
            document = std::make_unique<nuvex::BinaryDeserializer>();
        else
            document = std::make_unique<nuvex::XmlDeserializer>();
        if (!document->Load(path)) return nullptr;
        return document;
    }

    // Members are destroyed in reverse order, so the movie node and the document are released
    // before the device root goes away.
    platform::ScopedDeviceRoot m_root;
    nuvex::testing::PackageWriter m_writer;
    std::unique_ptr<nuvex::IDeserializer> m_document;
    DeserializerNodePtr m_movie;
};

// Each getter is tried on the one Movie node, so the values also have to be found among many
// neighbours of other types.
TEST_P(RoundTripTest, EveryValueTypeReadsBack) {
    const nuvex::IDeserializerNode& movie = *m_movie;
    EXPECT_EQ(movie.GetFormat(), GetParam().format);
    EXPECT_EQ(movie.GetKey(), NameHash(u"Movie"));
    EXPECT_EQ(movie.GetDirectory(), nuvex::BString(GetParam().directory));

    int number = 0;
    EXPECT_TRUE(movie.GetInt(NameHash(u"Width"), number));
    EXPECT_EQ(number, 480) << "the first of two values with one name wins";
    // A fixed-point value can be read as an integer in both forms, and gives its raw word: 98304,
    // not 1.
    EXPECT_TRUE(movie.GetInt(NameHash(u"Scale"), number));
    EXPECT_EQ(number, 98304);
    bool flag = false;
    EXPECT_TRUE(movie.GetBool(NameHash(u"Visible"), flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(movie.GetBool(NameHash(u"Hidden"), flag));
    EXPECT_FALSE(flag);
    nuvex::Vector3 position;
    EXPECT_TRUE(movie.GetVector3(NameHash(u"Position"), position));
    EXPECT_EQ(position, nuvex::Vector3(65536, -131072, 7));
    nuvex::Vector2 offset;
    EXPECT_TRUE(movie.GetVector2(NameHash(u"Offset"), offset));
    EXPECT_EQ(offset, nuvex::Vector2(F(-1), F(0x7fffffff)));
    nuvex::RectF bounds;
    EXPECT_TRUE(movie.GetRectF(NameHash(u"Bounds"), bounds));
    EXPECT_EQ(bounds, nuvex::RectF(F(1), F(2), F(3), F(-4)));
    nuvex::Rect scissor;
    EXPECT_TRUE(movie.GetRect(NameHash(u"Scissor"), scissor));
    EXPECT_EQ(scissor, nuvex::Rect(-5, 6, 70, 80));
    nuvex::Size size;
    EXPECT_TRUE(movie.GetSize(NameHash(u"Size"), size));
    EXPECT_EQ(size, nuvex::Size(F(100 << 16), F(50 << 16)));
    nuvex::Color tint;
    EXPECT_TRUE(movie.GetColor(NameHash(u"Tint"), tint));
    EXPECT_EQ(tint, nuvex::Color(255, 128, 0, 64));
    nuvex::Blob blob;
    ASSERT_TRUE(movie.GetBlob(NameHash(u"Data"), blob));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize()),
              std::string(kBlobBytes, sizeof(kBlobBytes) - 1));
    nuvex::BString text;
    EXPECT_TRUE(movie.GetString(NameHash(u"Title"), text));
    EXPECT_EQ(text, nuvex::BString(kCjkTitle));
    // An XML parser normally turns a plain newline or tab inside an attribute into a space, so
    // this text survives only if writer and reader agree on escaping them.
    EXPECT_TRUE(movie.GetString(NameHash(u"Markup"), text));
    EXPECT_EQ(text, nuvex::BString(u"a<b & \"c\" >\n\tend"));
    // An empty string counts as found, with length 0; it is not the same as a missing value.
    EXPECT_TRUE(movie.GetString(NameHash(u"Empty"), text));
    EXPECT_EQ(text.length(), 0);

    // A missing value leaves the output alone.
    number = 12;
    EXPECT_FALSE(movie.GetInt(NameHash(u"Missing"), number));
    EXPECT_EQ(number, 12);
}

TEST_P(RoundTripTest, TextIsAlignedAndOutlivesTheDocument) {
    const char16_t* title = nullptr;
    const char16_t* name = nullptr;
    ASSERT_TRUE(m_movie->GetText(NameHash(u"Title"), title));
    ASSERT_TRUE(m_movie->GetText(NameHash(u"Name"), name));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(title) % alignof(char16_t), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(name) % alignof(char16_t), 0u);
    // Asking again must give the same pointer, so a caller may keep the first one and repeated
    // calls do not pile up copies of the text.
    const char16_t* again = nullptr;
    ASSERT_TRUE(m_movie->GetText(NameHash(u"Title"), again));
    EXPECT_EQ(again, title);

    // From here only the movie node holds the package. The texts taken earlier must stay readable,
    // and new child nodes can still be reached and carry the same folder.
    m_document.reset();
    EXPECT_EQ(std::u16string(title), kCjkTitle);
    EXPECT_EQ(std::u16string(name), u"Main");
    DeserializerNodePtr scene;
    ASSERT_TRUE(m_movie->GetNode(NameHash(u"Scene"), scene));
    nuvex::BString sceneName;
    EXPECT_TRUE(scene->GetString(NameHash(u"Name"), sceneName));
    EXPECT_EQ(sceneName, nuvex::BString(u"Home"));
    EXPECT_EQ(scene->GetDirectory(), nuvex::BString(GetParam().directory));
}

TEST_P(RoundTripTest, NodesComeInPackageOrder) {
    // Values and nodes are looked up separately: the key that gives 480 through GetInt gives the
    // child node here.
    DeserializerNodePtr width;
    ASSERT_TRUE(m_movie->GetNode(NameHash(u"Width"), width)) << "a node and a value may share a key";
    nuvex::BString kind;
    EXPECT_TRUE(width->GetString(NameHash(u"Kind"), kind));
    EXPECT_EQ(kind, nuvex::BString(u"node"));

    DeserializerNodePtr scene;
    ASSERT_TRUE(m_movie->GetNode(NameHash(u"Scene"), scene));
    DeserializerNodeList properties;
    ASSERT_TRUE(scene->GetNodes(NameHash(u"Property"), properties));
    ASSERT_EQ(properties.size(), 3u);
    for (int frame = 0; frame < 3; ++frame) {
        DeserializerNodePtr keyframes, keyframe;
        ASSERT_TRUE(properties[frame]->GetNode(NameHash(u"Keyframes"), keyframes));
        ASSERT_TRUE(keyframes->GetNode(NameHash(u"Keyframe"), keyframe));
        int value = -1;
        EXPECT_TRUE(keyframe->GetInt(NameHash(u"Frame"), value));
        EXPECT_EQ(value, frame);
    }
    // The list starts with one null entry to show that it is not cleared. Looking for a key with
    // no match still answers true and adds nothing, unlike GetNode, which answers false.
    DeserializerNodeList none{DeserializerNodePtr()};
    EXPECT_TRUE(scene->GetNodes(NameHash(u"Missing"), none));
    EXPECT_EQ(none.size(), 1u) << "GetNodes appends";

    DeserializerNodeList all;
    ASSERT_TRUE(scene->GetAllNodes(all));
    // Three properties, then Script and Tail.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[3]->GetKey(), NameHash(u"Script"));
    EXPECT_EQ(all[4]->GetKey(), NameHash(u"Tail"));

    DeserializerNodeList top;
    ASSERT_TRUE(m_document->GetNodes(NameHash(u"Library"), top));
    ASSERT_EQ(top.size(), 1u);
    DeserializerNodePtr library;
    EXPECT_TRUE(m_document->GetNode(NameHash(u"Library"), library));
    EXPECT_EQ(library->GetKey(), NameHash(u"Library"));
}

TEST_P(RoundTripTest, ScriptsArePrecompiledInBinaryAndSourceInXml) {
    DeserializerNodePtr scene, script;
    ASSERT_TRUE(m_movie->GetNode(NameHash(u"Scene"), scene));
    ASSERT_TRUE(scene->GetNode(NameHash(u"Script"), script));
    std::string bytes;
    // The format number is what tells a loader which getter to use: a blob with the compiled chunk
    // for 16, a string with the source text otherwise.
    if (script->GetFormat() == 16) {
        nuvex::Blob chunk;
        ASSERT_TRUE(script->GetBlob(NameHash(u"Value"), chunk));
        bytes.assign(reinterpret_cast<const char*>(chunk.GetData()), chunk.GetSize());
        EXPECT_EQ(bytes.substr(0, 8), std::string(platform::kPrecompiledSignature, 8));
    } else {
        nuvex::BString source;
        ASSERT_TRUE(script->GetString(NameHash(u"Value"), source));
        EXPECT_EQ(source.ToUtf8(), kScript);
        bytes = source.ToUtf8();
    }
    lua_State* L = luaL_newstate();
    // The same call takes either form and answers 0 on success; on failure the message is on top
    // of the Lua stack.
    ASSERT_EQ(platform::LoadScriptBuffer(L, bytes, "=script"), 0) << lua_tostring(L, -1);
    // Two results are asked for, so the number lies at -2 and the string at -1. The string belongs
    // to the Lua state and must be compared before the state is closed.
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), 0);
    EXPECT_EQ(lua_tointeger(L, -2), 42);
    EXPECT_STREQ(lua_tostring(L, -1), "done");
    lua_close(L);
}

// The XML path differs in case from the file that was written, so the device has to find it
// regardless of case, while the reported folder keeps the spelling of the path as given.
INSTANTIATE_TEST_SUITE_P(Forms, RoundTripTest,
                         ::testing::Values(Form{"Binary", u"\\ui\\Main.nuvex", u"\\ui\\", 16},
                                           Form{"Xml", u"\\UI\\main.NX", u"\\UI\\", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RoundTrip, BothFormsDescribeTheSameTree) {
    platform::ScopedDeviceRoot root;
    nuvex::testing::PackageWriter writer;
    BuildTree(writer);
    ASSERT_TRUE(writer.WriteBinary(u"\\ui\\Main.nuvex"));
    ASSERT_TRUE(writer.WriteXml(u"\\ui\\Main.nx"));
    nuvex::BinaryDeserializer binary;
    nuvex::XmlDeserializer xml;
    ASSERT_TRUE(binary.Load(u"\\ui\\Main.nuvex"));
    ASSERT_TRUE(xml.Load(u"\\ui\\Main.nx"));
    const std::string described = Describe(binary);
    EXPECT_EQ(described, Describe(xml));
    // Two empty descriptions would be equal too. The last key frame lies four levels below its
    // top-level node, so finding it shows that the whole depth was walked.
    EXPECT_NE(described.find("Frame=2"), std::string::npos);
}

TEST(RoundTrip, XmlFileIsUtf16WithAByteOrderMark) {
    nuvex::testing::PackageWriter writer;
    writer.Child(u"Movie").Value(u"Title", kCjkTitle);
    const std::string bytes = writer.Xml();
    // Must hold before the next steps, since the size is unsigned and taking 2 from a smaller one
    // would wrap to a huge length.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xff\xfe");
    std::u16string text((bytes.size() - 2) / 2, u'\0');
    // Copies the bytes into real UTF-16 storage instead of casting the pointer, which need not be
    // aligned for two-byte units.
    std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
    EXPECT_NE(text.find(kCjkTitle), std::u16string::npos) << "text outside Latin-1 is written as itself";
}

// The shell's test of a root package: the last two 32-byte blocks match
// through the key.
bool PassesTrailerTest(const std::string& bytes) {
    if (bytes.size() < 32) return true;
    // Both blocks together need 64 bytes; without this check the pointer below would start before
    // the buffer.
    if (bytes.size() < 64) return false;
    const char* first = bytes.data() + bytes.size() - 64;
    const char* second = first + 32;
    for (size_t i = 0; i < 32; ++i) {
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise widen to a
        // negative number and not compare as a byte. A first byte of 0, for instance, needs the
        // key byte itself in the second block.
        if ((uint8_t(first[i]) ^ nuvex::kPackageTrailerKey[i]) != uint8_t(second[i])) return false;
    }
    return true;
}

TEST(RoundTrip, RootTrailerPassesTheShellTestAndReadsAsNothing) {
    platform::ScopedDeviceRoot root;
    nuvex::testing::PackageWriter writer;
    BuildTree(writer);
    // Taken before the trailer is switched on, because that setting stays with the writer and
    // changes what it produces from then on.
    const std::string plain = writer.Binary();
    EXPECT_FALSE(PassesTrailerTest(plain));

    writer.WithRootTrailer();
    const std::string rooted = writer.Binary();
    ASSERT_EQ(rooted.size(), plain.size() + nuvex::kPackageTrailerSize);
    // The trailer is only appended; the chunks before it stay the same byte for byte.
    EXPECT_EQ(rooted.substr(0, plain.size()), plain);
    EXPECT_TRUE(PassesTrailerTest(rooted));

    ASSERT_TRUE(writer.WriteBinary(u"\\ui\\Root.nuvex"));
    nuvex::BinaryDeserializer rootedReader, plainReader;
    ASSERT_TRUE(rootedReader.Load(u"\\ui\\Root.nuvex"));
    ASSERT_TRUE(plainReader.LoadFromMemory(plain.data(), uint32_t(plain.size()), nuvex::BString(u"\\ui\\")));
    EXPECT_EQ(Describe(rootedReader), Describe(plainReader));
    DeserializerNodeList top;
    rootedReader.GetAllNodes(top);
    // Movie and Library only: the 64 trailer bytes must not show up as a third node.
    EXPECT_EQ(top.size(), 2u);
}

TEST(RoundTrip, ScriptThatDoesNotCompileIsRefusedByTheWriter) {
    nuvex::testing::PackageWriter writer;
    // The writer compiles the script as soon as it is added, so the error comes from this call and
    // not from a later write.
    EXPECT_THROW(writer.Child(u"Script").Script(u"Value", "return +"), std::runtime_error);
}

}  // namespace
