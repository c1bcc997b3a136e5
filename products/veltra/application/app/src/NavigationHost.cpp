/*
 * Passes the requests of navigation and the dialogs on to the Application it was built with, and
 * page attachment to the static functions of Page. The Application pointer is neither owned nor
 * checked here, so the Application must outlive this object.
 */
#include "NavigationHost.h"

#include "nuvex/Component.h"
#include "veltra/Application.h"
#include "veltra/Page.h"
#include "veltra/ShellState.h"

namespace Veltra {

void NavigationHost::EnableInput(bool on) {
    m_application->EnableInput(on);
}

void NavigationHost::ClearSavedSoftkeys() {
    m_application->ClearSavedSoftkeys();
}

void NavigationHost::EnableDialogs(bool on) {
    if (DialogManager* dialogs = m_application->GetDialogManager()) dialogs->EnableDialogs(on);
}

void NavigationHost::SetCompactionPending() {
    m_application->SetCompactionPending();
}

void NavigationHost::RequestFrames(unsigned flags) {
    if (HWND window = m_application->GetHWND()) PostMessage(window, kFrameRequest, flags, 0);
}

Bstrlib::BString NavigationHost::LocalizeText(const Bstrlib::BString& text) {
    return m_application->LocalizeText(text);
}

bool NavigationHost::AttachPage(ComponentReference* reference, nuvex::Component* component,
                                nuvex::Group* parent, bool append, IScriptObject* published) {
    return Page::Attach(reference, component, parent, append, published);
}

bool NavigationHost::DetachPage(ComponentReference* reference, nuvex::Component* component,
                                nuvex::Group* parent, IScriptObject* published) {
    return Page::Detach(reference, component, parent, published);
}

// A component that still has a parent may be part of a walk over that parent's children, so its
// deletion is posted to the dispatcher. One without a parent is deleted at once, and null does
// nothing.
void NavigationHost::DisposeComponent(nuvex::Component* component) {
    if (component && component->GetParent())
        m_application->GetDispatcher().Post([component] { delete component; });
    else
        delete component;
}

}  // namespace Veltra
