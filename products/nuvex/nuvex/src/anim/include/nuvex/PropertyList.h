// An asset's properties by the name hash of their names, and the count that
// tells whether any of them must be updated every frame: properties whose
// key frames are loaded, plus those with a running interpolation.
#pragma once

#include <cstdint>
#include <map>

#include "nuvex/Binary.h"
#include "nuvex/UpdateContext.h"

namespace nuvex {

class Property;

class PropertyList {
public:
    PropertyList() = default;
    // The properties keep the address of the count: a list stays where it is.
    PropertyList(const PropertyList&) = delete;
    PropertyList& operator=(const PropertyList&) = delete;

    // Registers a property (not owned) under key, replacing any other under
    // the same key, and gives it the list's count. False for null.
    bool Add(uint32_t key, Property* property);
    // Loads each registered property named by a "Property" child of node;
    // unknown names are skipped and a property's own failure is ignored.
    // False only when the "Property" children cannot be listed.
    bool Load(const DeserializerNodePtr& node);
    // Updates every property in key order, unless none animates.
    void Update(UpdateContext& context, int frame);

    // Null when nothing is registered under the key (or the name's hash).
    Property* GetProperty(uint32_t key) const;
    Property* GetProperty(const char16_t* name) const;
    int GetAnimatedCount() const noexcept { return m_nAnimatedCount; }

private:
    std::map<uint32_t, Property*> m_properties;
    int m_nAnimatedCount = 0;
};

}  // namespace nuvex
