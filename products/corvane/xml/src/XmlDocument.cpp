#include "corvane/XmlDocument.h"

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "XmlLoad.h"
#include "corvane/FileStream.h"
#include "corvane/XmlNesting.h"
#include "platform/utf.h"

namespace corvane {

namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;
// A mark written the other way round. The file is taken but not swapped, so
// its text does not parse.
constexpr char16_t kSwappedByteOrderMark = 0xFFFE;

// The file's UTF-16 units up to the first zero unit, mark included; empty
// when nothing could be read.
std::u16string ReadUnits(URL& url) {
    FileStream file;
    if (!file.Open(url.ToString(), 0)) return {};
    const int size = file.GetSize();
    std::u16string units;
    try {
        units.resize(static_cast<std::size_t>(size) / 2 + 1);
    } catch (const std::bad_alloc&) {
        return {};
    }
    const int read = file.Read(units.data(), size);
    if (read < 1) return {};
    // An odd last byte is not a whole unit and is cut off with the rest.
    units.resize(static_cast<std::size_t>(read) / 2);
    units.resize(platform::U16Length(units.c_str()));
    return units;
}

}  // namespace

XmlDocumentHolder::XmlDocumentHolder() = default;
XmlDocumentHolder::~XmlDocumentHolder() = default;

XmlDocument::~XmlDocument() = default;

namespace detail {

BString XmlText(const char* text, std::size_t size) {
    if (!text || size == 0) return BString(u"");
    return BString(std::u16string_view(platform::Utf8ToUtf16(std::string_view(text, size))));
}

std::shared_ptr<XmlDocumentHolder> LoadXmlDocument(URL url) {
    const std::u16string units = ReadUnits(url);
    if (units.empty() || (units[0] != kByteOrderMark && units[0] != kSwappedByteOrderMark)) return nullptr;
    try {
        const std::string utf8 = platform::Utf16ToUtf8(std::u16string_view(units).substr(1));
        if (!XmlNestingWithin(utf8)) return nullptr;
        auto holder = std::make_shared<XmlDocumentHolder>();
        holder->m_text = std::make_unique<char[]>(utf8.size() + 1);
        utf8.copy(holder->m_text.get(), utf8.size());
        holder->m_text[utf8.size()] = 0;
        holder->m_document = std::make_unique<rapidxml::xml_document<char>>();
        holder->m_document->parse<rapidxml::parse_default>(holder->m_text.get());
        return holder;
    } catch (const std::exception&) {
        // Parse errors and exhausted memory alike leave no document.
        return nullptr;
    }
}

}  // namespace detail

XmlNode XmlDocument::Create(URL url) {
    std::shared_ptr<XmlDocumentHolder> holder = detail::LoadXmlDocument(url);
    if (!holder) return XmlNode();
    XmlNode::Node* root = holder->m_document->first_node();
    if (!root) return XmlNode();
    return XmlNode(std::move(holder), root);
}

}  // namespace corvane
