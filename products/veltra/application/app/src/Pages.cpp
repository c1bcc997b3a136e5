// The parts of pages and component references that need the Application:
// loading a referenced package into the root movie, and attaching and
// detaching the shell's components. Every attach takes one reference on the
// package's library entry and every detach gives one back, so a package
// stays loaded while any component of it is attached.
#include <stdexcept>

#include "corvane/event.h"
#include "nuvex/Component.h"
#include "nuvex/Library.h"
#include "nuvex/Movie.h"
#include "nuvex/Node.h"
#include "veltra/Application.h"
#include "veltra/ComponentReference.h"
#include "veltra/IScriptObject.h"
#include "veltra/Page.h"
#include "veltra/ShellComponent.h"

namespace Veltra {
namespace {

using Bstrlib::BString;

// Sets the published object's global in every new Lua state of a movie.
class PublishHandler : public corvane::detail::event_handler<void(lua_State*)> {
public:
    explicit PublishHandler(IScriptObject* published) : m_published(published) {}

    void Call(lua_State* L) override {
        m_published->CreateScriptObject().SetGlobal(L, m_published->GetName());
    }
    corvane::detail::event_handler<void(lua_State*)>* Clone() const override {
        return new PublishHandler(m_published);
    }
    int Kind() const override { return corvane::detail::event_handler_base::kNativeHandler; }
    bool Equals(const corvane::detail::event_handler_base& other) const override {
        const auto* same = dynamic_cast<const PublishHandler*>(&other);
        return same && same->m_published == m_published;
    }

private:
    IScriptObject* m_published;
};

BString LibraryName(const corvane::URL& url) {
    return nuvex::LibraryManager::ConvertPathToLibraryName(url);
}

// A page's package that is the root package itself has no reference count.
bool IsOwnLibrary(nuvex::Movie* movie, nuvex::Library* library) {
    return library && library == movie->GetLibrary();
}

}  // namespace

nuvex::Library* ComponentReference::Attach(nuvex::Movie* movie) {
    if (!movie) throw std::runtime_error("Veltra::ComponentReference::Attach has no movie");
    nuvex::LibraryManager* manager = movie->GetLibraryManager();
    nuvex::Library* loaded = manager->GetLibrary(m_NuvexPath, false);
    if (loaded) return IsOwnLibrary(movie, loaded) ? loaded : manager->GetLibrary(m_NuvexPath, true);

    Application* app = Application::Existing();
    std::shared_ptr<nuvex::Movie> package;
    if (!app || !app->CreateMovie(m_NuvexPath, true, package))
        throw std::runtime_error("Veltra::ComponentReference::Attach could not load it's referenced movie.");
    app->KeepReferencedMovie(package);
    manager->AddReferencedLibrary(package.get());
    return manager->GetLibrary(package.get(), false);
}

bool Page::Attach(ComponentReference* reference, nuvex::Component* component, nuvex::Group* parent,
                  bool append, IScriptObject* published) {
    if (!reference || !component || !parent || !parent->GetMovie())
        throw std::runtime_error("Page::Attach needs a reference, a component and an attached parent");
    nuvex::Library* library = reference->Attach(parent->GetMovie());
    if (published && library && library->GetMovie())
        library->GetMovie()->OnConnectExternalLuaBindings.Connect(new PublishHandler(published));

    component->SetSmartComponent(reference->GetSmartComponent());
    component->SetIndependentNamespace(true);
    const std::vector<nuvex::Node*>* children = parent->GetChildren();
    if (append || children->empty())
        parent->Attach(component);
    else
        parent->AttachBefore(children->front(), component);

    component->SetComponentClipCharacter(LibraryName(reference->GetNuvexPath()), reference->GetComponent());
    if (!component->GetComponentClip())
        throw std::runtime_error("Page::Attach could not set the GizmoRoot character on the root component");
    parent->GetMovie()->UpdateReset();
    return true;
}

bool Page::Detach(ComponentReference* reference, nuvex::Component* component, nuvex::Group* parent,
                  IScriptObject* published) {
    if (!reference || !parent || !parent->GetMovie()) return false;
    nuvex::Movie* movie = parent->GetMovie();
    nuvex::LibraryManager* manager = movie->GetLibraryManager();
    nuvex::Library* library = manager->GetLibrary(reference->GetNuvexPath(), false);
    if (published && library && library->GetMovie()) {
        PublishHandler probe(published);
        library->GetMovie()->OnConnectExternalLuaBindings.Disconnect(probe);
    }
    if (component) parent->Detach(component);
    if (library && !IsOwnLibrary(movie, library))
        manager->RemoveReferencedLibrary(corvane::URL(reference->GetNuvexPath()).ToString());
    return true;
}

ComponentReference* Page::ComponentExists(const BString& name) {
    auto it = m_ComponentReferences.find(name);
    return it == m_ComponentReferences.end() ? nullptr : it->second.get();
}

nuvex::Component* Page::Attach(const BString& name, nuvex::Group* parent) {
    ComponentReference* reference = ComponentExists(name);
    if (!reference) return nullptr;
    auto* component = new ShellComponent;
    try {
        Attach(reference, component, parent, true, nullptr);
    } catch (...) {
        // Attached before the character failed: the parent owns it then.
        if (!component->GetParent()) delete component;
        throw;
    }
    reference->SetAttachedComponent(component);
    return component;
}

bool Page::Detach(const BString& name, nuvex::Group* parent) {
    ComponentReference* reference = ComponentExists(name);
    if (!reference) return false;
    ShellComponent* component = reference->GetAttachedComponent();
    Detach(reference, component, parent, nullptr);
    reference->SetAttachedComponent(nullptr);
    // Detached while the parent's children are being walked (a script's
    // call during an update), the component leaves when the walk ends: it is
    // deleted by a job of the UI thread, which runs after that.
    Application* app = Application::Existing();
    if (component && component->GetParent() && app)
        app->GetDispatcher().Post([component] { delete component; });
    else
        delete component;
    return true;
}

BString Page::GetTitle() {
    Application* app = Application::Existing();
    return app ? app->LocalizeText(m_Title) : m_Title;
}

}  // namespace Veltra
