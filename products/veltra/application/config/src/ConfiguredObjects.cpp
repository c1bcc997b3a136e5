#include "ConfiguredObjects.h"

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
    if (m_Path.GetType() == corvane::URLType_Relative) m_Path = detail::InProgramFolder(m_Path);
}

ShellComponent::ShellComponent() = default;
ShellComponent::~ShellComponent() = default;

}  // namespace Veltra
