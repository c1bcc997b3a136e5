// A group of pages and further groups: a level of the page tree, whose names
// form the page URLs that navigation resolves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "corvane/BString.h"
#include "corvane/ILUAMapIterator.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/URL.h"
#include "veltra/IConfigurationElement.h"
#include "veltra/Page.h"

namespace Veltra {

class PageGroup : public IConfigurationElement, public corvane::ScriptTracked {
public:
    using Pages = std::map<Bstrlib::BString, std::unique_ptr<Page>>;
    using Groups = std::map<Bstrlib::BString, std::unique_ptr<PageGroup>>;
    // Ascending Order, one page per value; the pages belong to Pages.
    using OrderedPages = std::map<int32_t, Page*>;

    PageGroup();
    ~PageGroup() override;
    PageGroup(const PageGroup&) = delete;
    PageGroup& operator=(const PageGroup&) = delete;

    // Pages by name and by Order, child groups by name; the first object of a
    // name is kept and a later one deleted; other kinds are not kept.
    void AddConfiguredElement(ConfigurationElementKind kind, const Bstrlib::BString& name,
                              std::unique_ptr<IConfigurationElement> element) override;
    void ReadConfiguredElement(IConfigurationReader& reader) override;

    // The group gets url and level depth; each child group, in name order, url
    // with its name appended and depth + 1; then each page, in name order, url
    // with its name appended, after which its visibility is read from store.
    void AssignURLs(const corvane::URL& url, int depth, Veltra::Services::MachineStatus::Store* store);

    const OrderedPages& GetOrderedPages() const { return m_OrderedPages; }
    // A new cursor over the pages in ascending Order, with no reference
    // taken yet. It holds none on the group either: once the group has gone
    // every operation throws std::logic_error.
    corvane::ILUAMapIterator<int, Page>* CreateOrderedPageIterator();
    int GetLevel() const { return m_Level; }
    corvane::URL GetPath() const { return m_Path; }
    const Pages& GetPages() const { return m_Pages; }
    const Groups& GetGroups() const { return m_Groups; }

    static void* s_pvSwigType;

private:
    OrderedPages m_OrderedPages;
    corvane::URL m_Path;
    Pages m_Pages;
    Groups m_Groups;
    int m_Level = 0;
};

}  // namespace Veltra
