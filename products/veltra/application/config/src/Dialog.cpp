/*
 * Builds the tree of dialog groups, dialogs and dialog items from the configuration. An element
 * with values of its own reads them first and then lets the reader hand it its children, so a
 * subtree is complete before its parent takes it in. Ownership passes by unique_ptr, and an
 * element of an unsuitable type is deleted on the spot. URLs run the other way, from the parent
 * down, and are set again when a group's own URL changes.
 */
#include "veltra/Dialog.h"

#include "ConfiguredObjects.h"

using Bstrlib::BString;

namespace Veltra {

void* Dialog::s_pvSwigType = nullptr;
void* DialogItem::s_pvSwigType = nullptr;

Dialog::Dialog() = default;

Dialog::~Dialog() {
    EndScriptLifeline();
}

void Dialog::AddConfiguredElement(ConfigurationElementKind, const BString& name,
                                  std::unique_ptr<IConfigurationElement> element) {
    detail::KeepFirst(m_ComponentReferences, name, detail::TakeAs<ComponentReference>(element));
}

void Dialog::ReadConfiguredElement(IConfigurationReader& reader) {
    reader.ReadPackageName(m_PackageName);
    reader.DeserializeConfiguration(*this);
}

SimpleDialog::SimpleDialog() = default;
SimpleDialog::~SimpleDialog() = default;

void SimpleDialog::AddConfiguredElement(ConfigurationElementKind kind, const BString& name,
                                        std::unique_ptr<IConfigurationElement> element) {
    if (kind != ConfigurationElementKind_DialogItem) {
        Dialog::AddConfiguredElement(kind, name, std::move(element));
        return;
    }
    std::unique_ptr<DialogItem> item = detail::TakeAs<DialogItem>(element);
    if (!item) return;
    item->SetName(name);
    // A later root item replaces and deletes the earlier one, unlike the component references,
    // where the first of a name stays.
    m_RootItem = std::move(item);
}

DialogItem::DialogItem() = default;

DialogItem::~DialogItem() {
    EndScriptLifeline();
    if (!m_Children) return;
    // A script may keep the collection: it is left empty rather than holding
    // items that are gone.
    std::vector<DialogItem*> items;
    items.swap(m_Children->m_Items);
    // Fired after the swap and before the deletes, so handlers find an empty collection while the
    // items they may still know of have not been freed.
    m_Children->CollectionReset.Fire();
    for (DialogItem* item : items) delete item;
}

void DialogItem::AddConfiguredElement(ConfigurationElementKind, const BString& name,
                                      std::unique_ptr<IConfigurationElement> element) {
    std::unique_ptr<DialogItem> child = detail::TakeAs<DialogItem>(element);
    if (!child) return;
    child->SetName(name);
    if (!m_Children) m_Children = new Children;
    // The vector takes the pointer before the unique_ptr lets go, so a push_back that throws
    // leaves the child owned and it is deleted.
    m_Children->m_Items.push_back(child.get());
    child.release();
}

void DialogItem::ReadConfiguredElement(IConfigurationReader& reader) {
    reader.ReadTitle(m_Title);
    reader.DeserializeConfiguration(*this);
}

void DialogItem::AddChild(const BString& name) {
    AddConfiguredElement(ConfigurationElementKind_DialogItem, name, std::make_unique<DialogItem>());
}

DialogGroup::DialogGroup() = default;

DialogGroup::~DialogGroup() {
    EndScriptLifeline();
}

namespace {

corvane::URL Below(const corvane::URL& url, const BString& name) {
    corvane::URL child(url);
    child.AppendToPath(name);
    return child;
}

}  // namespace

void DialogGroup::AddConfiguredElement(ConfigurationElementKind kind, const BString& name,
                                       std::unique_ptr<IConfigurationElement> element) {
    if (kind == ConfigurationElementKind_Dialog || kind == ConfigurationElementKind_SimpleDialog) {
        if (Dialog* const dialog = detail::KeepFirst(m_Dialogs, name, detail::TakeAs<Dialog>(element))) {
            // The group may not have its final URL yet, since it takes its children in before its
            // parent takes it; SetURL corrects this value later.
            dialog->SetURL(Below(m_URL, name));
        }
    } else if (kind == ConfigurationElementKind_DialogGroup) {
        if (DialogGroup* const group =
                detail::KeepFirst(m_Groups, name, detail::TakeAs<DialogGroup>(element))) {
            group->SetURL(Below(m_URL, name));
        }
    }
}

void DialogGroup::ReadConfiguredElement(IConfigurationReader& reader) {
    reader.DeserializeConfiguration(*this);
}

// Recurses through the subtree: for a group set to base/a, its dialog b gets base/a/b and its
// child group c passes base/a/c on to its own children.
void DialogGroup::SetURL(const corvane::URL& url) {
    m_URL = url;
    for (const auto& [name, dialog] : m_Dialogs) dialog->SetURL(Below(m_URL, name));
    for (const auto& [name, group] : m_Groups) group->SetURL(Below(m_URL, name));
}

}  // namespace Veltra
