// The reader of ".nx" packages: a UTF-16 XML document whose elements are the
// nodes and whose attributes are the values, matched by the name hash.
#pragma once

#include "nuvex/Binary.h"

namespace nuvex {

// The parsed document and the text it was parsed from, shared by the
// document and every node read from it.
class XmlDocument;
void intrusive_ptr_add_ref(XmlDocument* document) noexcept;
void intrusive_ptr_release(XmlDocument* document) noexcept;

class XmlDeserializer : public IDeserializer {
public:
    XmlDeserializer();
    ~XmlDeserializer() override;

    bool Load(const char16_t* path) override;
    bool GetNode(uint32_t key, DeserializerNodePtr& out) override;
    bool GetRootNode(DeserializerNodePtr& out) override;
    bool GetNodes(uint32_t key, DeserializerNodeList& out) override;
    bool GetAllNodes(DeserializerNodeList& out) override;

    // Takes the bytes of a package file already in memory, with the folder its
    // relative paths resolve against.
    bool LoadFromMemory(const void* data, uint32_t size, const BString& directory);

private:
    BString m_directory;
    boost::intrusive_ptr<XmlDocument> m_document;
};

// An element of an XML package, or the document itself for the root node.
class XmlDeserializerNode : public IDeserializerNode {
public:
    // The element at that index of the document's elements; 0 is the document.
    XmlDeserializerNode(const BString& directory, const boost::intrusive_ptr<XmlDocument>& document,
                        uint32_t element);
    ~XmlDeserializerNode() override;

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
    boost::intrusive_ptr<XmlDocument> m_document;
    uint32_t m_element;
};

}  // namespace nuvex
