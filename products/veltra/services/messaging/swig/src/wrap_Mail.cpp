// Script classes of the mail side: the account database, accounts, message
// stores, messages and their ids, live results, conditions and sort orders,
// and the list generators over accounts and messages. A message read from a
// result is a part of it; one the result has let go of since leaves its
// handles stale, and so do the ids read from it.
#include <vector>

#include "MessagingModule.h"
#include "nuvex/swig/ItemLists.h"
#include "nuvex/swig/Temporary.h"
#include "veltra/services/database/QueryResultClass.h"
#include "veltra/services/messaging/MailDatabase.h"

// No destroy function is passed, unlike for the group function's copies: the message stays with
// its owner, and just the handle ends with the call.
void corvane::LuaEventArg<const Veltra::Services::Messaging::MailMessage*>::Push(
    const LuaStateData& d, const Veltra::Services::Messaging::MailMessage* value) {
    nuvex::swig::PushTemporaryObject(
        d.L, const_cast<Veltra::Services::Messaging::MailMessage*>(value),
        Veltra::Services::Messaging::swig::B::TypeOf<Veltra::Services::Messaging::MailMessage>());
}

// Works as for messages above: the handler gets a handle onto the caller's account, without a copy
// and without ownership.
void corvane::LuaEventArg<const Veltra::Services::Messaging::MailAccount*>::Push(
    const LuaStateData& d, const Veltra::Services::Messaging::MailAccount* value) {
    nuvex::swig::PushTemporaryObject(
        d.L, const_cast<Veltra::Services::Messaging::MailAccount*>(value),
        Veltra::Services::Messaging::swig::B::TypeOf<Veltra::Services::Messaging::MailAccount>());
}

namespace Veltra::Services::Messaging::swig {

using Bstrlib::BString;

namespace {

using nuvex::swig::Dependent;
using nuvex::swig::Owned;
using nuvex::swig::To;
using nuvex::swig::TypeEntry;
using nuvex::swig::TypeTable;
using nuvex::swig::lists::ReleaseCollection;
// Binds the shared database class template to this module's tag, so that its type records are
// those of messaging_svc and not another module's.
template <class T>
using DatabaseClass = Database::swig::DatabaseClass<MessagingModule, T>;
template <class T>
using Lists = Database::swig::RecordListClasses<MessagingModule, T>;

// An empty table is a lone terminator, not a null pointer, so code that walks a class's methods
// stops at the first row without a separate check.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

// A class of its own with members, bases and constructor.
template <class T>
struct Class {
    // Each T gets its own array, since the slots are filled per class. There is room for one base
    // and the terminator, so a class made here may name at most one base; a second would need a
    // longer array.
    static inline swig_lua_class* bases[] = {nullptr, nullptr};
    // The class record keeps the address of this variable. It is static per T, so it outlives the
    // record and is not shared between classes.
    static inline void* scriptType = nullptr;
    // A null attributes argument means none and is replaced by the empty table. The names and
    // tables passed in are kept as pointers, so they must have static storage, as string literals
    // and the constants of this file do.
    static swig_lua_class Make(const char* name, lua_CFunction ctor, swig_destructor_func destroy,
                               const swig_lua_method* methods, const swig_lua_attribute* attributes,
                               const char* const* baseNames) {
        // The values are matched to the fields of swig_lua_class by position, so their order must
        // follow that struct.
        return {name,  B::Slot<T>, ctor,       destroy, methods, attributes ? attributes : kNoAttributes,
                bases, baseNames,  &scriptType};
    }
};

// MailAccountDatabase

Owned<MailAccountDatabase> NewAccountDatabase(Log::IScopedLog* log) {
    // Owned hands the new object to the script's handle, which frees it through the B::Delete in
    // the class record below.
    return {new MailAccountDatabase(log)};
}

const char* const kAccountDatabaseBases[] = {"Veltra::database::IDatabase< Veltra::database::MailAccount > *",
                                             nullptr};
// The method table is empty because Select and Insert come from the database base class, found by
// the name above.
swig_lua_class g_accountDatabaseClass = Class<MailAccountDatabase>::Make(
    "MailAccountDatabase", B::Fn<&NewAccountDatabase>, B::Delete<MailAccountDatabase>, kNoMethods, nullptr,
    kAccountDatabaseBases);
// Registered as a class of its own so that the base name of MailAccountDatabase leads to its
// members.
swig_lua_class g_databaseBaseMailAccount = DatabaseClass<MailAccount>::Class("IDatabaseMailAccount");

// MailAccount

const swig_lua_method kAccountMethods[] = {
    {"GetAccountName", B::Fn<&MailAccount::GetAccountName>},
    {"GetUnreadMessages", B::Fn<&MailAccount::GetUnreadMessages>},
    {nullptr, nullptr},
};
// Without a constructor the class adds no global. Scripts reach an account through a query result,
// as in accounts:GetItem(0), or in a generator's event.
swig_lua_class g_accountClass = Class<MailAccount>::Make("MailAccount", nullptr, B::Delete<MailAccount>,
                                                         kAccountMethods, nullptr, kNoBaseNames);

// MailDatabase

Owned<MailDatabase> NewMailDatabase(const BString& storeName, Log::IScopedLog* log) {
    // The script owns this store object, unlike the one a conversation returns from
    // GetMailDatabase, which is Dependent.
    return {new MailDatabase(storeName, log)};
}

// Called with a colon, the database itself counts as argument 1, so a bad first id in
// db:CompareIDs(a, b) is reported as argument 2.
const swig_lua_method kMailDatabaseMethods[] = {
    {"Synchronize", B::Fn<&MailDatabase::Synchronize>},
    {"DeleteStore", B::Fn<&MailDatabase::DeleteStore>},
    {"GetUnreadMessageCount", B::Fn<&MailDatabase::GetUnreadMessageCount>},
    {"CompareIDs", B::Fn<&MailDatabase::CompareIDs>},
    {"GetUseSignatureReplyForwardProperty", B::Fn<&MailDatabase::GetUseSignatureReplyForwardProperty>},
    {nullptr, nullptr},
};
const char* const kMailDatabaseBases[] = {"Veltra::database::IDatabase< Veltra::database::MailMessage > *",
                                          nullptr};
// Both a constructor and a delete function are given, because scripts create stores by name, as in
// MailDatabase('Work', log).
swig_lua_class g_mailDatabaseClass =
    Class<MailDatabase>::Make("MailDatabase", B::Fn<&NewMailDatabase>, B::Delete<MailDatabase>,
                              kMailDatabaseMethods, nullptr, kMailDatabaseBases);
swig_lua_class g_databaseBaseMailMessage = DatabaseClass<MailMessage>::Class("IDatabaseMailMessage");

// MailMessage

// The content length as an object of its own, as scripts have always had it:
// a value inside its handle, which goes with it.
int GetSize(lua_State* L) {
    // ReadSelf reports a bad self through failed. The lambda then leaves before it touches
    // message, and the script sees the error "Invalid argument 1", as for m.GetSize(nil).
    return nuvex::swig::Guarded(L, [L](int& failed) {
        MailMessage* message = nuvex::swig::detail::ReadSelf<MessagingModule, MailMessage>(L, failed);
        if (failed) return 0;
        const ULONG size = message->GetSize();
        // The bytes of size are copied into the userdata, so the local may go out of scope. To the
        // script the result is a userdata of type "ULONG *" and not a number.
        SWIG_Lua_NewPackedObj(L, &size, sizeof size, B::TypeOf<ULONG>());
        return 1;
    });
}

Dependent<MessageID> GetID(MailMessage& message) {
    // The id is a part of the message, so the handle depends on the message and does not own what
    // it points to. The cast drops the const that GetID returns.
    return {const_cast<MessageID*>(&message.GetID())};
}

// GetSize stands here without B::Fn because it is already a Lua C function. The other rows have
// their argument checks and conversions generated from the signature.
const swig_lua_method kMessageMethods[] = {
    {"GetMessageType", B::Fn<&MailMessage::GetMessageType>},
    {"GetSender", B::Fn<&MailMessage::GetSender>},
    {"GetSenderAddress", B::Fn<&MailMessage::GetSenderAddress>},
    {"GetReceiver", B::Fn<&MailMessage::GetReceiver>},
    {"GetSubject", B::Fn<&MailMessage::GetSubject>},
    {"GetBody", B::Fn<&MailMessage::GetBody>},
    {"IsBodyPlainText", B::Fn<&MailMessage::IsBodyPlainText>},
    {"IsBodyHTML", B::Fn<&MailMessage::IsBodyHTML>},
    {"Forwardable", B::Fn<&MailMessage::Forwardable>},
    {"GetUnread", B::Fn<&MailMessage::GetUnread>},
    {"SetUnread", B::Fn<&MailMessage::SetUnread>},
    {"GetTimeReceived", B::Fn<&MailMessage::GetTimeReceived>},
    {"GetSize", GetSize},
    {"GetID", B::Fn<&GetID>},
    {"ShowMessageInShell", B::Fn<&MailMessage::ShowMessageInShell>},
    {"Forward", B::Fn<&MailMessage::Forward>},
    {"ReplyBySMS", B::Fn<&MailMessage::ReplyBySMS>},
    {"ReplyByMMS", B::Fn<&MailMessage::ReplyByMMS>},
    {nullptr, nullptr},
};
// Getter first, then setter. They are the functions behind GetUnread and SetUnread, so m.Unread =
// false and m:SetUnread(false) do the same.
const swig_lua_attribute kMessageAttributes[] = {
    {"Unread", B::Fn<&MailMessage::GetUnread>, B::Fn<&MailMessage::SetUnread>},
    {nullptr, nullptr, nullptr},
};
// The one class in this file that passes an attribute table of its own.
swig_lua_class g_messageClass = Class<MailMessage>::Make("MailMessage", nullptr, B::Delete<MailMessage>,
                                                         kMessageMethods, kMessageAttributes, kNoBaseNames);

// MessageID, MailQueryResult, MailWhereCondition, MailSortBy, and the two
// classes that only name a type.

const char* const kMessageIdBases[] = {"IBinarySerializable *", nullptr};
// Scripts can construct an id, and such an id is deleted with its handle. An id read with GetID
// has the same class but belongs to its message.
swig_lua_class g_messageIdClass = Class<MessageID>::Make(
    "MessageID", B::Ctor<MessageID>, B::Delete<MessageID>, kNoMethods, nullptr, kMessageIdBases);

// GetCount and GetItem of a result are inherited, so this text has to match the name under which
// the query result's class is registered.
const char* const kMailResultBases[] = {"Veltra::database::IQueryResult< Veltra::database::MailMessage > *",
                                        nullptr};
// Results are released rather than deleted, as conversations are. There is no constructor, since a
// result comes from a database's Select.
swig_lua_class g_mailResultClass = Class<MailQueryResult>::Make(
    "MailQueryResult", nullptr, &ReleaseCollection<MailQueryResult>, kNoMethods, nullptr, kMailResultBases);

const char* const kConditionBases[] = {"Veltra::database::IWhereCondition *", nullptr};
// Scripts hand conditions to Select, which accepts nil as well, as in Select(nil, nil). The
// conversion to IWhereCondition is declared in the type entry below.
swig_lua_class g_conditionClass =
    Class<MailWhereCondition>::Make("MailWhereCondition", B::Ctor<MailWhereCondition>,
                                    B::Delete<MailWhereCondition>, kNoMethods, nullptr, kConditionBases);
const char* const kSortByBases[] = {"Veltra::database::ISortBy *", nullptr};
swig_lua_class g_sortByClass = Class<MailSortBy>::Make(
    "MailSortBy", B::Ctor<MailSortBy>, B::Delete<MailSortBy>, kNoMethods, nullptr, kSortByBases);

// Neither constructor nor destructor is given. Scripts use the numbers MessageType_Email and so
// on, which the module installs as constants.
swig_lua_class g_messageTypeClass =
    Class<MessageType>::Make("MessageType", nullptr, nullptr, kNoMethods, nullptr, kNoBaseNames);
// Its one script function, TSpecialMsgClient_IsVistoSupport, is installed as a global function of
// the module and not as a method here.
swig_lua_class g_specialClientClass =
    Class<TSpecialMsgClient>::Make("TSpecialMsgClient", nullptr, nullptr, kNoMethods, nullptr, kNoBaseNames);

// The lists of accounts and of messages.

Lists<MailAccount> g_accountLists("MailAccount", "Veltra::database::MailAccount",
                                  "Veltra__database__MailAccount");
// The same type is spelled three ways: for script class names, for readable type names and for
// mangled ones. Both list objects must stay above kAllEntries, whose initialization calls their
// Entries().
Lists<MailMessage> g_messageLists("MailMessage", "Veltra::database::MailMessage",
                                  "Veltra__database__MailMessage");

// The mangled and readable names identify a type, and the readable one is what swig_type shows and
// what base name lists refer to. MailQueryResult names three conversions, so a result can be
// passed as a query result, a collection or a notifier.
const TypeEntry kEntries[] = {
    B::Entry<MailAccountDatabase, To<Database::IDatabase<MailAccount>>>(
        "_p_Veltra__database__MailAccountDatabase", "Veltra::database::MailAccountDatabase *",
        &g_accountDatabaseClass),
    B::Entry<MailAccount>("_p_Veltra__database__MailAccount", "Veltra::database::MailAccount *",
                          &g_accountClass),
    B::Entry<MailDatabase, To<Database::IDatabase<MailMessage>>>(
        "_p_Veltra__database__MailDatabase", "Veltra::database::MailDatabase *", &g_mailDatabaseClass),
    B::Entry<MailMessage>("_p_Veltra__database__MailMessage", "Veltra::database::MailMessage *",
                          &g_messageClass),
    B::Entry<MessageID, To<IBinarySerializable>>("_p_Veltra__database__MessageID",
                                                 "Veltra::database::MessageID *", &g_messageIdClass),
    B::Entry<MailQueryResult, To<Database::IQueryResult<MailMessage>>, To<ICollection<MailMessage>>,
             To<ICollectionNotify>>("_p_Veltra__database__MailQueryResult",
                                    "Veltra::database::MailQueryResult *", &g_mailResultClass),
    B::Entry<MailWhereCondition, To<Database::IWhereCondition>>("_p_Veltra__database__MailWhereCondition",
                                                                "Veltra::database::MailWhereCondition *",
                                                                &g_conditionClass),
    B::Entry<MailSortBy, To<Database::ISortBy>>("_p_Veltra__database__MailSortBy",
                                                "Veltra::database::MailSortBy *", &g_sortByClass),
    B::Entry<MessageType>("_p_Veltra__database__MessageType", "Veltra::database::MessageType *",
                          &g_messageTypeClass),
    B::Entry<TSpecialMsgClient>("_p_Veltra__database__TSpecialMsgClient",
                                "Veltra::database::TSpecialMsgClient *", &g_specialClientClass),
    B::Entry<Database::IDatabase<MailAccount>>(
        "_p_Veltra__database__IDatabaseT_Veltra__database__MailAccount_t",
        "Veltra::database::IDatabase< Veltra::database::MailAccount > *", &g_databaseBaseMailAccount),
    B::Entry<Database::IDatabase<MailMessage>>(
        "_p_Veltra__database__IDatabaseT_Veltra__database__MailMessage_t",
        "Veltra::database::IDatabase< Veltra::database::MailMessage > *", &g_databaseBaseMailMessage),
    // Types whose classes come from the engine's and the core module.
    B::Entry<ULONG>("_p_ULONG", "ULONG *", nullptr),
    B::Entry<IBinarySerializable>("_p_IBinarySerializable", "IBinarySerializable *", nullptr),
    B::Entry<Log::IScopedLog>("_p_Veltra__Log__IScopedLog", "Veltra::Log::IScopedLog *", nullptr),
    B::Entry<Services::Time::Time>("_p_Veltra__Services__Time", "Veltra::Services::Time *", nullptr),
    B::Entry<Database::ISortBy>("_p_Veltra__database__ISortBy", "Veltra::database::ISortBy *", nullptr),
    B::Entry<Database::IWhereCondition>("_p_Veltra__database__IWhereCondition",
                                        "Veltra::database::IWhereCondition *", nullptr),
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
    B::Entry<ICollectionNotify>("_p_ICollectionNotify", "ICollectionNotify *", nullptr),
    B::Entry<nuvex::Asset>("_p_nuvex__Asset", "nuvex::Asset *", nullptr),
    B::Entry<nuvex::Node>("_p_nuvex__Node", "nuvex::Node *", nullptr),
    B::Entry<nuvex::SceneGraphObject>("_p_nuvex__SceneGraphObject", "nuvex::SceneGraphObject *", nullptr),
    B::Entry<nuvex::Movie>("_p_nuvex__Movie", "nuvex::Movie *", nullptr),
    B::Entry<nuvex::IGenerator>("_p_nuvex__IGenerator", "nuvex::IGenerator *", nullptr),
    B::Entry<nuvex::IItemGenerator>("_p_nuvex__IItemGenerator", "nuvex::IItemGenerator *", nullptr),
    B::Entry<nuvex::ILibraryGenerator>("_p_nuvex__ILibraryGenerator", "nuvex::ILibraryGenerator *", nullptr),
};

// The classes' own entries and those of the two lists.
std::vector<TypeEntry> MakeEntries() {
    // Starts from a copy of the fixed table, which cannot grow, and then appends the entries that
    // the two list objects produce at run time.
    std::vector<TypeEntry> entries(std::begin(kEntries), std::end(kEntries));
    // The braces build a temporary array of both results, which lives until the loop ends, so the
    // iterators used in the body stay valid.
    for (const auto& lists : {g_accountLists.Entries(), g_messageLists.Entries()})
        entries.insert(entries.end(), lists.begin(), lists.end());
    return entries;
}

// Initialized in order of definition within this file: after the list objects it reads, and before
// kMailTypes, which points into it.
const std::vector<TypeEntry> kAllEntries = MakeEntries();

}  // namespace

// Keeps a raw pointer into the vector. That holds because kAllEntries is const, so it cannot grow
// and move its elements after this line.
const TypeTable kMailTypes = {kAllEntries.data(), kAllEntries.size()};

// A named function with external linkage, so that the function table in the module's opener can
// refer to it. An argument that is no text, such as nil or a table, gives an empty address and no
// error.
int MailMessage_GetRawAddress(lua_State* L) {
    return B::Fn<&MailMessage::GetRawAddress>(L);
}

// Wrapped like MailMessage_GetRawAddress, for the same table.
int TSpecialMsgClient_IsVistoSupport(lua_State* L) {
    return B::Fn<&TSpecialMsgClient::IsVistoSupport>(L);
}

}  // namespace Veltra::Services::Messaging::swig
