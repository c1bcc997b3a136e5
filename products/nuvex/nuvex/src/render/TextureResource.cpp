#include "nuvex/TextureResource.h"

#include "nuvex/UIThread.h"

namespace nuvex {

TextureResource::~TextureResource() {
    UIThread::DeleteTexture(m_nTexture);
}

boost::shared_ptr<TextureResource> TextureResource::Create(unsigned int texture, bool opaque) {
    TextureResource* resource = nullptr;
    try {
        resource = new TextureResource(texture, opaque);
    } catch (...) {
        UIThread::DeleteTexture(texture);
        throw;
    }
    // The shared owner deletes the resource, and with it the name, when it
    // cannot be made.
    return boost::shared_ptr<TextureResource>(resource);
}

}  // namespace nuvex
