/*
 * Finds properties by the hash of their name, loads them from a package node and updates them
 * frame by frame. Properties have to be added before Load, which skips entries without a name or
 * without a matching property. They all receive a pointer to one shared count, and Update does
 * nothing while that count is 0.
 */
#include "nuvex/PropertyList.h"

#include "corvane/NameHash.h"
#include "nuvex/Property.h"

namespace nuvex {

namespace {
constexpr uint32_t kPropertyKey = NameHash(u"Property");
constexpr uint32_t kNameKey = NameHash(u"Name");
}  // namespace

bool PropertyList::Add(uint32_t key, Property* property) {
    if (!property) return false;
    // The property gets the address of the count, so the list must stay in place while the
    // property uses it.
    property->SetAnimatedCount(&m_nAnimatedCount);
    // A second property under the same key replaces the first in the map.
    m_properties[key] = property;
    return true;
}

bool PropertyList::Load(const DeserializerNodePtr& node) {
    if (!node) return false;
    DeserializerNodeList entries;
    if (!node->GetNodes(kPropertyKey, entries)) return false;
    for (const DeserializerNodePtr& entry : entries) {
        const char16_t* name = nullptr;
        if (!entry->GetText(kNameKey, name)) continue;
        if (Property* property = GetProperty(name)) property->Load(entry);
    }
    return true;
}

void PropertyList::Update(UpdateContext& context, int frame) {
    if (m_nAnimatedCount == 0) return;
    for (const auto& [key, property] : m_properties) property->Update(context, frame);
}

Property* PropertyList::GetProperty(uint32_t key) const {
    const auto found = m_properties.find(key);
    return found == m_properties.end() ? nullptr : found->second;
}

Property* PropertyList::GetProperty(const char16_t* name) const {
    return GetProperty(NameHash(name));
}

}  // namespace nuvex
