// The system's XML files (configuration, launcher lists, documents that
// scripts ask for): a UTF-16 file with a byte-order mark is read whole and
// parsed once; node handles share the parsed document and keep it alive.
#pragma once

#include <memory>
#include <rapidxml/rapidxml.hpp>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/URL.h"
#include "corvane/optional.h"

namespace corvane {

// One parsed document: the text the parser worked in place over and the node
// tree that points into it. The parser reads UTF-8 (its character classes are
// wrong for UTF-16 units above Latin-1), so the text is the file transcoded.
class XmlDocumentHolder {
public:
    XmlDocumentHolder();
    virtual ~XmlDocumentHolder();
    XmlDocumentHolder(const XmlDocumentHolder&) = delete;
    XmlDocumentHolder& operator=(const XmlDocumentHolder&) = delete;

    // Declared in this order so that the tree goes before the text it
    // points into.
    std::unique_ptr<char[]> m_text;
    std::unique_ptr<rapidxml::xml_document<char>> m_document;
};

// A handle to one node of a document, or the empty node. Copies share the
// document, which lives while any handle does. Names and values come back as
// UTF-16; names compare exactly (letter case counts).
class XmlNode {
public:
    using Node = rapidxml::xml_node<char>;
    using Attribute = rapidxml::xml_attribute<char>;

    // The empty node.
    XmlNode();
    XmlNode(std::shared_ptr<XmlDocumentHolder> holder, Node* node);
    XmlNode(const XmlNode& other) = default;
    XmlNode& operator=(const XmlNode& other) = default;
    virtual ~XmlNode();

    // The first child node, or the first whose name is name (any child for a
    // null name); the empty node when there is none.
    XmlNode GetChild() const;
    XmlNode GetChild(const char16_t* name) const;
    // The next sibling, or the next one named name; the empty node when none.
    XmlNode GetNextSibling() const;
    XmlNode GetNextSibling(const char16_t* name) const;

    // "" when the node has none, and on the empty node.
    BString GetName() const;
    BString GetValue() const;
    bool IsValid() const { return m_node != nullptr; }

    // The first attribute named name (the first of all for a null name);
    // null when none. Its text is the document's UTF-8.
    Attribute* FindAttribute(const char16_t* name) const;
    // True and value set (to "" for an empty value) when the attribute
    // exists; false and value untouched otherwise.
    bool GetStringAttribute(BString name, BString& value) const;
    optional<BString> GetAttributeAsString(BString name) const;
    // True exactly for "true" in any letter case; no value when missing.
    optional<bool> GetAttributeAsBool(BString name) const;

private:
    std::shared_ptr<XmlDocumentHolder> m_holder;
    Node* m_node;
};

// Loads UTF-16 XML files. Only a file that opens with a byte-order mark is
// read; 8-bit and UTF-8 files fail like missing or malformed ones.
class XmlDocument {
public:
    virtual ~XmlDocument();

    // The first top-level node of the file, or the empty node on any failure.
    static XmlNode Create(URL url);
    // When table refers to a Lua table, stores the file's top-level element
    // in it under the element's name as nested tables: "_value" (the text),
    // "_attribs" (only when there are attributes) and one key per child name,
    // a repeated name becoming {_count = n, [1] .. [n]} in document order. On
    // any failure the table is left as it was.
    static void ToLuaTable(URL url, LuaObjectRef table);
};

}  // namespace corvane
