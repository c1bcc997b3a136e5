// What navigation, its requests and the dialogs reach of the Application:
// input, saved soft keys, dialogs, frames, compaction and the components of
// pages and dialogs.
#pragma once

#include "veltra/DialogManager.h"
#include "veltra/Navigation.h"

namespace Veltra {

class Application;

class NavigationHost final : public INavigationHost, public IDialogHost {
public:
    explicit NavigationHost(Application* application) : m_application(application) {}

    void EnableInput(bool on) override;
    void ClearSavedSoftkeys() override;
    void EnableDialogs(bool on) override;
    void SetCompactionPending() override;
    void RequestFrames(unsigned flags) override;
    Bstrlib::BString LocalizeText(const Bstrlib::BString& text) override;
    bool AttachPage(ComponentReference* reference, nuvex::Component* component, nuvex::Group* parent,
                    bool append, IScriptObject* published) override;
    bool DetachPage(ComponentReference* reference, nuvex::Component* component, nuvex::Group* parent,
                    IScriptObject* published) override;
    void DisposeComponent(nuvex::Component* component) override;

    // The dialogs' side (Dialogs.cpp).
    void SaveSoftkeyState() override;
    void RestoreSoftkeys() override;
    void AttachDialog(ComponentReference* reference, nuvex::Component* component, nuvex::Group* dock,
                      IScriptObject* published) override;
    void DetachDialog(ComponentReference* reference, nuvex::Component* component, nuvex::Group* dock,
                      IScriptObject* published) override;

private:
    Application* m_application;
};

}  // namespace Veltra
