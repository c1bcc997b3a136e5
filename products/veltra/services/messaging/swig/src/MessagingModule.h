// What the source files of the messaging_svc module share: the module's tag
// and binder, each file's table of types, and how the items of its lists
// reach Lua handlers of the generators' events.
#pragma once

#include "nuvex/ListSequentialGenerator.h"
#include "nuvex/swig/Binder.h"
#include "veltra/services/messaging/MailAccount.h"
#include "veltra/services/messaging/MailMessage.h"
#include "veltra/services/messaging/MessageThreader.h"

namespace Veltra::Services::Messaging::swig {

// The module's tag: its type records are nuvex::swig::Type<MessagingModule, T>.
struct MessagingModule;
using B = nuvex::swig::Binder<MessagingModule>;

// Accounts, stores, messages, their ids, results, conditions and generators.
extern const nuvex::swig::TypeTable kMailTypes;
// Conversations, their entries and generators, and the out-parameters of the
// generators' events.
extern const nuvex::swig::TypeTable kConversationTypes;

int MailMessage_GetRawAddress(lua_State* L);
int TSpecialMsgClient_IsVistoSupport(lua_State* L);

}  // namespace Veltra::Services::Messaging::swig

// A message or account handed to a generator's handler is valid for the call.
template <>
struct corvane::LuaEventArg<const Veltra::Services::Messaging::MailMessage*> {
    static void Push(const LuaStateData& d, const Veltra::Services::Messaging::MailMessage* value);
};
template <>
struct corvane::LuaEventArg<const Veltra::Services::Messaging::MailAccount*> {
    static void Push(const LuaStateData& d, const Veltra::Services::Messaging::MailAccount* value);
};
// A conversation entry goes stale when it leaves its conversation.
template <>
struct corvane::LuaEventArg<const Veltra::Services::Messaging::IThreadedMessage*> {
    static void Push(const LuaStateData& d, const Veltra::Services::Messaging::IThreadedMessage* value);
};
// The group function compares copies of two entries, gone when it returns.
template <>
struct corvane::LuaEventArg<nuvex::GroupItem<Veltra::Services::Messaging::IThreadedMessage>> {
    static void Push(const LuaStateData& d,
                     const nuvex::GroupItem<Veltra::Services::Messaging::IThreadedMessage>& value);
};
