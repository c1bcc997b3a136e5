// The binary reader on hand-made chunk streams: lookup rules, and packages
// whose lengths, terminators or sizes lie. Buffers are exactly the package's
// size, so AddressSanitizer reports any byte read outside it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "PackageTestSupport.h"
#include "nuvex/Binary.h"
#include "nuvex/testing/PackageWriter.h"
#include "platform/device.h"

namespace {

using namespace package_test;
using nuvex::DeserializerNodeList;
using nuvex::DeserializerNodePtr;

const uint32_t kMovie = NameHash(u"Movie");
const uint32_t kValue = NameHash(u"Value");

// Reads every value kind under every key the fixtures use and walks every
// child, as a loader would; returns the number of nodes seen.
int WalkEverything(const nuvex::IDeserializerNode& node, int depth = 0) {
    int seen = 1;
    for (const char16_t* name : {u"Value", u"Name", u"Frame", u"Movie", u"Data", u"Title"}) {
        const uint32_t key = NameHash(name);
        nuvex::Blob blob;
        nuvex::Vector3 v3;
        nuvex::Vector2 v2;
        nuvex::RectF rf;
        nuvex::Rect r;
        nuvex::Size size;
        nuvex::Color color;
        nuvex::BString text;
        int number = 0;
        bool flag = false;
        const char16_t* raw = nullptr;
        node.GetBlob(key, blob);
        node.GetVector3(key, v3);
        node.GetVector2(key, v2);
        node.GetRectF(key, rf);
        node.GetRect(key, r);
        node.GetSize(key, size);
        node.GetColor(key, color);
        node.GetString(key, text);
        node.GetInt(key, number);
        node.GetBool(key, flag);
        if (node.GetText(key, raw)) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(raw) % alignof(char16_t), 0u);
            (void)std::u16string(raw);
        }
        DeserializerNodePtr child;
        node.GetNode(key, child);
    }
    if (depth < 64) {
        DeserializerNodeList children;
        node.GetAllNodes(children);
        for (const DeserializerNodePtr& child : children) seen += WalkEverything(*child, depth + 1);
    }
    return seen;
}

int WalkEverything(nuvex::IDeserializer& document) {
    int seen = 0;
    DeserializerNodeList top;
    document.GetAllNodes(top);
    for (const DeserializerNodePtr& node : top) seen += WalkEverything(*node);
    DeserializerNodePtr movie;
    document.GetNode(kMovie, movie);
    return seen;
}

std::string SamplePackage() {
    nuvex::testing::PackageWriter writer;
    auto& movie = writer.Child(u"Movie");
    movie.Value(u"Name", u"Main").Value(u"Frame", 3).Blob(u"Data", "xyz");
    auto& property = movie.Child(u"Property");
    property.Value(u"Name", u"Position").Value(u"Title", u"\u65e5\u672c");
    property.Child(u"Keyframe").Value(u"Frame", 1).Value(u"Value", nuvex::Vector3(1, 2, 3));
    movie.Child(u"Scene").Value(u"Value", nuvex::Color(1, 2, 3, 4));
    return writer.Binary();
}

TEST(BinaryReader, LookupRules) {
    const std::string package = Node(
        u"Movie", Value(u"Value", Int(1)) + Node(u"Value", Value(u"Name", Int(7))) + Value(u"Value", Int(2)) +
                      Chunk(3, u"Value", Int(5)) + Value(u"Flag", Int(2)) + Value(u"On", Int(1)) +
                      Value(u"Text", Utf16(u"ab") + std::string(2, '\0') + Utf16(u"cd")) +
                      Value(u"Empty", "") + Node(u"Value", ""));
    auto reader = LoadBinary(package);
    DeserializerNodePtr movie;
    ASSERT_TRUE(reader->GetNode(kMovie, movie));
    EXPECT_EQ(movie->GetFormat(), 16);

    int number = 0;
    EXPECT_TRUE(movie->GetInt(kValue, number));
    EXPECT_EQ(number, 1) << "the first value wins; nodes and other kinds are not values";
    DeserializerNodePtr node;
    ASSERT_TRUE(movie->GetNode(kValue, node));
    EXPECT_TRUE(node->GetInt(NameHash(u"Name"), number));
    EXPECT_EQ(number, 7);
    DeserializerNodeList nodes;
    EXPECT_TRUE(movie->GetNodes(kValue, nodes));
    EXPECT_EQ(nodes.size(), 2u);

    bool flag = true;
    EXPECT_TRUE(movie->GetBool(NameHash(u"Flag"), flag));
    EXPECT_FALSE(flag) << "only the word 1 is true";
    EXPECT_TRUE(movie->GetBool(NameHash(u"On"), flag));
    EXPECT_TRUE(flag);

    nuvex::BString text;
    EXPECT_TRUE(movie->GetString(NameHash(u"Text"), text));
    EXPECT_EQ(text, nuvex::BString(u"ab"));

    nuvex::Blob blob;
    EXPECT_FALSE(movie->GetBlob(NameHash(u"Empty"), blob)) << "an empty blob is missing";
    EXPECT_EQ(blob.GetSize(), 0u);

    DeserializerNodePtr root;
    EXPECT_FALSE(reader->GetRootNode(root));
    EXPECT_FALSE(reader->Reserved());
}

TEST(BinaryReader, LoadsFromTheDevice) {
    platform::ScopedDeviceRoot root;
    nuvex::BinaryDeserializer reader;
    EXPECT_FALSE(reader.Load(nullptr));
    EXPECT_FALSE(reader.Load(u"\\ui\\missing.nuvex"));

    ASSERT_TRUE(platform::WriteDeviceFile(u"\\ui\\empty.nuvex", ""));
    EXPECT_FALSE(reader.Load(u"\\ui\\empty.nuvex"));

    ASSERT_TRUE(platform::WriteDeviceFile(u"\\ui\\short.nuvex", std::string(11, '\x01')));
    EXPECT_TRUE(reader.Load(u"\\ui\\short.nuvex")) << "a short file loads but holds nothing";
    DeserializerNodeList all;
    EXPECT_TRUE(reader.GetAllNodes(all));
    EXPECT_TRUE(all.empty());

    ASSERT_TRUE(platform::WriteDeviceFile(u"\\ui\\sub\\main.nuvex", SamplePackage()));
    ASSERT_TRUE(reader.Load(u"\\ui\\sub\\main.nuvex"));
    DeserializerNodePtr movie;
    ASSERT_TRUE(reader.GetNode(kMovie, movie));
    EXPECT_EQ(movie->GetDirectory(), nuvex::BString(u"\\ui\\sub\\"));

    // A failed load leaves the document empty; nodes read before keep the
    // package they came from.
    EXPECT_FALSE(reader.Load(u"\\ui\\missing.nuvex"));
    DeserializerNodePtr none;
    EXPECT_FALSE(reader.GetNode(kMovie, none));
    int frame = 0;
    EXPECT_TRUE(movie->GetInt(NameHash(u"Frame"), frame));
    EXPECT_EQ(frame, 3);
}

TEST(BinaryReader, UnalignedTextIsHandedOutAligned) {
    // The one-byte blob leaves the text's payload at an odd offset.
    const std::string package =
        Node(u"Movie", Value(u"Pad", "x") + Value(u"Name", Utf16(u"Scene 1") + std::string(2, '\0')));
    auto reader = LoadBinary(package);
    DeserializerNodePtr movie;
    ASSERT_TRUE(reader->GetNode(kMovie, movie));
    const char16_t* name = nullptr;
    ASSERT_TRUE(movie->GetText(NameHash(u"Name"), name));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(name) % alignof(char16_t), 0u);
    reader.reset();
    EXPECT_EQ(std::u16string(name), u"Scene 1");
}

struct Crafted {
    const char* name;
    std::string bytes;
};

void PrintTo(const Crafted& crafted, std::ostream* out) {
    *out << crafted.name;
}

class CraftedPackageTest : public ::testing::TestWithParam<Crafted> {};

// Every one of these packages must read as missing where it lies, and the
// sound parts before the damage must still read.
TEST_P(CraftedPackageTest, IsReadAsMissingWithoutLeavingTheBuffer) {
    auto reader = LoadBinary(GetParam().bytes);
    WalkEverything(*reader);
    DeserializerNodePtr movie;
    ASSERT_TRUE(reader->GetNode(kMovie, movie));
    int frame = 0;
    EXPECT_TRUE(movie->GetInt(NameHash(u"Frame"), frame));
    EXPECT_EQ(frame, 5);
    nuvex::BString text(u"kept");
    const char16_t* raw = u"kept";
    nuvex::Vector3 vector(1, 2, 3);
    EXPECT_FALSE(movie->GetString(kValue, text));
    EXPECT_FALSE(movie->GetText(kValue, raw));
    EXPECT_FALSE(movie->GetVector3(kValue, vector));
    EXPECT_EQ(text, nuvex::BString(u"kept"));
    EXPECT_EQ(std::u16string(raw), u"kept");
    EXPECT_EQ(vector, nuvex::Vector3(1, 2, 3));
    DeserializerNodePtr node;
    EXPECT_FALSE(movie->GetNode(kValue, node));
}

const std::string kFrame = Value(u"Frame", Int(5));

INSTANTIATE_TEST_SUITE_P(
    BinaryReader, CraftedPackageTest,
    ::testing::Values(
        // A value whose length runs past the end of the file.
        Crafted{"OverlongValue", Node(u"Movie", kFrame) + Header(2, u"Value", 1000) + "abc"},
        // Inside a node, a value that runs past its node into the next chunk.
        Crafted{"ValuePastItsNode", Node(u"Movie", kFrame + Header(2, u"Value", 40) + "ab") +
                                        Value(u"Tail", std::string(64, 'z'))},
        // A node whose length runs past the end: it and what follows are gone.
        Crafted{"OverlongNode", Node(u"Movie", kFrame + Header(1, u"Value", 0x7fffffff) + "..")},
        // Lengths that a signed seek would take backwards.
        Crafted{"LengthSeeksBack", Node(u"Movie", kFrame + Header(2, u"Other", 0xfffffff4u) + Int(9) +
                                                      Value(u"Value", Int(1) + Int(2) + Int(3)))},
        Crafted{"LengthSeeksToStart", Node(u"Movie", kFrame + Header(1, u"Value", 0x80000000u))},
        // A string whose payload has no 0 unit: the text would run on into the
        // next chunk.
        Crafted{"UnterminatedString",
                Node(u"Movie", kFrame + Value(u"Value", Utf16(u"abc"))) + Value(u"Next", Int(0x41414141))},
        Crafted{"OddStringPayload", Node(u"Movie", kFrame + Value(u"Value", "a"))},
        // Payloads shorter than the value they are read as.
        Crafted{"ShortPayload", Node(u"Movie", kFrame + Value(u"Value", "abcdefgh"))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BinaryReader, ShortPayloadsAreRefusedAndLongOnesGiveTheirStart) {
    const std::string package =
        Node(u"Movie", Value(u"Int", "\x01\x02\x03") + Value(u"Bool", "\x01\x00") +
                           Value(u"Color", "\x01\x02\x03") +
                           Value(u"Long", Int(9) + Int(10) + Int(11) + Int(12) + Int(13)));
    auto reader = LoadBinary(package);
    DeserializerNodePtr movie;
    ASSERT_TRUE(reader->GetNode(kMovie, movie));
    int number = -1;
    bool flag = false;
    nuvex::Color color;
    EXPECT_FALSE(movie->GetInt(NameHash(u"Int"), number));
    EXPECT_FALSE(movie->GetBool(NameHash(u"Bool"), flag));
    EXPECT_FALSE(movie->GetColor(NameHash(u"Color"), color));
    nuvex::RectF rect;
    EXPECT_TRUE(movie->GetRectF(NameHash(u"Long"), rect));
    EXPECT_EQ(rect.x.Raw(), 9);
    EXPECT_EQ(rect.height.Raw(), 12);
}

TEST(BinaryReader, TruncatedPackagesReadOnlyWhatIsWhole) {
    const std::string package = SamplePackage();
    for (size_t size = 1; size < package.size(); ++size) {
        auto reader = LoadBinary(package.substr(0, size));
        EXPECT_EQ(WalkEverything(*reader), 0) << "cut at " << size << ": the one top-level node is cut too";
    }
    EXPECT_EQ(WalkEverything(*LoadBinary(package)), 4);
}

TEST(BinaryReader, DamagedLengthsNeverLeaveTheBuffer) {
    const std::string package = SamplePackage();
    std::mt19937 random(1933);
    for (int round = 0; round < 400; ++round) {
        std::string damaged = package;
        // Overwrite one byte of some length, key or payload with a byte that
        // tends to make lengths large, small or negative.
        const size_t at = random() % damaged.size();
        static constexpr char kBytes[] = {'\x00', '\x01', '\x0c', '\x7f', '\x80', '\xff'};
        damaged[at] = kBytes[random() % sizeof(kBytes)];
        WalkEverything(*LoadBinary(damaged));
    }
}

}  // namespace
