// Helpers the configured objects share for taking in their children.
#pragma once

#include <map>
#include <memory>

#include "corvane/BString.h"
#include "corvane/URL.h"
#include "nuvex/Asset.h"
#include "veltra/IConfigurationElement.h"

namespace nuvex {
class Group;
class Movie;
}  // namespace nuvex

namespace Veltra::detail {

// The element as a T, taken out of element; null (element untouched) when it
// is something else.
template <class T>
std::unique_ptr<T> TakeAs(std::unique_ptr<IConfigurationElement>& element) {
    T* const object = dynamic_cast<T*>(element.get());
    if (!object) return nullptr;
    element.release();
    return std::unique_ptr<T>(object);
}

// Keeps object under name unless the name is taken; the kept object, or null
// when object was deleted.
template <class T, class Stored>
T* KeepFirst(std::map<Bstrlib::BString, std::unique_ptr<Stored>>& map, const Bstrlib::BString& name,
             std::unique_ptr<T> object) {
    if (!object) return nullptr;
    const auto [it, inserted] = map.try_emplace(name, nullptr);
    if (!inserted) return nullptr;
    T* const kept = object.get();
    it->second = std::move(object);
    return kept;
}

// A path of the file resolved in the program's folder; throws
// std::runtime_error when path is not relative.
corvane::URL InProgramFolder(const corvane::URL& path);

// What is left of a URL's path once the tree lookups popped their groups:
// the path with leading separators, the scheme and the query cut off.
Bstrlib::BString RemainingName(corvane::URL& url);

// The first group named name below the movie's active scene (the docks the
// shell attaches pages and dialogs under), or null.
nuvex::Group* FindSceneGroup(nuvex::Movie* movie, const char16_t* name);

// An asset's update and load events, as native code connects to them.
nuvex::AssetEvent& UpdateEventOf(nuvex::Asset* asset);
nuvex::AssetEvent& LoadEventOf(nuvex::Asset* asset);

}  // namespace Veltra::detail
