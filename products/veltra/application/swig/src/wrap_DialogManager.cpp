// Script classes of the dialogs' behaviour: the dialog manager the
// Application holds, the requests it makes for scripts and their results.
// Scripts borrow all of them. A request is destroyed a dock update after it
// has gone out: every handle to it, to its result and to its events turns
// stale then and raises "Invalid argument N" where it is used.
#include "CoreModule.h"
#include "DialogRows.h"
#include "veltra/DialogManager.h"
#include "veltra/DialogRequest.h"

namespace Veltra::swig {

namespace {

// DialogResult: always a part of its request.

const swig_lua_method kResultMethods[] = {
    {"GetExitType", B::Fn<&DialogResult::GetExitType>},
    {"SetExitType", B::Fn<&DialogResult::SetExitType>},
    {"GetUserValue", B::Fn<&DialogResult::GetUserValue>},
    {"SetUserValue", B::Fn<&DialogResult::SetUserValue>},
    {nullptr, nullptr},
};
const swig_lua_attribute kResultAttributes[] = {
    {"ExitType", B::Fn<&DialogResult::GetExitType>, B::Fn<&DialogResult::SetExitType>},
    {"UserValue", B::Fn<&DialogResult::GetUserValue>, B::Fn<&DialogResult::SetUserValue>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_resultBases[] = {nullptr};
swig_lua_class g_resultClass = {
    "DialogResult",    B::Slot<DialogResult>, nullptr,      B::Delete<DialogResult>,     kResultMethods,
    kResultAttributes, g_resultBases,         kNoBaseNames, &DialogResult::s_pvSwigType,
};

// DialogRequest

const swig_lua_method kRequestMethods[] = {
    {"GetURL", B::Fn<&DialogRequest::GetURL>},
    {"GetResult", B::Fn<&DialogRequest::GetResult>},
    {"Show", B::Fn<&DialogRequest::Show>},
    {"Exit", B::Fn<&DialogRequest::Exit>},
    {"GetType", B::Fn<&DialogRequest::GetType>},
    {"GetDialog", B::Fn<&DialogRequest::GetDialog>},
    {nullptr, nullptr},
};
const swig_lua_attribute kRequestAttributes[] = {
    {"URL", B::Fn<&DialogRequest::GetURL>, SWIG_Lua_set_immutable},
    {"Result", B::Fn<&DialogRequest::GetResult>, SWIG_Lua_set_immutable},
    {"OnShow", GetEventAttribute<DialogRequest, &DialogRequest::OnShow>, SWIG_Lua_set_immutable},
    {"OnExit", GetEventAttribute<DialogRequest, &DialogRequest::OnExit>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_requestBases[] = {nullptr};
swig_lua_class g_requestClass = {
    "DialogRequest",    B::Slot<DialogRequest>, nullptr,      B::Delete<DialogRequest>,     kRequestMethods,
    kRequestAttributes, g_requestBases,         kNoBaseNames, &DialogRequest::s_pvSwigType,
};

// DialogManager. Objects are taken by reference: nil raises "Invalid
// argument N" like any object that does not convert.

DialogItem* GetDialogTree(DialogManager& manager, Dialog& dialog) {
    return manager.GetDialogTree(&dialog);
}

void DialogInComplete(DialogManager& manager, DialogRequest& request) {
    manager.DialogInComplete(&request);
}

void DialogOutComplete(DialogManager& manager, DialogRequest& request) {
    manager.DialogOutComplete(&request);
}

const swig_lua_method kManagerMethods[] = {
    {"GetDialog", B::Fn<&DialogManager::GetDialog>},
    {"GetDialogTree", B::Fn<&GetDialogTree>},
    {"CancelCurrentRequests", B::Fn<&DialogManager::CancelCurrentRequests>},
    {"CurrentlyShowingDialog", B::Fn<&DialogManager::CurrentlyShowingDialog>},
    {"DialogInComplete", B::Fn<&DialogInComplete>},
    {"DialogOutComplete", B::Fn<&DialogOutComplete>},
    {nullptr, nullptr},
};
const swig_lua_attribute kManagerAttributes[] = {
    {"OnTopDialogIn", GetEventAttribute<DialogManager, &DialogManager::OnTopDialogIn>,
     SWIG_Lua_set_immutable},
    {"OnTopDialogOut", GetEventAttribute<DialogManager, &DialogManager::OnTopDialogOut>,
     SWIG_Lua_set_immutable},
    {"OnDialogIn", GetEventAttribute<DialogManager, &DialogManager::OnDialogIn>, SWIG_Lua_set_immutable},
    {"OnDialogOut", GetEventAttribute<DialogManager, &DialogManager::OnDialogOut>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_managerBases[] = {nullptr};
swig_lua_class g_managerClass = {
    "DialogManager",    B::Slot<DialogManager>, nullptr,      B::Delete<DialogManager>,     kManagerMethods,
    kManagerAttributes, g_managerBases,         kNoBaseNames, &DialogManager::s_pvSwigType,
};

const TypeEntry kEntries[] = {
    B::Entry<DialogResult>("_p_Veltra__DialogResult", "Veltra::DialogResult *", &g_resultClass),
    B::Entry<DialogRequest>("_p_Veltra__DialogRequest", "Veltra::DialogRequest *", &g_requestClass),
    B::Entry<DialogManager>("_p_Veltra__DialogManager", "Veltra::DialogManager *", &g_managerClass),
};

}  // namespace

const TypeTable kDialogManagerTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::swig
