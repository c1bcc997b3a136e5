// The process-wide texture cache: maps picture paths (without regard to case)
// to their textures while something holds them, so that every sprite showing
// a picture shares one texture. It keeps weak references only, except for the
// persistent textures it is asked to keep until Destroy.
#pragma once

#include <boost/scoped_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <map>
#include <vector>

#include "corvane/BString.h"
#include "nuvex/TextureResource.h"

namespace nuvex {

class ResourceCache {
public:
    // Creates the instance on first use.
    static ResourceCache& Instance();
    // Deletes the instance with every reference it holds; the next Instance()
    // is a fresh, empty cache.
    static void Destroy();

    // The living texture of the path, else the picture loaded anew (the path
    // is upper-cased in place and loaded in that form). Failures are not
    // remembered: false every time, and the map is not touched.
    bool GetTexture(Bstrlib::BString path, boost::shared_ptr<TextureResource>& out);
    // GetTexture, keeping the texture alive until Destroy.
    bool AddPersistentTexture(Bstrlib::BString path);
    // Drops the entries whose textures no longer live.
    void GarbageCollect();

    size_t GetEntryCount() const { return m_Textures.size(); }
    size_t GetPersistentCount() const { return m_Persistent.size(); }

private:
    std::map<Bstrlib::BString, boost::weak_ptr<TextureResource>> m_Textures;
    std::vector<boost::shared_ptr<TextureResource>> m_Persistent;

    static boost::scoped_ptr<ResourceCache> m_Instance;
};

}  // namespace nuvex
