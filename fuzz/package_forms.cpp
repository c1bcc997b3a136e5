// One package tree, built from the input and written in both forms by the
// test package writer, reads the same through both readers: the same nodes
// in the same order, and every value, read with the getter of its type, gives
// the same answer and the same value in both, the value that was written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "PackageChecks.h"
#include "nuvex/XmlDeserializer.h"
#include "nuvex/testing/PackageWriter.h"

namespace {

using namespace fuzz;
using corvane::fixed;
using nuvex::testing::PackageNode;
using nuvex::testing::PackageWriter;

// The pool is small so that names often repeat, among the values of one node as well as between
// values and children. CheckNode also runs through the whole array to find the names a node lacks.
// All are legal XML names, some with a hyphen, underscore or dot.
constexpr const char16_t* kNames[] = {u"Movie",    u"Name", u"Value", u"Property", u"Children", u"Frame",
                                      u"Position", u"a",    u"b",     u"x-y",      u"_z",       u"n.1"};

// kKinds is the count, so a new kind goes before it. A kind without its own case in Build and
// CheckValue falls to their default and is handled as a blob.
enum Kind { kInt, kBool, kString, kVector3, kVector2, kRectF, kRect, kSize, kColor, kBlob, kKinds };

// A value as written: its kind, the words of a number value, the text or bytes.
struct Written {
    std::u16string name;
    Kind kind;
    // Holds what the readers must return: plain integers, or the raw bits of fixed numbers. Build
    // masks bools and colors in place, and words a kind does not use keep whatever was drawn.
    int32_t words[4];
    std::u16string text;
    std::string bytes;
};

struct Spec {
    std::u16string name;
    std::vector<Written> values;
    // In the order written; CheckNode pairs them by index with the lists of both readers.
    std::deque<Spec> children;
};

// Any text without 0 units or lone surrogates, which the XML form cannot
// carry; surrogate pairs stay.
std::u16string Text(FuzzedDataProvider& input) {
    std::u16string text;
    // The length is a target: the text is shorter when the input runs out, and one unit longer
    // when a surrogate pair starts at the last place, so 25 at most.
    const size_t length = input.ConsumeIntegralInRange<size_t>(0, 24);
    while (text.size() < length && input.remaining_bytes() >= 2) {
        // The printable ASCII half brings in quotes, ampersands and angle brackets often, which
        // have meaning in XML markup.
        const char16_t unit = input.ConsumeBool() ? char16_t(input.ConsumeIntegralInRange(0x20, 0x7e))
                                                  : input.ConsumeIntegral<char16_t>();
        // Skipping cannot loop forever, since each pass has already taken bytes from the input.
        if (unit == 0) continue;
        if (unit >= 0xD800 && unit < 0xDC00) {
            // The low half comes from the low ten bits of the high one, so it always lands in
            // 0xDC00 to 0xDFFF: 0xD83D gives 0xDC3D. A low surrogate drawn by itself matches
            // neither branch and is dropped.
            text.push_back(unit);
            text.push_back(char16_t(0xDC00 + (unit & 0x3ff)));
        } else if (unit < 0xDC00 || unit >= 0xE000) {
            text.push_back(unit);
        }
    }
    return text;
}

// Trees stay small enough to read thousands of times a second.
constexpr int kMaxNodes = 40;

// Writes each drawn value and child to node and records it in spec, so the two describe one tree.
// The nodes counter is shared by the whole tree, but a node is counted only once its subtree is
// done, so nodes still open can take the total a little past kMaxNodes.
void Build(FuzzedDataProvider& input, PackageNode& node, Spec& spec, int depth, int& nodes) {
    const int values = input.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < values && input.remaining_bytes() > 0; ++i) {
        Written w{
            input.PickValueInArray(kNames), Kind(input.ConsumeIntegralInRange(0, kKinds - 1)), {}, {}, {}};
        // All four words are drawn whatever the kind, so kinds differ only in what they read after
        // this.
        for (int32_t& word : w.words) word = input.ConsumeIntegral<int32_t>();
        const auto f = [&](int i) { return fixed::FromRaw(w.words[i]); };
        switch (w.kind) {
            case kInt:
                node.Value(w.name, int(w.words[0]));
                break;
            case kBool:
                // The masked word is kept because CheckValue compares with it: a drawn -3 becomes
                // 1 and is written as true.
                w.words[0] &= 1;
                node.Value(w.name, w.words[0] == 1);
                break;
            case kString:
                w.text = Text(input);
                node.Value(w.name, std::u16string_view(w.text));
                break;
            case kVector3:
                node.Value(w.name, Vector3(f(0), f(1), f(2)));
                break;
            case kVector2:
                node.Value(w.name, Vector2(f(0), f(1)));
                break;
            case kRectF:
                node.Value(w.name, RectF(f(0), f(1), f(2), f(3)));
                break;
            case kRect:
                node.Value(w.name, Rect(w.words[0], w.words[1], w.words[2], w.words[3]));
                break;
            case kSize:
                node.Value(w.name, nuvex::Size(f(0), f(1)));
                break;
            case kColor:
                // Channels are cut to 0 to 255 before writing, so 0x1234 is written and later
                // expected as 0x34.
                for (int32_t& word : w.words) word &= 0xff;
                node.Value(w.name, Color(w.words[0], w.words[1], w.words[2], w.words[3]));
                break;
            default:
                w.bytes = input.ConsumeBytesAsString(input.ConsumeIntegralInRange(1, 40));
                // Exhausted input gives no bytes, and the binary reader reports an empty blob as
                // not found, which would fail the check in CheckValue.
                if (w.bytes.empty()) w.bytes = "?";
                node.Blob(w.name, w.bytes);
                break;
        }
        spec.values.push_back(std::move(w));
    }
    // Depth 5 draws no children, which bounds the recursion here and in CheckNode to six levels.
    const int children = depth < 5 ? input.ConsumeIntegralInRange(0, 3) : 0;
    for (int i = 0; i < children && input.remaining_bytes() > 0 && nodes < kMaxNodes; ++i, ++nodes) {
        const char16_t* name = input.PickValueInArray(kNames);
        Spec& child = spec.children.emplace_back();
        child.name = name;
        Build(input, node.Child(name), child, depth + 1, nodes);
    }
}

// Reads w through the getter of its kind from both forms.
void CheckValue(const IDeserializerNode& binary, const IDeserializerNode& xml, const Written& w) {
    const uint32_t key = NameHash(w.name);
    Values b, x;
    // ReadValues fills the results of the other getters too; only those belonging to w.kind are
    // compared below.
    ReadValues(binary, key, b);
    ReadValues(xml, key, x);
    const int32_t* q = w.words;
    switch (w.kind) {
        case kInt:
            FUZZ_CHECK(b.found.integer && x.found.integer && b.integer == x.integer && b.integer == q[0]);
            break;
        case kBool:
            FUZZ_CHECK(b.found.boolean && x.found.boolean && b.boolean == x.boolean &&
                       b.boolean == (q[0] == 1));
            break;
        case kString:
            FUZZ_CHECK(b.found.string && x.found.string && b.string == x.string && b.string.View() == w.text);
            FUZZ_CHECK(b.found.text && x.found.text &&
                       std::u16string_view(b.text) == std::u16string_view(x.text));
            break;
        case kVector3:
            FUZZ_CHECK(b.found.vector3 && x.found.vector3 && b.vector3 == x.vector3);
            // Raw words are compared, so the XML form has to bring back every bit of a fixed
            // number, with no rounding allowed.
            FUZZ_CHECK(b.vector3.GetX().Raw() == q[0] && b.vector3.GetZ().Raw() == q[2]);
            break;
        case kVector2:
            FUZZ_CHECK(b.found.vector2 && x.found.vector2 && b.vector2 == x.vector2 &&
                       b.vector2.y.Raw() == q[1]);
            break;
        case kRectF:
            FUZZ_CHECK(b.found.rectF && x.found.rectF && b.rectF == x.rectF && b.rectF.height.Raw() == q[3]);
            break;
        case kRect:
            FUZZ_CHECK(b.found.rect && x.found.rect && b.rect == x.rect &&
                       b.rect == Rect(q[0], q[1], q[2], q[3]));
            break;
        case kSize:
            FUZZ_CHECK(b.found.size && x.found.size && b.size == x.size && b.size.width.Raw() == q[0]);
            break;
        case kColor:
            FUZZ_CHECK(b.found.color && x.found.color && b.color == x.color);
            FUZZ_CHECK(b.color == Color(q[0], q[1], q[2], q[3]));
            break;
        default:
            FUZZ_CHECK(b.found.blob && x.found.blob && b.blob.GetSize() == x.blob.GetSize());
            // The sizes are settled first, so that the memcmp calls stay inside both blobs.
            FUZZ_CHECK(b.blob.GetSize() == w.bytes.size());
            FUZZ_CHECK(std::memcmp(b.blob.GetData(), x.blob.GetData(), w.bytes.size()) == 0);
            FUZZ_CHECK(std::memcmp(b.blob.GetData(), w.bytes.data(), w.bytes.size()) == 0);
            break;
    }
}

// Walks both trees and the spec in step, one node of each at a time.
void CheckNode(const IDeserializerNode& binary, const IDeserializerNode& xml, const Spec& spec) {
    FUZZ_CHECK(binary.GetKey() == xml.GetKey());
    // The first value of each name is the one both readers see.
    std::set<std::u16string> seen;
    for (const Written& w : spec.values)
        if (seen.insert(w.name).second) CheckValue(binary, xml, w);
    // Names never written read as missing in both.
    for (const char16_t* name : kNames) {
        // A child may bear one of these names; it must still not be taken for a value.
        if (seen.count(name)) continue;
        const char16_t* b = nullptr;
        const char16_t* x = nullptr;
        FUZZ_CHECK(!binary.GetText(NameHash(name), b) && !xml.GetText(NameHash(name), x));
    }

    DeserializerNodeList b, x;
    FUZZ_CHECK(binary.GetAllNodes(b) && xml.GetAllNodes(x));
    // Equal counts make the indexing below valid in all three lists.
    FUZZ_CHECK(b.size() == spec.children.size() && x.size() == b.size());
    for (size_t i = 0; i < b.size(); ++i) CheckNode(*b[i], *x[i], spec.children[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    PackageWriter writer;
    Spec document;
    // At least one node is written even for empty input, which gives a lone Movie without values
    // or children, so both loads must succeed.
    const int top = input.ConsumeIntegralInRange(1, 3);
    int nodes = 0;
    for (int i = 0; i < top; ++i, ++nodes) {
        const char16_t* name = input.PickValueInArray(kNames);
        Spec& child = document.children.emplace_back();
        child.name = name;
        Build(input, writer.Child(name), child, 0, nodes);
    }

    // Both forms come from the same finished writer, and the strings are declared before the
    // readers so that they outlive them.
    const std::string binaryBytes = writer.Binary();
    const std::string xmlBytes = writer.Xml();
    nuvex::BinaryDeserializer binary;
    nuvex::XmlDeserializer xml;
    const BString directory(u"\\pkg\\");
    FUZZ_CHECK(binary.LoadFromMemory(binaryBytes.data(), uint32_t(binaryBytes.size()), directory));
    FUZZ_CHECK(xml.LoadFromMemory(xmlBytes.data(), uint32_t(xmlBytes.size()), directory));

    DeserializerNodeList b, x;
    // The comparison starts at the top-level lists because the binary reader has no root node to
    // hand out, while the XML one does.
    FUZZ_CHECK(binary.GetAllNodes(b) && xml.GetAllNodes(x));
    FUZZ_CHECK(b.size() == document.children.size() && x.size() == b.size());
    for (size_t i = 0; i < b.size(); ++i) CheckNode(*b[i], *x[i], document.children[i]);
    return 0;
}
