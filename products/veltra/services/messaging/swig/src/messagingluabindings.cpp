// The messaging_svc module's tables and its opener.
#include "MessagingModule.h"
#include "veltra/services/messaging/MessagingScriptModule.h"

namespace Veltra::Services::Messaging::swig {

namespace {

// Holds addresses, not copies, because kMailTypes gets its contents from a vector filled at
// start-up in another source file. The null pointer ends the list.
const nuvex::swig::TypeTable* const kTypeTables[] = {&kMailTypes, &kConversationTypes, nullptr};

const swig_lua_method kFunctions[] = {
    {"MailMessage_GetRawAddress", MailMessage_GetRawAddress},
    {"TSpecialMsgClient_IsVistoSupport", TSpecialMsgClient_IsVistoSupport},
    {nullptr, nullptr},
};

// The numbers come from the enum itself, so a script can compare m:GetMessageType() with
// MessageType_SMS. The row of zeros and nulls ends the table.
const swig_lua_const_info kConstants[] = {
    SWIG_Lua_IntConstant("MessageType_Email", static_cast<int>(MessageType::Email)),
    SWIG_Lua_IntConstant("MessageType_SMS", static_cast<int>(MessageType::SMS)),
    SWIG_Lua_IntConstant("MessageType_MMS", static_cast<int>(MessageType::MMS)),
    SWIG_Lua_IntConstant("MessageType_Other", static_cast<int>(MessageType::Other)),
    {0, nullptr, 0, 0, nullptr, nullptr},
};

nuvex::swig::ModuleDefinition g_module{kTypeTables, kFunctions, kConstants};

}  // namespace

}  // namespace Veltra::Services::Messaging::swig

// Found under this name by Lua's luaopen_ convention, and also placed in package.preload by the
// tests.
int luaopen_messaging_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::Services::Messaging::swig::g_module);
}
