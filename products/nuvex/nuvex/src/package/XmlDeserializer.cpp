#include "nuvex/XmlDeserializer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // The same djb2 as NameHash, four units a step (h * 33^4 plus each unit
    // times its power of 33), which shortens the chain of multiplications.
    uint32_t h = 5381;
    unsigned high = 0;
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        const unsigned c0 = static_cast<unsigned char>(name[i]);
        const unsigned c1 = static_cast<unsigned char>(name[i + 1]);
        const unsigned c2 = static_cast<unsigned char>(name[i + 2]);
        const unsigned c3 = static_cast<unsigned char>(name[i + 3]);
        high |= c0 | c1 | c2 | c3;
        h = h * 1185921u + (c0 * 35937u + c1 * 1089u) + (c2 * 33u + c3);
    }
    for (; i < size; ++i) {
        const unsigned unit = static_cast<unsigned char>(name[i]);
        high |= unit;
        h = h * 33 + unit;
    }
    // Names beyond ASCII hash their UTF-16 units.
    if (high >= 0x80) return NameHash(platform::Utf8ToUtf16(std::string_view(name, size)));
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

// What ConvertText wrote.
struct Converted {
    size_t length;  // bytes written
    bool ended;     // a 0 unit ended the text, and is not written
};

// Scans the UTF-8 just written for the 0 that ends the text and the '<' that
// the nesting bound counts.
Converted ScanWritten(const char* text, size_t length, size_t& openers) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\0') return {i, true};
        openers += text[i] == '<';
    }
    return {length, false};
}

constexpr size_t kConvertStep = 16;

#if defined(__SSE2__)
// Copies the ASCII at the start of units UTF-16LE units to out, sixteen units
// a step while they are ASCII and none is 0, counting the '<' into openers.
// Returns the units copied, a multiple of sixteen.
size_t CopyAscii(const uint8_t* in, size_t units, char* out, size_t& openers) {
    const __m128i beyondAscii = _mm_set1_epi16(int16_t(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i opener = _mm_set1_epi8('<');
    size_t done = 0;
    for (bool ascii = true; ascii && units - done >= kConvertStep;) {
        // Byte counters, summed before any can pass 255.
        __m128i counters = zero;
        for (int steps = 0; steps < 255 && units - done >= kConvertStep; ++steps) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * done));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * done + 16));
            const __m128i wide = _mm_and_si128(_mm_or_si128(low, high), beyondAscii);
            const __m128i bytes = _mm_packus_epi16(low, high);
            // Two bits a unit while all are ASCII; a 0 unit clears its own.
            if ((_mm_movemask_epi8(_mm_cmpeq_epi16(wide, zero)) &
                 ~_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) != 0xFFFF) {
                ascii = false;
                break;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), bytes);
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, opener));
            done += kConvertStep;
        }
        const __m128i sums = _mm_sad_epu8(counters, zero);
        openers += size_t(_mm_cvtsi128_si32(sums)) + size_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
    return done;
}
#endif

// UTF-16LE units, possibly unaligned, to UTF-8 up to the first 0 unit (the
// kernel's conversion: a lone surrogate becomes U+FFFD), counting the '<' it
// writes into openers on the way, so that the text is gone through once. A
// pair of surrogates must not be split at the end. out needs room for three
// bytes a unit.
Converted ConvertText(const uint8_t* in, size_t units, char* out, size_t& openers) {
    char* write = out;
    size_t i = 0;
    while (true) {
#if defined(__SSE2__)
        // Nearly all of a package is ASCII.
        const size_t copied = CopyAscii(in + 2 * i, units - i, write, openers);
        i += copied;
        write += copied;
#endif
        if (i == units) return {size_t(write - out), false};
        // Beyond ASCII, a 0 unit or the last few units: the kernel converts
        // them, never ending on a high surrogate that may open a pair.
        size_t take = std::min(kConvertStep, units - i);
        while (i + take < units && (in[2 * (i + take) - 1] & 0xFC) == 0xD8) ++take;
        const size_t written =
            platform::Utf16LeToUtf8(in + 2 * i, take, write, platform::ZeroUnit::Converted);
        const Converted scanned = ScanWritten(write, written, openers);
        write += scanned.length;
        if (scanned.ended) return {size_t(write - out), true};
        i += take;
    }
}

corvane::fixed Fixed(int32_t word) noexcept {
    return corvane::fixed::FromRaw(word);
}

}  // namespace

class XmlDocument {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // An empty document until a parse succeeds.
    XmlDocument() { Index(); }

    // An element, or the document itself at index 0, with its name hashed
    // once; its children and attributes by index.
    struct Element {
        uint32_t key;
        uint32_t firstChild;
        uint32_t nextSibling;
        uint32_t firstAttribute;
        uint32_t attributeCount;
    };
    struct Attribute {
        uint32_t key;
        uint32_t size;
        const char* value;
    };

    // Parses the bytes of a package file: a byte-order mark, then UTF-16
    // text up to the end or the first 0 unit.
    bool Parse(const uint8_t* bytes, size_t size) {
        if (size < sizeof(char16_t) || !IsByteOrderMark(bytes)) return false;
        // rapidxml classifies characters by their low byte, which misreads
        // UTF-16 beyond Latin-1, so the document is parsed as UTF-8.
        const size_t units = (size - sizeof(char16_t)) / sizeof(char16_t);
        AllocateText(units * 3 + 1);
        size_t openers = 0;
        m_length = ConvertText(bytes + sizeof(char16_t), units, m_text.get(), openers).length;
        m_text[m_length] = '\0';
        return ParseText(openers);
    }

    // The same from an open file of size bytes, read and converted a block at
    // a time, so that each block is converted while it is still in the cache;
    // a block this large keeps the reads few.
    bool Parse(corvane::FileStream& file, size_t size) {
        constexpr size_t kBlock = 256 * 1024;
        uint8_t mark[sizeof(char16_t)];
        if (size < sizeof(mark) || file.Read(mark, sizeof(mark)) != int(sizeof(mark)) ||
            !IsByteOrderMark(mark))
            return false;
        const size_t units = (size - sizeof(mark)) / sizeof(char16_t);
        AllocateText(units * 3 + 1);
        m_length = 0;
        size_t openers = 0;
        auto block = std::make_unique_for_overwrite<uint8_t[]>(kBlock + sizeof(char16_t));
        size_t held = 0;  // bytes kept from the last block: an odd byte, a high surrogate
        for (size_t left = size - sizeof(mark);;) {
            const int read = left ? file.Read(block.get() + held, int(std::min(left, kBlock))) : 0;
            if (read <= 0 && left) {
                // Shorter than it said: nothing is taken from it.
                m_length = 0;
                return false;
            }
            left -= size_t(read);
            const size_t bytes = held + size_t(read);
            size_t count = bytes / sizeof(char16_t);
            // A pair split between blocks is converted whole with the next.
            if (left && count && (block[2 * count - 1] & 0xFC) == 0xD8) --count;
            const Converted converted = ConvertText(block.get(), count, m_text.get() + m_length, openers);
            m_length += converted.length;
            // The text ends at its first 0 unit.
            if (converted.ended) break;
            held = bytes - 2 * count;
            std::memmove(block.get(), block.get() + 2 * count, held);
            if (!left) break;
        }
        m_text[m_length] = '\0';
        return ParseText(openers);
    }

    const Element& GetElement(uint32_t index) const noexcept { return m_elements[index]; }

    const Attribute* FindAttribute(uint32_t element, uint32_t key) const noexcept {
        const Element& e = m_elements[element];
        const Attribute* attribute = m_attributes.data() + e.firstAttribute;
        for (const Attribute* end = attribute + e.attributeCount; attribute != end; ++attribute) {
            if (attribute->key == key) return attribute;
        }
        return nullptr;
    }

    // The attribute's value as terminated UTF-16, converted once.
    const char16_t* GetText(const Attribute* attribute) {
        std::lock_guard<std::mutex> lock(m_textLock);
        auto [it, inserted] = m_texts.try_emplace(attribute);
        if (inserted) it->second = platform::Utf8ToUtf16(std::string_view(attribute->value, attribute->size));
        return it->second.c_str();
    }

private:
    friend void intrusive_ptr_add_ref(XmlDocument* document) noexcept;

    void AllocateText(size_t size) {
        m_text = std::make_unique_for_overwrite<char[]>(size);
        m_textEnd = m_text.get() + size;
        for (NameSlot& slot : m_names) slot.first = 0;
    }

    // The hash of a name of the text. A package uses a few names over and
    // over, so names of up to 16 bytes are remembered by their bytes. A name
    // holds no 0 byte, so its bytes padded with 0 tell its length too.
    uint32_t NameKey(const char* name, size_t size) noexcept {
        if (size - 1 >= 16 || name < m_text.get() || m_textEnd - name < 16) return HashName(name, size);
        uint64_t first, second = 0;
        std::memcpy(&first, name, sizeof first);
        // Only the name's own bytes count.
        if (size <= 8) {
            first &= ~uint64_t(0) >> (64 - 8 * size);
        } else {
            std::memcpy(&second, name + 8, sizeof second);
            second &= ~uint64_t(0) >> (128 - 8 * size);
        }
        const uint64_t mix = (first + second * 0x9E3779B97F4A7C15ull) * 0xFF51AFD7ED558CCDull;
        NameSlot& slot = m_names[mix >> (64 - kNameSlotBits)];
        if (slot.first == first && slot.second == second) return slot.hash;
        slot = NameSlot{first, second, HashName(name, size)};
        return slot.hash;
    }

    static bool IsByteOrderMark(const uint8_t* bytes) noexcept {
        const char16_t mark = char16_t(bytes[0] | bytes[1] << 8);
        return mark == kByteOrderMark || mark == kSwappedByteOrderMark;
    }

    // Parses m_text and indexes it; an empty document when that fails.
    // openers is the number of '<' in it.
    bool ParseText(size_t openers) {
        bool parsed = false;
        try {
            parsed =
                corvane::ParseXmlOnDeepEnoughStack(std::string_view(m_text.get(), m_length), openers,
                                                   [this] { m_document.parse<kParseFlags>(m_text.get()); });
        } catch (const std::exception&) {
        }
        // A large document parses without the nesting check; it is refused
        // here when it nests deeper than the readers allow.
        if (!parsed || Index() > corvane::kMaxXmlNesting) {
            m_document.clear();
            m_length = 0;
            Index();
            return false;
        }
        return true;
    }
    friend void intrusive_ptr_release(XmlDocument* document) noexcept;

    uint32_t AddElement(const XmlNode* node) {
        Element element{NameKey(node->name(), node->name_size()), kNone, kNone, uint32_t(m_attributes.size()),
                        0};
        for (const XmlAttribute* a = node->first_attribute(); a; a = a->next_attribute()) {
            m_attributes.push_back(
                Attribute{NameKey(a->name(), a->name_size()), uint32_t(a->value_size()), a->value()});
            ++element.attributeCount;
        }
        m_elements.push_back(element);
        return uint32_t(m_elements.size() - 1);
    }

    // Hashes every name once, walking the parsed tree in document order.
    // Returns how deep the elements nest.
    size_t Index() {
        struct Level {
            const XmlNode* next;
            uint32_t parent;
            uint32_t last;
        };
        m_elements.clear();
        m_attributes.clear();
        // An attribute takes some thirty bytes of text and an element twice
        // that: room for twice as many, so that the index is rarely moved.
        m_elements.reserve(m_length / 32 + 1);
        m_attributes.reserve(m_length / 16);
        std::vector<Level> levels{{m_document.first_node(), AddElement(&m_document), kNone}};
        size_t depth = 0;
        while (!levels.empty()) {
            const XmlNode* node = levels.back().next;
            if (!node) {
                levels.pop_back();
                continue;
            }
            // The node lies as deep as the levels open around it.
            depth = std::max(depth, levels.size());
            const uint32_t index = AddElement(node);
            Level& level = levels.back();
            level.next = node->next_sibling();
            (level.last == kNone ? m_elements[level.parent].firstChild : m_elements[level.last].nextSibling) =
                index;
            level.last = index;
            // Most elements are leaves, which open no level.
            if (const XmlNode* child = node->first_node()) levels.push_back({child, index, kNone});
        }
        return depth;
    }

    struct NameSlot {
        uint64_t first;  // 0: empty
        uint64_t second;
        uint32_t hash;
    };
    static constexpr int kNameSlotBits = 8;

    std::atomic<long> m_nRefs{0};
    std::unique_ptr<char[]> m_text;
    const char* m_textEnd = nullptr;
    NameSlot m_names[1 << kNameSlotBits] = {};
    size_t m_length = 0;
    rapidxml::xml_document<char> m_document;
    std::vector<Element> m_elements;
    std::vector<Attribute> m_attributes;
    std::mutex m_textLock;
    std::unordered_map<const Attribute*, std::u16string> m_texts;
};

void intrusive_ptr_add_ref(XmlDocument* document) noexcept {
    document->m_nRefs.fetch_add(1, std::memory_order_relaxed);
}

void intrusive_ptr_release(XmlDocument* document) noexcept {
    if (document->m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete document;
}

namespace {

using Attribute = XmlDocument::Attribute;

// A node made without a document has nothing.
const Attribute* FindAttribute(const boost::intrusive_ptr<XmlDocument>& document, uint32_t element,
                               uint32_t key) {
    return document ? document->FindAttribute(element, key) : nullptr;
}

bool FindChild(const BString& directory, const boost::intrusive_ptr<XmlDocument>& document, uint32_t element,
               uint32_t key, DeserializerNodePtr& out) {
    if (!document) return false;
    for (uint32_t child = document->GetElement(element).firstChild; child != XmlDocument::kNone;
         child = document->GetElement(child).nextSibling) {
        if (document->GetElement(child).key == key) {
            out = DeserializerNodePtr(new XmlDeserializerNode(directory, document, child));
            return true;
        }
    }
    return false;
}

bool CollectChildren(const BString& directory, const boost::intrusive_ptr<XmlDocument>& document,
                     uint32_t element, const uint32_t* key, DeserializerNodeList& out) {
    if (!document) return false;
    for (uint32_t child = document->GetElement(element).firstChild; child != XmlDocument::kNone;
         child = document->GetElement(child).nextSibling) {
        if (!key || document->GetElement(child).key == *key)
            out.push_back(DeserializerNodePtr(new XmlDeserializerNode(directory, document, child)));
    }
    return true;
}

// Text that is nothing but N integers of at most nine digits apart by ", ",
// as packages write them, read without converting it: the scanner would read
// the same words. False for anything else, which the scanner then reads.
template <size_t N>
bool ReadPlainWords(const char* text, size_t size, int32_t (&words)[N]) {
    constexpr int kMaxDigits = 9;
    const char* at = text;
    const char* const end = text + size;
    int32_t values[N];
    for (size_t n = 0; n < N; ++n) {
        if (n > 0) {
            if (end - at < 2 || at[0] != ',' || at[1] != ' ') return false;
            at += 2;
        }
        const bool negative = at != end && *at == '-';
        if (negative) ++at;
        int digits = 0;
        int32_t value = 0;
        for (; at != end && *at >= '0' && *at <= '9'; ++at) {
            if (++digits > kMaxDigits) return false;
            value = value * 10 + (*at - '0');
        }
        if (digits == 0) return false;
        values[n] = negative ? -value : value;
    }
    if (at != end) return false;
    std::copy(std::begin(values), std::end(values), words);
    return true;
}

// Scans count integers into words with the format; the words converted before
// a mismatch keep their new values, as the platform scanner leaves them.
template <size_t N>
bool ScanWords(const Attribute* attribute, const char16_t* format, int32_t (&words)[N]) {
    if (!attribute) return false;
    if (ReadPlainWords(attribute->value, attribute->size, words)) return true;
    WideText text(attribute->value, attribute->size);
    int converted = 0;
    if constexpr (N == 1) converted = u16sscanf(text.Data(), format, &words[0]);
    if constexpr (N == 2) converted = u16sscanf(text.Data(), format, &words[0], &words[1]);
    if constexpr (N == 3) converted = u16sscanf(text.Data(), format, &words[0], &words[1], &words[2]);
    if constexpr (N == 4)
        converted = u16sscanf(text.Data(), format, &words[0], &words[1], &words[2], &words[3]);
    return converted == int(N);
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
    return m_document->Parse(file, size_t(size));
}

bool XmlDeserializer::LoadFromMemory(const void* data, uint32_t size, const BString& directory) {
    m_directory = directory;
    m_document.reset(new XmlDocument);
    return data && m_document->Parse(static_cast<const uint8_t*>(data), size);
}

bool XmlDeserializer::GetNode(uint32_t key, DeserializerNodePtr& out) {
    return FindChild(m_directory, m_document, 0, key, out);
}

bool XmlDeserializer::GetRootNode(DeserializerNodePtr& out) {
    out = DeserializerNodePtr(new XmlDeserializerNode(m_directory, m_document, 0));
    return true;
}

bool XmlDeserializer::GetNodes(uint32_t key, DeserializerNodeList& out) {
    return CollectChildren(m_directory, m_document, 0, &key, out);
}

bool XmlDeserializer::GetAllNodes(DeserializerNodeList& out) {
    return CollectChildren(m_directory, m_document, 0, nullptr, out);
}

XmlDeserializerNode::XmlDeserializerNode(const BString& directory,
                                         const boost::intrusive_ptr<XmlDocument>& document, uint32_t element)
    : IDeserializerNode(directory), m_document(document), m_element(element) {}

XmlDeserializerNode::~XmlDeserializerNode() = default;

int XmlDeserializerNode::GetFormat() const {
    return kXmlFormat;
}

uint32_t XmlDeserializerNode::GetKey() const {
    return m_document ? m_document->GetElement(m_element).key : 0;
}

bool XmlDeserializerNode::GetBlob(uint32_t key, Blob& out) const {
    const Attribute* attribute = FindAttribute(m_document, m_element, key);
    if (!attribute) return false;
    WideText text(attribute->value, attribute->size);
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
    const bool scanned = ScanWords(FindAttribute(m_document, m_element, key), u"%d, %d, %d", words);
    out = Vector3(words[0], words[1], words[2]);
    return scanned;
}

bool XmlDeserializerNode::GetVector2(uint32_t key, Vector2& out) const {
    int32_t words[2] = {out.x.Raw(), out.y.Raw()};
    const bool scanned = ScanWords(FindAttribute(m_document, m_element, key), u"%d, %d", words);
    out = Vector2(Fixed(words[0]), Fixed(words[1]));
    return scanned;
}

bool XmlDeserializerNode::GetRectF(uint32_t key, RectF& out) const {
    int32_t words[4] = {out.x.Raw(), out.y.Raw(), out.width.Raw(), out.height.Raw()};
    const bool scanned = ScanWords(FindAttribute(m_document, m_element, key), u"%d, %d, %d, %d", words);
    out = RectF(Fixed(words[0]), Fixed(words[1]), Fixed(words[2]), Fixed(words[3]));
    return scanned;
}

bool XmlDeserializerNode::GetRect(uint32_t key, Rect& out) const {
    int32_t words[4] = {out.x, out.y, out.width, out.height};
    const bool scanned = ScanWords(FindAttribute(m_document, m_element, key), u"%d, %d, %d, %d", words);
    out = Rect(words[0], words[1], words[2], words[3]);
    return scanned;
}

bool XmlDeserializerNode::GetSize(uint32_t key, Size& out) const {
    int32_t words[2] = {out.width.Raw(), out.height.Raw()};
    const bool scanned = ScanWords(FindAttribute(m_document, m_element, key), u"%d, %d", words);
    out = Size(Fixed(words[0]), Fixed(words[1]));
    return scanned;
}

bool XmlDeserializerNode::GetColor(uint32_t key, Color& out) const {
    const Attribute* attribute = FindAttribute(m_document, m_element, key);
    if (!attribute) return false;
    WideText text(attribute->value, attribute->size);
    unsigned channels[4] = {};
    if (u16sscanf(text.Data(), u"%u, %u, %u, %u", &channels[0], &channels[1], &channels[2], &channels[3]) !=
        4)
        return false;
    out = Color(uint8_t(channels[0]), uint8_t(channels[1]), uint8_t(channels[2]), uint8_t(channels[3]));
    return true;
}

bool XmlDeserializerNode::GetString(uint32_t key, BString& out) const {
    const Attribute* attribute = FindAttribute(m_document, m_element, key);
    if (!attribute) return false;
    WideText text(attribute->value, attribute->size);
    out = BString(text.Data(), int(text.Size()));
    return true;
}

bool XmlDeserializerNode::GetInt(uint32_t key, int& out) const {
    int32_t words[1] = {out};
    const bool scanned = ScanWords(FindAttribute(m_document, m_element, key), u"%d", words);
    out = words[0];
    return scanned;
}

bool XmlDeserializerNode::GetBool(uint32_t key, bool& out) const {
    const Attribute* attribute = FindAttribute(m_document, m_element, key);
    if (!attribute) return false;
    out = std::string_view(attribute->value, attribute->size) == "True";
    return true;
}

bool XmlDeserializerNode::GetText(uint32_t key, const char16_t*& out) const {
    const Attribute* attribute = FindAttribute(m_document, m_element, key);
    if (!attribute) return false;
    out = m_document->GetText(attribute);
    return true;
}

bool XmlDeserializerNode::GetNode(uint32_t key, DeserializerNodePtr& out) const {
    return FindChild(GetDirectory(), m_document, m_element, key, out);
}

bool XmlDeserializerNode::GetNodes(uint32_t key, DeserializerNodeList& out) const {
    return CollectChildren(GetDirectory(), m_document, m_element, &key, out);
}

bool XmlDeserializerNode::GetAllNodes(DeserializerNodeList& out) const {
    return CollectChildren(GetDirectory(), m_document, m_element, nullptr, out);
}

}  // namespace nuvex
