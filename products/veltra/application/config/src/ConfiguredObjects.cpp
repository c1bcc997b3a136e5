/*
 * Holds the small configured objects and the helpers that the page and dialog code shares. Paths
 * read from the configuration are made absolute in the program's folder, what remains of a URL is
 * cut down to a bare name for map lookups, and scene groups and asset events are fetched in the
 * types that native code connects to. The helpers keep no state.
 */
#include "ConfiguredObjects.h"

#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"
#include "veltra/ComponentReference.h"
#include "veltra/PreloadImage.h"
#include "veltra/ShellComponent.h"

using Bstrlib::BString;

IConfigurationElement::~IConfigurationElement() = default;

void IConfigurationElement::AddConfiguredElement(ConfigurationElementKind, const BString&,
                                                 std::unique_ptr<IConfigurationElement>) {}

namespace Veltra {

corvane::URL detail::InProgramFolder(const corvane::URL& path) {
    return corvane::URL::MakeAbsolute(corvane::URL::GetCurrentModuleUrl(), path);
}

BString detail::RemainingName(corvane::URL& url) {
    std::u16string_view path = url.GetPath().View();
    const size_t scheme = path.find(u"://");
    if (scheme != std::u16string_view::npos) path.remove_prefix(scheme + 3);
    path = path.substr(0, path.find(u'?'));
    while (!path.empty() && (path.front() == u'\\' || path.front() == u'/')) path.remove_prefix(1);
    return BString(path.data(), static_cast<int>(path.size()));
}

nuvex::Group* detail::FindSceneGroup(nuvex::Movie* movie, const char16_t* name) {
    nuvex::Asset* found = nullptr;
    nuvex::Scene* scene = movie ? movie->GetActiveScene() : nullptr;
    if (!scene || !scene->FindFirst(name, found)) return nullptr;
    // The first asset of that name decides: if it is not a group the cast gives null, and no
    // further one is tried.
    return dynamic_cast<nuvex::Group*>(found);
}

nuvex::AssetEvent& detail::UpdateEventOf(nuvex::Asset* asset) {
    return *static_cast<nuvex::AssetEvent*>(asset->GetOnUpdate());
}

nuvex::AssetEvent& detail::LoadEventOf(nuvex::Asset* asset) {
    return *static_cast<nuvex::AssetEvent*>(asset->GetOnLoad_Script());
}

ComponentReference::ComponentReference() = default;
ComponentReference::~ComponentReference() = default;

void ComponentReference::ReadConfiguredElement(IConfigurationReader& reader) {
    reader.ReadComponentReference(m_NuvexPath, m_Component, m_SmartComponent);
    m_NuvexPath = detail::InProgramFolder(m_NuvexPath);
}

PreloadImage::PreloadImage() = default;
PreloadImage::~PreloadImage() = default;

void PreloadImage::ReadConfiguredElement(IConfigurationReader& reader) {
    reader.ReadPath(m_Path);
    // InProgramFolder throws for a path that is not relative, so other paths bypass it.
    if (m_Path.GetType() == corvane::URLType_Relative) m_Path = detail::InProgramFolder(m_Path);
}

ShellComponent::ShellComponent() = default;
ShellComponent::~ShellComponent() = default;

}  // namespace Veltra
