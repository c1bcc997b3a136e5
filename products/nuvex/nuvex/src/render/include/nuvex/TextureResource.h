// A GL texture name shared by reference count: assets hold it through
// boost::shared_ptr, and when the last holder lets go the name is handed to
// UIThread::DeleteTexture, which deletes it at once on the UI thread and at the
// next frame from any other thread.
#pragma once

#include <boost/shared_ptr.hpp>

namespace nuvex {

class TextureResource {
public:
    explicit TextureResource(unsigned int texture) : m_nTexture(texture) {}
    TextureResource(const TextureResource&) = delete;
    TextureResource& operator=(const TextureResource&) = delete;
    ~TextureResource();

    unsigned int GetTexture() const { return m_nTexture; }

    // Wraps a texture name in a new shared owner. If that fails, the name is
    // deleted the same way before the failure propagates.
    static boost::shared_ptr<TextureResource> Create(unsigned int texture);

private:
    unsigned int m_nTexture;
};

}  // namespace nuvex
