// One request for a dialog: made by the dialog manager for a script, shown
// over the current page under "ModalDock", and ended with a result. The
// manager keeps the requests on a stack (newest on top) and destroys each one
// at the dock's update after it has gone out. UI thread only.
#pragma once

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/URL.h"
#include "corvane/event.h"
#include "veltra/Dialog.h"
#include "veltra/IScriptObject.h"

namespace nuvex {
class Group;
}  // namespace nuvex

namespace Veltra {

class DialogManager;
class DialogRequest;
class ShellComponent;

enum DialogExitType : int {
    DialogExitType_OK = 0,
    DialogExitType_Cancel = 1,
    DialogExitType_Other = 2,
};

// What a request ends with: a value free for scripts to pass a choice back,
// and how it ended. Until the request ends its exit type reads Cancel.
struct DialogResult {
    const Bstrlib::BString& GetUserValue() const { return UserValue; }
    void SetUserValue(const Bstrlib::BString& value) { UserValue = value; }
    DialogExitType GetExitType() const { return ExitType; }
    void SetExitType(DialogExitType type) { ExitType = type; }

    Bstrlib::BString UserValue;
    DialogExitType ExitType = DialogExitType_Cancel;

    static void* s_pvSwigType;
};

}  // namespace Veltra

namespace corvane {

// Handlers get the request as a borrowed script object that goes stale with it.
template <>
struct LuaEventArg<Veltra::DialogRequest*> {
    static void Push(const LuaStateData& d, Veltra::DialogRequest* value);
};

}  // namespace corvane

namespace Veltra {

class DialogRequest : public IScriptObject, public corvane::ScriptTracked {
public:
    // Made by DialogManager::GetDialog only; the manager owns it.
    DialogRequest(DialogManager* manager, Dialog* dialog, const corvane::URL& url, nuvex::Group* dock);
    // Leaves the dock and the stack; a component still attached is detached
    // first and its package reference given back.
    virtual ~DialogRequest();
    DialogRequest(const DialogRequest&) = delete;
    DialogRequest& operator=(const DialogRequest&) = delete;

    // Attaches the dialog's "dialogItem" component under the dock, with the
    // reference's URL parameters joined to the request's (the request's own
    // win). Refused (the request ends as cancelled, nothing is attached)
    // while dialogs are disabled, for a dialog without a "dialogItem"
    // reference, and for a request already shown or ending. A package that
    // cannot be attached ends the request as cancelled and the error is
    // thrown on to the caller.
    void Show();
    // Ends the request with exitType; nothing when it is already ending.
    void Exit(DialogExitType exitType);

    DialogType GetType() const { return m_Dialog->GetType(); }
    Dialog* GetDialog() const { return m_Dialog; }
    corvane::URL GetURL() const { return m_URL; }
    DialogResult& GetResult() { return m_Result; }

    // Set once by the first exit, cancellation or refused show.
    bool IsExiting() const { return m_bExiting; }
    // Attached; null before Show and after cleanup.
    ShellComponent* GetComponent() const { return m_Component; }
    nuvex::Group* GetDock() const { return m_Dock.Get(); }
    // The older and the newer neighbour on the manager's stack; both null
    // once the request has gone out.
    DialogRequest* GetPreviousRequest() const { return m_PreviousRequest; }
    DialogRequest* GetNextRequest() const { return m_NextRequest; }

    corvane::SwigScriptObject CreateScriptObject() override;
    Bstrlib::BString GetName() override { return m_ScriptName; }
    static void* s_pvSwigType;

    // Fired once the shown dialog's component has been updated.
    corvane::event<void(DialogRequest*)> OnShow;
    // Fired when the request is asked to end; only the manager listens.
    corvane::event<void(DialogRequest*)> ExitRequested;
    // Fired once the request has gone out; its Result holds how it ended.
    corvane::event<void(DialogRequest*)> OnExit;

private:
    friend class DialogManager;

    // Marks the request ending with exitType and fires ExitRequested; false
    // when it was ending already.
    bool RequestExit(DialogExitType exitType);
    void Refuse(const char16_t* why);
    void OnComponentUpdated(corvane::SwigScriptObject component);
    // The cleanup runs at the dock's next update.
    void ScheduleCleanup();
    void Cleanup(corvane::SwigScriptObject dock);
    // Detaches the component and gives its package reference back.
    void ReleaseComponent();
    bool HasDock() const { return m_Dock.Get() != nullptr; }
    ComponentReference* DialogItemReference() const;

    Bstrlib::BString m_ScriptName;
    DialogManager* m_Manager;
    corvane::URL m_URL;
    ShellComponent* m_Component = nullptr;
    DialogResult m_Result;
    DialogRequest* m_PreviousRequest = nullptr;
    DialogRequest* m_NextRequest = nullptr;
    bool m_bExiting = false;
    bool m_bShowAsked = false;
    // The soft keys this request saved, and only those, are restored.
    bool m_bSavedSoftkeys = false;
    // Between OnShow and DialogInComplete.
    bool m_bAnimatingIn = false;
    // Went through DialogOutComplete.
    bool m_bOut = false;
    // The dock belongs to the root scene; should it go first, the request
    // lets it be.
    corvane::ScriptWeakPtr<nuvex::Group> m_Dock;
    Dialog* m_Dialog;
};

}  // namespace Veltra
