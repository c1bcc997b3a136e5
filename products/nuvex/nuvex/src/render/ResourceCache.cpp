/*
 * Finds textures by upper-cased path and loads a picture only when no living texture answers to
 * it. An entry can outlast its texture: GetTexture then reloads and overwrites it, while
 * GarbageCollect removes such entries in bulk.
 */
#include "nuvex/ResourceCache.h"

#include "nuvex/Image.h"

namespace nuvex {

using Bstrlib::BString;

boost::scoped_ptr<ResourceCache> ResourceCache::m_Instance;

ResourceCache& ResourceCache::Instance() {
    if (!m_Instance) m_Instance.reset(new ResourceCache);
    return *m_Instance;
}

void ResourceCache::Destroy() {
    m_Instance.reset();
}

bool ResourceCache::GetTexture(BString path, boost::shared_ptr<TextureResource>& out) {
    path.toupper();
    auto found = m_Textures.find(path);
    if (found != m_Textures.end()) {
        // Locking tests and takes ownership in one step, so the texture cannot die between the
        // two.
        if (boost::shared_ptr<TextureResource> living = found->second.lock()) {
            out = living;
            return true;
        }
    }
    boost::shared_ptr<TextureResource> texture;
    {
        Image image;
        if (!image.LoadFile(path) || !image.GetTexture(texture) || !texture) return false;
    }
    m_Textures[path] = texture;
    out = texture;
    return true;
}

bool ResourceCache::AddPersistentTexture(BString path) {
    boost::shared_ptr<TextureResource> texture;
    if (!GetTexture(path, texture)) return false;
    m_Persistent.push_back(texture);
    return true;
}

void ResourceCache::GarbageCollect() {
    // Keys are gathered first because erasing an entry inside the loop would invalidate its
    // iterator.
    std::vector<BString> dead;
    for (const auto& entry : m_Textures) {
        if (entry.second.use_count() == 0) dead.push_back(entry.first);
    }
    for (const BString& key : dead) m_Textures.erase(key);
}

}  // namespace nuvex
