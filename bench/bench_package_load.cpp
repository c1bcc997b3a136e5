// Loading one large package (thousands of nodes with animated properties) from
// its ".nuvex" and its ".nx" file and walking it through the node interface as
// the loaders do, beside the floor: rapidxml alone parsing the same document
// as UTF-8 (BM_RapidxmlParseFloor). Each case's time divided by the floor's is
// its cost in bare parses.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <vector>

#include "corvane/NameHash.h"
#include "nuvex/Binary.h"
#include "nuvex/XmlDeserializer.h"
#include "nuvex/testing/PackageWriter.h"
#include "platform/device.h"
#include "platform/utf.h"

namespace {

// At these sizes the package holds 2,000 assets, 8,000 properties and 2,000 * 4 * 4 = 32,000
// keyframes.
constexpr int kAssets = 2000;
// Also the bound of the index into kProperties, which has four names: a larger count needs more
// names there.
constexpr int kPropertiesPerAsset = 4;
constexpr int kKeyframesPerProperty = 4;
constexpr char16_t kBinaryPath[] = u"\\bench\\large.nuvex";
constexpr char16_t kXmlPath[] = u"\\bench\\large.nx";

// Nodes are asked for values by hash, so the names are hashed once here and not on each call of
// Walk.
const uint32_t kMovie = NameHash(u"Movie");
const uint32_t kName = NameHash(u"Name");
const uint32_t kType = NameHash(u"Type");
const uint32_t kAnimated = NameHash(u"Animated");
const uint32_t kFrame = NameHash(u"Frame");
const uint32_t kValue = NameHash(u"Value");
const uint32_t kEasing = NameHash(u"Easing");

// The device root with both files of the package, made once for the run.
struct Fixture {
    Fixture() {
        nuvex::testing::PackageWriter writer;
        auto& movie = writer.Child(u"Movie");
        movie.Value(u"Name", u"Bench").Value(u"Width", 480).Value(u"Height", 800);
        auto& scene = movie.Child(u"Scene");
        scene.Value(u"Name", u"Home");
        auto& children = scene.Child(u"Children");
        for (int asset = 0; asset < kAssets; ++asset) {
            auto& node = children.Child(u"Asset");
            const std::u16string name = u"Sprite" + platform::Utf8ToUtf16(std::to_string(asset));
            node.Value(u"Name", std::u16string_view(name)).Value(u"Type", u"Sprite2D");
            static constexpr const char16_t* kProperties[] = {u"Position", u"Scale", u"Rotation", u"Opacity"};
            for (int p = 0; p < kPropertiesPerAsset; ++p) {
                auto& property = node.Child(u"Property");
                property.Value(u"Name", kProperties[p]).Value(u"Animated", true);
                auto& keyframes = property.Child(u"Keyframes");
                for (int k = 0; k < kKeyframesPerProperty; ++k) {
                    // Frames run 0, 10, 20, 30 and easings 0, 1, 2, 0. The largest first
                    // component, 1999 << 16 = 131,006,464, fits a 32-bit int; from 32,768 assets
                    // on the shift would no longer fit.
                    keyframes.Child(u"Keyframe")
                        .Value(u"Frame", k * 10)
                        .Value(u"Value", nuvex::Vector3(asset << 16, k << 16, p * 65536))
                        .Value(u"Easing", k % 3);
                }
            }
        }
        binary = writer.Binary();
        xml = writer.Xml();
        // The XML is held as bytes: two leading ones that are skipped, then UTF-16 units of two
        // bytes each, so 10 bytes give 4 units. The floor parses this text converted to UTF-8.
        std::u16string text((xml.size() - 2) / 2, u'\0');
        std::memcpy(text.data(), xml.data() + 2, text.size() * 2);
        xmlUtf8 = platform::Utf16ToUtf8(text);
        platform::WriteDeviceFile(kBinaryPath, binary);
        platform::WriteDeviceFile(kXmlPath, xml);
    }

    // Declared first, so the device root exists before the constructor's body writes the files and
    // outlasts the strings.
    platform::ScopedDeviceRoot root;
    std::string binary;
    std::string xml;
    std::string xmlUtf8;
};

Fixture& GetFixture() {
    // Built on the first call, which each case makes before its timed loop, so making the package
    // is never timed.
    static Fixture fixture;
    return fixture;
}

// Reads what the property and asset loaders read of every node.
int64_t Walk(const nuvex::IDeserializerNode& node) {
    // Starts at 1 so that a node without any of these values still counts. A keyframe at frame 10
    // with easing 1 gives 1 + 10 + 1 = 12 plus its raw X; the sum only keeps the reads from being
    // optimized away.
    int64_t sum = 1;
    const char16_t* text = nullptr;
    if (node.GetText(kName, text)) sum += text[0];
    if (node.GetText(kType, text)) sum += text[0];
    bool animated = false;
    if (node.GetBool(kAnimated, animated)) sum += animated;
    int number = 0;
    if (node.GetInt(kFrame, number)) sum += number;
    if (node.GetInt(kEasing, number)) sum += number;
    nuvex::Vector3 value;
    if (node.GetVector3(kValue, value)) sum += value.GetX().Raw();
    nuvex::DeserializerNodeList children;
    node.GetAllNodes(children);
    // Recursion goes as deep as the tree: a keyframe is seven levels down, with Movie as the
    // first.
    for (const nuvex::DeserializerNodePtr& child : children) sum += Walk(*child);
    return sum;
}

template <typename Reader>
void LoadAndWalk(benchmark::State& state, const char16_t* path, bool walk) {
    Fixture& fixture = GetFixture();
    // Holds Walk's sum, not a count of nodes, and stays 0 in the cases that only load.
    int64_t nodes = 0;
    for (auto _ : state) {
        // A new reader each time, so its construction and destruction are timed with the load and
        // nothing parsed carries over.
        Reader reader;
        if (!reader.Load(path)) {
            // SkipWithError does not leave the loop by itself, hence the return.
            state.SkipWithError("the package did not load");
            return;
        }
        nuvex::DeserializerNodePtr movie;
        reader.GetNode(kMovie, movie);
        if (walk && movie) nodes = Walk(*movie);
        benchmark::DoNotOptimize(nodes);
    }
    // Compares addresses, not text: callers must pass kXmlPath itself, or the binary file's size
    // is reported.
    state.counters["file_bytes"] = double(path == kXmlPath ? fixture.xml.size() : fixture.binary.size());
}

void BM_BinaryLoad(benchmark::State& state) {
    LoadAndWalk<nuvex::BinaryDeserializer>(state, kBinaryPath, false);
}
void BM_BinaryLoadAndWalk(benchmark::State& state) {
    LoadAndWalk<nuvex::BinaryDeserializer>(state, kBinaryPath, true);
}
void BM_XmlLoad(benchmark::State& state) {
    LoadAndWalk<nuvex::XmlDeserializer>(state, kXmlPath, false);
}
void BM_XmlLoadAndWalk(benchmark::State& state) {
    LoadAndWalk<nuvex::XmlDeserializer>(state, kXmlPath, true);
}

// rapidxml alone: a copy of the UTF-8 text (parsing is in place) and the
// parse, with the flags the reader uses.
void BM_RapidxmlParseFloor(benchmark::State& state) {
    Fixture& fixture = GetFixture();
    std::vector<char> buffer;
    for (auto _ : state) {
        // The buffer keeps its capacity between iterations, so after the first one this is a plain
        // copy without an allocation.
        buffer.assign(fixture.xmlUtf8.begin(), fixture.xmlUtf8.end());
        // rapidxml takes no length and stops at the terminating zero.
        buffer.push_back('\0');
        rapidxml::xml_document<char> document;
        document.parse<rapidxml::parse_no_data_nodes>(buffer.data());
        benchmark::DoNotOptimize(document.first_node());
    }
}

BENCHMARK(BM_RapidxmlParseFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryLoadAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlLoadAndWalk)->Unit(benchmark::kMillisecond);

}  // namespace
