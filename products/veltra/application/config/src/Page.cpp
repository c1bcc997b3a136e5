/*
 * Fills pages and page groups from a configuration reader, gives them their URLs, and keeps a
 * page's visibility in step with a machine status value. Reading is recursive: an object takes its
 * own attributes, then passes itself back to the reader, which hands it its children one by one.
 * AssignURLs walks the same tree and gives pages the store, which starts the visibility watching.
 * Scripts walk a group's pages by order through an iterator tied to the group's lifeline.
 */
#include "veltra/Page.h"

#include <stdexcept>

#include "ConfiguredObjects.h"
#include "veltra/PageGroup.h"

using Bstrlib::BString;
using Veltra::Services::MachineStatus::Lifetime;

void corvane::LuaEventArg<Veltra::Page*>::Push(const LuaStateData& d, Veltra::Page* value) {
    SwigScriptObject(Veltra::Page::s_pvSwigType, value, 0, ScriptLifelineRef(value->GetScriptLifeline()))
        .Push(d.L);
}

namespace Veltra {

void* Page::s_pvSwigType = nullptr;
void* PageGroup::s_pvSwigType = nullptr;

Page::Page() = default;

// The event came from the store and may outlive the page, so a handler left connected would be
// called on a deleted object.
Page::~Page() {
    EndScriptLifeline();
    DisconnectVisibility();
}

void Page::AddConfiguredElement(ConfigurationElementKind, const BString& name,
                                std::unique_ptr<IConfigurationElement> element) {
    detail::KeepFirst(m_ComponentReferences, name, detail::TakeAs<ComponentReference>(element));
}

void Page::ReadConfiguredElement(IConfigurationReader& reader) {
    unsigned order = 0;
    reader.ReadPage(order, m_Default, m_PackageName, m_Title, m_ExternalScriptPath, m_Visibility);
    // The reader delivers a negative order wrapped to unsigned; the cast brings it back, so
    // 4294967295 becomes -1 and sorts before 0.
    m_Order = static_cast<int32_t>(order);
    // An empty path means no script. It is left alone, as a folder put in front would make it look
    // like one.
    if (m_ExternalScriptPath.GetString().length() != 0) {
        m_ExternalScriptPath = detail::InProgramFolder(m_ExternalScriptPath);
    }
    reader.DeserializeConfiguration(*this);
}

// The path must be set before UpdateVisibility, which builds its store key from it.
void Page::AssignURL(const corvane::URL& path, Veltra::Services::MachineStatus::Store* store) {
    m_Path = path;
    m_store = store;
    UpdateVisibility();
}

// Runs both from AssignURL and as the handler of the store's change event. With a store, the value
// replaces the configured visibility: 1 hides the page and any other number shows it.
void Page::UpdateVisibility() {
    if (!m_store) {
        DisconnectVisibility();
        return;
    }
    const BString key = m_Path.GetString() + u".hidden";
    const int value = m_store->GetIntValue(Lifetime::Permanent, key);
    corvane::event<void()>* const changed = m_store->GetValueChangedEvent(Lifetime::Permanent, key);
    // Connecting only when the event differs keeps repeated calls from adding the handler twice.
    if (changed != m_visibilityEvent) {
        DisconnectVisibility();
        m_visibilityEvent = changed;
        if (changed) changed->Connect(this, &Page::UpdateVisibility);
    }
    const bool visible = value != 1;
    if (visible == m_Visibility) return;
    // Set before firing, so that handlers already see the new state.
    m_Visibility = visible;
    OnVisibilityChanged.Fire(this);
}

void Page::DisconnectVisibility() {
    if (m_visibilityEvent) m_visibilityEvent->Disconnect(this, &Page::UpdateVisibility);
    m_visibilityEvent = nullptr;
}

namespace {

// The position end() stands for "before the first page".
class OrderedPageIterator final : public corvane::ILUAMapIterator<int, Page> {
public:
    explicit OrderedPageIterator(PageGroup& group)
        : m_group(group.GetScriptLifeline()), m_pages(group.GetOrderedPages()), m_position(m_pages.end()) {}

    // Only rewinds; Next must follow before a key or value can be read. With orders 1 and 2, Next
    // gives 1, then 2, then false, and a further call starts again at 1.
    bool First() override {
        CheckGroup();
        m_position = m_pages.end();
        return !m_pages.empty();
    }
    bool Next() override {
        CheckGroup();
        m_position = m_position == m_pages.end() ? m_pages.begin() : std::next(m_position);
        return m_position != m_pages.end();
    }
    int GetKey() override { return Current()->first; }
    Page* GetValue() override { return Current()->second; }
    int GetCount() override {
        CheckGroup();
        return static_cast<int>(m_pages.size());
    }

private:
    void CheckGroup() const {
        if (!m_group.Get()->IsAlive()) throw std::logic_error("The page group of this iterator has gone");
    }
    PageGroup::OrderedPages::const_iterator Current() const {
        CheckGroup();
        if (m_position == m_pages.end()) throw std::out_of_range("The iterator stands on no page");
        return m_position;
    }

    corvane::ScriptLifelineRef m_group;
    const PageGroup::OrderedPages& m_pages;
    PageGroup::OrderedPages::const_iterator m_position;
};

}  // namespace

PageGroup::PageGroup() = default;

PageGroup::~PageGroup() {
    EndScriptLifeline();
}

void PageGroup::AddConfiguredElement(ConfigurationElementKind kind, const BString& name,
                                     std::unique_ptr<IConfigurationElement> element) {
    if (kind == ConfigurationElementKind_Page) {
        // A page that loses on its name is deleted, so it must not stay among
        // the ordered pages either.
        if (Page* const page = detail::KeepFirst(m_Pages, name, detail::TakeAs<Page>(element))) {
            // Orders are unique keys here: of two pages with the same order the later one takes
            // the place, though both stay in m_Pages.
            m_OrderedPages[page->GetOrder()] = page;
        }
    } else if (kind == ConfigurationElementKind_PageGroup) {
        detail::KeepFirst(m_Groups, name, detail::TakeAs<PageGroup>(element));
    }
}

corvane::ILUAMapIterator<int, Page>* PageGroup::CreateOrderedPageIterator() {
    return new OrderedPageIterator(*this);
}

void PageGroup::ReadConfiguredElement(IConfigurationReader& reader) {
    reader.DeserializeConfiguration(*this);
}

// Each child gets its own copy of the URL with its name appended, so siblings do not build on each
// other's path.
void PageGroup::AssignURLs(const corvane::URL& url, int depth,
                           Veltra::Services::MachineStatus::Store* store) {
    m_Path = url;
    m_Level = depth;
    for (const auto& [name, group] : m_Groups) {
        corvane::URL child(url);
        child.AppendToPath(name);
        group->AssignURLs(child, depth + 1, store);
    }
    for (const auto& [name, page] : m_Pages) {
        corvane::URL path(url);
        path.AppendToPath(name);
        page->AssignURL(path, store);
    }
}

}  // namespace Veltra
