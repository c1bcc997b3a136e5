// A GL texture name shared by reference count: assets hold it through
// boost::shared_ptr, and when the last holder lets go the name is handed to
// UIThread::DeleteTexture, which deletes it at once on the UI thread and at the
// next frame from any other thread. An opaque texture's every texel has
// alpha 1 (its format has no alpha).
#pragma once

#include <boost/shared_ptr.hpp>

namespace nuvex {

class TextureResource {
public:
    explicit TextureResource(unsigned int texture, bool opaque = false)
        : m_nTexture(texture), m_bOpaque(opaque) {}
    TextureResource(const TextureResource&) = delete;
    TextureResource& operator=(const TextureResource&) = delete;
    ~TextureResource();

    unsigned int GetTexture() const { return m_nTexture; }
    bool IsOpaque() const { return m_bOpaque; }

    // Wraps a texture name in a new shared owner. If that fails, the name is
    // deleted the same way before the failure propagates.
    static boost::shared_ptr<TextureResource> Create(unsigned int texture, bool opaque = false);

private:
    unsigned int m_nTexture;
    bool m_bOpaque;
};

}  // namespace nuvex
