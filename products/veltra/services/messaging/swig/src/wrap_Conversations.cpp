// Script classes of the SMS conversations: the conversation, its entries and
// the sequential generators over them. An entry and the id read from it go
// stale when the entry leaves its conversation; the copies the group function
// receives go when the function returns.
#include "MessagingModule.h"
#include "nuvex/swig/ItemLists.h"
#include "nuvex/swig/OutParamClass.h"
#include "nuvex/swig/Temporary.h"

namespace {

// Counterpart of the new in the group item's Push below. The cast back to the entry's type is
// needed, since deleting through a void pointer would not run the destructor.
void DestroyCopy(void* entry) {
    delete static_cast<Veltra::Services::Messaging::IThreadedMessage*>(entry);
}

}  // namespace

void corvane::LuaEventArg<const Veltra::Services::Messaging::IThreadedMessage*>::Push(
    const LuaStateData& d, const Veltra::Services::Messaging::IThreadedMessage* value) {
    using Veltra::Services::Messaging::IThreadedMessage;
    // Script handles hold a mutable pointer, so the const of the event argument has to be cast
    // away here.
    auto* entry = const_cast<IThreadedMessage*>(value);
    // An entry cannot be wrapped without its type record, so the handler receives nil then, just
    // as it does for a null entry.
    if (!entry || !Veltra::Services::Messaging::swig::B::TypeOf<IThreadedMessage>()) {
        lua_pushnil(d.L);
        return;
    }
    // The entry stays the conversation's own, so the handle gets the entry's lifeline along with
    // the pointer. That is how a handle kept by a script can tell that its entry has gone instead
    // of reaching freed memory.
    nuvex::swig::PushKeptObject(d.L, entry, Veltra::Services::Messaging::swig::B::TypeOf<IThreadedMessage>(),
                                entry->GetScriptLifeline());
}

void corvane::LuaEventArg<nuvex::GroupItem<Veltra::Services::Messaging::IThreadedMessage>>::Push(
    const LuaStateData& d, const nuvex::GroupItem<Veltra::Services::Messaging::IThreadedMessage>& value) {
    using Veltra::Services::Messaging::IThreadedMessage;
    // A side of the comparison without an item has nothing to copy, and the dereference below must
    // not see a null pointer.
    if (!value.item) {
        lua_pushnil(d.L);
        return;
    }
    // A fresh copy per call, handed over with the function that deletes it. A script may store its
    // argument in a global, but a later kept:GetMessageBody() then fails with "Invalid argument
    // 1".
    nuvex::swig::PushTemporaryObject(d.L, new IThreadedMessage(*value.item),
                                     Veltra::Services::Messaging::swig::B::TypeOf<IThreadedMessage>(),
                                     &DestroyCopy);
}

namespace Veltra::Services::Messaging::swig {

using Bstrlib::BString;

namespace {

using nuvex::swig::Counted;
using nuvex::swig::Dependent;
using nuvex::swig::To;
using nuvex::swig::TypeEntry;
using nuvex::swig::TypeTable;
using Entries = nuvex::swig::lists::ItemList<MessagingModule, IThreadedMessage>;
using Generators = nuvex::swig::lists::SequentialList<MessagingModule, IThreadedMessage>;

const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

// MessageThreader: the script holds one reference from the constructor on.
Counted<MessageThreader> NewThreader(const BString& receiverText, const BString& number,
                                     Log::IScopedLog* log) {
    return {new MessageThreader(receiverText, number, log)};
}

// Dependent rather than Owned: the database belongs to the conversation, so the script's handle
// must not delete it.
Dependent<MailDatabase> GetMailDatabase(MessageThreader& threader) {
    return {threader.GetMailDatabase()};
}

// GetCount and GetItem are not listed here. They reach the conversation through the collection
// class named as its base below.
const swig_lua_method kThreaderMethods[] = {
    {"DeleteThread", B::Fn<&MessageThreader::DeleteThread>},
    {"Delete", B::Fn<&MessageThreader::Delete>},
    {"GetMailDatabase", B::Fn<&GetMailDatabase>},
    {nullptr, nullptr},
};
// The text must equal the readable name in the collection's type entry below, spaces included,
// because the base class is looked up by it.
const char* const kThreaderBases[] = {"ICollection< Veltra::database::IThreadedMessage > *", nullptr};
// One slot for the single base name and one for the terminator. The array is not const, since the
// slot is filled when the module is set up.
swig_lua_class* g_threaderBases[] = {nullptr, nullptr};
void* g_pvThreaderSwigType = nullptr;
// The destructor gives back the one reference the constructor handed out. A plain delete would
// destroy the conversation under anyone else who still holds a reference.
swig_lua_class g_threaderClass = {
    "MessageThreader",     B::Slot<MessageThreader>,
    B::Fn<&NewThreader>,   &nuvex::swig::lists::ReleaseCollection<MessageThreader>,
    kThreaderMethods,      kNoAttributes,
    g_threaderBases,       kThreaderBases,
    &g_pvThreaderSwigType,
};

// IThreadedMessage

Dependent<MessageID> GetMessageID(IThreadedMessage& entry) {
    // Points at the id inside the entry, without a copy. Once the entry has left,
    // db:CompareIDs(id, id) fails with "Invalid argument 2", the first id being the second
    // argument after db itself.
    return {const_cast<MessageID*>(&entry.GetMessageID())};
}

const swig_lua_method kEntryMethods[] = {
    {"GetMessageType", B::Fn<&IThreadedMessage::GetMessageType>},
    {"GetReceivedTime", B::Fn<&IThreadedMessage::GetReceivedTime>},
    {"GetSender", B::Fn<&IThreadedMessage::GetSender>},
    {"GetReceiver", B::Fn<&IThreadedMessage::GetReceiver>},
    {"GetMessageBody", B::Fn<&IThreadedMessage::GetMessageBody>},
    {"GetMessageID", B::Fn<&GetMessageID>},
    {nullptr, nullptr},
};
swig_lua_class* g_entryBases[] = {nullptr};
void* g_pvEntrySwigType = nullptr;
// There is no constructor, so scripts get entries from a conversation, a generator or a handler
// and cannot make their own.
swig_lua_class g_entryClass = {
    "IThreadedMessage",
    B::Slot<IThreadedMessage>,
    nullptr,
    B::Delete<IThreadedMessage>,
    kEntryMethods,
    kNoAttributes,
    g_entryBases,
    kNoBaseNames,
    &g_pvEntrySwigType,
};

swig_lua_class g_collectionClass = Entries::CollectionClass("ICollectionIThreadedMessage");

// The generators.

const char* const kGeneratorReadable =
    "nuvex::SequentialItemGeneratorBase< Veltra::database::IThreadedMessage > *";
// Both forms share one script name and are told apart by their arguments. A call that fits
// neither, such as one with just (movie, 'lists'), raises "No matching function for overloaded"
// followed by the name given here.
const swig_lua_method kLibraryMethods[] = {
    {"SetHeaderComponent", B::Overload<"SequentialLibraryGeneratorIThreadedMessage_SetHeaderComponent",
                                       B::Case<Generators::kHeaderById>, B::Case<Generators::kHeaderByName>>},
    {nullptr, nullptr},
};
swig_lua_class g_generatorClass = Generators::BaseClass("SequentialItemGeneratorBaseIThreadedMessage");
// Takes the base's readable name, the same constant that BaseEntry registers below, so that the
// two texts cannot drift apart.
swig_lua_class g_libraryClass = Generators::LibraryClass("SequentialLibraryGeneratorIThreadedMessage",
                                                         kGeneratorReadable, kLibraryMethods);
swig_lua_class g_scriptedClass =
    Generators::ScriptedClass("LUASequentialGeneratorIThreadedMessage", kGeneratorReadable);

// Each To<> names a base that a pointer of the entry's type may be converted to. The one to
// ICollection<IThreadedMessage> lets a script pass a MessageThreader where a generator wants a
// collection.
const TypeEntry kEntries[] = {
    B::Entry<MessageThreader, To<ICollection<IThreadedMessage>>, To<ICollectionNotify>>(
        "_p_Veltra__database__MessageThreader", "Veltra::database::MessageThreader *", &g_threaderClass),
    B::Entry<IThreadedMessage>("_p_Veltra__database__IThreadedMessage",
                               "Veltra::database::IThreadedMessage *", &g_entryClass),
    Entries::CollectionEntry("_p_ICollectionT_Veltra__database__IThreadedMessage_t",
                             "ICollection< Veltra::database::IThreadedMessage > *", &g_collectionClass),
    Generators::BaseEntry("_p_nuvex__SequentialItemGeneratorBaseT_Veltra__database__IThreadedMessage_t",
                          kGeneratorReadable, &g_generatorClass),
    Generators::LibraryEntry("_p_nuvex__SequentialLibraryGeneratorT_Veltra__database__IThreadedMessage_t",
                             "nuvex::SequentialLibraryGenerator< Veltra::database::IThreadedMessage > *",
                             &g_libraryClass),
    Generators::ScriptedEntry("_p_nuvex__LUASequentialGeneratorT_Veltra__database__IThreadedMessage_t",
                              "nuvex::LUASequentialGenerator< Veltra::database::IThreadedMessage > *",
                              &g_scriptedClass),
    // The engine's types of the generators' events, with its classes.
    B::Entry<nuvex::ISequentialItemGenerator, To<nuvex::IGenerator>, To<ICollectionNotify>>(
        "_p_nuvex__ISequentialItemGenerator", "nuvex::ISequentialItemGenerator *", nullptr),
    B::Entry<nuvex::IListItem>("_p_nuvex__IListItem", "nuvex::IListItem *", nullptr),
    B::Entry<nuvex::IListItem*>("_p_p_nuvex__IListItem", "nuvex::IListItem **", nullptr),
    B::Entry<nuvex::Vector3>("_p_nuvex__Vector3", "nuvex::Vector3 *", nullptr),
    B::Entry<nuvex::Vector3F>("_p_nuvex__Vector3F", "nuvex::Vector3F *", nullptr),
    // The list views' out-parameters, which reach their slots only while the
    // call-out lasts.
    nuvex::swig::ListOutParamClasses<MessagingModule>::ItemEntry(),
    nuvex::swig::ListOutParamClasses<MessagingModule>::PositionEntry(),
    nuvex::swig::ListOutParamClasses<MessagingModule>::SizeEntry(),
};

}  // namespace

// A const at namespace scope would be local to this file, but the extern declaration in
// MessagingModule.h gives it external linkage, so that include has to stay.
const TypeTable kConversationTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::Services::Messaging::swig
