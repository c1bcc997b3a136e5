/*
 * Walks a parsed XML tree through small handles, each pairing a node pointer with shared ownership
 * of the document behind it. Names come in as UTF-16, go to the parser's lookups as UTF-8, and
 * results return as BString through detail::XmlText. A step that finds nothing gives a null
 * handle, which answers further steps the same way, so calls can be chained without a check in
 * between.
 */
#include <cstddef>
#include <string>
#include <utility>

#include "XmlLoad.h"
#include "corvane/XmlDocument.h"
#include "platform/utf.h"

namespace corvane {

namespace {

// A name in the parser's encoding, or no name at all for null.
class Utf8Name {
public:
    // The null flag is kept apart from the text because c_str() is not null even for an empty
    // string, and a null name must reach the parser as null to match any node.
    explicit Utf8Name(const char16_t* name) : m_null(name == nullptr) {
        if (name) m_text = platform::Utf16ToUtf8(std::u16string_view(name, platform::U16Length(name)));
    }

    const char* Data() const { return m_null ? nullptr : m_text.c_str(); }
    // The parser measures a name given with size 0 itself; the empty name is
    // measured as empty, which matches the nameless text nodes.
    std::size_t Size() const { return m_text.size(); }

private:
    bool m_null;
    std::string m_text;
};

// Folds ASCII letters only. The length is compared first, so "truer" (5) fails before the loop and
// text is not read past its end.
bool IsTrueText(const char* text, std::size_t size) {
    static constexpr char kTrue[] = "true";
    if (size != sizeof(kTrue) - 1) return false;
    for (std::size_t i = 0; i < size; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kTrue[i]) return false;
    }
    return true;
}

}  // namespace

XmlNode::XmlNode() : m_node(nullptr) {}

// A null node drops the holder too, so a failed lookup does not keep the document in memory.
XmlNode::XmlNode(std::shared_ptr<XmlDocumentHolder> holder, Node* node)
    : m_holder(node ? std::move(holder) : nullptr), m_node(node) {}

XmlNode::~XmlNode() = default;

XmlNode XmlNode::GetChild() const {
    return GetChild(nullptr);
}

XmlNode XmlNode::GetChild(const char16_t* name) const {
    if (!m_node) return XmlNode();
    const Utf8Name key(name);
    return XmlNode(m_holder, m_node->first_node(key.Data(), key.Size()));
}

XmlNode XmlNode::GetNextSibling() const {
    return GetNextSibling(nullptr);
}

XmlNode XmlNode::GetNextSibling(const char16_t* name) const {
    if (!m_node) return XmlNode();
    const Utf8Name key(name);
    return XmlNode(m_holder, m_node->next_sibling(key.Data(), key.Size()));
}

BString XmlNode::GetName() const {
    if (!m_node) return BString(u"");
    return detail::XmlText(m_node->name(), m_node->name_size());
}

BString XmlNode::GetValue() const {
    if (!m_node) return BString(u"");
    return detail::XmlText(m_node->value(), m_node->value_size());
}

// The pointer leads into the document's tree, so it is good only while some handle still holds the
// document. A null name finds the first attribute.
XmlNode::Attribute* XmlNode::FindAttribute(const char16_t* name) const {
    if (!m_node) return nullptr;
    const Utf8Name key(name);
    return m_node->first_attribute(key.Data(), key.Size());
}

// Leaves value alone when the attribute is missing; a present but empty attribute gives true and
// "".
bool XmlNode::GetStringAttribute(BString name, BString& value) const {
    const Attribute* attribute = FindAttribute(name);
    if (!attribute) return false;
    value = detail::XmlText(attribute->value(), attribute->value_size());
    return true;
}

optional<BString> XmlNode::GetAttributeAsString(BString name) const {
    BString value;
    if (!GetStringAttribute(name, value)) return {};
    return value;
}

// Empty means the attribute is missing; a present one such as "1" or "yes" gives false.
optional<bool> XmlNode::GetAttributeAsBool(BString name) const {
    const Attribute* attribute = FindAttribute(name);
    if (!attribute) return {};
    return IsTrueText(attribute->value(), attribute->value_size());
}

}  // namespace corvane
