// The package interfaces through which every loader reads a UI package, and
// the binary form's reader: a package is a tree of nodes and values, each
// found by the name hash of its name, never by the name itself.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <vector>

#include "corvane/BString.h"
#include "corvane/Color.h"
#include "corvane/NameHash.h"
#include "corvane/Rect.h"
#include "corvane/Stream.h"
#include "corvane/Vector2.h"
#include "corvane/Vector3.h"
#include "nuvex/Size.h"

namespace nuvex {

using Bstrlib::BString;

// An owned byte buffer that grows through the script runtime's allocator:
// package blobs (images, precompiled scripts) are handed to it directly.
class Blob {
public:
    Blob() noexcept = default;
    ~Blob();
    Blob(const Blob& other);
    Blob& operator=(const Blob& other);
    Blob(Blob&& other) noexcept;
    Blob& operator=(Blob&& other) noexcept;

    // Reallocates to exactly size bytes, keeping the common prefix. A failed
    // growth raises the engine assertion, keeps the old contents and answers
    // false. Resizing to 0 frees the data.
    bool Resize(uint32_t size);
    void Free() noexcept;

    uint8_t* GetData() noexcept { return m_pData; }
    const uint8_t* GetData() const noexcept { return m_pData; }
    uint32_t GetSize() const noexcept { return m_nSize; }

private:
    uint8_t* m_pData = nullptr;
    uint32_t m_nSize = 0;
};

// A stream over bytes in memory. An owning stream holds a whole file and grows
// on writes; a non-owning one is a window onto part of a package buffer.
class MemoryStream : public corvane::Stream {
public:
    // An empty owning stream.
    MemoryStream() noexcept = default;
    // A non-owning window onto size bytes at data.
    MemoryStream(uint8_t* data, int size) noexcept;
    ~MemoryStream() override;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    int GetSize() override;
    int GetPosition() override;
    int ReadAt(void* buffer, int position, int bytes) override;
    int Read(void* buffer, int bytes) override;
    int Seek(int offset, int origin) override;
    int Write(const void* buffer, int bytes) override;
    void Close() override;

    // Makes an owning stream exactly size bytes long (new bytes are zero);
    // false, contents kept, when the memory cannot be had or the stream
    // does not own its data.
    bool Resize(int size);
    uint8_t* GetData() const noexcept { return m_pData; }
    int GetLength() const noexcept { return m_nSize; }
    bool OwnsData() const noexcept { return m_bOwns; }

private:
    int m_nSize = 0;
    int m_nPosition = 0;
    uint8_t* m_pData = nullptr;
    bool m_bOwns = true;
};

class IDeserializerNode;
using DeserializerNodePtr = boost::intrusive_ptr<IDeserializerNode>;
using DeserializerNodeList = std::vector<DeserializerNodePtr>;

// One node of a package. Getters take the name hash of a value or child and
// answer false, leaving the output as it was, when there is none of that kind.
class IDeserializerNode {
public:
    IDeserializerNode(const IDeserializerNode&) = delete;
    IDeserializerNode& operator=(const IDeserializerNode&) = delete;
    virtual ~IDeserializerNode();

    // 16 for a binary node, 1 for an XML node: scripts are precompiled chunks
    // in the first and source text in the second.
    virtual int GetFormat() const = 0;
    virtual uint32_t GetKey() const = 0;
    virtual bool GetBlob(uint32_t key, Blob& out) const = 0;
    virtual bool GetVector3(uint32_t key, Vector3& out) const = 0;
    virtual bool GetVector2(uint32_t key, Vector2& out) const = 0;
    virtual bool GetRectF(uint32_t key, RectF& out) const = 0;
    virtual bool GetRect(uint32_t key, Rect& out) const = 0;
    virtual bool GetSize(uint32_t key, Size& out) const = 0;
    virtual bool GetColor(uint32_t key, Color& out) const = 0;
    virtual bool GetString(uint32_t key, BString& out) const = 0;
    virtual bool GetInt(uint32_t key, int& out) const = 0;
    virtual bool GetBool(uint32_t key, bool& out) const = 0;
    // A terminated, aligned text that stays valid while any node of the
    // package lives.
    virtual bool GetText(uint32_t key, const char16_t*& out) const = 0;
    // The first child node with the key.
    virtual bool GetNode(uint32_t key, DeserializerNodePtr& out) const = 0;
    // Appends every child node with the key, in package order.
    virtual bool GetNodes(uint32_t key, DeserializerNodeList& out) const = 0;
    // Appends every child node, in package order.
    virtual bool GetAllNodes(DeserializerNodeList& out) const = 0;

    // The folder of the package file, up to and including its last separator;
    // relative file paths in the package are resolved against it.
    const BString& GetDirectory() const noexcept { return m_directory; }

protected:
    explicit IDeserializerNode(const BString& directory) : m_directory(directory) {}

private:
    friend void intrusive_ptr_add_ref(IDeserializerNode* node) noexcept;
    friend void intrusive_ptr_release(IDeserializerNode* node) noexcept;

    std::atomic<long> m_nRefs{0};
    BString m_directory;
};

void intrusive_ptr_add_ref(IDeserializerNode* node) noexcept;
void intrusive_ptr_release(IDeserializerNode* node) noexcept;

// A package document: loads a file once and hands out its top-level nodes.
// Nodes keep the loaded package alive after the document is deleted.
class IDeserializer {
public:
    IDeserializer() = default;
    IDeserializer(const IDeserializer&) = delete;
    IDeserializer& operator=(const IDeserializer&) = delete;
    virtual ~IDeserializer();

    // Kept for the interface's layout; both readers answer false.
    virtual bool Reserved() const;
    virtual bool Load(const char16_t* path) = 0;
    virtual bool GetNode(uint32_t key, DeserializerNodePtr& out) = 0;
    // A node standing for the document itself, where the form has one.
    virtual bool GetRootNode(DeserializerNodePtr& out) = 0;
    virtual bool GetNodes(uint32_t key, DeserializerNodeList& out) = 0;
    virtual bool GetAllNodes(DeserializerNodeList& out) = 0;
};

// The bytes of a loaded binary package, shared by the document and its nodes.
class PackageBuffer;
void intrusive_ptr_add_ref(PackageBuffer* buffer) noexcept;
void intrusive_ptr_release(PackageBuffer* buffer) noexcept;

// The reader of ".nuvex" packages: a stream of chunks, each a 12-byte header
// {kind, key, length} and its payload. Lengths are checked against the range
// that holds them, so a damaged package reads as missing values and nodes.
class BinaryDeserializer : public IDeserializer {
public:
    BinaryDeserializer();
    ~BinaryDeserializer() override;

    bool Load(const char16_t* path) override;
    bool GetNode(uint32_t key, DeserializerNodePtr& out) override;
    bool GetRootNode(DeserializerNodePtr& out) override;
    bool GetNodes(uint32_t key, DeserializerNodeList& out) override;
    bool GetAllNodes(DeserializerNodeList& out) override;

    // Takes a package already in memory, with the folder its relative paths
    // resolve against.
    bool LoadFromMemory(const void* data, uint32_t size, const BString& directory);

private:
    BString m_directory;
    boost::intrusive_ptr<PackageBuffer> m_buffer;
};

// A node of a binary package: a window onto its payload in the package buffer.
class BinaryDeserializerNode : public IDeserializerNode {
public:
    BinaryDeserializerNode(const BString& directory, uint32_t key, uint8_t* payload, uint32_t length,
                           const boost::intrusive_ptr<PackageBuffer>& buffer);
    ~BinaryDeserializerNode() override;

    int GetFormat() const override;
    uint32_t GetKey() const override;
    bool GetBlob(uint32_t key, Blob& out) const override;
    bool GetVector3(uint32_t key, Vector3& out) const override;
    bool GetVector2(uint32_t key, Vector2& out) const override;
    bool GetRectF(uint32_t key, RectF& out) const override;
    bool GetRect(uint32_t key, Rect& out) const override;
    bool GetSize(uint32_t key, Size& out) const override;
    bool GetColor(uint32_t key, Color& out) const override;
    bool GetString(uint32_t key, BString& out) const override;
    bool GetInt(uint32_t key, int& out) const override;
    bool GetBool(uint32_t key, bool& out) const override;
    bool GetText(uint32_t key, const char16_t*& out) const override;
    bool GetNode(uint32_t key, DeserializerNodePtr& out) const override;
    bool GetNodes(uint32_t key, DeserializerNodeList& out) const override;
    bool GetAllNodes(DeserializerNodeList& out) const override;

private:
    // The payload of the first value chunk with the key.
    bool FindValue(uint32_t key, const uint8_t*& payload, uint32_t& length) const;
    template <typename Word, size_t N>
    bool ReadWords(uint32_t key, Word (&words)[N]) const;

    uint32_t m_key;
    MemoryStream m_window;
    boost::intrusive_ptr<PackageBuffer> m_buffer;
};

}  // namespace nuvex
