/*
 * Holds the parts of the list generators that need no template parameter, and instantiates the
 * collection view and generator templates for int and string items.
 */
#include "nuvex/ListGenerator.h"

#include "nuvex/Debug.h"
#include "nuvex/ListView.h"

namespace nuvex {

void* IItemHost::s_pvSwigType = nullptr;
void* IGenerator::s_pvSwigType = nullptr;
void* IItemGenerator::s_pvSwigType = nullptr;
void* ILibraryGenerator::s_pvSwigType = nullptr;
void* ILayout::s_pvSwigType = nullptr;
void* IListLayout::s_pvSwigType = nullptr;
void* ISequentialListLayout::s_pvSwigType = nullptr;

namespace detail {

void ListGeneratorAssert(const char16_t* condition, int line) {
    Debug::AssertFailure(condition, kListGeneratorSource, line);
}

// Climbs from the object to the ancestor that is a direct child of the host: with host > item >
// icon, the icon yields the item. The host itself, a null object and an object outside the host
// yield null.
Asset* FindItemNodeUnder(Asset* hostObject, Asset* object) {
    if (!hostObject) return nullptr;
    for (Asset* at = object; at; at = at->GetParent()) {
        if (at->GetParent() == hostObject) return at;
    }
    return nullptr;
}

ComponentListItem* MakeLibraryItem(CharacterReference<ComponentClipCharacter>& reference, IItemHost* host) {
    auto* item = new ComponentListItem();
    // An uninitialized reference still yields an item, just without a character.
    if (reference.IsInitialized()) item->SetComponentClipCharacter(reference.GetCharacter());
    Asset* hostObject = host ? host->GetHostObject() : nullptr;
    if (hostObject) item->SetDuration(hostObject->GetDuration());
    return item;
}

}  // namespace detail

template class CollectionView<int>;
template class CollectionView<Bstrlib::BString>;
template class ItemGeneratorBase<int>;
template class ItemGeneratorBase<Bstrlib::BString>;
template class LibraryGenerator<int>;
template class LibraryGenerator<Bstrlib::BString>;

}  // namespace nuvex
