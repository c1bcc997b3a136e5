// Writes UI packages for tests and benchmarks: one tree of nodes and values,
// written as a binary ".nuvex" chunk stream or as a UTF-16 ".nx" document, so
// that a fixture is described once and read back through either reader.
//
//     nuvex::testing::PackageWriter writer;
//     auto& movie = writer.Child(u"Movie");
//     movie.Child(u"Property").Value(u"Name", u"Position").Value(u"Value", nuvex::Vector3(0, 0, 0));
//     writer.WriteBinary(u"\\ui\\main.nuvex");
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/BString.h"
#include "corvane/Color.h"
#include "corvane/Rect.h"
#include "corvane/Vector2.h"
#include "corvane/Vector3.h"
#include "corvane/fixed.h"
#include "nuvex/Size.h"

namespace nuvex::testing {

// An element of the tree: named values, then child elements, in the order
// they were added.
class PackageNode {
public:
    explicit PackageNode(std::u16string_view name);
    PackageNode(const PackageNode&) = delete;
    PackageNode& operator=(const PackageNode&) = delete;

    // Appends a child element and returns it.
    PackageNode& Child(std::u16string_view name);

    // Each appends a value and returns this node, so values chain.
    PackageNode& Value(std::u16string_view name, int value);
    PackageNode& Value(std::u16string_view name, bool value);
    // Stored as its raw 16.16 word, as packages hold every fixed number.
    PackageNode& Value(std::u16string_view name, corvane::fixed value);
    PackageNode& Value(std::u16string_view name, const char16_t* text);
    PackageNode& Value(std::u16string_view name, std::u16string_view text);
    PackageNode& Value(std::u16string_view name, const Bstrlib::BString& text);
    PackageNode& Value(std::u16string_view name, const Vector3& value);
    PackageNode& Value(std::u16string_view name, const Vector2& value);
    PackageNode& Value(std::u16string_view name, const RectF& value);
    PackageNode& Value(std::u16string_view name, const Rect& value);
    PackageNode& Value(std::u16string_view name, const Size& value);
    PackageNode& Value(std::u16string_view name, const Color& value);
    // Raw bytes: the payload itself in a binary package, base64 in XML.
    PackageNode& Blob(std::u16string_view name, std::string_view bytes);
    // Lua source: precompiled (the wide signature and the dumped chunk) in a
    // binary package, the source text in XML. Throws std::runtime_error when
    // the source does not compile.
    PackageNode& Script(std::u16string_view name, std::string_view source);

    const std::u16string& GetName() const noexcept { return m_name; }

private:
    friend class PackageWriter;

    struct Entry {
        std::u16string name;
        PackageNode* child;  // null for a value
        std::string payload;
        std::u16string text;
    };

    PackageNode& AddValue(std::u16string_view name, std::string payload, std::u16string text);
    void AppendChunks(std::string& out) const;
    void AppendElement(std::u16string& out, int depth) const;

    std::u16string m_name;
    std::vector<Entry> m_entries;
    std::deque<PackageNode> m_children;
};

// The top-level nodes of a package and the two ways of writing them.
class PackageWriter {
public:
    PackageWriter();

    // Appends a top-level node (a movie package has one, "Movie").
    PackageNode& Child(std::u16string_view name);

    // Makes the binary form end with the root package trailer, as the shell
    // requires of the package it starts with.
    PackageWriter& WithRootTrailer(bool enabled = true);

    // The bytes of the ".nuvex" file.
    std::string Binary() const;
    // The bytes of the ".nx" file: UTF-16LE with a byte-order mark.
    std::string Xml() const;

    // Write the file at a device path, creating its folders; false when the
    // file cannot be written.
    bool WriteBinary(std::u16string_view devicePath) const;
    bool WriteXml(std::u16string_view devicePath) const;

private:
    PackageNode m_document;
    bool m_bRootTrailer = false;
};

}  // namespace nuvex::testing
