// The holder of the page tree read from "veltra.xml". Navigating between its
// pages comes with the navigation itself; here it keeps the top-level group
// and gives the pages their URLs below "Veltra://".
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <memory>

#include "corvane/ScriptLifeline.h"
#include "veltra/IConfigurationElement.h"
#include "veltra/PageGroup.h"
#include "veltra/services/Store.h"

namespace Veltra {

// The base of every page URL.
inline constexpr char16_t kPageURLBase[] = u"Veltra://";

class Navigation : public IConfigurationElement, public corvane::ScriptTracked {
public:
    Navigation();
    ~Navigation() override;
    Navigation(const Navigation&) = delete;
    Navigation& operator=(const Navigation&) = delete;

    // A page group becomes the top-level group (an earlier one is deleted)
    // and the page URLs are assigned from "Veltra://"; other objects are not
    // kept.
    void AddConfiguredElement(ConfigurationElementKind kind, const Bstrlib::BString& name,
                              std::unique_ptr<IConfigurationElement> element) override;
    // Takes the reader's store, then walks the children.
    void ReadConfiguredElement(IConfigurationReader& reader) override;

    // Null until the configuration gave one.
    PageGroup* GetTopLevelPageGroup() const { return m_TopLevelGroup.get(); }
    Services::Store* GetStore() const { return m_store.get(); }

private:
    std::unique_ptr<PageGroup> m_TopLevelGroup;
    boost::intrusive_ptr<Services::Store> m_store;
};

}  // namespace Veltra
