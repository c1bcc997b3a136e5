// Reading a package node through every getter, as the loaders do, with the
// checks both package targets share: a getter that fails leaves its output
// as it was, lists are only appended to, and the node lookups agree with
// each other.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "corvane/NameHash.h"
#include "nuvex/Binary.h"

namespace fuzz {

using nuvex::BString;
using nuvex::Color;
using nuvex::DeserializerNodeList;
using nuvex::DeserializerNodePtr;
using nuvex::IDeserializerNode;
using nuvex::Rect;
using nuvex::RectF;
using nuvex::Vector2;
using nuvex::Vector3;

// Keys of the names packages use most.
inline const std::vector<uint32_t>& CommonKeys() {
    static const std::vector<uint32_t> keys = [] {
        std::vector<uint32_t> out;
        for (const char16_t* name :
             {u"Movie", u"Name", u"Value", u"Property", u"Children", u"Keyframe", u"Frame", u"Position"})
            out.push_back(NameHash(name));
        return out;
    }();
    return keys;
}

// The values every getter reads, one set per call.
struct Values {
    nuvex::Blob blob;
    Vector3 vector3{1, 2, 3};
    Vector2 vector2{corvane::fixed::FromRaw(4), corvane::fixed::FromRaw(5)};
    RectF rectF{corvane::fixed::FromRaw(6), corvane::fixed::FromRaw(7), corvane::fixed::FromRaw(8),
                corvane::fixed::FromRaw(9)};
    Rect rect{10, 11, 12, 13};
    nuvex::Size size{corvane::fixed::FromRaw(14), corvane::fixed::FromRaw(15)};
    Color color{16, 17, 18, 19};
    BString string{u"untouched"};
    int integer = 20;
    bool boolean = true;
    const char16_t* text = u"untouched";

    struct Found {
        bool blob, vector3, vector2, rectF, rect, size, color, string, integer, boolean, text;
    } found{};

    Values() {
        blob.Resize(3);
        std::memcpy(blob.GetData(), "abc", 3);
    }
};

// Reads the value key through every getter into values. A getter that fails
// must leave its output as it was; where the XML form scans numbers, fields
// converted before a mismatch may have changed (the scanner writes them as it
// goes), but only when the attribute is there at all.
inline void ReadValues(const IDeserializerNode& node, uint32_t key, Values& v) {
    const Values before;
    const bool xml = node.GetFormat() == 1;
    auto& f = v.found;
    f.text = node.GetText(key, v.text);
    if (f.text) {
        FUZZ_CHECK(v.text != nullptr);
        (void)std::u16string_view(v.text).size();
    } else {
        FUZZ_CHECK(std::u16string_view(v.text) == u"untouched");
    }
    // In XML every value is an attribute, which GetText finds whatever it holds.
    const bool present = !xml || f.text;

    f.blob = node.GetBlob(key, v.blob);
    if (f.blob) {
        FUZZ_CHECK(v.blob.GetSize() > 0);
        FUZZ_CHECK(v.blob.GetData() != nullptr);
    } else if (xml && present && v.blob.GetSize() == 0) {
        // A text that decodes to nothing frees the blob.
    } else {
        FUZZ_CHECK(v.blob.GetSize() == 3 && std::memcmp(v.blob.GetData(), "abc", 3) == 0);
    }

    f.vector3 = node.GetVector3(key, v.vector3);
    f.vector2 = node.GetVector2(key, v.vector2);
    f.rectF = node.GetRectF(key, v.rectF);
    f.rect = node.GetRect(key, v.rect);
    f.size = node.GetSize(key, v.size);
    f.integer = node.GetInt(key, v.integer);
    const bool scanned = xml && present;
    if (!f.vector3 && !scanned) FUZZ_CHECK(v.vector3 == before.vector3);
    if (!f.vector2 && !scanned) FUZZ_CHECK(v.vector2 == before.vector2);
    if (!f.rectF && !scanned) FUZZ_CHECK(v.rectF == before.rectF);
    if (!f.rect && !scanned) FUZZ_CHECK(v.rect == before.rect);
    if (!f.size && !scanned) FUZZ_CHECK(v.size == before.size);
    if (!f.integer && !scanned) FUZZ_CHECK(v.integer == before.integer);

    f.color = node.GetColor(key, v.color);
    if (!f.color) FUZZ_CHECK(v.color == before.color);
    f.string = node.GetString(key, v.string);
    if (!f.string) FUZZ_CHECK(v.string == before.string);
    f.boolean = node.GetBool(key, v.boolean);
    if (!f.boolean) FUZZ_CHECK(v.boolean == before.boolean);
    if (xml) {
        // An attribute reads as a string and a boolean whatever its text.
        FUZZ_CHECK(f.string == present && f.boolean == present);
        // The text ends at the first 0 unit a character reference may put in.
        if (f.string) FUZZ_CHECK(v.string.View().starts_with(std::u16string_view(v.text)));
    }
}

// Child lookups: GetNode finds the first of GetNodes, lists are appended to,
// and a failed GetNode leaves its output alone.
inline void CheckChildren(const IDeserializerNode& node, uint32_t key, const DeserializerNodePtr& marker) {
    DeserializerNodeList list{marker};
    FUZZ_CHECK(node.GetNodes(key, list));
    FUZZ_CHECK(!list.empty() && list[0] == marker);
    for (size_t i = 1; i < list.size(); ++i) FUZZ_CHECK(list[i] && list[i]->GetKey() == key);
    DeserializerNodePtr first = marker;
    const bool found = node.GetNode(key, first);
    FUZZ_CHECK(found == (list.size() > 1));
    if (found) {
        FUZZ_CHECK(first && first != marker && first->GetKey() == key);
    } else {
        FUZZ_CHECK(first == marker);
    }
}

// The document's own lookups: GetNode finds the first of GetNodes.
inline void CheckDocument(nuvex::IDeserializer& package) {
    for (uint32_t key : CommonKeys()) {
        DeserializerNodeList list;
        FUZZ_CHECK(package.GetNodes(key, list));
        DeserializerNodePtr first;
        FUZZ_CHECK(package.GetNode(key, first) == !list.empty());
        if (first) FUZZ_CHECK(first->GetKey() == key);
    }
}

// Walks the tree below node, reading every key of keys on each node, and
// returns the number of nodes seen; stops after budget nodes.
inline size_t Walk(const DeserializerNodePtr& node, const std::vector<uint32_t>& keys,
                   const DeserializerNodePtr& marker, size_t budget, int depth = 0) {
    if (budget == 0 || depth > 100) return 0;
    size_t seen = 1;
    DeserializerNodeList children{marker};
    FUZZ_CHECK(node->GetAllNodes(children));
    FUZZ_CHECK(children[0] == marker);
    std::vector<uint32_t> tried = keys;
    for (size_t i = 1; i < children.size() && i < 32; ++i) tried.push_back(children[i]->GetKey());
    for (uint32_t key : tried) {
        Values values;
        ReadValues(*node, key, values);
        CheckChildren(*node, key, marker);
    }
    for (size_t i = 1; i < children.size() && seen < budget; ++i)
        seen += Walk(children[i], keys, marker, budget - seen, depth + 1);
    FUZZ_CHECK(node->GetDirectory() == BString(u"\\pkg\\"));
    return seen;
}

}  // namespace fuzz
