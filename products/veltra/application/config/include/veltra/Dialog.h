// The dialogs declared in "veltra.xml": dialog groups form a tree whose names
// become the dialogs' URLs; a dialog names its content by component
// references, and a simple dialog adds a tree of items that scripts list.
// Showing them comes with the dialog manager's behaviour.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <map>
#include <memory>

#include "corvane/BString.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/URL.h"
#include "veltra/ComponentReference.h"
#include "veltra/IConfigurationElement.h"
#include "veltra/services/collections/SimplePtrCollection.h"

namespace Veltra {

enum DialogType : int {
    DialogType_Custom = 0,
    DialogType_Simple = 1,
};

class Dialog : public IConfigurationElement, public corvane::ScriptTracked {
public:
    using ComponentReferences = std::map<Bstrlib::BString, std::unique_ptr<ComponentReference>>;

    Dialog();
    ~Dialog() override;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Component references by name, the first of a name kept.
    void AddConfiguredElement(ConfigurationElementKind kind, const Bstrlib::BString& name,
                              std::unique_ptr<IConfigurationElement> element) override;
    // Required "PackageName", then the children.
    void ReadConfiguredElement(IConfigurationReader& reader) override;
    virtual DialogType GetType() { return DialogType_Custom; }

    corvane::URL GetPath() const { return m_URL; }
    void SetURL(const corvane::URL& url) { m_URL = url; }
    const Bstrlib::BString& GetPackageName() const { return m_PackageName; }
    const ComponentReferences& GetComponentReferences() const { return m_ComponentReferences; }

    static void* s_pvSwigType;

private:
    corvane::URL m_URL;
    Bstrlib::BString m_PackageName;
    ComponentReferences m_ComponentReferences;
};

// One entry of a simple dialog's item tree. The children are owned by the
// item; scripts see them through a shared collection that empties when the
// item goes.
class DialogItem : public IConfigurationElement, public corvane::ScriptTracked {
public:
    using Children = Veltra::Services::Collections::SimplePtrCollection<DialogItem>;

    DialogItem();
    ~DialogItem() override;
    DialogItem(const DialogItem&) = delete;
    DialogItem& operator=(const DialogItem&) = delete;

    // Any dialog item becomes the last child under name (the collection is
    // made with the first); other objects are not kept.
    void AddConfiguredElement(ConfigurationElementKind kind, const Bstrlib::BString& name,
                              std::unique_ptr<IConfigurationElement> element) override;
    // Optional "Title", then the children.
    void ReadConfiguredElement(IConfigurationReader& reader) override;
    // Appends an empty child item named name.
    void AddChild(const Bstrlib::BString& name);

    const Bstrlib::BString& GetName() const { return m_Name; }
    void SetName(const Bstrlib::BString& name) { m_Name = name; }
    // The title through the Application's localisation. Defined with the
    // Application.
    Bstrlib::BString GetTitle();
    // The title as the file gives it, possibly a locale key.
    const Bstrlib::BString& GetTitleText() const { return m_Title; }
    bool HasChildren() const { return m_Children != nullptr; }
    // Null until the first child arrived.
    Children* GetChildren() const { return m_Children.get(); }

    static void* s_pvSwigType;

private:
    Bstrlib::BString m_Name;
    Bstrlib::BString m_Title;
    boost::intrusive_ptr<Children> m_Children;
};

class SimpleDialog : public Dialog {
public:
    SimpleDialog();
    ~SimpleDialog() override;

    // A dialog item gets name as its Name and becomes the root item (an
    // earlier one is deleted); anything else goes as for any dialog.
    void AddConfiguredElement(ConfigurationElementKind kind, const Bstrlib::BString& name,
                              std::unique_ptr<IConfigurationElement> element) override;
    DialogType GetType() override { return DialogType_Simple; }

    // Null when the file gave none.
    DialogItem* GetRootItem() const { return m_RootItem.get(); }

private:
    std::unique_ptr<DialogItem> m_RootItem;
};

class DialogGroup : public IConfigurationElement, public corvane::ScriptTracked {
public:
    using Dialogs = std::map<Bstrlib::BString, std::unique_ptr<Dialog>>;
    using Groups = std::map<Bstrlib::BString, std::unique_ptr<DialogGroup>>;

    DialogGroup();
    ~DialogGroup() override;
    DialogGroup(const DialogGroup&) = delete;
    DialogGroup& operator=(const DialogGroup&) = delete;

    // Dialogs and child groups by name (first of a name kept), each given the
    // group's URL with its name appended.
    void AddConfiguredElement(ConfigurationElementKind kind, const Bstrlib::BString& name,
                              std::unique_ptr<IConfigurationElement> element) override;
    void ReadConfiguredElement(IConfigurationReader& reader) override;

    // Sets the URL and derives again the URLs of everything below, which the
    // file delivers before their group has its own.
    void SetURL(const corvane::URL& url);
    corvane::URL GetPath() const { return m_URL; }
    const Dialogs& GetDialogs() const { return m_Dialogs; }
    const Groups& GetGroups() const { return m_Groups; }

private:
    corvane::URL m_URL;
    Dialogs m_Dialogs;
    Groups m_Groups;
};

}  // namespace Veltra
