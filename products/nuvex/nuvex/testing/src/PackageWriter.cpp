/*
 * Builds a tree of named values and nodes and turns it into a binary chunk stream or an XML
 * document. A value is encoded both ways when it is added, as payload bytes and as attribute text,
 * so writing just walks the tree and picks one form. In the binary form a node's payload is the
 * chunks of its own entries, nested to any depth; in XML values become attributes and nodes become
 * elements. PackageWriter keeps the top-level nodes under an unnamed document node that is itself
 * not written, and can end the binary form with a trailer.
 */
#include "nuvex/testing/PackageWriter.h"

#include <cstdio>
#include <cstring>
#include <lua.hpp>
#include <stdexcept>

#include "corvane/NameHash.h"
#include "nuvex/PackageTrailer.h"
#include "platform/device.h"
#include "platform/lua_runtime.h"
#include "platform/utf.h"

namespace nuvex::testing {

namespace {

// The kind tells a reader how to take the payload: a node chunk holds further chunks, a value
// chunk holds plain data.
constexpr uint32_t kNodeChunk = 1;
constexpr uint32_t kValueChunk = 2;

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void AppendWord(std::string& out, uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(char((word >> shift) & 0xff));
}

// A chunk is a 12-byte header (kind, name hash, payload size) followed directly by the payload,
// without padding. The size leaves out the header. The name is stored only as its hash, so two
// names with equal hashes look the same in the binary form.
void AppendChunk(std::string& out, uint32_t kind, std::u16string_view name, std::string_view payload) {
    AppendWord(out, kind);
    AppendWord(out, NameHash(name));
    AppendWord(out, uint32_t(payload.size()));
    out.append(payload);
}

// Negative numbers keep their two's complement bits, so -1 becomes FF FF FF FF.
std::string Words(std::initializer_list<int32_t> words) {
    std::string out;
    for (int32_t word : words) AppendWord(out, uint32_t(word));
    return out;
}

// Widens char by char, which is right only for 7-bit text; here it gets decimal numbers and
// character references.
std::u16string Ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Taking int64_t lets plain ints and the byte channels of a color share one list and print as
// numbers: {-1, 2} gives "-1, 2".
std::u16string Numbers(std::initializer_list<int64_t> numbers) {
    std::string text;
    for (int64_t number : numbers) {
        if (!text.empty()) text += ", ";
        text += std::to_string(number);
    }
    return Ascii(text);
}

// Each unit goes low byte first, and a zero unit ends the text: "A" becomes 41 00 00 00, and an
// empty text is still two zero bytes.
std::string Utf16Payload(std::u16string_view text) {
    std::string out;
    for (char16_t unit : text) {
        out.push_back(char(unit & 0xff));
        out.push_back(char(unit >> 8));
    }
    out.append(2, '\0');
    return out;
}

std::u16string Base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::u16string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes make four characters, and a short last group is padded with '='. The single
        // byte 0x4D gives the group 0x4D0000, whose first two 6-bit parts are 19 and 16, so the
        // text is "TQ==".
        const size_t left = bytes.size() - i;
        // Going through uint8_t keeps bytes from 0x80 up from being sign-extended over the rest of
        // the group.
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
        if (left > 1) group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (left > 2) group |= uint32_t(uint8_t(bytes[i + 2]));
        out.push_back(char16_t(kAlphabet[(group >> 18) & 63]));
        out.push_back(char16_t(kAlphabet[(group >> 12) & 63]));
        out.push_back(left > 1 ? char16_t(kAlphabet[(group >> 6) & 63]) : u'=');
        out.push_back(left > 2 ? char16_t(kAlphabet[group & 63]) : u'=');
    }
    return out;
}

// Compiles in a state of its own without running the script. The '=' in the chunk name makes Lua
// use the rest of it unchanged in error messages.
std::string Precompile(std::string_view source) {
    lua_State* L = luaL_newstate();
    if (!L) throw std::runtime_error("no memory for a script state");
    std::string chunk;
    std::string error;
    if (luaL_loadbuffer(L, source.data(), source.size(), "=package script") == 0)
        chunk = platform::PrecompileScript(L, -1);
    else
        error = lua_tostring(L, -1);
    // The state is closed before the throw below so that a failure does not leak it. The error
    // text has been copied by then, because Lua's own string goes away with the state.
    lua_close(L);
    if (chunk.empty()) throw std::runtime_error("script does not compile: " + error);
    return chunk;
}

// Works unit by unit, so the ampersands it adds are not escaped again. A tab becomes "&#9;", while
// surrogate pairs pass through unchanged.
void AppendEscaped(std::u16string& out, std::u16string_view text) {
    for (char16_t unit : text) {
        switch (unit) {
            case u'&':
                out += u"&amp;";
                break;
            case u'<':
                out += u"&lt;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            case u'"':
                out += u"&quot;";
                break;
            default:
                // Control characters would be folded or refused in an
                // attribute, so they go as character references.
                if (unit < 0x20)
                    out += Ascii("&#" + std::to_string(int(unit)) + ";");
                else
                    out.push_back(unit);
        }
    }
}

void AppendIndent(std::u16string& out, int depth) {
    out.append(size_t(depth) * 2, u' ');
}

std::string RootTrailer() {
    // The first block is laid out as a chunk header of a kind no lookup
    // matches, whose payload covers the rest of the trailer, so the readers
    // step over the trailer like any unknown chunk.
    std::string trailer;
    AppendWord(trailer, 0);
    AppendWord(trailer, 0);
    // The size counts from the end of this 12-byte header to the end of the trailer. It relies on
    // kPackageTrailerSize being twice kPackageTrailerBlockSize, which is what the two loops
    // produce.
    AppendWord(trailer, uint32_t(kPackageTrailerSize - 12));
    // Fills the block from byte 12 on with a fixed pattern, so the output is the same on each run:
    // byte 12 is 12 * 37 + 11 = 455, cut to 0xC7.
    for (size_t i = trailer.size(); i < kPackageTrailerBlockSize; ++i) trailer.push_back(char(i * 37 + 11));
    // The second block is the first XORed with the key, so XORing the two blocks together gives
    // the key back.
    for (size_t i = 0; i < kPackageTrailerBlockSize; ++i)
        trailer.push_back(char(uint8_t(trailer[i]) ^ kPackageTrailerKey[i]));
    return trailer;
}

}  // namespace

PackageNode::PackageNode(std::u16string_view name) : m_name(name) {}

PackageNode& PackageNode::Child(std::u16string_view name) {
    // A deque does not move its elements when it grows at the end, so the pointer kept in the
    // entry and the references handed to callers stay valid as more children are added.
    PackageNode& child = m_children.emplace_back(name);
    m_entries.push_back(Entry{std::u16string(name), &child, {}, {}});
    return child;
}

// Names are not checked for repeats. XML allows an attribute once per element, so value names
// should be unique within a node.
PackageNode& PackageNode::AddValue(std::u16string_view name, std::string payload, std::u16string text) {
    m_entries.push_back(Entry{std::u16string(name), nullptr, std::move(payload), std::move(text)});
    return *this;
}

PackageNode& PackageNode::Value(std::u16string_view name, int value) {
    return AddValue(name, Words({value}), Numbers({value}));
}

PackageNode& PackageNode::Value(std::u16string_view name, bool value) {
    return AddValue(name, Words({value ? 1 : 0}), value ? u"True" : u"False");
}

PackageNode& PackageNode::Value(std::u16string_view name, corvane::fixed value) {
    // The cast picks the int overload, so 1.5 is written as 98304 in both forms.
    return Value(name, int(value.Raw()));
}

// Without this overload a string literal would convert to bool in preference to a string view and
// be stored as True. A null pointer counts as empty text.
PackageNode& PackageNode::Value(std::u16string_view name, const char16_t* text) {
    return Value(name, std::u16string_view(text ? text : u""));
}

PackageNode& PackageNode::Value(std::u16string_view name, std::u16string_view text) {
    return AddValue(name, Utf16Payload(text), std::u16string(text));
}

PackageNode& PackageNode::Value(std::u16string_view name, const Bstrlib::BString& text) {
    return Value(name, text.View());
}

PackageNode& PackageNode::Value(std::u16string_view name, const Vector3& value) {
    const int32_t x = value.GetX().Raw(), y = value.GetY().Raw(), z = value.GetZ().Raw();
    return AddValue(name, Words({x, y, z}), Numbers({x, y, z}));
}

PackageNode& PackageNode::Value(std::u16string_view name, const Vector2& value) {
    const int32_t x = value.x.Raw(), y = value.y.Raw();
    return AddValue(name, Words({x, y}), Numbers({x, y}));
}

PackageNode& PackageNode::Value(std::u16string_view name, const RectF& value) {
    const int32_t x = value.x.Raw(), y = value.y.Raw(), w = value.width.Raw(), h = value.height.Raw();
    return AddValue(name, Words({x, y, w, h}), Numbers({x, y, w, h}));
}

PackageNode& PackageNode::Value(std::u16string_view name, const Rect& value) {
    // These members are whole numbers, so a 1 is stored as 1, where RectF stores 65536.
    return AddValue(name, Words({value.x, value.y, value.width, value.height}),
                    Numbers({value.x, value.y, value.width, value.height}));
}

PackageNode& PackageNode::Value(std::u16string_view name, const Size& value) {
    const int32_t w = value.width.Raw(), h = value.height.Raw();
    return AddValue(name, Words({w, h}), Numbers({w, h}));
}

PackageNode& PackageNode::Value(std::u16string_view name, const Color& value) {
    // One byte per channel instead of a word: opaque red is FF 00 00 FF. The braces build the
    // string from the four chars, so zero bytes are kept.
    const std::string payload{char(value.red), char(value.green), char(value.blue), char(value.alpha)};
    return AddValue(name, payload, Numbers({value.red, value.green, value.blue, value.alpha}));
}

PackageNode& PackageNode::Blob(std::u16string_view name, std::string_view bytes) {
    return AddValue(name, std::string(bytes), Base64(bytes));
}

PackageNode& PackageNode::Script(std::u16string_view name, std::string_view source) {
    // Precompile throws before AddValue is entered, so a script that does not compile leaves the
    // node as it was.
    return AddValue(name, Precompile(source), platform::Utf8ToUtf16(source));
}

void PackageNode::AppendChunks(std::string& out) const {
    for (const Entry& entry : m_entries) {
        if (!entry.child) {
            AppendChunk(out, kValueChunk, entry.name, entry.payload);
            continue;
        }
        // The child is written to its own buffer first because its header, which comes before the
        // payload, needs the finished length.
        std::string payload;
        entry.child->AppendChunks(payload);
        AppendChunk(out, kNodeChunk, entry.name, payload);
    }
}

// Attributes belong in the start tag, so values are written first and children after them, even
// when they were added in mixed order. Element and value names are not escaped and must already be
// valid XML names.
void PackageNode::AppendElement(std::u16string& out, int depth) const {
    AppendIndent(out, depth);
    out += u"<" + m_name;
    for (const Entry& entry : m_entries) {
        if (entry.child) continue;
        out += u" " + entry.name + u"=\"";
        AppendEscaped(out, entry.text);
        out += u"\"";
    }
    if (m_children.empty()) {
        out += u"/>\n";
        return;
    }
    out += u">\n";
    for (const PackageNode& child : m_children) child.AppendElement(out, depth + 1);
    AppendIndent(out, depth);
    out += u"</" + m_name + u">\n";
}

PackageWriter::PackageWriter() : m_document(u"") {}

PackageNode& PackageWriter::Child(std::u16string_view name) {
    return m_document.Child(name);
}

PackageWriter& PackageWriter::WithRootTrailer(bool enabled) {
    m_bRootTrailer = enabled;
    return *this;
}

std::string PackageWriter::Binary() const {
    std::string out;
    m_document.AppendChunks(out);
    if (m_bRootTrailer) out += RootTrailer();
    return out;
}

std::string PackageWriter::Xml() const {
    // The mark goes through the same low-byte-first loop as the text and comes out as FF FE. XML
    // allows one root element, so a well-formed document needs exactly one top-level node.
    std::u16string text = u"\xFEFF<?xml version=\"1.0\" encoding=\"utf-16\"?>\n";
    for (const PackageNode& child : m_document.m_children) child.AppendElement(text, 0);
    std::string out(text.size() * 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = char(text[i] & 0xff);
        out[2 * i + 1] = char(text[i] >> 8);
    }
    return out;
}

bool PackageWriter::WriteBinary(std::u16string_view devicePath) const {
    return platform::WriteDeviceFile(devicePath, Binary());
}

bool PackageWriter::WriteXml(std::u16string_view devicePath) const {
    return platform::WriteDeviceFile(devicePath, Xml());
}

}  // namespace nuvex::testing
