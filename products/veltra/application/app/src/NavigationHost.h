// What navigation and its requests reach of the Application: input, saved
// soft keys, dialogs, frames, compaction and the pages' components.
#pragma once

#include "veltra/Navigation.h"

namespace Veltra {

class Application;

class NavigationHost final : public INavigationHost {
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

    // Whether dialogs are accepted, as the requests last asked.
    bool DialogsEnabled() const { return m_dialogsEnabled; }

private:
    Application* m_application;
    bool m_dialogsEnabled = true;
};

}  // namespace Veltra
