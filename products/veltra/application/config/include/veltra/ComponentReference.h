// One component character inside a package, as "veltra.xml" names it: the
// package's URL (made absolute against the program's folder when read), the
// character's name and whether the component gets a Lua state of its own.
#pragma once

#include "corvane/BString.h"
#include "corvane/URL.h"
#include "veltra/IConfigurationElement.h"

namespace nuvex {
class Library;
class Movie;
}  // namespace nuvex

namespace Veltra {

class ShellComponent;

class ComponentReference : public IConfigurationElement {
public:
    ComponentReference();
    ~ComponentReference() override;
    ComponentReference(const ComponentReference&) = delete;
    ComponentReference& operator=(const ComponentReference&) = delete;

    // Throws std::runtime_error for a missing attribute and for a "NuvexPath"
    // that is not relative.
    void ReadConfiguredElement(IConfigurationReader& reader) override;

    // The library of the referenced package in movie's library manager,
    // loaded first when it is not there. Defined with the Application.
    nuvex::Library* Attach(nuvex::Movie* movie);

    corvane::URL GetNuvexPath() const { return m_NuvexPath; }
    const Bstrlib::BString& GetComponent() const { return m_Component; }
    bool GetSmartComponent() const { return m_SmartComponent; }

    // The component last attached for this reference by name; not owned.
    ShellComponent* GetAttachedComponent() const { return m_AttachedComponent; }
    void SetAttachedComponent(ShellComponent* component) { m_AttachedComponent = component; }

private:
    corvane::URL m_NuvexPath;
    Bstrlib::BString m_Component;
    ShellComponent* m_AttachedComponent = nullptr;
    bool m_SmartComponent = false;
};

}  // namespace Veltra
