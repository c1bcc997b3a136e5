#include "nuvex/XmlDeserializer.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/Base64.h"
#include "corvane/FileStream.h"
#include "corvane/PathUtils.h"
#include "corvane/XmlNesting.h"
#include "platform/crt.h"
#include "platform/utf.h"

namespace nuvex {

namespace {

constexpr int kXmlFormat = 1;
constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr char16_t kSwappedByteOrderMark = 0xFFFE;
// Packages hold only elements and attributes, so text content is not kept.
constexpr int kParseFlags = rapidxml::parse_no_data_nodes;

using XmlNode = rapidxml::xml_node<char>;
using XmlAttribute = rapidxml::xml_attribute<char>;

// The name hash of a UTF-8 name as it would be of the UTF-16 name it came
// from: ASCII names, nearly all of them, are hashed without converting.
uint32_t HashName(const char* name, size_t size) {
    uint32_t h = 5381;
    for (size_t i = 0; i < size; ++i) {
        const auto unit = static_cast<unsigned char>(name[i]);
        if (unit >= 0x80) return NameHash(platform::Utf8ToUtf16(std::string_view(name, size)));
        h = h * 33 + unit;
    }
    return size ? h & 0x7fffffffu : 0;
}

// An attribute's text as terminated UTF-16 for the scanner and the decoder.
class WideText {
public:
    WideText(const char* text, size_t size) {
        if (size < sizeof(m_inline) / sizeof(m_inline[0])) {
            size_t i = 0;
            while (i < size && static_cast<unsigned char>(text[i]) < 0x80) {
                m_inline[i] = char16_t(static_cast<unsigned char>(text[i]));
                ++i;
            }
            if (i == size) {
                m_inline[size] = 0;
                m_data = m_inline;
                m_size = size;
                return;
            }
        }
        m_heap = platform::Utf8ToUtf16(std::string_view(text, size));
        m_data = m_heap.c_str();
        m_size = m_heap.size();
    }
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;

    const char16_t* Data() const noexcept { return m_data; }
    size_t Size() const noexcept { return m_size; }

private:
    char16_t m_inline[64];
    std::u16string m_heap;
    const char16_t* m_data = nullptr;
    size_t m_size = 0;
};

XmlAttribute* FindAttribute(XmlNode* node, uint32_t key) {
    if (!node) return nullptr;
    for (XmlAttribute* attribute = node->first_attribute(); attribute;
         attribute = attribute->next_attribute()) {
        if (HashName(attribute->name(), attribute->name_size()) == key) return attribute;
    }
    return nullptr;
}

// Scans count integers into words with the format; the words converted before
// a mismatch keep their new values, as the platform scanner leaves them.
template <size_t N>
bool ScanWords(XmlNode* node, uint32_t key, const char16_t* format, int32_t (&words)[N]) {
    XmlAttribute* attribute = FindAttribute(node, key);
    if (!attribute) return false;
    WideText text(attribute->value(), attribute->value_size());
    int converted = 0;
    if constexpr (N == 1) converted = u16sscanf(text.Data(), format, &words[0]);
    if constexpr (N == 2) converted = u16sscanf(text.Data(), format, &words[0], &words[1]);
    if constexpr (N == 3) converted = u16sscanf(text.Data(), format, &words[0], &words[1], &words[2]);
    if constexpr (N == 4)
        converted = u16sscanf(text.Data(), format, &words[0], &words[1], &words[2], &words[3]);
    return converted == int(N);
}

// UTF-16LE units, possibly unaligned, to terminated UTF-8 up to the first 0
// unit. A lone surrogate becomes U+FFFD, as in every conversion of the system.
std::unique_ptr<char[]> TranscodeToUtf8(const uint8_t* bytes, size_t units) {
    auto out = std::make_unique_for_overwrite<char[]>(units * 3 + 1);
    out[platform::Utf16LeToUtf8(bytes, units, out.get(), platform::ZeroUnit::Ends)] = '\0';
    return out;
}

corvane::fixed Fixed(int32_t word) noexcept {
    return corvane::fixed::FromRaw(word);
}

}  // namespace

class XmlDocument {
public:
    // Parses the bytes of a package file: a byte-order mark, then UTF-16
    // text up to the end or the first 0 unit.
    bool Parse(const uint8_t* bytes, size_t size) {
        if (size < sizeof(char16_t)) return false;
        const char16_t mark = char16_t(bytes[0] | bytes[1] << 8);
        if (mark != kByteOrderMark && mark != kSwappedByteOrderMark) return false;
        // rapidxml classifies characters by their low byte, which misreads
        // UTF-16 beyond Latin-1, so the document is parsed as UTF-8.
        m_text = TranscodeToUtf8(bytes + sizeof(char16_t), (size - sizeof(char16_t)) / sizeof(char16_t));
        if (!corvane::XmlNestingWithin(m_text.get())) {
            m_document.clear();
            return false;
        }
        try {
            m_document.parse<kParseFlags>(m_text.get());
        } catch (const std::exception&) {
            m_document.clear();
            return false;
        }
        return true;
    }

    XmlNode* GetDocumentNode() noexcept { return &m_document; }

    // The attribute's value as terminated UTF-16, converted once.
    const char16_t* GetText(const XmlAttribute* attribute) {
        std::lock_guard<std::mutex> lock(m_textLock);
        auto [it, inserted] = m_texts.try_emplace(attribute);
        if (inserted)
            it->second = platform::Utf8ToUtf16(std::string_view(attribute->value(), attribute->value_size()));
        return it->second.c_str();
    }

private:
    friend void intrusive_ptr_add_ref(XmlDocument* document) noexcept;
    friend void intrusive_ptr_release(XmlDocument* document) noexcept;

    std::atomic<long> m_nRefs{0};
    std::unique_ptr<char[]> m_text;
    rapidxml::xml_document<char> m_document;
    std::mutex m_textLock;
    std::unordered_map<const XmlAttribute*, std::u16string> m_texts;
};

void intrusive_ptr_add_ref(XmlDocument* document) noexcept {
    document->m_nRefs.fetch_add(1, std::memory_order_relaxed);
}

void intrusive_ptr_release(XmlDocument* document) noexcept {
    if (document->m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete document;
}

namespace {

bool FindChild(const BString& directory, const boost::intrusive_ptr<XmlDocument>& document, XmlNode* node,
               uint32_t key, DeserializerNodePtr& out) {
    if (!node) return false;
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (HashName(child->name(), child->name_size()) == key) {
            out = DeserializerNodePtr(new XmlDeserializerNode(directory, document, child));
            return true;
        }
    }
    return false;
}

bool CollectChildren(const BString& directory, const boost::intrusive_ptr<XmlDocument>& document,
                     XmlNode* node, const uint32_t* key, DeserializerNodeList& out) {
    if (!node) return false;
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (!key || HashName(child->name(), child->name_size()) == *key)
            out.push_back(DeserializerNodePtr(new XmlDeserializerNode(directory, document, child)));
    }
    return true;
}

}  // namespace

XmlDeserializer::XmlDeserializer() : m_document(new XmlDocument) {}

XmlDeserializer::~XmlDeserializer() = default;

bool XmlDeserializer::Load(const char16_t* path) {
    if (!path || !RemoveFileSpec(path, m_directory)) return false;
    m_document.reset(new XmlDocument);

    corvane::FileStream file;
    if (!file.Open(path, 0)) return false;
    const int size = file.GetSize();
    if (size <= 0) return false;
    auto bytes = std::make_unique_for_overwrite<uint8_t[]>(size_t(size));
    const bool read = file.Read(bytes.get(), size) == size;
    file.Close();
    return read && m_document->Parse(bytes.get(), size_t(size));
}

bool XmlDeserializer::LoadFromMemory(const void* data, uint32_t size, const BString& directory) {
    m_directory = directory;
    m_document.reset(new XmlDocument);
    return data && m_document->Parse(static_cast<const uint8_t*>(data), size);
}

bool XmlDeserializer::GetNode(uint32_t key, DeserializerNodePtr& out) {
    return FindChild(m_directory, m_document, m_document->GetDocumentNode(), key, out);
}

bool XmlDeserializer::GetRootNode(DeserializerNodePtr& out) {
    out =
        DeserializerNodePtr(new XmlDeserializerNode(m_directory, m_document, m_document->GetDocumentNode()));
    return true;
}

bool XmlDeserializer::GetNodes(uint32_t key, DeserializerNodeList& out) {
    return CollectChildren(m_directory, m_document, m_document->GetDocumentNode(), &key, out);
}

bool XmlDeserializer::GetAllNodes(DeserializerNodeList& out) {
    return CollectChildren(m_directory, m_document, m_document->GetDocumentNode(), nullptr, out);
}

XmlDeserializerNode::XmlDeserializerNode(const BString& directory,
                                         const boost::intrusive_ptr<XmlDocument>& document, XmlNode* node)
    : IDeserializerNode(directory), m_document(document), m_node(node) {}

XmlDeserializerNode::~XmlDeserializerNode() = default;

int XmlDeserializerNode::GetFormat() const {
    return kXmlFormat;
}

uint32_t XmlDeserializerNode::GetKey() const {
    return m_node ? HashName(m_node->name(), m_node->name_size()) : 0;
}

bool XmlDeserializerNode::GetBlob(uint32_t key, Blob& out) const {
    XmlAttribute* attribute = FindAttribute(m_node, key);
    if (!attribute) return false;
    WideText text(attribute->value(), attribute->value_size());
    const size_t units = text.Size();
    if (units < 4) return false;
    // The size the text would give if it were all alphabet; characters
    // outside it decode to fewer bytes, and the blob is trimmed to those.
    size_t capacity = 3 * (units / 4);
    if (text.Data()[units - 1] == u'=') {
        --capacity;
        if (units >= 2 && text.Data()[units - 2] == u'=') --capacity;
    }
    if (capacity == 0 || capacity > UINT32_MAX) return false;
    std::vector<char> decoded(capacity);
    const unsigned count = Base64Decode(text.Data(), unsigned(units), decoded.data(), unsigned(capacity));
    if (count == 0) {
        out.Free();
        return false;
    }
    if (!out.Resize(count)) return false;
    std::memcpy(out.GetData(), decoded.data(), count);
    return true;
}

bool XmlDeserializerNode::GetVector3(uint32_t key, Vector3& out) const {
    int32_t words[3] = {out.GetX().Raw(), out.GetY().Raw(), out.GetZ().Raw()};
    const bool scanned = ScanWords(m_node, key, u"%d, %d, %d", words);
    out = Vector3(words[0], words[1], words[2]);
    return scanned;
}

bool XmlDeserializerNode::GetVector2(uint32_t key, Vector2& out) const {
    int32_t words[2] = {out.x.Raw(), out.y.Raw()};
    const bool scanned = ScanWords(m_node, key, u"%d, %d", words);
    out = Vector2(Fixed(words[0]), Fixed(words[1]));
    return scanned;
}

bool XmlDeserializerNode::GetRectF(uint32_t key, RectF& out) const {
    int32_t words[4] = {out.x.Raw(), out.y.Raw(), out.width.Raw(), out.height.Raw()};
    const bool scanned = ScanWords(m_node, key, u"%d, %d, %d, %d", words);
    out = RectF(Fixed(words[0]), Fixed(words[1]), Fixed(words[2]), Fixed(words[3]));
    return scanned;
}

bool XmlDeserializerNode::GetRect(uint32_t key, Rect& out) const {
    int32_t words[4] = {out.x, out.y, out.width, out.height};
    const bool scanned = ScanWords(m_node, key, u"%d, %d, %d, %d", words);
    out = Rect(words[0], words[1], words[2], words[3]);
    return scanned;
}

bool XmlDeserializerNode::GetSize(uint32_t key, Size& out) const {
    int32_t words[2] = {out.width.Raw(), out.height.Raw()};
    const bool scanned = ScanWords(m_node, key, u"%d, %d", words);
    out = Size(Fixed(words[0]), Fixed(words[1]));
    return scanned;
}

bool XmlDeserializerNode::GetColor(uint32_t key, Color& out) const {
    XmlAttribute* attribute = FindAttribute(m_node, key);
    if (!attribute) return false;
    WideText text(attribute->value(), attribute->value_size());
    unsigned channels[4] = {};
    if (u16sscanf(text.Data(), u"%u, %u, %u, %u", &channels[0], &channels[1], &channels[2], &channels[3]) !=
        4)
        return false;
    out = Color(uint8_t(channels[0]), uint8_t(channels[1]), uint8_t(channels[2]), uint8_t(channels[3]));
    return true;
}

bool XmlDeserializerNode::GetString(uint32_t key, BString& out) const {
    XmlAttribute* attribute = FindAttribute(m_node, key);
    if (!attribute) return false;
    WideText text(attribute->value(), attribute->value_size());
    out = BString(text.Data(), int(text.Size()));
    return true;
}

bool XmlDeserializerNode::GetInt(uint32_t key, int& out) const {
    int32_t words[1] = {out};
    const bool scanned = ScanWords(m_node, key, u"%d", words);
    out = words[0];
    return scanned;
}

bool XmlDeserializerNode::GetBool(uint32_t key, bool& out) const {
    XmlAttribute* attribute = FindAttribute(m_node, key);
    if (!attribute) return false;
    out = std::string_view(attribute->value(), attribute->value_size()) == "True";
    return true;
}

bool XmlDeserializerNode::GetText(uint32_t key, const char16_t*& out) const {
    XmlAttribute* attribute = FindAttribute(m_node, key);
    if (!attribute) return false;
    out = m_document->GetText(attribute);
    return true;
}

bool XmlDeserializerNode::GetNode(uint32_t key, DeserializerNodePtr& out) const {
    return FindChild(GetDirectory(), m_document, m_node, key, out);
}

bool XmlDeserializerNode::GetNodes(uint32_t key, DeserializerNodeList& out) const {
    return CollectChildren(GetDirectory(), m_document, m_node, &key, out);
}

bool XmlDeserializerNode::GetAllNodes(DeserializerNodeList& out) const {
    return CollectChildren(GetDirectory(), m_document, m_node, nullptr, out);
}

}  // namespace nuvex
