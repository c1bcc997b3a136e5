// The parts of the dialogs that need the Application: their components are
// attached and detached the way pages' are (one package reference per
// attach, given back by the detach), the soft keys a dialog covers are saved
// and restored, and item titles are localised.
#include "NavigationHost.h"
#include "veltra/Application.h"
#include "veltra/Dialog.h"
#include "veltra/Page.h"

namespace Veltra {

void NavigationHost::SaveSoftkeyState() {
    m_application->SaveSoftkeyState();
}

void NavigationHost::RestoreSoftkeys() {
    m_application->RestoreSoftkeys();
}

void NavigationHost::AttachDialog(ComponentReference* reference, nuvex::Component* component,
                                  nuvex::Group* dock, IScriptObject* published) {
    Page::Attach(reference, component, dock, true, published);
}

void NavigationHost::DetachDialog(ComponentReference* reference, nuvex::Component* component,
                                  nuvex::Group* dock, IScriptObject* published) {
    Page::Detach(reference, component, dock, published);
}

Bstrlib::BString DialogItem::GetTitle() {
    Application* app = Application::Existing();
    return app ? app->LocalizeText(m_Title) : m_Title;
}

}  // namespace Veltra
