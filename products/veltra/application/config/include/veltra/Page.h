// A page of the shell: its place in the page tree (its URL), the components
// it can show (the one named "page" is what navigation puts on screen), and
// whether it may be navigated to, which follows the persistent store value
// named by its URL followed by ".hidden".
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>

#include "corvane/BString.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/URL.h"
#include "corvane/event.h"
#include "veltra/ComponentReference.h"
#include "veltra/IConfigurationElement.h"
#include "veltra/services/machine_status/Store.h"

namespace nuvex {
class Component;
class Group;
}  // namespace nuvex

namespace Veltra {

class IScriptObject;
class Page;

}  // namespace Veltra

namespace corvane {

// Handlers get the page as a borrowed script object that goes stale with it.
template <>
struct LuaEventArg<Veltra::Page*> {
    static void Push(const LuaStateData& d, Veltra::Page* value);
};

}  // namespace corvane

namespace Veltra {

class Page : public IConfigurationElement, public corvane::ScriptTracked {
public:
    using ComponentReferences = std::map<Bstrlib::BString, std::unique_ptr<ComponentReference>>;

    Page();
    // Disconnects the visibility handler; deletes the references.
    ~Page() override;
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Keeps each reference under its name; a later one of the same name (or
    // any other kind of object) is deleted.
    void AddConfiguredElement(ConfigurationElementKind kind, const Bstrlib::BString& name,
                              std::unique_ptr<IConfigurationElement> element) override;
    // Throws std::runtime_error for a missing attribute and for an
    // "ExternalScriptPath" that is not relative.
    void ReadConfiguredElement(IConfigurationReader& reader) override;

    // Gives the page its URL and the store its visibility follows (none: the
    // visibility stays as it is), then runs UpdateVisibility.
    void AssignURL(const corvane::URL& path, Veltra::Services::MachineStatus::Store* store);
    // Reads the page URL's ".hidden" value (1 hides, anything else shows),
    // keeps this routine connected to that value's change event, and fires
    // OnVisibilityChanged once when the visibility changed.
    void UpdateVisibility();

    // Attaches a new component for the reference of that name on top of
    // parent's children and records it as the reference's attached component.
    // Defined with the Application.
    nuvex::Component* Attach(const Bstrlib::BString& name, nuvex::Group* parent);
    // The general form used by requests, dialogs and the form above: loads the
    // reference's package when needed, publishes published (when given) in
    // every new Lua state of that package's movie, places component in parent
    // (last with append, first without) and sets its character. Defined with
    // the Application.
    static bool Attach(ComponentReference* reference, nuvex::Component* component, nuvex::Group* parent,
                       bool append, IScriptObject* published);
    // Detaches and deletes the component attached for the reference of that
    // name. Defined with the Application.
    bool Detach(const Bstrlib::BString& name, nuvex::Group* parent);
    // The general form. Defined with the Application.
    static bool Detach(ComponentReference* reference, nuvex::Component* component, nuvex::Group* parent,
                       IScriptObject* published);
    // The reference of that name, or null. Defined with the Application.
    ComponentReference* ComponentExists(const Bstrlib::BString& name);
    // The title passed through the Application's localisation. Defined with
    // the Application.
    Bstrlib::BString GetTitle();

    corvane::URL GetPath() const { return m_Path; }
    int32_t GetOrder() const { return m_Order; }
    bool GetDefault() const { return m_Default; }
    bool GetVisibility() const { return m_Visibility; }
    const Bstrlib::BString& GetPackageName() const { return m_PackageName; }
    // The title as the file gives it, possibly a locale key.
    const Bstrlib::BString& GetTitleText() const { return m_Title; }
    corvane::URL GetExternalScriptPath() const { return m_ExternalScriptPath; }
    const ComponentReferences& GetComponentReferences() const { return m_ComponentReferences; }

    // Fired with the page after its visibility changed.
    corvane::event<void(Page*)> OnVisibilityChanged;

    // The script type of the class, filled by the module that binds it.
    static void* s_pvSwigType;

private:
    void DisconnectVisibility();

    corvane::URL m_Path;
    int32_t m_Order = 0;
    bool m_Default = false;
    bool m_Visibility = true;
    Bstrlib::BString m_PackageName;
    Bstrlib::BString m_Title;
    corvane::URL m_ExternalScriptPath;
    ComponentReferences m_ComponentReferences;

    boost::intrusive_ptr<Veltra::Services::MachineStatus::Store> m_store;
    // The change event the visibility handler is connected to, owned by the
    // store (which the page keeps alive), and the value's name.
    corvane::event<void()>* m_visibilityEvent = nullptr;
    Bstrlib::BString m_visibilityKey;
};

}  // namespace Veltra
