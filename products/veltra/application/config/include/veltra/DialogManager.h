// The shell's modal dialogs: the dialog tree read from "veltra.xml", and the
// stack of requests that scripts make for them. A request's dialog is shown
// under the root scene's "ModalDock" group; input is off while dialogs
// animate, scripts animate dialogs in and out on the manager's events, and a
// request that has gone out is destroyed at the dock's next update. A
// navigation cancels the pending requests and refuses new ones until its page
// has come in. UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <vector>

#include "corvane/Log.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/URL.h"
#include "corvane/event.h"
#include "veltra/Dialog.h"
#include "veltra/DialogRequest.h"
#include "veltra/IConfigurationElement.h"

namespace nuvex {
class Component;
class Group;
class Movie;
}  // namespace nuvex

namespace Veltra {

class ComponentReference;
class IScriptObject;

// What the dialogs need of the Application that holds them. The Application
// gives one at launch; without it no dialog is shown.
class IDialogHost {
public:
    // The Application's input switch.
    virtual void EnableInput(bool on) = 0;
    // Pushes the current left and right soft keys on their stacks, and pops
    // them back.
    virtual void SaveSoftkeyState() = 0;
    virtual void RestoreSoftkeys() = 0;
    // Page::Attach (appending) and Page::Detach for a dialog's component.
    // Attach throws when the package or its character cannot be loaded.
    virtual void AttachDialog(ComponentReference* reference, nuvex::Component* component, nuvex::Group* dock,
                              IScriptObject* published) = 0;
    virtual void DetachDialog(ComponentReference* reference, nuvex::Component* component, nuvex::Group* dock,
                              IScriptObject* published) = 0;
    // Deletes a detached component, later when it still waits to leave its
    // parent.
    virtual void DisposeComponent(nuvex::Component* component) = 0;

protected:
    ~IDialogHost() = default;
};

class DialogManager : public IConfigurationElement, public corvane::ScriptTracked {
public:
    DialogManager();
    // Destroys every request it still has, each once.
    ~DialogManager() override;
    DialogManager(const DialogManager&) = delete;
    DialogManager& operator=(const DialogManager&) = delete;

    // A dialog group becomes the root group (an earlier one is deleted);
    // other objects are not kept.
    void AddConfiguredElement(ConfigurationElementKind kind, const Bstrlib::BString& name,
                              std::unique_ptr<IConfigurationElement> element) override;
    void ReadConfiguredElement(IConfigurationReader& reader) override;

    // Null until the configuration gave one. Its URL stays empty, so dialog
    // URLs are the names below it joined by '\'.
    DialogGroup* GetRootDialogGroup() const { return m_RootGroup.get(); }

    // Given by the Application at launch: its host side, root movie and the
    // "navigation" log.
    void SetHost(IDialogHost* host, nuvex::Movie* rootMovie, boost::intrusive_ptr<Log::IScopedLog> log);
    IDialogHost* GetHost() const { return m_host; }
    Log::IScopedLog* GetLog() const { return m_log.get(); }

    // The dialog the URL's path names below group: group names separated by
    // '/' or '\', then the dialog's name, which must hold a '.'. Null when
    // nothing matches.
    static Dialog* FindDialog(corvane::URL url, DialogGroup* group);
    // A new request on top of the stack, owned by the manager. The dialog's
    // URL becomes a copy of url. Throws std::runtime_error "DialogManager::
    // GetDialog Cannot find dialog", or GetDialogDock's error.
    DialogRequest* GetDialog(const corvane::URL& url);
    // The "ModalDock" group of the root movie's active scene; throws
    // std::runtime_error when there is none.
    nuvex::Group* GetDialogDock();
    // The root item of a simple dialog; throws std::runtime_error "Dialog
    // passed is not a SimpleDialog." for any other dialog.
    DialogItem* GetDialogTree(Dialog* dialog);

    // Every pending request not yet ending ends as cancelled, the top first.
    void CancelCurrentRequests();
    // True while any request is on the stack.
    bool CurrentlyShowingDialog() const { return m_TopRequest != nullptr; }
    DialogRequest* GetTopRequest() const { return m_TopRequest; }
    // A script's animation has finished. A request that is not animating in
    // (or out, after its exit) is left alone, as is one of another manager.
    void DialogInComplete(DialogRequest* request);
    void DialogOutComplete(DialogRequest* request);

    // Off cancels the pending requests and refuses new shows; on accepts
    // them again. Navigation switches it.
    void EnableDialogs(bool on);
    bool AreDialogsEnabled() const { return m_bDialogsEnabled; }

    // Whether the manager still has request (on its stack or waiting for its
    // cleanup).
    bool Owns(const DialogRequest* request) const;

    corvane::event<void()> OnTopDialogIn;
    corvane::event<void()> OnTopDialogOut;
    corvane::event<void(DialogRequest*)> OnDialogIn;
    corvane::event<void(DialogRequest*)> OnDialogOut;

    static void* s_pvSwigType;

private:
    friend class DialogRequest;

    void OnDialogShown(DialogRequest* request);
    void OnExitRequested(DialogRequest* request);
    // Destroys a request whose cleanup has run.
    void Destroy(DialogRequest* request);
    void Trace(const Bstrlib::BString& text);

    std::unique_ptr<DialogGroup> m_RootGroup;
    IDialogHost* m_host = nullptr;
    nuvex::Movie* m_RootMovie = nullptr;
    boost::intrusive_ptr<Log::IScopedLog> m_log;
    DialogRequest* m_TopRequest = nullptr;
    // Every request the manager has made and not yet destroyed.
    std::vector<std::unique_ptr<DialogRequest>> m_Requests;
    bool m_bDialogsEnabled = true;
};

}  // namespace Veltra
