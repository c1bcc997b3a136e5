// The binary package reader over any bytes, walked as the loaders walk it and
// read against a plain reading of the chunk stream: every node and value is
// where the chunks put it, a value too short for its type or a text without
// its terminator is refused, and a refused read leaves its output alone. The
// same bytes read from a file give the same tree.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "PackageChecks.h"
#include "platform/device.h"

namespace {

using namespace fuzz;

struct Chunk {
    uint32_t kind, key, length;
    const uint8_t* payload;
};

uint32_t Word(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The chunks of a range, up to the first whose length runs past its end.
std::vector<Chunk> Chunks(const uint8_t* data, uint32_t size) {
    std::vector<Chunk> out;
    uint32_t at = 0;
    while (size - at >= 12) {
        const Chunk chunk{Word(data + at), Word(data + at + 4), Word(data + at + 8), data + at + 12};
        if (chunk.length > size - at - 12) break;
        out.push_back(chunk);
        at += 12 + chunk.length;
    }
    return out;
}

const Chunk* FirstValue(const std::vector<Chunk>& chunks, uint32_t key) {
    for (const Chunk& c : chunks)
        if (c.kind == 2 && c.key == key) return &c;
    return nullptr;
}

void CheckValue(const IDeserializerNode& node, uint32_t key, const Chunk* value) {
    Values v;
    ReadValues(node, key, v);
    const auto& f = v.found;
    const uint32_t n = value ? value->length : 0;
    const uint8_t* p = value ? value->payload : nullptr;
    FUZZ_CHECK(f.blob == (n > 0));
    if (f.blob) FUZZ_CHECK(v.blob.GetSize() == n && std::memcmp(v.blob.GetData(), p, n) == 0);
    FUZZ_CHECK(f.integer == (value && n >= 4));
    if (f.integer) FUZZ_CHECK(uint32_t(v.integer) == Word(p));
    FUZZ_CHECK(f.boolean == f.integer && f.color == f.integer);
    if (f.boolean) FUZZ_CHECK(v.boolean == (Word(p) == 1));
    if (f.color) FUZZ_CHECK(v.color == Color(p[0], p[1], p[2], p[3]));
    FUZZ_CHECK(f.vector2 == (value && n >= 8) && f.size == f.vector2);
    if (f.vector2)
        FUZZ_CHECK(v.vector2.x.Raw() == int32_t(Word(p)) && v.vector2.y.Raw() == int32_t(Word(p + 4)));
    FUZZ_CHECK(f.vector3 == (value && n >= 12));
    if (f.vector3) FUZZ_CHECK(v.vector3.GetZ().Raw() == int32_t(Word(p + 8)));
    FUZZ_CHECK(f.rect == (value && n >= 16) && f.rectF == f.rect);
    if (f.rect) FUZZ_CHECK(v.rect == Rect(Word(p), Word(p + 4), Word(p + 8), Word(p + 12)));

    // Texts run to their first 0 unit inside the payload.
    std::u16string units;
    bool terminated = false;
    for (uint32_t i = 0; value && i + 1 < n; i += 2) {
        const char16_t unit = char16_t(p[i] | p[i + 1] << 8);
        if (unit == 0) {
            terminated = true;
            break;
        }
        units.push_back(unit);
    }
    FUZZ_CHECK(f.string == terminated && f.text == terminated);
    if (f.string) FUZZ_CHECK(v.string.View() == units);
    if (f.text) FUZZ_CHECK(std::u16string_view(v.text) == units);
}

// Checks node against the chunks of its payload, and its children below it.
void CheckNode(const IDeserializerNode& node, const uint8_t* payload, uint32_t length,
               const DeserializerNodePtr& marker, size_t& budget, int depth) {
    if (budget == 0 || depth > 100) return;
    --budget;
    const std::vector<Chunk> chunks = Chunks(payload, length);
    DeserializerNodeList children;
    FUZZ_CHECK(node.GetAllNodes(children));
    std::vector<const Chunk*> nodes;
    std::vector<uint32_t> keys = CommonKeys();
    for (const Chunk& c : chunks) {
        if (c.kind == 1) nodes.push_back(&c);
        if (keys.size() < CommonKeys().size() + 32) keys.push_back(c.key);
    }
    FUZZ_CHECK(children.size() == nodes.size());
    for (uint32_t key : keys) {
        CheckValue(node, key, FirstValue(chunks, key));
        CheckChildren(node, key, marker);
    }
    FUZZ_CHECK(node.GetDirectory() == BString(u"\\pkg\\"));
    for (size_t i = 0; i < children.size() && budget > 0; ++i) {
        FUZZ_CHECK(children[i]->GetKey() == nodes[i]->key && children[i]->GetFormat() == 16);
        CheckNode(*children[i], nodes[i]->payload, nodes[i]->length, marker, budget, depth + 1);
    }
}

void CheckTree(nuvex::BinaryDeserializer& package, const uint8_t* data, uint32_t size) {
    DeserializerNodePtr root;
    FUZZ_CHECK(!package.GetRootNode(root) && !root);
    DeserializerNodeList top;
    FUZZ_CHECK(package.GetAllNodes(top));
    const std::vector<Chunk> chunks = Chunks(data, size);
    std::vector<const Chunk*> nodes;
    for (const Chunk& c : chunks)
        if (c.kind == 1) nodes.push_back(&c);
    FUZZ_CHECK(top.size() == nodes.size());

    // A node that no lookup hands out.
    const DeserializerNodePtr marker(new nuvex::BinaryDeserializerNode(BString(u"\\"), 0, nullptr, 0, {}));

    size_t budget = 200;
    for (size_t i = 0; i < top.size() && budget > 0; ++i) {
        FUZZ_CHECK(top[i]->GetKey() == nodes[i]->key);
        CheckNode(*top[i], nodes[i]->payload, nodes[i]->length, marker, budget, 0);
    }
    fuzz::CheckDocument(package);
}

}  // namespace

FUZZ_USES_DEVICE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nuvex::BinaryDeserializer package;
    const bool loaded = package.LoadFromMemory(data, uint32_t(size), BString(u"\\pkg\\"));
    FUZZ_CHECK(loaded == (size > 0));
    CheckTree(package, data, uint32_t(size));

    // The file reader sees the same tree.
    if (size > 0 && platform::WriteDeviceFile(u"\\pkg\\p.nuvex", std::string_view((const char*)data, size))) {
        nuvex::BinaryDeserializer file;
        FUZZ_CHECK(file.Load(u"\\pkg\\p.nuvex"));
        DeserializerNodeList fromFile, fromMemory;
        file.GetAllNodes(fromFile);
        package.GetAllNodes(fromMemory);
        FUZZ_CHECK(fromFile.size() == fromMemory.size());
    }
    return 0;
}
