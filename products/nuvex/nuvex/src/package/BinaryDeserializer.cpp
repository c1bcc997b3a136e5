/*
 * Reads a package held as a sequence of chunks, each a header of three little-endian words (kind,
 * key, payload length) followed by its payload. The payload of a node is again such a sequence, so
 * the same walk serves the whole package and the window of a single node. Nothing is indexed: a
 * lookup walks from the start and takes the first match, and a collecting call appends matches in
 * stored order. The nodes share the reference-counted PackageBuffer, so they stay usable after the
 * deserializer is destroyed or loads another package.
 */
#include <cstring>
#include <string>

#include "PackageBuffer.h"
#include "corvane/FileStream.h"
#include "corvane/PathUtils.h"
#include "nuvex/Binary.h"

namespace nuvex {

namespace {

// Lookups compare the kind as well as the key, so a node and a value may have the same key, and
// chunks of other kinds are passed over.
constexpr uint32_t kNodeChunk = 1;
constexpr uint32_t kValueChunk = 2;
constexpr uint32_t kHeaderSize = 12;
constexpr int kBinaryFormat = 16;

// Built byte by byte, so the header may lie at any address and the result does not depend on the
// host's byte order: 0C 00 00 00 gives 12.
uint32_t ReadWord(const uint8_t* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Chunk {
    uint32_t kind;
    uint32_t key;
    uint32_t length;
    // Points into the walked range and owns nothing.
    uint8_t* payload;
};

// Calls visit with each chunk of the range in order until it answers false.
// A chunk whose length runs past the end of the range ends the walk: the
// bytes after it cannot be told apart from garbage.
template <typename Visit>
void ForEachChunk(uint8_t* data, uint32_t size, Visit visit) {
    uint32_t position = 0;
    // The subtraction cannot wrap, since position never exceeds size. With a size of 0 the loop
    // ends before data is touched.
    while (size - position >= kHeaderSize) {
        const uint8_t* header = data + position;
        Chunk chunk{ReadWord(header), ReadWord(header + 4), ReadWord(header + 8), nullptr};
        // The length is compared with the room that is left, not added to the position, because
        // the sum could wrap: 12 + 0xFFFFFFF8 is 4 in 32 bits. In a range of 20 bytes the first
        // chunk has room for 8, so a length of 8 passes and 9 ends the walk.
        const uint32_t room = size - position - kHeaderSize;
        if (chunk.length > room) return;
        chunk.payload = data + position + kHeaderSize;
        if (!visit(chunk)) return;
        // Even an empty payload moves on by the 12 bytes of the header, so the walk comes to an
        // end.
        position += kHeaderSize + chunk.length;
    }
}

DeserializerNodePtr MakeNode(const BString& directory, const Chunk& chunk,
                             const boost::intrusive_ptr<PackageBuffer>& buffer) {
    return DeserializerNodePtr(
        new BinaryDeserializerNode(directory, chunk.key, chunk.payload, chunk.length, buffer));
}

bool FindNode(uint8_t* data, uint32_t size, uint32_t key, const BString& directory,
              const boost::intrusive_ptr<PackageBuffer>& buffer, DeserializerNodePtr& out) {
    bool found = false;
    ForEachChunk(data, size, [&](const Chunk& chunk) {
        // Answering true means "go on", so the first match is the one that stops the walk. Without
        // a match, out is left as it was.
        if (chunk.kind != kNodeChunk || chunk.key != key) return true;
        out = MakeNode(directory, chunk, buffer);
        found = true;
        return false;
    });
    return found;
}

void CollectNodes(uint8_t* data, uint32_t size, const uint32_t* key, const BString& directory,
                  const boost::intrusive_ptr<PackageBuffer>& buffer, DeserializerNodeList& out) {
    ForEachChunk(data, size, [&](const Chunk& chunk) {
        // A null key takes every node of the range. Only this level is walked; deeper nodes are
        // reached through the nodes returned.
        if (chunk.kind == kNodeChunk && (!key || chunk.key == *key))
            out.push_back(MakeNode(directory, chunk, buffer));
        return true;
    });
}

// The number of units before the first 0 unit, or -1 when the payload has
// none: such a text would run into whatever follows it.
int64_t TerminatedUnits(const uint8_t* payload, uint32_t length) noexcept {
    // An odd last byte is left out: 5 bytes hold 2 units. For the bytes 41 00 00 00 the result is
    // 1.
    const uint32_t units = length / 2;
    for (uint32_t i = 0; i < units; ++i) {
        if (payload[2 * i] == 0 && payload[2 * i + 1] == 0) return i;
    }
    return -1;
}

}  // namespace

void intrusive_ptr_add_ref(PackageBuffer* buffer) noexcept {
    // Relaxed order is enough, because whoever adds a reference already has access to a living
    // buffer.
    buffer->m_nRefs.fetch_add(1, std::memory_order_relaxed);
}

void intrusive_ptr_release(PackageBuffer* buffer) noexcept {
    // The release half publishes this holder's writes and the acquire half lets the last holder
    // see those of the others before it deletes.
    if (buffer->m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete buffer;
}

// The caller has already found the 0 unit at payload[units], so the pointer returned leads to a
// terminated text in both cases. It is valid for as long as the buffer exists.
const char16_t* PackageBuffer::GetText(const uint8_t* payload, uint32_t units) {
    // A text that happens to be aligned is used where it lies; only the
    // others need a copy, made once per text.
    if (reinterpret_cast<uintptr_t>(payload) % alignof(char16_t) == 0)
        return reinterpret_cast<const char16_t*>(payload);
    // Nodes that share the buffer may ask from several threads, and the lock covers both the
    // search and the filling of a new entry.
    std::lock_guard<std::mutex> lock(m_textLock);
    // The payload's address identifies the text, so asking again returns the same pointer. Strings
    // in the map must not move when others are added, since callers hold pointers into them.
    auto [it, inserted] = m_texts.try_emplace(payload);
    if (inserted) {
        it->second.resize(units);
        std::memcpy(it->second.data(), payload, size_t(units) * sizeof(char16_t));
    }
    return it->second.c_str();
}

// There is a buffer from the start, since the lookups use m_buffer without testing it for null.
BinaryDeserializer::BinaryDeserializer() : m_buffer(new PackageBuffer) {}

BinaryDeserializer::~BinaryDeserializer() = default;

bool BinaryDeserializer::Load(const char16_t* path) {
    if (!path || !RemoveFileSpec(path, m_directory)) return false;
    // From here on the former package is given up, even if the new one fails to load. Nodes handed
    // out earlier keep the old buffer alive, which is why it is replaced and not refilled.
    m_buffer.reset(new PackageBuffer);

    corvane::FileStream file;
    if (!file.Open(path, 0)) return false;
    const int size = file.GetSize();
    bool loaded = false;
    MemoryStream& stream = m_buffer->GetStream();
    // An empty file counts as a failure, and so does a read that delivers fewer bytes than the
    // size reported.
    if (size > 0 && stream.Resize(size)) loaded = file.Read(stream.GetData(), size) == size;
    file.Close();
    if (!loaded) stream.Close();
    return loaded;
}

bool BinaryDeserializer::LoadFromMemory(const void* data, uint32_t size, const BString& directory) {
    m_directory = directory;
    m_buffer.reset(new PackageBuffer);
    MemoryStream& stream = m_buffer->GetStream();
    // Resize takes an int, so larger sizes are refused before the cast could turn them negative.
    // The former package is gone by then, as in Load.
    if (size == 0 || size > uint32_t(INT32_MAX) || !stream.Resize(int(size))) return false;
    // The bytes are copied, so the caller may release its memory after the call.
    std::memcpy(stream.GetData(), data, size);
    return true;
}

bool BinaryDeserializer::GetNode(uint32_t key, DeserializerNodePtr& out) {
    MemoryStream& stream = m_buffer->GetStream();
    return FindNode(stream.GetData(), uint32_t(stream.GetLength()), key, m_directory, m_buffer, out);
}

// A package begins with a plain sequence of chunks and no single node above them, so there is no
// root to give.
bool BinaryDeserializer::GetRootNode(DeserializerNodePtr&) {
    return false;
}

// The result is true even if nothing matches; callers have to look at the list.
bool BinaryDeserializer::GetNodes(uint32_t key, DeserializerNodeList& out) {
    MemoryStream& stream = m_buffer->GetStream();
    CollectNodes(stream.GetData(), uint32_t(stream.GetLength()), &key, m_directory, m_buffer, out);
    return true;
}

bool BinaryDeserializer::GetAllNodes(DeserializerNodeList& out) {
    MemoryStream& stream = m_buffer->GetStream();
    CollectNodes(stream.GetData(), uint32_t(stream.GetLength()), nullptr, m_directory, m_buffer, out);
    return true;
}

// The window covers only this node's payload, and m_buffer keeps the bytes beneath it alive.
BinaryDeserializerNode::BinaryDeserializerNode(const BString& directory, uint32_t key, uint8_t* payload,
                                               uint32_t length,
                                               const boost::intrusive_ptr<PackageBuffer>& buffer)
    : IDeserializerNode(directory), m_key(key), m_window(payload, int(length)), m_buffer(buffer) {}

BinaryDeserializerNode::~BinaryDeserializerNode() = default;

int BinaryDeserializerNode::GetFormat() const {
    return kBinaryFormat;
}

uint32_t BinaryDeserializerNode::GetKey() const {
    return m_key;
}

// The payload found lies inside the shared buffer at any alignment, so the getters copy from it
// bytewise.
bool BinaryDeserializerNode::FindValue(uint32_t key, const uint8_t*& payload, uint32_t& length) const {
    bool found = false;
    ForEachChunk(m_window.GetData(), uint32_t(m_window.GetLength()), [&](const Chunk& chunk) {
        if (chunk.kind != kValueChunk || chunk.key != key) return true;
        payload = chunk.payload;
        length = chunk.length;
        found = true;
        return false;
    });
    return found;
}

// A payload shorter than the value is refused rather than read past its end;
// a longer one gives its leading bytes.
template <typename Word, size_t N>
bool BinaryDeserializerNode::ReadWords(uint32_t key, Word (&words)[N]) const {
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    // The size asked for follows from the array: three 32-bit words need at least 12 bytes.
    if (!FindValue(key, payload, length) || length < sizeof(words)) return false;
    std::memcpy(words, payload, sizeof(words));
    return true;
}

bool BinaryDeserializerNode::GetBlob(uint32_t key, Blob& out) const {
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    // A value with an empty payload is reported as missing.
    if (!FindValue(key, payload, length) || length == 0 || !out.Resize(length)) return false;
    std::memcpy(out.GetData(), payload, length);
    return true;
}

bool BinaryDeserializerNode::GetVector3(uint32_t key, Vector3& out) const {
    int32_t words[3];
    if (!ReadWords(key, words)) return false;
    out = Vector3(words[0], words[1], words[2]);
    return true;
}

bool BinaryDeserializerNode::GetVector2(uint32_t key, Vector2& out) const {
    int32_t words[2];
    if (!ReadWords(key, words)) return false;
    // The words are taken as raw fixed values, as in GetRectF and GetSize; GetRect passes its
    // words on as plain integers.
    out = Vector2(corvane::fixed::FromRaw(words[0]), corvane::fixed::FromRaw(words[1]));
    return true;
}

bool BinaryDeserializerNode::GetRectF(uint32_t key, RectF& out) const {
    int32_t words[4];
    if (!ReadWords(key, words)) return false;
    out = RectF(corvane::fixed::FromRaw(words[0]), corvane::fixed::FromRaw(words[1]),
                corvane::fixed::FromRaw(words[2]), corvane::fixed::FromRaw(words[3]));
    return true;
}

bool BinaryDeserializerNode::GetRect(uint32_t key, Rect& out) const {
    int32_t words[4];
    if (!ReadWords(key, words)) return false;
    out = Rect(words[0], words[1], words[2], words[3]);
    return true;
}

bool BinaryDeserializerNode::GetSize(uint32_t key, Size& out) const {
    int32_t words[2];
    if (!ReadWords(key, words)) return false;
    out = Size(corvane::fixed::FromRaw(words[0]), corvane::fixed::FromRaw(words[1]));
    return true;
}

bool BinaryDeserializerNode::GetColor(uint32_t key, Color& out) const {
    uint8_t channels[4];
    // With bytes as words, four bytes of payload are enough, and the channels keep their stored
    // order.
    if (!ReadWords(key, channels)) return false;
    out = Color(channels[0], channels[1], channels[2], channels[3]);
    return true;
}

bool BinaryDeserializerNode::GetString(uint32_t key, BString& out) const {
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    if (!FindValue(key, payload, length)) return false;
    const int64_t units = TerminatedUnits(payload, length);
    if (units < 0) return false;
    // The copy goes through a string of its own because the payload may not be aligned for
    // char16_t. It ends at the first 0 unit: 41 00 00 00 42 00 gives "A".
    std::u16string text(size_t(units), u'\0');
    std::memcpy(text.data(), payload, size_t(units) * sizeof(char16_t));
    out = BString(text.data(), int(units));
    return true;
}

bool BinaryDeserializerNode::GetInt(uint32_t key, int& out) const {
    int32_t words[1];
    if (!ReadWords(key, words)) return false;
    out = words[0];
    return true;
}

bool BinaryDeserializerNode::GetBool(uint32_t key, bool& out) const {
    uint32_t words[1];
    if (!ReadWords(key, words)) return false;
    // A bool takes up four bytes, and only the value 1 is true: a stored 2 gives false, with the
    // call itself succeeding.
    out = words[0] == 1;
    return true;
}

bool BinaryDeserializerNode::GetText(uint32_t key, const char16_t*& out) const {
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    if (!FindValue(key, payload, length)) return false;
    const int64_t units = TerminatedUnits(payload, length);
    if (units < 0) return false;
    // Unlike GetString, this hands out a pointer that belongs to the buffer, so the caller has to
    // keep this node or another holder of the buffer.
    out = m_buffer->GetText(payload, uint32_t(units));
    return true;
}

bool BinaryDeserializerNode::GetNode(uint32_t key, DeserializerNodePtr& out) const {
    // The child gets this node's directory and a reference to the same buffer, so it may outlive
    // its parent.
    return FindNode(m_window.GetData(), uint32_t(m_window.GetLength()), key, GetDirectory(), m_buffer, out);
}

bool BinaryDeserializerNode::GetNodes(uint32_t key, DeserializerNodeList& out) const {
    CollectNodes(m_window.GetData(), uint32_t(m_window.GetLength()), &key, GetDirectory(), m_buffer, out);
    return true;
}

bool BinaryDeserializerNode::GetAllNodes(DeserializerNodeList& out) const {
    CollectNodes(m_window.GetData(), uint32_t(m_window.GetLength()), nullptr, GetDirectory(), m_buffer, out);
    return true;
}

}  // namespace nuvex
